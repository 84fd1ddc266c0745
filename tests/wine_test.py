#!/usr/bin/env python3
"""fenwrack.exe under wine: standard input and output in the Windows text
mode, help, exit statuses and a write error.  Usage: wine_test.py EXE NATIVE
(NATIVE is the tool built for this machine, for comparing larger pages)."""
import os
import re
import struct
import subprocess
import sys

from checks import Checks, project_version

EXE, NATIVE = sys.argv[1], sys.argv[2]
ENV = dict(os.environ, WINEDEBUG="-all")

VERSION_STRING = project_version().encode()
HELP = (b"\r\nFENWRACK v%s \xfe By the FENWRACK project, see man fenwrack\r\n\r\n"
        b"Syntax: FENWRACK [{/ANSI | /ASCII | /UTF8}] < infile.htm > outfile.txt\r\n"
        b"If neither /ansi or /ascii is specified, /ansi is assumed\r\n") % VERSION_STRING

VERSION = (b"fenwrack %s\r\n" % VERSION_STRING +
           b"Copyright 2026 The FENWRACK project contributors; released under the MIT licence\r\n")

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
    (["--help"], CRLF_PAGE, HELP, 0),
    (["--version", "/ascii"], CRLF_PAGE, VERSION, 0),
    (["/ascii", "--help"], b"&eacute;", b"\x82", 0),
    (["--HELP"], b"&eacute;", b"\xe9", 0),
    (["-?"], CRLF_PAGE, HELP, 1),
    (["/ASCII", "/?"], b"&eacute;", b"\x82", 0),
    (["/utf8"], CRLF_PAGE, b"Caf\xc3\xa9 & more\r\nAT&T\r\nnext\r\n\xc2\xa0\r\n", 0),
    (["-UTF8"], b"&NewLine;&rsquo;&#x1F600;&nGt;\x1a&amp;", "\r\n\u2019\U0001f600\u226b\u20d2".encode(), 0),
]


def wine(args, data, stdout=subprocess.PIPE):
    return subprocess.run(["wine", EXE, *args], input=data, stdout=stdout, stderr=subprocess.PIPE,
                          env=ENV, timeout=120)


def header_checks(check):
    """The file itself: the PE header's security flags, no time stamp, no
    symbol table, and the version resource."""
    data = open(EXE, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    _, _, stamp, symbols, nsymbols = struct.unpack_from("<HHIII", data, pe + 4)
    dll_characteristics = struct.unpack_from("<H", data, pe + 24 + 70)[0]
    high_entropy_va, dynamic_base, nx_compat = 0x20, 0x40, 0x100
    wanted = high_entropy_va | dynamic_base | nx_compat
    check("HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT", dll_characteristics & wanted, wanted)
    check("no PE time stamp", stamp, 0)
    check("stripped", (symbols, nsymbols), (0, 0))

    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    version = VERSION_STRING.decode()
    major, minor = (int(part) for part in version.split("."))
    check(f"VERSIONINFO FILEVERSION {major}.{minor}.0.0",
          struct.unpack_from("<II", data, fixed + 8) if fixed >= 0 else None, (major << 16 | minor, 0))
    for key, value in [("ProductName", "FENWRACK"), ("FileVersion", version), ("ProductVersion", version),
                       ("OriginalFilename", "fenwrack.exe"),
                       ("LegalCopyright", "Copyright 2026 The FENWRACK project contributors; "
                                          "released under the MIT licence")]:
        pattern = (re.escape(key.encode("utf-16-le")) + b"\0\0(?:\0\0)?"
                   + re.escape(value.encode("utf-16-le")) + b"\0\0")
        check(f"VERSIONINFO {key}", re.search(pattern, data) is not None, True)


def main():
    checks = Checks()
    check = checks.check
    header_checks(check)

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
