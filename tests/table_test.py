#!/usr/bin/env python3
"""Every listed reference against independent sources: Python's list of HTML
character names, and glibc's iconv for ISO 8859-1 and code page 437; in
UTF-8 mode every name of Python's list (the tool's table is made from
html5lib's), and every number up to 10FFFF and past it, decimal and hex,
against a plain model of HTML's rule with Python's own Windows-1252."""
import html.entities
import subprocess
import sys

from checks import tool_command

TOOL = tool_command(sys.argv[1])
CODES = [34, 38, 60, 62, *range(160, 256)]
# Rows whose ASCII-mode byte is not iconv's code page 437 byte, by choice:
# a plain space for the no-break space, the bullet for the middle dot, and
# plain letters for a and e with circumflex.
ASCII_CHOICES = {160: 32, 183: 249, 226: 97, 234: 101}


def iconv(char, charset):
    p = subprocess.run(["iconv", "-f", "UTF-8", "-t", charset], input=char.encode(),
                       capture_output=True)
    return p.stdout if p.returncode == 0 else None


def convert(args, data):
    p = subprocess.run([*TOOL, *args], input=data, capture_output=True, check=True)
    return p.stdout


def utf8_model(code):
    """HTML's rule for a numeric reference's value."""
    if code == 0 or 0xD800 <= code <= 0xDFFF or code > 0x10FFFF:
        return "\ufffd".encode()
    if 0x80 <= code <= 0x9F:
        try:
            return bytes([code]).decode("cp1252").encode()
        except UnicodeDecodeError:
            pass
    return chr(code).encode()


def check_utf8_names():
    """Each name, and the name with its letter case swapped where that is not
    a name too, between NUL bytes, which no name gives."""
    names = sorted(n for n in html.entities.html5 if n.endswith(";"))
    swapped = [n.swapcase() for n in names if n.swapcase() not in html.entities.html5]
    data = b"".join(b"&%s\0" % n.encode() for n in names + swapped)
    got = convert(["/utf8"], data).split(b"\0")[:-1]
    want = [html.entities.html5[n].encode() for n in names] + [b"~"] * len(swapped)
    failed = 0
    if len(got) != len(want):
        print(f"FAIL UTF-8 names: {len(got)} outputs for {len(want)} names")
        return 1, 0
    for name, g, w in zip(names + swapped, got, want):
        if g != w:
            failed += 1
            print(f"FAIL &{name} in UTF-8 mode gives {g!r}, the list says {w!r}")
    if len(names) != 2125:
        failed += 1
        print(f"FAIL Python's list has {len(names)} names with ';', not 2125")
    return failed, len(want) - failed


def check_utf8_numbers():
    """Every value from 0 to 110000 and a few beyond, in decimal, in hex with
    either letter case and with leading zeros, a million references per run."""
    codes = [*range(0x110001), 0x110010, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000000, 10 ** 30]
    forms = [lambda c: b"&#%d;" % c, lambda c: b"&#x%x;" % c, lambda c: b"&#X%X;" % c,
             lambda c: b"&#000%d;" % c, lambda c: b"&#x00%X;" % c]
    failed = passed = 0
    for form in forms:
        data = b"".join(form(c) for c in codes)
        got = convert(["/utf8"], data)
        want = b"".join(utf8_model(c) for c in codes)
        if got == want:
            passed += 1
            continue
        failed += 1
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
        print(f"FAIL numeric form {form(0x41)!r}: output differs from the model at byte {at}")
    return failed, passed


def main():
    refs = b"".join(b"&%s;&#%d;" % (html.entities.codepoint2name[c].encode(), c) for c in CODES)
    ansi = convert([], refs)
    ascii_ = convert(["/ascii"], refs)
    failed = passed = 0
    for i, code in enumerate(CODES):
        char = chr(code)
        name = html.entities.codepoint2name[code]
        latin1 = iconv(char, "ISO-8859-1")
        cp437 = iconv(char, "CP437")
        got_ansi, got_ascii = ansi[2 * i:2 * i + 2], ascii_[2 * i:2 * i + 2]
        problems = []
        if got_ansi != latin1 * 2:
            problems.append(f"ANSI gives {list(got_ansi)}, ISO 8859-1 is {list(latin1)}")
        if got_ascii[0] != got_ascii[1]:
            problems.append(f"ASCII forms differ: {list(got_ascii)}")
        if code in ASCII_CHOICES:
            if got_ascii[0] != ASCII_CHOICES[code] or cp437 is None or cp437[0] == got_ascii[0]:
                problems.append(f"ASCII gives {got_ascii[0]}, chosen {ASCII_CHOICES[code]}")
        elif cp437 is not None and code >= 128:
            if got_ascii[:1] != cp437:
                problems.append(f"ASCII gives {got_ascii[0]}, CP437 is {cp437[0]}")
        elif code >= 128 and got_ascii[0] >= 128:
            problems.append(f"ASCII gives {got_ascii[0]}, not an ASCII look-alike")
        elif code < 128 and got_ascii != latin1 * 2:
            problems.append(f"ASCII gives {list(got_ascii)}")
        if problems:
            failed += 1
            print(f"FAIL &{name}; (code {code}): " + "; ".join(problems))
        else:
            passed += 1
    if len(ansi) != 2 * len(CODES) or len(ascii_) != 2 * len(CODES):
        failed += 1
        print(f"FAIL output lengths {len(ansi)} and {len(ascii_)}")
    for check in (check_utf8_names, check_utf8_numbers):
        f, p = check()
        failed += f
        passed += p
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
