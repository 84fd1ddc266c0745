#!/usr/bin/env python3
"""fenwrack-warc's options and arguments, the records it passes over and
why, its progress line, and the rule for script, style and comments as the
tool applies it: each case a page served chunked, split at every byte.
Usage: options_test.py FENWRACK_WARC CHUNKED_CONVERT"""
import gzip
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

from warctest import (Checks, Library, conversions, gunzip_members, http_response, named, parse_warc, record,
                      record_id, response, run, summary, tool_command)

TOOL = tool_command(sys.argv[1])
LIBRARY = Library(sys.argv[2])
USAGE_TAIL = b"Try 'fenwrack-warc --help' for more information.\n"
VERSION = (b"fenwrack-warc 2.01\n"
           b"Copyright 2026 The FENWRACK project contributors; released under the MIT licence\n")

# The rule for script, style and comments: the page and its text.
READER_TEXT = [
    (b"a<script>x</script>b", b"ab"),
    (b"a<SCRIPT>x</ScRiPt>b", b"ab"),
    (b"a<script type=\"t\">if (a<b && c>d) x = '<p>';</script>b", b"ab"),
    (b"a<script\tsrc=x>y</script\n>b", b"ab"),
    (b"a<script\x0c>y</script\r>b", b"ab"),
    (b"a<script/>x</script>b", b"ab"),
    (b"a<script>x</script/>b", b"ab"),
    (b"a<script>x</scriptx>y</script>b", b"ab"),
    (b"a<script>s = \"</script>\";</script>b", b"a\";b"),
    (b"a<scripts>x</scripts>b", b"axb"),
    (b"a<scrip>x</scrip>b", b"axb"),
    (b"a</script>b", b"ab"),
    (b"a<script>x</script", b"a"),
    (b"a<script>x", b"a"),
    (b"a<script", b"a"),
    (b"a<style>p > q { x: '</p>' }</style>b", b"ab"),
    (b"a<STYLE media=print>x</style >b", b"ab"),
    (b"a<style>x</script>y</style>b", b"ab"),
    (b"a<stylex>y</stylex>b", b"ayb"),
    (b"a<!-- x > y -->b", b"ab"),
    (b"a<!-->b", b"ab"),
    (b"a<!--->b", b"ab"),
    (b"a<!---->b", b"ab"),
    (b"a<!-- -- -> --!> -->b", b"a -->b"),
    (b"a<!-- <script> -->b", b"ab"),
    (b"a<script><!-- </script> -->b", b"a -->b"),
    (b"a<!--x", b"a"),
    (b"a<!-x->b", b"ab"),
    (b"a<!x>b", b"ab"),
    (b"<a title=\"<script>\">x</a>", b"x"),
    (b"x&amp<script>y</script> z", b"x&amp z"),
    (b"x&amp;<script>y</script>z", b"x&z"),
    (b"&lt;script&gt;x&lt;/script&gt;", b"<script>x</script>"),
]


def chunked(body, cut):
    """The body in the chunked coding, in two chunks cut at cut."""
    pieces = [p for p in (body[:cut], body[cut:]) if p]
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"


def chunked_response(n, body, cut):
    block = http_response(chunked(body, cut), [(b"Content-Type", b"text/html; charset=utf-8"),
                                               (b"Transfer-Encoding", b"chunked")])
    return record(b"response", block, record_id(n), [(b"Content-Type", b"application/http; msgtype=response")])


def number_of(rec):
    """The number in the record ID that record_id gave rec."""
    return int(re.search(rb"WARC-Record-ID: <urn:uuid:([0-9a-f-]+)>", rec).group(1).replace(b"-", b""), 16)


def texts(out):
    """The conversion texts of an output, by the number of their source."""
    return {int(rid[10:-1].replace(b"-", b""), 16): text for rid, (_, text) in conversions(out).items()}


def check_reader_text(c, work):
    records, cases = [], []
    for page, text in READER_TEXT:
        for cut in range(len(page) + 1):
            records.append(chunked_response(len(records) + 1, page, cut))
            cases.append((page, cut, text))
    path = os.path.join(work, "rules.warc.gz")
    open(path, "wb").write(b"".join(gzip.compress(r, mtime=0) for r in records))
    for options, reader_text in (["--layout=browser"], True), ([], False):
        out, _, status = run(TOOL, options + [path])
        c.check(f"rule table {options}: status", status, 0)
        got = texts(out)
        for n, (page, cut, text) in enumerate(cases, 1):
            library = LIBRARY.convert(page, "utf8", options)
            want = text if reader_text else library
            c.check(f"rule {page!r} cut at {cut}, {options}", got.get(n), want)
            if cut == 0:
                c.check(f"rule {page!r}: the library agrees, {options}", library, want)


def check_arguments(c, work):
    page = response(1, b"<p>Caf\xc3\xa9 &amp; &rsquo;</p>")
    path = os.path.join(work, "one.warc")
    open(path, "wb").write(page)
    dash = os.path.join(work, "-x.warc")
    open(dash, "wb").write(page)
    expected, _, _ = run(TOOL, ["--keep-scripts", path])
    c.check("the page's text", texts(expected), {1: "Caf\u00e9 & \u2019\n".encode()})

    usage = [
        ([], b"no input files (- reads standard input)"),
        (["--keep-scripts"], b"no input files (- reads standard input)"),
        (["--bogus", path], b"unknown option '--bogus'"),
        (["-x", path], b"unknown option '-x'"),
        (["--mode"], b"option '--mode' needs a value"),
        (["--mode", "latin1", path], b"unknown mode 'latin1' (utf8, ansi or ascii)"),
        (["--mode=UTF8", path], b"unknown mode 'UTF8' (utf8, ansi or ascii)"),
        ([path, "-o"], b"option '-o' needs a value"),
        ([path, "--output"], b"option '--output' needs a value"),
        (["--gzip=1", path], b"unknown option '--gzip=1'"),
    ]
    for args, message in usage:
        out, err, status = run(TOOL, args)
        c.check(f"usage {args}", (status, out, err), (1, b"", b"fenwrack-warc: " + message + b"\n" + USAGE_TAIL))

    for args in (["--help"], [path, "--help", "--bogus"], ["--keep-scripts", "--help"]):
        out, err, status = run(TOOL, args)
        c.check(f"help {args}", (status, out.split(b"\n")[0], err),
                (0, b"Usage: fenwrack-warc [OPTION]... FILE... [-o OUT]", b""))
    c.check("--version", run(TOOL, ["--version"]), (VERSION, b"", 0))

    # Where the output goes, and how it is written: all the same records.
    target = os.path.join(work, "out.wet")
    target_gz = os.path.join(work, "out.wet.gz")
    same = [
        (["--keep-scripts", path, "-o", target], target, False),
        ([path, "--keep-scripts", "--output", target], target, False),
        (["--output=" + target, "--keep-scripts", path], target, False),
        (["-o" + target, path, "--keep-scripts"], target, False),
        (["--keep-scripts", "-o", target, "--", dash], target, False),
        (["--keep-scripts", path, "-o", target_gz], target_gz, True),
        (["--keep-scripts", "--gzip", path, "-o", target], target, True),
        (["--keep-scripts", "--gzip", path], None, True),
        (["--keep-scripts", path, "-o", "-"], None, False),
    ]
    for args, where, gzipped in same:
        out, err, status = run(TOOL, args)
        got = open(where, "rb").read() if where else out
        members = gunzip_members(got) if gzipped else None
        c.check(f"output {args}: status", status, 0)
        c.check(f"output {args}: gzip per record", got[:2] == b"\x1f\x8b" and len(members) == 2 if gzipped
                else got[:2] != b"\x1f\x8b", True)
        c.check(f"output {args}: records", b"".join(members) if gzipped else got,
                named(expected, os.path.basename(where)) if where else expected)
    out, _, status = run(TOOL, ["--keep-scripts", "-"], page)
    c.check("standard input", (status, out), (0, expected))
    out, _, status = run(TOOL, ["--keep-scripts", "-", path], page)
    c.check("standard input and a file", parse_warc(out)[1:], parse_warc(expected)[1:] * 2)

    # The modes: in UTF-8 mode the page is transcoded first; in the others
    # its bytes go to the conversion as they are.
    latin = response(1, b"<p>Caf\xe9 &eacute; &rsquo; \x93q\x94</p>", [(b"Content-Type", b"text/html; charset=latin1")])
    open(path, "wb").write(latin)
    body = b"<p>Caf\xe9 &eacute; &rsquo; \x93q\x94</p>"
    for mode, page_bytes in [("utf8", body.decode("cp1252").encode()), ("ansi", body), ("ascii", body)]:
        for option in ([f"--mode={mode}"], ["--mode", mode]):
            out, _, status = run(TOOL, ["--keep-scripts", *option, path])
            c.check(f"mode {option}", (status, texts(out)), (0, {1: LIBRARY.convert(page_bytes, mode, ["--keep-scripts"])}))
        fields = parse_warc(out)[0][2]
        c.check(f"mode {mode}: the warcinfo record names it", b"fenwrack-options: --mode %s --layout index --keep-scripts\r\n"
                % mode.encode() in fields, True)


def check_reasons(c, work):
    """Each kind of record, converted or passed over, and the count of it."""
    html = b"<p>text</p>"
    cases = [
        (record(b"request", b"GET / HTTP/1.1\r\n\r\n", record_id(1),
                [(b"Content-Type", b"application/http; msgtype=request")]), "not-response"),
        (record(b"metadata", b"a: b\r\n", record_id(2)), "not-response"),
        (record(b"resource", html, record_id(3), [(b"Content-Type", b"text/html")]), None),
        (record(b"revisit", http_response(b""), record_id(4)), "not-response"),
        (record(b"response", html, record_id(5), [(b"Content-Type", b"text/html")]), "not-http"),
        (record(b"response", b"not HTTP at all\r\n\r\n", record_id(6),
                [(b"Content-Type", b"application/http; msgtype=response")]), "not-http"),
        (record(b"response", http_response(html), record_id(7),
                [(b"Content-Type", b"application/http"), (b"WARC-Segment-Number", b"1")]), "not-http"),
        (response(8, html, [(b"Content-Type", b"text/plain")]), "not-html"),
        (response(9, html, []), "not-html"),
        (response(10, html, [(b"Content-Type", b"text/x-server-parsed-html")]), None),
        (response(23, html, [(b"Content-Type", b"text/ht ml")]), "not-html"),
        # Codings that do not decode: the body as it is (a repair).
        (response(11, html, [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"br")]), None),
        (response(12, html, [(b"Content-Type", b"text/html"), (b"Transfer-Encoding", b"gzip, chunked")]), None),
        (response(13, b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff",
                  [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"gzip")]), "encoding"),
        (response(22, html, [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"gzip")]), None),
        (response(14, html, [(b"Content-Type", b"TEXT/HTML; charset=utf-8")]), None),
        (response(15, html, [(b"content-type", b"application/xhtml+xml")]), None),
        (response(16, html, [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"identity")]), None),
        (response(17, gzip.compress(html), [(b"Content-Type", b"text/html"), (b"Content-Encoding", b"x-gzip")]),
         None),
        (response(18, gzip.compress(html)[:-12], [(b"Content-Type", b"text/html"),
                                                  (b"Content-Encoding", b"gzip")]), None),
        (response(19, html, [(b"Content-Type", b"text/html"), (b"Transfer-Encoding", b"chunked")]), None),
        (response(20, b"", [(b"Content-Type", b"text/html")]), "empty"),
        (record(b"RESPONSE", http_response(html), record_id(21),
                [(b"content-type", b"Application/HTTP;msgtype=response")]), None),
    ]
    path = os.path.join(work, "kinds.warc")
    open(path, "wb").write(b"".join(r for r, _ in cases))
    out, err, status = run(TOOL, ["--keep-scripts", path])
    reasons = ["not-response", "not-http", "not-html", "encoding", "empty"]
    skipped = tuple(sum(1 for _, why in cases if why == reason) for reason in reasons)
    converted = sum(1 for _, why in cases if why is None)
    c.check("kinds of record: status and summary", (status, err),
            (0, summary(converted, skipped, repairs={"raw-body": 3})))
    want = {number_of(r): b"text\n" for r, why in cases if why is None}
    got = texts(out)
    c.check("kinds of record: the texts", {n: t for n, t in got.items() if n != 18}, {n: t for n, t in want.items()
                                                                                      if n != 18})
    prefixes = [LIBRARY.convert(html[:k], "utf8", ["--keep-scripts"]) for k in range(len(html))]
    c.check("kinds of record: a gzip body cut short gives the text of a prefix", got.get(18) in prefixes, True)

    # A field continued on the next line, and WARC 1.0's angle brackets.
    folded = record(b"response", http_response(html), record_id(30),
                    [(b"WARC-Target-URI", b"<http://example.org/a\r\n\tb>"),
                     (b"Content-Type", b"application/http;\r\n msgtype=response")])
    open(path, "wb").write(folded)
    out, _, _ = run(TOOL, ["--keep-scripts", path])
    fields = conversions(out)[record_id(30)][0]
    c.check("a folded field", fields[b"WARC-Target-URI"], b"http://example.org/a%20b")


def check_progress(c, work):
    path = os.path.join(work, "one.warc")
    open(path, "wb").write(response(1, b"<p>x</p>"))
    leader, follower = pty.openpty()
    r = subprocess.run([*TOOL, "--keep-scripts", path, "-o", os.devnull], stderr=follower, stdout=subprocess.DEVNULL)
    os.close(follower)
    shown = b""
    try:
        while chunk := os.read(leader, 4096):
            shown += chunk
    except OSError:
        pass
    os.close(leader)
    c.check("a terminal: status", r.returncode, 0)
    c.check("a terminal: a progress line naming the file and its count, then cleared",
            shown.startswith(b"\rfenwrack-warc: [1/1] %s: 0 records, " % path.encode())
            and b" MB/s" in shown and b"\r\x1b[K" in shown, True)
    c.check("a terminal: the summary last", shown.split(b"\x1b[K")[-1].replace(b"\r\n", b"\n"), summary(1))
    _, err, _ = run(TOOL, ["--keep-scripts", path, "-o", os.devnull])
    c.check("not a terminal: the summary alone", err, summary(1))


def check_chunk_paths(c, work):
    """FENWRACK_CHUNK_PATH forces a chunk path, as in the library's tests:
    every one this CPU has gives the same bytes; another is a usage error."""
    path = os.path.join(work, "paths.warc")
    page = b"<p>" + "caf\u00e9 &amp; cr\u00e8me, ".encode() * 200 + b"</p><table><tr><td>a<td>b</table>"
    open(path, "wb").write(response(1, page) + response(2, b"<pre>\xff not UTF-8 &eacute;</pre>"))
    paths = subprocess.run([*LIBRARY.program, "--paths"], capture_output=True, text=True, check=True).stdout.split()
    expected, _, _ = run(TOOL, [path])
    for name in paths:
        r = subprocess.run([*TOOL, path], capture_output=True, env=dict(os.environ, FENWRACK_CHUNK_PATH=name))
        c.check(f"FENWRACK_CHUNK_PATH={name}: the same bytes", (r.returncode, r.stdout), (0, expected))
    r = subprocess.run([*TOOL, path], capture_output=True, env=dict(os.environ, FENWRACK_CHUNK_PATH="mmx"))
    c.check("FENWRACK_CHUNK_PATH=mmx: a usage error", (r.returncode, r.stdout, r.stderr.split(b"\n")[0]),
            (1, b"", b"fenwrack-warc: FENWRACK_CHUNK_PATH=mmx: no such chunk path on this CPU"))


def check_parallel(c, work):
    """The README's and the manual's command for many files on one machine."""
    if shutil.which("parallel") is None:
        print("NOTE: GNU parallel is not installed: its example is not run")
        return
    crawl, out = os.path.join(work, "crawl"), os.path.join(work, "out")
    os.makedirs(crawl)
    os.makedirs(out)
    names = ["a.warc.gz", "b c.warc.gz", "-d.warc", "e.warc.gz"]
    for n, name in enumerate(names):
        data = response(n, b"<p>page %d</p>" % n)
        open(os.path.join(crawl, name), "wb").write(data if name.endswith(".warc") else gzip.compress(data))
    tool_dir = os.path.dirname(TOOL[-1])
    command = ("parallel --joblog convert.log 'fenwrack-warc --keep-scripts {} -o "
               "out/{= s:.*/::; s:\\.warc(\\.gz)?$:: =}.wet.gz' ::: crawl/*.warc.gz crawl/*.warc")
    env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ["PATH"])
    r = subprocess.run(command, shell=True, cwd=work, env=env, capture_output=True)
    c.check("parallel: status", r.returncode, 0)
    for name in names:
        stem = name[:-len(".warc.gz")] if name.endswith(".gz") else name[:-len(".warc")]
        os.makedirs(os.path.join(work, "alone"), exist_ok=True)
        alone = os.path.join(work, "alone", stem + ".wet.gz")
        run(TOOL, ["--keep-scripts", "-o", alone, "--", os.path.join(crawl, name)])
        got = os.path.join(out, stem + ".wet.gz")
        c.check(f"parallel: {stem}.wet.gz as from one run",
                os.path.exists(got) and open(got, "rb").read() == open(alone, "rb").read(), True)


def check_main_content(c, work):
    """--main-content: each page's text is the main content that fenwrack
    --main gives (tests/main_content/ keeps it for two test pages), and the
    warcinfo says so; it is UTF-8 text alone."""
    pages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "main_content")
    names = ["0488", "2911"]
    records = []
    for n, name in enumerate(names, 1):
        with open(os.path.join(pages, name + ".html"), "rb") as f:
            records.append(response(n, f.read()))
    path = os.path.join(work, "main.warc")
    open(path, "wb").write(b"".join(records))
    out, err, status = run(TOOL, ["--main-content", path])
    want = {}
    for n, name in enumerate(names, 1):
        with open(os.path.join(pages, name + ".txt"), "rb") as f:
            want[n] = f.read()
    c.check("--main-content: status", status, 0)
    c.check("--main-content: each page's main content", texts(out), want)
    info = parse_warc(out)[0]
    c.check("--main-content: the warcinfo names it",
            (b"fenwrack-options: --mode utf8 --layout index --main-content\r\n" in info[2],
             b"description: the main content of each HTML page" in info[2]), (True, True))
    for args in (["--mode=ansi"], ["--keep-scripts"]):
        out, err, status = run(TOOL, ["--main-content", *args, path])
        c.check(f"--main-content {args}: refused", (status, out, err.split(b"\n")[0]),
                (1, b"", b"fenwrack-warc: main content is UTF-8 text, without --keep-scripts"))


def main():
    c = Checks()
    with tempfile.TemporaryDirectory(prefix="fenwrack-warc-options-") as work:
        check_parallel(c, work)
        check_arguments(c, work)
        check_main_content(c, work)
        check_reasons(c, work)
        check_progress(c, work)
        check_chunk_paths(c, work)
        check_reader_text(c, work)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
