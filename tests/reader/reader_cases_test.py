#!/usr/bin/env python3
"""Reader text of each case in tests/reader/cases against the text that
Chromium gives for it, kept beside it (NAME.html, NAME.txt), exact bytes and
exit status 0.

    reader_cases_test.py TOOL [ARG...]

runs `TOOL ARG... < NAME.html` for each case, for example
`fenwrack --reader` or `build/tests/chunked_convert --reader-text utf8 [SIZE...]`.

A page with no title (or an empty one) gets no empty line for it: the kept
text's first LF is left out.  Where the library differs from the browser on
purpose otherwise, NAME.differs says so: after its comment lines (#), each
line is `BROWSER<TAB>SOURCE`, both with Python's backslash escapes: where the
kept text has BROWSER (the first place after the one before), the library
writes what the tool makes of SOURCE as a page of its own."""
import difflib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Checks, tool_command  # noqa: E402

CASES = os.environ.get("FENWRACK_READER_CASES",
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases"))


def run(command, data):
    result = subprocess.run(command, input=data, capture_output=True, timeout=60)
    return result.stdout, result.returncode, result.stderr


def unescaped(data):
    return data.decode("unicode_escape").encode("latin-1")


def expected_text(command, name, kept):
    """The kept text with each difference of NAME.differs made as the tool makes it."""
    if kept.startswith(b"\n"):
        kept = kept[1:]
    path = os.path.join(CASES, name + ".differs")
    if not os.path.exists(path):
        return kept
    with open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\n") if line and not line.startswith(b"#")]
    done, rest = b"", kept
    for line in lines:
        browser, source = (unescaped(field) for field in line.split(b"\t", 1))
        at = rest.find(browser)
        if at < 0:
            raise ValueError(f"{name}.differs: {browser!r} is not in the kept text after {done!r}")
        text, _, _ = run(command, source) if source else (b"", 0, b"")
        done += rest[:at] + text
        rest = rest[at + len(browser):]
    return done + rest


def show(expected, got):
    """A line diff in which every line is shown quoted, so that tabs, CRs and
    a missing last LF can be seen."""
    def quoted(data):
        return [repr(line)[1:-1] + "\n" for line in data.decode("utf-8", "backslashreplace").splitlines(True)]
    return "".join(difflib.unified_diff(quoted(expected), quoted(got), "Chromium (kept)", "reader text", n=2))


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command = tool_command(sys.argv[1]) + sys.argv[2:]
    names = sorted(name[:-5] for name in os.listdir(CASES) if name.endswith(".html"))
    if not names:
        print(f"no cases in {CASES}")
        return 1
    checks = Checks()
    for name in names:
        with open(os.path.join(CASES, name + ".html"), "rb") as f:
            page = f.read()
        with open(os.path.join(CASES, name + ".txt"), "rb") as f:
            expected = expected_text(command, name, f.read())
        got, status, errors = run(command, page)
        if got == expected and status == 0:
            checks.passed += 1
            continue
        checks.failed += 1
        print(f"FAIL {name}: {page!r:.200}" + (f" (exit status {status}: {errors!r:.200})" if status else ""))
        print(show(expected, got), end="")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
