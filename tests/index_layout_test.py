#!/usr/bin/env python3
"""The index layout (FENWRACK_INDEX_LAYOUT) and kept scripts
(FENWRACK_KEEP_SCRIPTS) of the library, through chunked_convert: a table of
cases with their exact text, each whole, in pieces of 1 to 7 bytes and on
every chunk path; the no-break space of each mode; and on the real pages
(when given), the layout's promises: no empty line, no space at a line's
ends, no run of spaces, a line end at the end, the same text in any pieces,
and reader text's words, in order.

    index_layout_test.py CHUNKED_CONVERT [REAL_PAGES.tar.xz]"""
import os
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks, tool_command  # noqa: E402

TOOL = tool_command(sys.argv[1])
PAGES = sys.argv[2] if len(sys.argv) > 2 else ""

# (what, HTML, text in UTF-8 mode)
CASES = [
    ("an image between words", b"a<img src=x>b", b"a b\n"),
    ("an image with spaces around it", b"a <img src=x> b", b"a b\n"),
    ("an image at a line's start", b"<p><img src=x>word</p>", b"word\n"),
    ("buttons side by side", b"<button>mover</button><button>ocultar</button>", b"mover ocultar\n"),
    ("an input between words", b"name<input value=x>here", b"name here\n"),
    ("a select between words", b"pick<select><option>one<option>two</select>now", b"pick\none\ntwo\nnow\n"),
    ("inline-block by style", b"a<span style='display:inline-block'>b</span>c", b"a b c\n"),
    ("a box in a word's middle, inline", b"in<b>line</b>", b"inline\n"),
    ("table cells", b"<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td>5</td></tr></table>",
     b"1 2 3\n4 5\n"),
    ("header cells", b"<table><tr><th>Name</th><th>Size</th></tr><tr><td>a</td><td>1</td></tr></table>",
     b"Name Size\na 1\n"),
    ("empty cells", b"<table><tr><td></td><td>x</td><td> </td><td>y</td></tr></table>", b"x y\n"),
    ("&nbsp; is a space", b"<p>x&nbsp;y</p>", b"x y\n"),
    ("no-break spaces at a line's ends and in runs", b"<p>&nbsp;x&nbsp;&nbsp; y&nbsp;</p>", b"x y\n"),
    ("the Unicode spaces", "<p>a\u2003b\u3000c\u202fd\u205fe\u1680f\u00a0g</p>".encode(), b"a b c d e f g\n"),
    ("every Unicode space, and the characters beside them",
     ("<p>" + "x".join(chr(c) for c in [0xa0, 0x1680, *range(0x2000, 0x200b), 0x202f, 0x205f, 0x3000])
      + "|\u200b|\u2028|\u2060|\u1681|\u3001|\u00a1").encode(),
     ("x " * 15 + "|\u200b|\u2028|\u2060|\u1681|\u3001|\u00a1\n").encode()),
    ("a character that merely starts like one", "<p>\u00a9\u2014\u2026\u3001x</p>".encode(),
     "\u00a9\u2014\u2026\u3001x\n".encode()),
    ("text that starts like a space, nothing dropped before it", "\u59d4\u306f\u3001\u5e02".encode(),
     "\u59d4\u306f\u3001\u5e02\n".encode()),
    ("paragraphs: no empty line", b"<p>one</p><p>two</p><h1>three</h1>", b"one\ntwo\nthree\n"),
    ("empty blocks", b"<div> </div><p></p><div>x</div><div>&nbsp;</div><p>y", b"x\ny\n"),
    ("line breaks in a row", b"a<br><br><br>b", b"a\nb\n"),
    ("the title", b"<title> T </title><p>body", b"T\nbody\n"),
    ("preformatted text trimmed", b"<pre>  one  \n\n   two\t\tthree  </pre>", b"one\ntwo three\n"),
    ("no text: nothing", b"<p> </p><img src=x>", b""),
    ("text without a line end ends with one", b"word", b"word\n"),
    ("text after '&' too long for a reference", b"x &" + b"a" * 300, b"x &" + b"a" * 300 + b"\n"),
    ("a numeric reference as long as one is held", b"x &#" + b"0" * 244 + b"65;", b"x A\n"),
    ("one byte longer: text", b"x &#" + b"0" * 245 + b"65;", b"x &#" + b"0" * 245 + b"65;\n"),
    ("scripts stay hidden", b"<p>a<script>var x;</script>b</p>", b"ab\n"),
]

# (what, HTML, text in UTF-8 mode) with --keep-scripts, with and without the
# index layout.
KEPT = [
    ("a script's body", b"<p>a <script>var x = 1;</script> b</p>", b"a var x = 1; b"),
    ("a style's body", b"<style>p { color: red }</style><p>text", b"p { color: red }\n\ntext"),
    ("hidden text stays hidden", b"<div hidden>secret</div><p>shown", b"shown"),
    ("line ends stay", b"<p>one</p><p>two", b"one\n\ntwo"),
]


def convert(args, data, mode="utf8", sizes=(), env=None):
    p = subprocess.run([*TOOL, *args, mode, *map(str, sizes)], input=data, capture_output=True, env=env)
    return p.stdout, p.returncode


def paths():
    p = subprocess.run([*TOOL, "--paths"], capture_output=True, text=True, check=True)
    return p.stdout.split()


def page_texts(path):
    with tarfile.open(path) as tar:
        for member in tar:
            if member.isfile() and member.name.endswith((".html", ".htm")):
                yield member.name, tar.extractfile(member).read()


def main():
    c = Checks()
    every_path = paths()
    for what, html, want in CASES:
        c.check(what, convert(["--index-layout"], html), (want, 0))
        c.check(what + ", in pieces", convert(["--index-layout"], html, sizes=(1, 2, 3, 7)), (want, 0))
        for path in every_path:
            env = dict(os.environ, FENWRACK_CHUNK_PATH=path)
            c.check(f"{what}, chunk path {path}", convert(["--index-layout"], html * 3, env=env)[0],
                    convert(["--index-layout"], html * 3, env=dict(os.environ, FENWRACK_CHUNK_PATH="none"))[0])
    for what, html, want in KEPT:
        c.check("--keep-scripts: " + what, convert(["--keep-scripts"], html), (want, 0))
        c.check("--keep-scripts: " + what + ", in pieces", convert(["--keep-scripts"], html, sizes=(1, 3)),
                (want, 0))
    laid = b"".join(line.strip() + b"\n" for line in KEPT[0][2].split(b"\n") if line.strip())
    c.check("--keep-scripts with the index layout", convert(["--index-layout", "--keep-scripts"], KEPT[0][1]),
            (laid, 0))
    # fenwrack_bound for each piece (chunked_convert gives each piece an
    # output buffer of exactly the bound, and aborts past it): what the
    # lines hold back (a space, a line end, the first bytes of a character
    # that may be a space) before a reference that is released at once.
    for before in [b"<p>x</p><p>", "x\u00a0".encode(), "x \u2003".encode()[:-1], "x\u2003".encode()[:-2],
                   b"<p>x</p><p> <img src=a> "]:
        for length in range(240, 256):
            for after in (b" y", b""):  # released by the next byte, or by the finish
                page = before + b"&" + b"a" * length + after
                whole, status = convert(["--index-layout"], page)
                c.check(f"held {before!r}, then &{length}{after!r}: within the bound, the same in pieces",
                        (status, convert(["--index-layout"], page, sizes=(len(before), 1000))), (0, (whole, 0)))
    # The no-break space of each one-byte mode: ISO 8859-1's and code page 437's.
    c.check("ANSI: &nbsp; and 0xA0 are spaces", convert(["--index-layout"], b"<p>x&nbsp;\xa0y\xa0", "ansi"),
            (b"x y\n", 0))
    c.check("ASCII: code page 437's 0xFF is a space", convert(["--index-layout"], b"<p>x\xff\xffy", "ascii"),
            (b"x y\n", 0))

    if not PAGES or not os.path.exists(PAGES):
        print(f"NOTE: real pages not checked: {PAGES or 'none given'} is not there")
    else:
        pages = list(page_texts(PAGES))
        for name, html in pages[::4]:
            text, status = convert(["--index-layout"], html)
            lines = text.split(b"\n")
            bad = [line for line in lines[:-1] if not line or line != line.strip(b" ") or b"  " in line]
            c.check(f"{name}: every line trimmed, not empty, single spaces", bad[:3], [])
            c.check(f"{name}: a line end at the end", text == b"" or text.endswith(b"\n"), True)
            c.check(f"{name}: the same text in pieces", convert(["--index-layout"], html, sizes=(1, 5, 64))[0], text)
            reader, _ = convert(["--reader-text"], html)
            c.check(f"{name}: reader text's words", "".join(text.decode("utf-8", "replace").split()),
                    "".join(reader.decode("utf-8", "replace").split()))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
