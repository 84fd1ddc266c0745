#!/usr/bin/env python3
"""Black-box cases through the built executable: arguments, input bytes,
expected output bytes and exit status."""
import os
import re
import subprocess
import sys

from checks import Checks, project_version, tool_command

TOOL = None
TOOL_PATH = None

VERSION_STRING = project_version().encode()
HELP = (b"\nFENWRACK v%s \xfe By the FENWRACK project, see man fenwrack\n\n"
        b"Syntax: FENWRACK [{/ANSI | /ASCII | /UTF8}] < infile.htm > outfile.txt\n"
        b"If neither /ansi or /ascii is specified, /ansi is assumed\n") % VERSION_STRING

VERSION = (b"fenwrack %s\n" % VERSION_STRING +
           b"Copyright 2026 The FENWRACK project contributors; released under the MIT licence\n")

CAFE = b"<p>Caf&eacute; &amp; more</p>"
A = [b"a" * n for n in range(0, 700)]

# (arguments, input, expected output, exit status)
CASES = [
    # Arguments: help comes first and only the first argument counts.
    ([], CAFE, b"Caf\xe9 & more", 0),
    (["/?"], CAFE, HELP, 1),
    (["-?"], CAFE, HELP, 1),
    (["/?", "/ascii"], CAFE, HELP, 1),
    (["/ascii", "/?"], CAFE, b"Caf\x82 & more", 0),
    (["/ascii"], CAFE, b"Caf\x82 & more", 0),
    (["-ascii"], CAFE, b"Caf\x82 & more", 0),
    (["/ASCII"], CAFE, b"Caf\x82 & more", 0),
    (["-Ascii"], CAFE, b"Caf\x82 & more", 0),
    (["/aScIi"], CAFE, b"Caf\x82 & more", 0),
    (["/ansi", "/ascii"], CAFE, b"Caf\xe9 & more", 0),
    *[([arg], CAFE, b"Caf\xe9 & more", 0) for arg in
      ["/ascii2", "ascii", "/asc", "--ascii", "/ascii ", "/?x", "?", "/h", "-help", "/HELP",
       "/ANSI", "-ansi", "", "page.htm", "/\xe1scii", "/ASC\u0130I"]],

    # --help and --version: exactly, as the first argument only, status 0.
    (["--help"], CAFE, HELP, 0),
    (["--version"], CAFE, VERSION, 0),
    (["--help", "/ascii"], CAFE, HELP, 0),
    (["--version", "/?"], CAFE, VERSION, 0),
    (["/?", "--version"], CAFE, HELP, 1),
    (["/ascii", "--help"], CAFE, b"Caf\x82 & more", 0),
    (["/ansi", "--version"], CAFE, b"Caf\xe9 & more", 0),
    *[([arg], CAFE, b"Caf\xe9 & more", 0) for arg in
      ["--HELP", "--Version", "--help=1", "--helpx", "--versions", "--h", "--v", "-version",
       "--version ", "/help", "/version"]],

    # Tags.
    ([], b"", b"", 0),
    ([], b"Hello", b"Hello", 0),
    ([], b"<b>bold</b> text", b"bold text", 0),
    ([], b"x<abc", b"x", 0),
    ([], b"a > b", b"a > b", 0),
    ([], b"<!-- a > b -->c", b" b -->c", 0),
    ([], b"<a href='x&amp;y<z'>link</a>", b"link", 0),
    ([], b"<script>if (a < b) x = '&lt;';</script>", b"if (a ", 0),
    ([], b"<style>p { }</style>\n \t\r\n  x", b"p { }\n \t\r\n  x", 0),
    ([], b"&lt;b&gt;", b"<b>", 0),
    ([], b"AT&T<br>\nNext", b"AT&T<br>\nNext", 0),
    ([], b"a\xffb\x00c\x80", b"a\xffb\x00c\x80", 0),
    (["/ascii"], bytes(range(256)).replace(b"&", b"").replace(b"<", b""),
     bytes(range(256)).replace(b"&", b"").replace(b"<", b""), 0),
    ([], b"\r\n\x1a\r\nafter", b"\r\n\x1a\r\nafter", 0),

    # References.
    *[(mode, ref, out, 0) for mode in ([], ["/ascii"]) for ref, out in [
        (b"&amp;&#38;&quot;&#34;&lt;&#60;&gt;&#62;", b"&&\"\"<<>>"),
        (b"& x", b"& x"), (b"&\nx", b"&\nx"), (b"&", b"&"), (b"&amp", b"&amp"),
        (b"&&", b"&&"), (b"&nosuchname;", b"~"), (b"&a b;", b"&a b;"),
        (b"&amp x", b"&amp x"), (b"&amp\nx", b"&amp\nx"), (b"&a<b>c\n", b"&a<b>c\n"),
        (b"&amp\tx;", b"~"), (b"&&amp;", b"~"), (b"&#65;&#034;&#039;&#x41;&#x26;", b"~~~~~"),
        (b"&AMP;&EACUTE;&Amp;", b"~~~"), (b"&;", b"~"), (b"&#159;&#256;&#1000;", b"~~~"),
        (b"&amp;lt;", b"&lt;"), (b"&am\rp;", b"~"),
    ]],
    ([], b"&eacute;&#233;&nbsp;&#160;&copy;&divide;", b"\xe9\xe9\xa0\xa0\xa9\xf7", 0),
    (["/ascii"], b"&eacute;&#233;&nbsp;&#160;&copy;&divide;", b"\x82\x82  c\xf6", 0),
    ([], b"&acirc;&ecirc;&middot;", b"\xe2\xea\xb7", 0),
    (["/ascii"], b"&acirc;&ecirc;&middot;", b"ae\xf9", 0),
    ([], b"&THORN;&thorn;&eth;&uml;&frac34;", b"\xde\xfe\xf0\xa8\xbe", 0),
    (["/ascii"], b"&THORN;&thorn;&eth;&uml;&frac34;", b"~~~~~", 0),
    ([], b"&Eacute;&eacute;&EACUTE;", b"\xc9\xe9~", 0),
    (["/ascii"], b"&Eacute;&eacute;&EACUTE;", b"\x90\x82~", 0),

    # NUL is an ordinary byte, compared and written back in full.
    ([], b"&a\x00b;", b"~", 0),
    ([], b"&a\x00b x", b"&a\x00b x", 0),
    ([], b"&amp\x00;", b"~", 0),
    ([], b"&\x00", b"&\x00", 0),

    # At most 254 bytes are collected before the ';', space or LF.
    ([], b"&" + A[253] + b";x", b"~x", 0),
    ([], b"&" + A[254] + b";x", b"~x", 0),
    ([], b"&" + A[255] + b";x", b"&" + A[255] + b";x", 0),
    ([], b"&" + A[254] + b" x", b"&" + A[254] + b" x", 0),
    ([], b"&" + A[255] + b"\nx", b"&" + A[255] + b"\nx", 0),
    ([], b"&" + A[254], b"&" + A[254], 0),
    ([], b"&" + A[255], b"&" + A[255], 0),
    ([], b"&" + A[600] + b"<b> tail", b"&" + A[600] + b"<b> tail", 0),
    ([], b"&" + A[600] + b"&amp;<b>x", b"&" + A[600] + b"&amp;x", 0),
    ([], b"&" + A[300] + b"&lt;", b"&" + A[300] + b"&lt;", 0),

    # UTF-8 mode: the option forms, and the near misses that stay ANSI.
    *[([arg], CAFE, b"Caf\xc3\xa9 & more", 0) for arg in
      ["/utf8", "-utf8", "/UTF8", "-Utf8", "/uTf8"]],
    (["/utf8", "/ascii"], CAFE, b"Caf\xc3\xa9 & more", 0),
    (["/ascii", "/utf8"], CAFE, b"Caf\x82 & more", 0),
    (["/?", "/utf8"], CAFE, HELP, 1),
    *[([arg], CAFE, b"Caf\xe9 & more", 0) for arg in
      ["/utf-8", "--utf8", "utf8", "/utf", "/utf88", "/utf8 ", "/UTF-8", "/unicode"]],

    # Reader text: --reader exactly, as the first argument only.
    (["--reader"], b"<title>T</title><p>Caf&eacute; <b>&amp;</b>\n more</p><p>x", b"T\nCaf\xc3\xa9 & more\n\nx", 0),
    (["--reader", "/ascii"], CAFE, b"Caf\xc3\xa9 & more", 0),
    (["/ascii", "--reader"], CAFE, b"Caf\x82 & more", 0),
    *[([arg], CAFE, b"Caf\xe9 & more", 0) for arg in
      ["--READER", "-reader", "/reader", "--reader-text", "--reader=1", "reader"]],

    # UTF-8 mode: names, case-sensitive, two code points, growth.
    (["/utf8"], b"&amp;&AMP;&lt;&LT;&quot;&QUOT;&Amp;&EACUTE;&Eacute;",
     b"&&<<\"\"~~\xc3\x89", 0),
    (["/utf8"], b"&nbsp;&copy;&rsquo;&mdash;&hellip;&euro;&Afr;&NewLine;&Tab;",
     "\u00a0\u00a9\u2019\u2014\u2026\u20ac\U0001d504\n\t".encode(), 0),
    (["/utf8"], b"&nGt;&nLt;&fjlig;&bne;&acE;&ThickSpace;",
     "\u226b\u20d2\u226a\u20d2fj=\u20e5\u223e\u0333\u205f\u200a".encode(), 0),
    (["/utf8"], b"&CounterClockwiseContourIntegral;&CounterClockwiseContourIntegral",
     "\u2233&CounterClockwiseContourIntegral".encode(), 0),
    (["/utf8"], b"&amp &eacute\n&nosuchname;&apos;", b"&amp &eacute\n~'", 0),

    # UTF-8 mode: numeric references by HTML's rules.
    (["/utf8"], b"&#65;&#x41;&#X41;&#x6a;&#x6A;&#39;&#x27;&#8212;&#x2014;&#233;&#xe9;&#xE9;",
     "AAAjj''\u2014\u2014\u00e9\u00e9\u00e9".encode(), 0),
    (["/utf8"], b"&#0065;&#x00041;&#0000000000000000000000000000000000000000008364;",
     "AA\u20ac".encode(), 0),
    (["/utf8"], b"&#0;&#x0;&#00;&#55295;&#xD800;&#xDBFF;&#xdc00;&#57343;&#xE000;",
     "\ufffd\ufffd\ufffd\ud7ff\ufffd\ufffd\ufffd\ufffd\ue000".encode(), 0),
    (["/utf8"], b"&#x10FFFF;&#1114111;&#x110000;&#1114112;&#xFFFFFFFF;&#x100000000;",
     "\U0010ffff\U0010ffff\ufffd\ufffd\ufffd\ufffd".encode(), 0),
    (["/utf8"], b"&#" + b"9" * 250 + b";&#x" + b"F" * 250 + b";&#x" + b"0" * 246 + b"10FFFF;",
     "\ufffd\ufffd\U0010ffff".encode(), 0),
    (["/utf8"], b"&#127;&#128;&#x80;&#129;&#x8D;&#x8F;&#x90;&#x9D;&#150;&#x9F;&#160;&#x9E;",
     "\x7f\u20ac\u20ac\x81\x8d\x8f\x90\x9d\u2013\u0178\u00a0\u017e".encode(), 0),
    (["/utf8"], b"&#;&#x;&#X;&#12a;&#-1;&#+1;&#x-1;&#xg;&#1 2;&# 1;&x41;&#x41 ;&#\x0065;",
     b"~~~~~~~~&#1 2;&# 1;~&#x41 ;~", 0),

    # UTF-8 mode: the collection rules, as in the other modes.
    *[(["/utf8"], ref, out, 0) for ref, out in [
        (b"& x", b"& x"), (b"&\nx", b"&\nx"), (b"&", b"&"), (b"&amp", b"&amp"), (b"&&", b"&&"),
        (b"&a b;", b"&a b;"), (b"&a<b>c\n", b"&a<b>c\n"), (b"&amp\tx;", b"~"), (b"&&amp;", b"~"),
        (b"&;", b"~"), (b"&amp\x00;", b"~"), (b"&\x00", b"&\x00"), (b"&lt;b&gt;", b"<b>"),
        (b"a\xffb\xc3\xa9\x80", b"a\xffb\xc3\xa9\x80"),
        (b"&#" + b"0" * 251 + b"65;x", b"Ax"),
        (b"&#" + b"0" * 252 + b"65;x", b"&#" + b"0" * 252 + b"65;x"),
        (b"&" + A[254] + b";x", b"~x"), (b"&" + A[255] + b";x", b"&" + A[255] + b";x"),
        (b"&" + A[600] + b"&nGt;<b>x", b"&" + A[600] + b"&nGt;x"),
    ]],
]


def run(args, stdin=None, data=b"", stdout=subprocess.PIPE):
    if stdin is None:
        p = subprocess.run([*TOOL, *args], input=data, stdout=stdout, stderr=subprocess.PIPE,
                           timeout=60)
    else:
        p = subprocess.run([*TOOL, *args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                           timeout=60)
    return p.returncode, p.stdout, p.stderr


def error_cases():
    """(name, status, stdout, stderr) of runs whose reads or writes fail."""
    results = []
    with open("/dev/full", "wb") as full:
        results.append(("output to /dev/full",) + run([], data=b"x" * 100000, stdout=full))
        results.append(("help to /dev/full",) + run(["/?"], stdout=full))
    directory = os.open(os.path.dirname(os.path.abspath(TOOL_PATH)), os.O_RDONLY)
    results.append(("input a directory",) + run([], stdin=directory))
    results.append(("help with unreadable input",) + run(["-?"], stdin=directory))
    os.close(directory)
    return results


# Every row that a chunk path table can have, on any build.
CHUNK_PATHS = ["none", "sse2", "avx2", "avx512", "neon", "simd128"]
CHUNK_PATH_ERROR = re.compile(rb"fenwrack: FENWRACK_CHUNK_PATH=(.*): (?:this CPU lacks that chunk path \(it has|"
                              rb"no such chunk path \(this build has):((?: [a-z0-9]+)+)\)\n")


def chunk_path_cases(check):
    """FENWRACK_CHUNK_PATH forces a chunk path: each one that this build and
    CPU have gives the same bytes; any other name is one line on standard
    error naming those they have, with status 1, before anything is read."""
    page = b"<p>Caf&eacute; &amp; more</p>" * 100 + b"&nGt;" * 300

    def run_with(value, args=()):
        p = subprocess.run([*TOOL, *args], input=page, capture_output=True, timeout=60,
                           env=dict(os.environ, FENWRACK_CHUNK_PATH=value))
        return p.returncode, p.stdout, p.stderr

    expected = subprocess.run([*TOOL, "/utf8"], input=page, capture_output=True, timeout=60,
                              env={k: v for k, v in os.environ.items() if k != "FENWRACK_CHUNK_PATH"}).stdout
    taken, named_as_taken = [], {}
    for name in CHUNK_PATHS + ["", "bogus", "AVX2"]:
        code, out, err = run_with(name, ["/utf8"])
        if code == 0:
            taken.append(name)
            check(f"FENWRACK_CHUNK_PATH={name}", (out, err), (expected, b""))
            continue
        m = CHUNK_PATH_ERROR.fullmatch(err)
        check(f"FENWRACK_CHUNK_PATH={name}: status, one line naming it, no output",
              (code, m is not None and m.group(1) == name.encode(), out), (1, True, b""))
        if m is not None and b"this CPU lacks" in err:
            named_as_taken[name] = m.group(2).decode().split()
    for name, named in named_as_taken.items():
        check(f"FENWRACK_CHUNK_PATH={name}: the paths it names are those taken", named,
              [n for n in CHUNK_PATHS if n in taken])
    check("FENWRACK_CHUNK_PATH: none, empty and the CPU's best are taken", {"none", ""} <= set(taken), True)
    check("FENWRACK_CHUNK_PATH: names other than the table's are refused", {"bogus", "AVX2"} & set(taken), set())
    check("FENWRACK_CHUNK_PATH=bogus --help", run_with("bogus", ["--help"]), (0, HELP, b""))


def main():
    global TOOL, TOOL_PATH
    TOOL_PATH = sys.argv[1]
    TOOL = tool_command(TOOL_PATH)
    checks = Checks()
    check = checks.check

    for args, data, expected, status in CASES:
        code, out, err = run(args, data=data)
        check(f"{args} {data!r:.60}", (code, out, err), (status, expected, b""))

    expectations = {
        "output to /dev/full": (2, None, b"fenwrack: write error: No space left on device\n"),
        "help to /dev/full": (1, None, b""),
        "input a directory": (2, b"", b"fenwrack: read error: Is a directory\n"),
        "help with unreadable input": (1, HELP, b""),
    }
    for name, code, out, err in error_cases():
        want_code, want_out, want_err = expectations[name]
        check(name, (code, out if want_out is not None else None, err), (want_code, want_out, want_err))

    chunk_path_cases(check)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
