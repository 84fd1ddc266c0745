#!/usr/bin/env python3
"""The manual pages: mandoc finds nothing to warn about in either, the
command's reference table says what the tool does, and the library's
example is examples/convert.c, which the consumer test builds.
Usage: man_test.py TOOL PAGE1 PAGE3"""
import os
import re
import shutil
import subprocess
import sys

from checks import tool_command

TOOL, PAGE, LIBRARY_PAGE = tool_command(sys.argv[1]), sys.argv[2], sys.argv[3]
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "convert.c")
ROW = re.compile(r"^\.It Li &(\S+;) Ta Li &(#\d+;) Ta (\d+) Ta (\d+)$")
# A row of the UTF-8 examples: the reference, then code points or a literal.
UTF8_ROW = re.compile(r"^\.It Li (&\S+;) Ta (?:Li (\S)|((?:U\+[0-9A-F]+ ?)+))$")


def convert(args, data):
    return subprocess.run([*TOOL, *args], input=data, capture_output=True, check=True).stdout


def main():
    failed = passed = 0
    if shutil.which("mandoc") is None:
        print("FAIL mandoc is not installed")
        failed += 1
    else:
        for page in (PAGE, LIBRARY_PAGE):
            lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page], capture_output=True, text=True)
            if lint.returncode != 0 or lint.stdout or lint.stderr:
                print(f"FAIL mandoc -T lint -W warning {page}:\n{lint.stdout}{lint.stderr}")
                failed += 1
            else:
                passed += 1
    shown = re.search(r"^\.Bd -literal -offset indent\n(.*?)^\.Ed$", open(LIBRARY_PAGE).read(), re.M | re.S)
    example = open(EXAMPLE).read()
    example = example[example.index("#include"):]
    if shown is None or shown.group(1) != example:
        print(f"FAIL the example in {LIBRARY_PAGE} is not {EXAMPLE}")
        failed += 1
    else:
        passed += 1
    rows = [m.groups() for m in map(ROW.match, open(PAGE).read().splitlines()) if m]
    refs = b"".join(b"&%s&%s" % (named.encode(), numeric.encode()) for named, numeric, _, _ in rows)
    ansi, ascii_ = convert([], refs), convert(["/ascii"], refs)
    for i, (named, numeric, ansi_byte, ascii_byte) in enumerate(rows):
        want = (bytes([int(ansi_byte)]) * 2, bytes([int(ascii_byte)]) * 2)
        got = (ansi[2 * i:2 * i + 2], ascii_[2 * i:2 * i + 2])
        if got != want:
            print(f"FAIL row &{named}: the page says {want}, the tool gives {got}")
            failed += 1
        else:
            passed += 1
    page = open(PAGE).read().splitlines()
    utf8_rows = [m.groups() for m in map(UTF8_ROW.match, page) if m]
    for ref, literal, points in utf8_rows:
        want = literal.encode() if literal else "".join(chr(int(p[2:], 16)) for p in points.split()).encode()
        got = convert(["/utf8"], ref.encode())
        if got != want:
            print(f"FAIL UTF-8 example {ref}: the page says {want!r}, the tool gives {got!r}")
            failed += 1
        else:
            passed += 1
    if len(utf8_rows) < 10:
        print(f"FAIL the page shows {len(utf8_rows)} UTF-8 examples")
        failed += 1
    if len(rows) != 100:
        print(f"FAIL the page lists {len(rows)} references, not 100")
        failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
