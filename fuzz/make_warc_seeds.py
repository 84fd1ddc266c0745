#!/usr/bin/env python3
"""Writes the seeds of fenwrack-warc's fuzz target: small WARC files of every
kind the tests build (responses plain, chunked, gzip-encoded, in other
charsets; requests, metadata; broken headers), the quirks the reader repairs
(line ends, lengths off, lower case, LF-only lines, garbage, no ID, date or
length, codings that do not decode), ARC files, files cut short, and gzip
members with every field a gzip header may have, each behind the 3-byte
header that picks the options.
Usage: make_warc_seeds.py OUTDIR"""
import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "warc"))
from warctest import gzip_member, http_response, record, record_id, response  # noqa: E402

page = b"<html><head><meta charset=windows-1252><style>p{}</style></head><body><p>Caf\xe9 &amp; " \
       b"<script>x<y</script>&rsquo;<!-- a > b --></p></body></html>"
files = [
    response(1, page),
    response(2, page, [(b"Content-Type", b"text/html; charset=utf-8"), (b"Transfer-Encoding", b"chunked")])
    .replace(page, b"5\r\n<html\r\n4;x=y\r\n><p>\r\n0\r\n\r\n"),
    response(3, gzip.compress(page, mtime=0), [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"gzip")]),
    response(4, b"\xef\xbb\xbf<p>\xc3\xa9\xff</p>", [(b"Content-Type", b"application/xhtml+xml")]),
    record(b"request", b"GET / HTTP/1.1\r\nHost: a\r\n\r\n", record_id(5)) + response(6, b"<p>x</p>"),
    record(b"warcinfo", b"a: b\r\n", record_id(7), version=b"WARC/1.1") + record(b"metadata", b"", record_id(8)),
    response(9, b"<p>x</p>").replace(b"Content-Length", b"Content-Length: 5\r\nX", 1),
    record(b"response", http_response(b"\xfe\xff\x00<\x00p\x00>"), record_id(10),
           [(b"WARC-Target-URI", b"<http://a/\r\n b>"), (b"Content-Type", b"application/http")]),
]
quirky = response(11, page, [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"gzip")])
arc_version = b"1 0 test\nURL IP-address Archive-date Content-type Archive-length\n"
arc_page = http_response(page)
files += [
    quirky[:-2] + quirky.replace(b"WARC/1.0", b"warc/1.0", 1),
    quirky.replace(b"\r\n", b"\n") + b"junk\r\n" + response(12, b"<p>x</p>"),
    quirky.replace(b"Content-Length", b"X-Length", 1) + record(b"metadata", b"a", record_id(13)),
    quirky.replace(b"WARC-Record-ID", b"X-ID", 1).replace(b"WARC-Date", b"X-Date", 1)[:-30],
    b"filedesc://a.arc 0.0.0.0 20260101000000 text/plain %d\n%s\n" % (len(arc_version), arc_version)
    + b"http://a/ 127.0.0.1 20260101000000 text/html %d\n%s\n" % (len(arc_page), arc_page)
    + b"dns:a 127.0.0.1 20260101000000 text/dns -1\n127.0.0.1\n",
]
# Gzipped already (not by the target): headers that a read may end inside.
gzip_files = [
    gzip_member(response(14, page), b"a.warc", b"a comment", b"FW\x02\x00ok", header_crc=True)
    + gzip_member(response(15, b"<p>x</p>"), b"b.warc"),
    gzip_member(response(16, page), extra=b"", header_crc=True) + gzip_member(response(17, page), comment=b""),
]
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = [(f"seed-{i:02d}-{gzipped}", bytes([gzipped | (i % 4) << 1 | (i % 3 == 0) << 4 | (i % 2) << 5, i * 7 % 256, 0]),
          data) for i, data in enumerate(files) for gzipped in (0, 1)]
# The smallest buffers and reads of 5 bytes, the gzip headers in pieces.
seeds += [(f"seed-{len(files) + i:02d}-gz", bytes([i << 1 | 1 << 5, 4, 0]), data) for i, data in enumerate(gzip_files)]
for name, header, data in seeds:
    with open(os.path.join(out, name), "wb") as f:
        f.write(header + data)
print(f"{len(seeds)} seeds in {out}")
