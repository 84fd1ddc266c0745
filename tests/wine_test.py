#!/usr/bin/env python3
"""fenwrack.exe under wine: standard input and output in the Windows text
mode, help, exit statuses and a write error.  Usage: wine_test.py EXE NATIVE
(NATIVE is the tool built for this machine, for comparing larger pages)."""
import os
import subprocess
import sys

from checks import Checks

EXE, NATIVE = sys.argv[1], sys.argv[2]
ENV = dict(os.environ, WINEDEBUG="-all")

HELP = (b"\r\nFENWRACK v2.01 \xfe By the FENWRACK project, see its README.md\r\n\r\n"
        b"Syntax: FENWRACK [{/ANSI | /ASCII | /UTF8}] < infile.htm > outfile.txt\r\n"
        b"If neither /ansi or /ascii is specified, /ansi is assumed\r\n")

CRLF_PAGE = b"<p>Caf&eacute; &amp; more</p>\r\n<p>AT&T\r\nnext</p>\r\n&nbsp;\r\n"
CASES = [
    # (arguments, input, expected output, exit status)
    ([], CRLF_PAGE, b"Caf\xe9 & more\r\nAT&T\r\nnext\r\n\xa0\r\n", 0),
    (["/ascii"], CRLF_PAGE, b"Caf\x82 & more\r\nAT&T\r\nnext\r\n \r\n", 0),
    ([], b"a\nb", b"a\r\nb", 0),
    ([], b"&amp\r\nx", b"&amp\r\nx", 0),
    ([], b"before\x1a<b>after", b"before", 0),
    ([], b"&eacute\x1a;", b"&eacute", 0),
    (["/?"], CRLF_PAGE, HELP, 1),
    (["-?"], CRLF_PAGE, HELP, 1),
    (["/ASCII", "/?"], b"&eacute;", b"\x82", 0),
    (["/utf8"], CRLF_PAGE, b"Caf\xc3\xa9 & more\r\nAT&T\r\nnext\r\n\xc2\xa0\r\n", 0),
    (["-UTF8"], b"&NewLine;&rsquo;&#x1F600;&nGt;\x1a&amp;", "\r\n\u2019\U0001f600\u226b\u20d2".encode(), 0),
]


def wine(args, data, stdout=subprocess.PIPE):
    return subprocess.run(["wine", EXE, *args], input=data, stdout=stdout, stderr=subprocess.PIPE,
                          env=ENV, timeout=120)


def main():
    checks = Checks()
    check = checks.check

    # wine sets up its prefix on the first start; keep that out of the cases.
    subprocess.run(["wine", EXE, "/?"], capture_output=True, env=ENV, timeout=300)

    for args, data, expected, status in CASES:
        p = wine(args, data)
        check(f"{args} {data!r:.50}", (p.returncode, p.stdout), (status, expected))

    # A larger page: the same text as the native tool's, with the line ends
    # that text mode gives.
    page = subprocess.run(["python3", "-c", "import sys; sys.stdout.buffer.write("
                           "b'<div class=\"a&amp;b\">Caf&eacute;&nbsp;\\xff</div>\\r\\n' * 40000)"],
                          capture_output=True).stdout
    native = subprocess.run([NATIVE], input=page.replace(b"\r\n", b"\n"), capture_output=True).stdout
    p = wine([], page)
    check("large CR LF page", (p.returncode, p.stdout == native.replace(b"\n", b"\r\n")), (0, True))

    with open("/dev/full", "wb") as full:
        p = wine([], CRLF_PAGE * 10000, stdout=full)
    check("output to /dev/full", (p.returncode, p.stderr.replace(b"\r\n", b"\n")),
          (2, b"fenwrack: write error: No space left on device\n"))

    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
