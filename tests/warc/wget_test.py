#!/usr/bin/env python3
"""fenwrack-warc on WARC files that wget writes, read back by warcio.js.

A server on 127.0.0.1 serves real pages in every way the tool must undo:
plain, chunked, gzip-encoded, both, deflate; declared UTF-8, ISO 8859-1 or
windows-1252 in the HTTP header or in a <meta>, undeclared, with a byte order
mark, with bytes that are not UTF-8; and pages that are not HTML.  wget
fetches them with --warc-file.  The tool's output, read by warcio.js, must
hold one conversion record for each HTML response, whose text is the
library's conversion (chunked_convert) of the page as the server meant it,
decoded here with Python's codecs; every digest must check.  The same crawl
as a plain file, gzipped per record and gzipped whole gives the same bytes,
run after run.

Usage: wget_test.py FENWRACK_WARC CHUNKED_CONVERT ARCHIVE WARCIO_DIR"""
import base64
import gzip
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import zlib

from warctest import (Checks, Library, conversion_id, gunzip_members, named, real_pages_archive, run, summary,
                      tool_command)

TOOL, LIBRARY, ARCHIVE, WARCIO = sys.argv[1:5]
META_CHARSET = re.compile(rb"<meta[^>]*charset[^>]*>", re.IGNORECASE)
LATIN = "Caf\u00e9 cr\u00e8me, \u00ab na\u00efve \u00bb, 10\u00a0\u00b0C \u2013 \u201cquoted\u201d \u20ac5 "


def load_pages(count):
    with tarfile.open(ARCHIVE) as tar:
        members = sorted((m for m in tar if m.isfile()), key=lambda m: m.name)
        step = max(1, len(members) // count)
        return [tar.extractfile(m).read() for m in members[::step][:count]]


def undeclared(page):
    """The page without any <meta> that names a charset."""
    return META_CHARSET.sub(b"", page)


def with_head(page, tag):
    """The page with tag right after its <head> (or at its start)."""
    m = re.search(rb"<head[^>]*>", page, re.IGNORECASE)
    at = m.end() if m else 0
    return page[:at] + tag + page[at:]


def decoded(body, codec):
    """The body in UTF-8 as a browser reads it: in codec, or (None) in UTF-8
    when it is valid UTF-8 and windows-1252 when not; U+FFFD for what is
    invalid."""
    if codec is None:
        try:
            return body.decode("utf-8").encode()
        except UnicodeDecodeError:
            codec = "cp1252"
    return body.decode(codec, "replace").encode()


def latin_page(page):
    """The page, undeclared, with text that windows-1252 has (the quotes,
    dash and euro among its bytes 80 to 9F)."""
    text = undeclared(page).decode("utf-8", "replace")
    m = re.search(r"<body[^>]*>", text, re.IGNORECASE)
    at = m.end() if m else 0
    return text[:at] + "<p>" + LATIN + "</p>" + text[at:]


class Site:
    """Path -> (status, headers, body as sent, chunked, the page as meant:
    UTF-8 bytes before conversion, or None when not HTML)."""

    def __init__(self, pages):
        self.items = {}
        variants = [self.plain, self.chunked, self.gzipped, self.gzip_chunked, self.deflated,
                    self.latin1_header, self.cp1252_meta, self.cp1252_pragma, self.latin_undeclared,
                    self.utf8_undeclared, self.utf8_bom, self.bad_utf8, self.xhtml]
        for i, page in enumerate(pages):
            variants[i % len(variants)](f"/p{i}.html", page)
        self.add("/style.css", 200, [("Content-Type", "text/css")], b"p { color: red }", None)
        self.add("/dot.png", 200, [("Content-Type", "image/png")], b"\x89PNG\r\n\x1a\n", None)
        self.add("/missing.html", 404, [("Content-Type", "text/html; charset=utf-8")],
                 b"<h1>Not found</h1><p>Gone &amp; lost</p>", b"<h1>Not found</h1><p>Gone &amp; lost</p>")

    def add(self, path, status, headers, body, meant, chunked=False):
        self.items[path] = (status, headers, body, chunked, meant)

    def plain(self, path, page):
        self.add(path, 200, [("Content-Type", "text/html; charset=utf-8")], page, decoded(page, "utf-8"))

    def chunked(self, path, page):
        self.add(path, 200, [("Content-Type", "text/html; charset=UTF-8")], page, decoded(page, "utf-8"),
                 chunked=True)

    def gzipped(self, path, page):
        self.add(path, 200, [("Content-Type", "text/html;charset=utf-8"), ("Content-Encoding", "gzip")],
                 gzip.compress(page, mtime=0), decoded(page, "utf-8"))

    def gzip_chunked(self, path, page):
        self.add(path, 200, [("Content-Type", "text/html; charset=utf-8"), ("Content-Encoding", "gzip")],
                 gzip.compress(page, mtime=0), decoded(page, "utf-8"), chunked=True)

    def deflated(self, path, page):
        self.add(path, 200, [("Content-Type", "text/html; charset=utf-8"), ("Content-Encoding", "deflate")],
                 zlib.compress(page), decoded(page, "utf-8"))

    # The declared pages are valid UTF-8 as bytes, so that only their
    # declaration makes them windows-1252 (HTML reads ISO 8859-1 so).
    def latin1_header(self, path, page):
        body = with_head(latin_page(page).encode(), b'<meta charset="utf-8">')
        self.add(path, 200, [("Content-Type", "text/html; charset=ISO-8859-1")], body, decoded(body, "cp1252"))

    def cp1252_meta(self, path, page):
        body = with_head(latin_page(page).encode(), b'<meta charset="windows-1252">')
        self.add(path, 200, [("Content-Type", "text/html")], body, decoded(body, "cp1252"))

    def cp1252_pragma(self, path, page):
        tag = b'<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
        body = with_head(latin_page(page).encode(), tag)
        self.add(path, 200, [("Content-Type", "text/html")], body, decoded(body, "cp1252"))

    def latin_undeclared(self, path, page):
        # Not valid UTF-8 and declared nowhere: windows-1252.
        body = latin_page(page).encode("cp1252", "xmlcharrefreplace")
        self.add(path, 200, [("Content-Type", "text/html")], body, decoded(body, None))

    def utf8_undeclared(self, path, page):
        body = undeclared(page)
        self.add(path, 200, [("Content-Type", "text/html")], body, decoded(body, None))

    def utf8_bom(self, path, page):
        # The mark outweighs the header, and is not text.
        self.add(path, 200, [("Content-Type", "text/html; charset=iso-8859-1")], b"\xef\xbb\xbf" + page,
                 decoded(page, "utf-8"))

    def bad_utf8(self, path, page):
        body = page[:len(page) // 2] + b"\xff\xc3(\xe2\x82\xf0\x9f\x98" + page[len(page) // 2:]
        self.add(path, 200, [("Content-Type", "text/html; charset=utf-8")], body, decoded(body, "utf-8"))

    def xhtml(self, path, page):
        self.add(path, 200, [("Content-Type", "application/xhtml+xml; charset=utf-8")], page,
                 decoded(page, "utf-8"))


def serve(site):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            status, headers, body, chunked, _ = site.items[self.path]
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                sizes = [1, 7, 100, 3000]
                at = k = 0
                while at < len(body):
                    piece = body[at:at + sizes[k % len(sizes)]]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    at += len(piece)
                    k += 1
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def read_with_warcio(path, blocks=False):
    args = ["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_warc.mjs"), WARCIO, path]
    out = subprocess.run(args + (["--blocks"] if blocks else []), capture_output=True, check=True).stdout
    return json.loads(out)


def main():
    if real_pages_archive(ARCHIVE) is None:
        print("SKIP: no real pages (FENWRACK_REAL_PAGES is empty)")
        return 77
    missing = [name for name in ("wget", "node") if shutil.which(name) is None]
    if missing or not os.path.isdir(os.path.join(WARCIO, "node_modules", "warcio")):
        print(f"SKIP: needs wget, node and warcio.js in {WARCIO} (tests/warc/install_warcio.sh)")
        return 77
    tool = tool_command(TOOL)
    library = Library(LIBRARY)
    c = Checks()
    site = Site(load_pages(39))
    work = tempfile.mkdtemp(prefix="fenwrack-warc-wget-")
    server = serve(site)
    try:
        base = "http://127.0.0.1:%d" % server.server_address[1]
        with open(os.path.join(work, "urls"), "w") as f:
            f.write("".join(base + path + "\n" for path in site.items))
        r = subprocess.run(["wget", "-q", "--tries=1", "--warc-file=" + os.path.join(work, "crawl"), "-O", "/dev/null",
                            "-i", os.path.join(work, "urls")], capture_output=True)
        # 8: the server answered 404 for one page, as it should.
        c.check("wget's exit status", r.returncode, 8)
    finally:
        server.shutdown()
        server.server_close()

    per_record = os.path.join(work, "crawl.warc.gz")
    data = open(per_record, "rb").read()
    c.check("wget wrote a member per record", len(gunzip_members(data)) > len(site.items) * 2, True)
    forms = {"gzip per record": per_record, "plain": os.path.join(work, "crawl.warc"),
             "gzip whole": os.path.join(work, "whole.warc.gz")}
    plain = b"".join(gunzip_members(data))
    open(forms["plain"], "wb").write(plain)
    open(forms["gzip whole"], "wb").write(gzip.compress(plain, mtime=0))

    source = read_with_warcio(forms["plain"])
    responses = {}
    for rec in source:
        h = dict(rec["headers"])
        if rec["type"] == "response":
            responses[h["WARC-Record-ID"]] = h
    c.check("every page fetched once", sorted(h["WARC-Target-URI"][len(base):] for h in responses.values()),
            sorted(site.items))
    html = {i: h for i, h in responses.items() if site.items[h["WARC-Target-URI"][len(base):]][4] is not None}

    for options in [], ["--keep-scripts"], ["--layout=browser"]:
        name = " ".join(options) or "default"
        outputs = {}
        for form, path in forms.items():
            out, err, status = run(tool, options + [path])
            c.check(f"{name}, {form}: exit status", status, 0)
            # wget's own log and manifest are resource records of text/plain.
            resources = sum(1 for rec in source if rec["type"] == "resource")
            c.check(f"{name}, {form}: summary", err,
                    summary(len(html), (len(source) - len(responses) - resources, 0, 2 + resources, 0)))
            outputs[form] = out
        first = outputs["gzip per record"]
        for form, out in outputs.items():
            c.check(f"{name}, {form}: the same bytes as gzip per record", out == first, True)
        again, _, _ = run(tool, options + [forms["gzip per record"]])
        c.check(f"{name}: the same bytes run after run", again == first, True)
        gz_path = os.path.join(work, "out.wet.gz")
        run(tool, options + [forms["plain"], "-o", gz_path])
        gz = open(gz_path, "rb").read()
        members = gunzip_members(gz)
        c.check(f"{name}: gzip output, one member per record", len(members), len(html) + 1)
        c.check(f"{name}: gzip output holds the plain output", b"".join(members), named(first, "out.wet.gz"))

        plain_path = os.path.join(work, "out.wet")
        open(plain_path, "wb").write(first)
        for label, path in (("plain", plain_path), ("gzip", gz_path)):
            records = read_with_warcio(path, blocks=True)
            c.check(f"{name}, {label}: warcio.js reads a warcinfo record first", records[0]["type"], "warcinfo")
            c.check(f"{name}, {label}: every digest checks",
                    [r["headers"] for r in records[1:] if r["digestOk"] is not True], [])
            found = {}
            for rec in records[1:]:
                h = dict(rec["headers"])
                c.check(f"{name}, {label}: record type", rec["type"], "conversion")
                found[h.get("WARC-Refers-To")] = (h, base64.b64decode(rec["block"]))
            c.check(f"{name}, {label}: one record per HTML response", sorted(found), sorted(html))
            opts = "--mode utf8 --layout " + ("browser" if "--layout=browser" in options else "index") + \
                (" --keep-scripts" if "--keep-scripts" in options else "")
            for rid, source_fields in html.items():
                if rid not in found:
                    continue
                h, text = found[rid]
                path_part = source_fields["WARC-Target-URI"][len(base):]
                want = library.convert(site.items[path_part][4], "utf8", options)
                c.check(f"{name}, {label}, {path_part}: text", text, want)
                c.check(f"{name}, {label}, {path_part}: fields",
                        (h["WARC-Target-URI"], h["WARC-Date"], h["Content-Type"], h["WARC-Record-ID"]),
                        (source_fields["WARC-Target-URI"], source_fields["WARC-Date"], "text/plain",
                         conversion_id(rid.encode(), opts).decode()))
    shutil.rmtree(work)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
