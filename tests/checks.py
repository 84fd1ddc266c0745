"""Counting checks for the test scripts, with the closing line
'N passed, N failed' that CI reads, and the command that runs a built
program."""
import os
import re
import shlex


def project_version():
    """The version that cmake/version.txt gives the build, such as '2.01'."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "version.txt")
    with open(top) as f:
        return re.search(r"^version +([0-9.]+)$", f.read(), re.M).group(1)


def real_pages_archive(path):
    """The archive of real pages that a test needs, as the build gives its
    path (FENWRACK_REAL_PAGES, by default shared/corpus/real-html.tar.xz
    beside the project's folder): the path, None when the build left the
    pages out (an empty path), or, when the archive is not there, an exit
    with status 77 (skipped) and a message that says how to get it.  CI has
    the archive; scripts/test there fails at once without it."""
    if path == "":
        return None
    if not os.path.exists(path):
        print(f"skipped: no archive of real pages at {path}: copy the project's shared/corpus/real-html.tar.xz "
              "there (shared/ sits beside the project's folder), or configure with -DFENWRACK_REAL_PAGES=PATH "
              "to name another")
        raise SystemExit(77)
    return path


def extract_pages(archive, folder):
    """Unpacks the page archive, with tarfile's data filter where this Python
    has it (3.11.4 and later; Debian 12's 3.11.2 has not)."""
    import tarfile
    with tarfile.open(archive) as tar:
        if hasattr(tarfile, "data_filter"):
            tar.extractall(folder, filter="data")
        else:
            tar.extractall(folder)


def tool_command(path):
    """The program at path as a command prefix: behind the emulator named in
    FENWRACK_EMULATOR (such as 'qemu-aarch64-static -L /usr/aarch64-linux-gnu')
    when it is built for another CPU."""
    return shlex.split(os.environ.get("FENWRACK_EMULATOR", "")) + [os.path.abspath(path)]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, got, expected):
        if got == expected:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}\n  expected {expected!r:.300}\n  got      {got!r:.300}")

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0
