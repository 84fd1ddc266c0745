#!/usr/bin/env python3
"""Every listed reference against independent sources: Python's list of HTML
character names, and glibc's iconv for ISO 8859-1 and code page 437."""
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
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
