#!/usr/bin/env python3
"""Writes the seeds of fenwrack-warc's fuzz target: small WARC files of every
kind the tests build (responses plain, chunked, gzip-encoded, in other
charsets; requests, metadata; broken headers), each behind the 3-byte header
that picks the options.  Usage: make_warc_seeds.py OUTDIR"""
import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "warc"))
from warctest import http_response, record, record_id, response  # noqa: E402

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
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for i, data in enumerate(files):
    for gzipped in (0, 1):
        header = bytes([gzipped | (i % 4) << 1 | (i % 3 == 0) << 4 | (i % 2) << 5, i * 7 % 256, 0])
        with open(os.path.join(out, f"seed-{i:02d}-{gzipped}"), "wb") as f:
            f.write(header + data)
print(f"{2 * len(files)} seeds in {out}")
