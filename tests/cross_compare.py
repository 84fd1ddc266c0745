#!/usr/bin/env python3
"""The real pages through a build for another CPU (behind the emulator in
FENWRACK_EMULATOR) and through this machine's build, in every mode: the same
bytes, the same exit status, nothing on the error stream.
cross_compare.py NATIVE_TOOL OTHER_TOOL ARCHIVE"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from checks import Checks, extract_pages, real_pages_archive, tool_command

SKIPPED = 77
# The arguments of every output mode.
MODES = [[], ["/ascii"], ["/utf8"]]


def run(command, data):
    p = subprocess.run(command, input=data, capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def main():
    native, other, archive = [os.path.abspath(sys.argv[1])], tool_command(sys.argv[2]), real_pages_archive(sys.argv[3])
    if archive is None:
        print("no real pages: skipped")
        return SKIPPED
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        extract_pages(archive, tmp)
        paths = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files)
        pages = [(os.path.relpath(path, tmp), open(path, "rb").read()) for path in paths]
    # All pages as one input too, so that whole blocks are converted.
    pages.append(("all pages at once", b"".join(page for _, page in pages)))
    jobs = [(name, page, args) for name, page in pages for args in MODES]

    def compare(job):
        name, page, args = job
        return name, args, run([*other, *args], page), run([*native, *args], page)

    # As many at once as this process may use CPUs (nproc), each mostly
    # waiting for its emulated process.
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for name, args, got, expected in pool.map(compare, jobs):
            checks.check(f"{name} {args}", got, expected)
    print(f"{len(pages)} inputs in {len(MODES)} modes")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
