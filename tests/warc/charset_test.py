#!/usr/bin/env python3
"""How fenwrack-warc finds a page's character encoding and brings it to
UTF-8, against independent sources: Python's codecs for the text (glibc's
iconv does the tool's work), and webencodings, the WHATWG Encoding
Standard's labels as html5lib has them, for every label; and the tool's
table of labels (warc/charset_labels.inc) as scripts/make_charset_labels.py
makes it today.
Usage: charset_test.py FENWRACK_WARC CHUNKED_CONVERT"""
import codecs
import os
import subprocess
import sys
import tempfile

from warctest import Checks, Library, conversions, record_id, response, run, tool_command

TOOL = tool_command(sys.argv[1])
LIBRARY = Library(sys.argv[2])
TEXT = "Caf\u00e9 \u00e0 \u00ab\u00a0na\u00efve\u00a0\u00bb \u2013 \u201cq\u201d \u20ac"
PAD = b"<!-- " + b"x" * 1100 + b" -->"

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
# The labels the Encoding Standard has changed since webencodings 0.5.1,
# kept with the generator of the tool's table.
from make_charset_labels import MOVED_TO_REPLACEMENT, NEWER_LABELS  # noqa: E402
# Text for each encoding that both Python's codec and glibc decode alike.
SAMPLES = {
    "utf-8": TEXT, "ibm866": "\u0416\u0438\u0442\u044c \u2591", "iso-8859-2": "\u017b\u00f3\u0142w \u0161",
    "iso-8859-3": "\u0126\u0109 \u011d", "iso-8859-4": "\u0100\u012b \u0137", "iso-8859-5": "\u0416\u0438\u0442\u044c",
    "iso-8859-6": "\u0627\u0644\u0639", "iso-8859-7": "\u0391\u03b8\u03ae\u03bd\u03b1", "iso-8859-8": "\u05e9\u05dc\u05d5\u05dd",
    "iso-8859-8-i": "\u05e9\u05dc\u05d5\u05dd", "iso-8859-10": "\u0100\u0138 \u00f0", "iso-8859-13": "\u0104\u017e \u201d",
    "iso-8859-14": "\u1e02\u0175 \u1ef3", "iso-8859-15": "\u20ac \u0153 \u017e", "iso-8859-16": "\u0218\u021b \u20ac",
    "koi8-r": "\u0416\u0438\u0442\u044c", "koi8-u": "\u0416\u0438\u0442\u044c \u0454", "macintosh": "Caf\u00e9 \u00df",
    "windows-874": "\u0e01\u0e02 \u20ac", "windows-1250": "\u017b\u00f3\u0142w \u201e", "windows-1251": "\u0416\u0438\u0442\u044c \u2116",
    "windows-1252": TEXT, "windows-1253": "\u0391\u03b8\u03ae\u03bd\u03b1 \u2026", "windows-1254": "\u011f\u0131\u015f \u20ac",
    "windows-1255": "\u05e9\u05dc\u05d5\u05dd \u20aa", "windows-1256": "\u0627\u0644\u0639 \u067e",
    "windows-1257": "\u0104\u017e \u20ac", "windows-1258": "\u00c0 \u20ab", "x-mac-cyrillic": "\u0416\u0438\u0442\u044c",
    "gbk": "\u4e2d\u6587", "gb18030": "\u4e2d\u6587 \u20ac", "big5": "\u4e2d\u6587", "euc-jp": "\u65e5\u672c\u8a9e",
    "iso-2022-jp": "\u65e5\u672c\u8a9e", "shift_jis": "\u65e5\u672c\u8a9e", "euc-kr": "\ud55c\uad6d\uc5b4",
}


def encoded(encoding, text):
    return text.encode(codecs.lookup(python_codec(encoding)).name)


def python_codec(encoding):
    return {"iso-8859-8-i": "iso-8859-8", "x-mac-cyrillic": "mac-cyrillic", "windows-874": "cp874",
            "gbk": "gb18030"}.get(encoding, encoding)


def cases():
    """(name, HTTP Content-Type, body, the body as meant, in UTF-8)."""
    t = TEXT
    u = t.encode()
    w = t.encode("cp1252")
    return [
        ("declared UTF-8", "text/html; charset=utf-8", u, u),
        ("declared ISO 8859-1, read as windows-1252", "text/html; charset=ISO-8859-1", w, w.decode("cp1252", "replace").encode()),
        ("charset in quotes", 'text/html; charset="windows-1252"', w, w.decode("cp1252", "replace").encode()),
        ("charset among parameters", "text/html; q=1; charset=latin1 ; x=y", w, w.decode("cp1252", "replace").encode()),
        ("charset upper case", "text/html; CHARSET=WINDOWS-1252", w, w.decode("cp1252", "replace").encode()),
        ("an unknown charset is no declaration", "text/html; charset=nonesuch", u, u),
        ("the header outweighs a meta", "text/html; charset=windows-1252", b'<meta charset="utf-8">' + u,
         (b'<meta charset="utf-8">' + u).decode("cp1252", "replace").encode()),
        ("UTF-8 mark outweighs the header", "text/html; charset=windows-1252", b"\xef\xbb\xbf" + u, u),
        ("UTF-16LE mark", "text/html; charset=utf-8", b"\xff\xfe" + ("<p>" + t).encode("utf-16-le"),
         ("<p>" + t).encode()),
        ("UTF-16BE mark", "text/html", b"\xfe\xff" + ("<p>" + t).encode("utf-16-be"), ("<p>" + t).encode()),
        ("UTF-16 in the header", "text/html; charset=utf-16", ("<p>" + t).encode("utf-16-le"), ("<p>" + t).encode()),
        ("an unpaired surrogate in UTF-16", "text/html; charset=utf-16le", b"a\x00\x00\xd8b\x00",
         "a\ufffdb".encode()),
        ("meta charset", "text/html", b"<meta charset=windows-1252>" + u,
         (b"<meta charset=windows-1252>" + u).decode("cp1252", "replace").encode()),
        ("meta pragma", "text/html", b'<META HTTP-EQUIV="content-type" CONTENT="text/html;charset=koi8-r">' + "\u0416".encode("koi8-r"),
         b'<META HTTP-EQUIV="content-type" CONTENT="text/html;charset=koi8-r">' + "\u0416".encode()),
        ("meta pragma, content first", "text/html",
         b"<meta content='text/html; charset = windows-1251' http-equiv=Content-Type>" + "\u0416".encode("cp1251"),
         b"<meta content='text/html; charset = windows-1251' http-equiv=Content-Type>" + "\u0416".encode()),
        ("meta content without the pragma is no declaration", "text/html",
         b'<meta content="text/html; charset=windows-1252">' + u, b'<meta content="text/html; charset=windows-1252">' + u),
        ("meta charset, then content: the first counts", "text/html",
         b'<meta charset="windows-1251" content="charset=koi8-r" http-equiv="content-type">' + "\u0416".encode("cp1251"),
         b'<meta charset="windows-1251" content="charset=koi8-r" http-equiv="content-type">' + "\u0416".encode()),
        ("meta after other tags", "text/html", b'<html lang="x"><head><title>t</title><meta charset="cp1251">' +
         "\u0416".encode("cp1251"), b'<html lang="x"><head><title>t</title><meta charset="cp1251">' + "\u0416".encode()),
        ("meta in a comment is no declaration", "text/html", b"<!-- <meta charset=cp1251> -->" + u,
         b"<!-- <meta charset=cp1251> -->" + u),
        ("meta past 1024 bytes is no declaration", "text/html", PAD + b"<meta charset=cp1251>" + u,
         PAD + b"<meta charset=cp1251>" + u),
        ("meta attribute value with > in quotes", "text/html", b'<p title="a>b"><meta charset=cp1251>\xc6',
         b'<p title="a>b"><meta charset=cp1251>' + "\u0416".encode()),
        ("meta UTF-16 is read as UTF-8", "text/html", b"<meta charset=utf-16>" + u, b"<meta charset=utf-16>" + u),
        ("meta x-user-defined is read as windows-1252", "text/html", b"<meta charset=x-user-defined>" + w,
         (b"<meta charset=x-user-defined>" + w).decode("cp1252", "replace").encode()),
        ("undeclared UTF-8", "text/html", u, u),
        ("undeclared, not UTF-8: windows-1252", "text/html", w, w.decode("cp1252", "replace").encode()),
        ("windows-1252's undefined bytes", "text/html; charset=windows-1252", b"a\x81\x8d\x8f\x90\x9db",
         "a\ufffd\ufffd\ufffd\ufffd\ufffdb".encode()),
        ("invalid UTF-8 declared", "text/html; charset=utf-8",
         b"a\x80b\xc3(\xe2\x82c\xed\xa0\x80d\xf0\x9f\x98e\xf4\x90\x80\x80f\xc0\xafg\xff\xc3",
         b"a\x80b\xc3(\xe2\x82c\xed\xa0\x80d\xf0\x9f\x98e\xf4\x90\x80\x80f\xc0\xafg\xff\xc3".decode("utf-8", "replace").encode()),
        ("replacement", "text/html; charset=iso-2022-kr", b"<p>anything", "\ufffd".encode()),
        ("replacement, empty", "text/html; charset=replacement", b"", b""),
        ("x-user-defined", "text/html; charset=x-user-defined", b"a\x80\xff", "a\uf780\uf7ff".encode()),
        ("ISO-2022-JP", "text/html; charset=iso-2022-jp", "\u65e5\u672c".encode("iso-2022-jp") + b"x",
         "\u65e5\u672cx".encode()),
    ]


def check_generated_table(c):
    """warc/charset_labels.inc is what its generator writes today: an edit by
    hand, or a new list of labels without the generator run, fails here."""
    with tempfile.TemporaryDirectory() as work:
        made = os.path.join(work, "charset_labels.inc")
        subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make_charset_labels.py"), made], check=True)
        with open(made, "rb") as f, open(os.path.join(SOURCE, "warc", "charset_labels.inc"), "rb") as kept:
            c.check("warc/charset_labels.inc is scripts/make_charset_labels.py's", kept.read() == f.read(), True)


def main():
    c = Checks()
    check_generated_table(c)
    records, wanted = [], {}
    for name, content_type, body, meant in cases():
        n = len(records) + 1
        records.append(response(n, body, [(b"Content-Type", content_type.encode())]))
        wanted[n] = (name, meant)
    # Every label of webencodings and the newer ones, in a <meta>.
    import webencodings.labels
    labels = dict(webencodings.labels.LABELS)
    for label in MOVED_TO_REPLACEMENT:
        labels[label] = "replacement"
    labels.update(NEWER_LABELS)
    for label, encoding in sorted(labels.items()):
        n = len(records) + 1
        meta = b'<meta charset="%s">' % label.upper().encode()
        if encoding in ("utf-16be", "utf-16le"):
            body, meant = meta + TEXT.encode(), meta + TEXT.encode()
        elif encoding == "x-user-defined":
            body = meta + TEXT.encode("cp1252")
            meant = body.decode("cp1252", "replace").encode()
        elif encoding == "replacement":
            body, meant = meta, "\ufffd".encode()
        else:
            body = meta + encoded(encoding, SAMPLES[encoding])
            meant = meta + SAMPLES[encoding].encode()
        records.append(response(n, body))
        wanted[n] = (f"label {label} ({encoding})", meant)

    with tempfile.TemporaryDirectory(prefix="fenwrack-warc-charset-") as work:
        path = os.path.join(work, "pages.warc")
        open(path, "wb").write(b"".join(records))
        out, err, status = run(TOOL, ["--keep-scripts", path])
        c.check("status", status, 0)
        got = {int(rid[10:-1].replace(b"-", b""), 16): text for rid, (_, text) in conversions(out).items()}
        for n, (name, meant) in wanted.items():
            # An empty text gets no record.
            c.check(name, got.get(n), LIBRARY.convert(meant, "utf8", ["--keep-scripts"]) or None)
        for n, text in got.items():
            try:
                text.decode("utf-8")
            except UnicodeDecodeError:
                c.check(f"{wanted[n][0]}: valid UTF-8", False, True)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
