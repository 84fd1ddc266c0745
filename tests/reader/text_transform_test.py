#!/usr/bin/python3
"""Reader text's text-transform against Python's own letter case, for every
code point of every script that has case: each in a page of its own
transform (uppercase, lowercase, capitalize), whole and fed in pieces, in
UTF-8 mode; and the one-byte modes' letters against Python's codecs.

    text_transform_test.py CHUNKED_CONVERT

The expectation is Python's (the Unicode data of Debian's Python): full
mappings for uppercase and lowercase, the simple title case for capitalize,
where none is longer in UTF-8 than the letter itself (else the simple
mapping, else the letter as it is: the text never grows past the bound).
A final sigma is left to the cases in cases/."""
import os
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Checks, tool_command  # noqa: E402

TRANSFORMS = ("uppercase", "lowercase", "capitalize")


def simple(c, full, fallback):
    return full if len(full) == 1 else fallback


def fitting(c, *candidates):
    size = len(c.encode("utf-8"))
    for candidate in candidates:
        if len(candidate.encode("utf-8")) <= size:
            return candidate
    return c


def expected(c, transform):
    if transform == "uppercase":
        title = c.title()
        return fitting(c, c.upper(), simple(c, c.upper(), title if len(title) == 1 else c))
    if transform == "lowercase":
        if c == "\u03a3":
            return "\u03c3"
        return fitting(c, c.lower(), simple(c, c.lower(), "i" if c == "\u0130" else c))
    if unicodedata.category(c)[0] != "L":
        return c
    return fitting(c, simple(c, c.title(), c))


def cased_letters():
    """Every code point with a case of its own or a letter's case mapping."""
    out = []
    for cp in range(0x80, 0x20000):
        c = chr(cp)
        if 0xD800 <= cp < 0xE000 or unicodedata.category(c) in ("Cn", "Zs", "Zl", "Zp", "Cc"):
            continue
        if c.upper() != c or c.lower() != c or c.title() != c:
            out.append(c)
    return out


def run(command, page):
    result = subprocess.run(command, input=page, capture_output=True, timeout=120)
    return result.stdout, result.returncode


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tool = tool_command(sys.argv[1])
    checks = Checks()
    letters = cased_letters()
    for transform in TRANSFORMS:
        text = " ".join(letters)
        page = f'<p style="text-transform:{transform}">{text}</p>'.encode("utf-8")
        want = " ".join(expected(c, transform) for c in letters).encode("utf-8")
        for sizes in ([], ["1"], ["2", "3"], ["7"]):
            got, status = run([*tool, "--reader-text", "utf8", *sizes], page)
            if got != want or status != 0:
                bad = [(c, g, w) for c, g, w in zip(letters, got.decode("utf-8", "replace").split(" "),
                                                     want.decode("utf-8").split(" ")) if g != w]
                print(f"FAIL {transform}, pieces {sizes or 'whole'}: {len(bad)} letters differ, "
                      f"first {bad[:5]} (exit status {status})")
                checks.failed += 1
            else:
                checks.passed += 1
    # The one-byte modes: the letters of their own code pages.
    for mode, codec in (("ansi", "latin-1"), ("ascii", "cp437")):
        for transform in TRANSFORMS:
            letters = []
            for b in range(0x41, 0x100):
                c = bytes([b]).decode(codec)
                if unicodedata.category(c)[0] == "L":
                    letters.append(b)
            page = f'<p style="text-transform:{transform}">'.encode() + b" ".join(bytes([b]) for b in letters)
            want = []
            for b in letters:
                c = bytes([b]).decode(codec)
                mapped = c.upper() if transform == "uppercase" else c.lower() if transform == "lowercase" \
                    else simple(c, c.title(), c)
                try:
                    encoded = mapped.encode(codec)
                except UnicodeEncodeError:
                    encoded = b""
                want.append(encoded if len(encoded) == 1 else bytes([b]))
            got, status = run([*tool, "--reader-text", mode], page)
            checks.check(f"{mode} {transform}", got, b" ".join(want))
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
