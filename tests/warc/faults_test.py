#!/usr/bin/env python3
"""Broken input and failing I/O: each case's message (file and offset), its
exit status, and the output, which must be exactly what the tool writes for
the records before the fault and those read after it alone: the faults here
are those that lose data (what is repaired, and records cut short, are
quirks_test.py's).  The rest of a plain file after its fault is not read; in
a gzip file reading goes on at the next member that begins a record; the
next file is read.  Lengths that cannot be right, with a record after them,
are repaired: no record is lost.
Every damaged file is also read by warcio.js (when node and warcio.js are
there; else the test reports itself skipped once the rest has run): no page
that warcio.js reads is missing from the output, for the repaired files and
for gzip files read on past a damaged member.
Usage: faults_test.py FENWRACK_WARC CHUNKED_CONVERT [WARCIO_DIR]"""
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from warctest import (Checks, gzip_member, record, record_id, response, run, summary, tool_command, warcio_js_ids,
                      warcio_js_missing)

TOOL = tool_command(sys.argv[1])
WARCIO = sys.argv[3] if len(sys.argv) > 3 else ""
OPTIONS = ["--keep-scripts"]  # the faults do not depend on the text
rng = random.Random(5)

INFO = record(b"warcinfo", b"software: a test\r\n", record_id(100), [(b"Content-Type", b"application/warc-fields")])
PAGE_A = response(1, b"<p>Caf\xc3\xa9 &amp; cr&egrave;me</p>")
PAGE_B = response(2, b"<html><body>" + b"".join(b"<p>%s</p>\n" % bytes(rng.choice(b"abcdefghij klmnop")
                                                                          for _ in range(70))
                                                for _ in range(3000)) + b"</body></html>")
STYLE = response(3, b"p { color: red }", [(b"Content-Type", b"text/css")])
PAGE_C = response(4, b"<h1>Four</h1>")
GOOD = [INFO, PAGE_A, PAGE_B, STYLE, PAGE_C]


def with_length(rec, n):
    """The record with its Content-Length changed to n."""
    return re.sub(rb"Content-Length: \d+\r\n\r\n", b"Content-Length: %d\r\n\r\n" % n, rec, count=1)


def block_length(rec):
    return int(re.search(rb"Content-Length: (\d+)\r\n\r\n", rec).group(1))


def gz(r):
    return gzip.compress(r, 6, mtime=0)


def offset_of(parts, k):
    return sum(len(p) for p in parts[:k])


def counts(records):
    """(converted, skipped by reason) for records of GOOD."""
    converted = sum(1 for r in records if r in (PAGE_A, PAGE_B, PAGE_C))
    return converted, (sum(1 for r in records if r is INFO), 0, sum(1 for r in records if r is STYLE), 0)


def plain_cases():
    cases = []
    parts = [INFO, PAGE_A, PAGE_B]
    at = offset_of(parts, 3)
    cases.append(("plain: garbage after the last record", b"".join(parts) + b"junk\r\nmore junk\r\n",
                  f"offset {at}: garbage between records", parts))
    cases.append(("plain: not WARC", b"<html><p>a page</p></html>\n", "offset 0: not a WARC file", []))
    cases.append(("plain: one byte", b"x", "offset 0: not a WARC file", []))
    # A length far short of the block's end, with no record near: where the
    # record ends cannot be told.
    cases.append(("plain: a Content-Length far too small",
                  b"".join(parts[:2]) + with_length(PAGE_B, block_length(PAGE_B) - 3000) + PAGE_C,
                  f"offset {offset_of(parts, 2)}: record does not end in CR LF CR LF", parts[:2]))
    # Garbage that holds a record's header: a record would be passed over.
    cases.append(("plain: garbage that holds a record header",
                  b"".join(parts) + b"junk\r\n" + PAGE_C[len(b"WARC/1.0\r\n"):] + PAGE_A,
                  f"offset {at}: garbage between records holds a record", parts))
    cases.append(("plain: a file cut inside a record's header", b"".join(parts) + PAGE_C[:40],
                  f"offset {at}: record header cut short", parts))
    for bad, message in [(b"WARC/1.x", "bad WARC version line"), (b"WARC/", "bad WARC version line"),
                         (b"WARC/1.0 ", "bad WARC version line")]:
        cases.append((f"plain: version line {bad!r}", b"".join(parts) + PAGE_C.replace(b"WARC/1.0", bad, 1),
                      f"offset {at}: {message}", parts))
    # LF-only lines with a bad version line: the version line is told, not
    # the header's length.
    lf_only = PAGE_C.replace(b"\r\n", b"\n").replace(b"WARC/1.0", b"WARC/one", 1)
    cases.append(("plain: LF-only lines and a bad version line", b"".join(parts) + lf_only,
                  f"offset {at}: bad WARC version line", parts))
    for field, edited, message in [
            (b"Content-Length: ", b"Content-Length: 3\r\nContent-Length: ", "Content-Length given twice"),
            (b"WARC-Date: ", b"WARC Date: ", "bad header line"),
            (b"WARC-Date: ", b"WARC-Date 2026\r\nX: ", "bad header line"),
            (b"WARC/1.0\r\n", b"WARC/1.0\r\n continued\r\n", "a header line continues no field"),
            (b"WARC-Date: ", b"X-Note: a\x01b\r\nWARC-Date: ", "a control byte in a header line")]:
        broken = PAGE_C.replace(field, edited, 1)
        cases.append((f"plain: header {edited!r}", b"".join(parts) + broken, f"offset {at}: {message}", parts))
    return [(name, data, message, prefix, [], False) for name, data, message, prefix in cases]


def gzip_cases():
    cases = []
    members = [gz(r) for r in GOOD]
    at2 = offset_of(members, 2)
    cases.append(("gzip: garbage after a member", b"".join(members[:2]) + b"junk" + b"".join(members[2:]),
                  f"offset {at2}: garbage after a gzip member", GOOD[:2], GOOD[2:]))
    cases.append(("gzip: a member cut inside its gzip header", b"".join(members[:2]) + members[2][:5],
                  f"offset {at2}: gzip member cut short", GOOD[:2], []))
    # Cut in its checksum and length, a member's data cannot be checked: its
    # record is dropped, as one whose checksum is wrong.
    for cut in (1, 4, 7):
        cases.append((f"gzip: a member cut {cut} bytes into its checksum and length",
                      b"".join(members[:2]) + members[2][:len(members[2]) - 8 + cut],
                      f"offset {at2}: gzip member cut short", GOOD[:2], []))
    crc = bytearray(members[2])
    crc[-8] ^= 1
    cases.append(("gzip: a member whose CRC-32 is wrong", b"".join(members[:2]) + bytes(crc) + b"".join(members[3:]),
                  f"offset {at2}: invalid gzip data (wrong CRC-32 or length)", GOOD[:2], GOOD[3:]))
    # The header's own CRC is checked (as zlib does), whether the member is
    # read whole or in pieces.
    header_crc = bytearray(gzip_member(PAGE_B, name=b"b.warc", header_crc=True))
    header_crc[10] ^= 1
    cases.append(("gzip: a member whose header's own CRC is wrong",
                  b"".join(members[:2]) + bytes(header_crc) + b"".join(members[3:]),
                  f"offset {at2}: invalid gzip data (bad gzip header)", GOOD[:2], GOOD[3:]))
    # A damaged header inside a member: the next member is read.
    header = gz(PAGE_B.replace(b"WARC-Date: ", b"X-Note: a\x01b\r\nWARC-Date: ", 1))
    cases.append(("gzip: a member whose record header is damaged", b"".join(members[:2]) + header +
                  b"".join(members[3:]), f"offset {at2}: a control byte in a header line", GOOD[:2], GOOD[3:]))
    method = bytearray(members[2])
    method[2] = 7
    cases.append(("gzip: a member of another method", b"".join(members[:2]) + bytes(method),
                  f"offset {at2}: invalid gzip data (not deflate)", GOOD[:2], []))
    cases.append(("gzip: not WARC inside", gz(b"<html>a page</html>"), "offset 0: not a WARC file", [], []))
    # Gzipped whole: garbage with no record after it; the message names the
    # member (offset 0) and where the garbage begins.
    page_b_at = offset_of(GOOD, 2)
    cases.append(("gzip whole: garbage after the last record",
                  gz(b"".join(GOOD[:2]) + b"<html>not a record</html>"),
                  f"offset 0 (uncompressed {page_b_at}): garbage between records", GOOD[:2], []))
    return [(name, data, message, prefix, after, True) for name, data, message, prefix, after in cases]


def repaired_lengths():
    """Lengths that cannot be right, each with a record after it: (what, the
    file, the records it holds, the repair)."""
    parts = [INFO, PAGE_A, PAGE_B]
    cases = []
    # 12, 13, 33, 34, 63 and 64 lost the next page with exit 0 once.
    for extra in (1, 4, 10, 12, 13, 33, 34, 63, 64, 300):
        # Into the line ends after the block (a repair of those), or into
        # the next record: the block ends where that begins.
        cases.append((f"a Content-Length {extra} too large", b"".join(parts) +
                      with_length(PAGE_C, block_length(PAGE_C) + extra) + PAGE_A, parts + [PAGE_C, PAGE_A],
                      "line-ends" if extra < 4 else "length"))
    for digits in (b"99999999999999999999", b"-5", b"1e3", b"1234567890"):
        cases.append((f"Content-Length {digits.decode()}", b"".join(parts[:2]) +
                      PAGE_C.replace(b"Content-Length: %d" % block_length(PAGE_C), b"Content-Length: " + digits) +
                      PAGE_A, parts[:2] + [PAGE_C, PAGE_A], "length"))
    cases.append(("a Content-Length 300 too small", b"".join(parts[:2]) +
                  with_length(PAGE_B, block_length(PAGE_B) - 300) + PAGE_C, parts[:2] + [PAGE_B, PAGE_C], "length"))
    return cases


def main():
    c = Checks()
    work = tempfile.mkdtemp(prefix="fenwrack-warc-faults-")
    path = os.path.join(work, "in.warc")
    # The files whose pages warcio.js must not read more of: (name, path,
    # output, the page whose record the damage is in, which may be dropped).
    held = []
    pages = {record_id(n) for n in (1, 2, 4)}  # PAGE_A, PAGE_B, PAGE_C
    kept = os.path.join(work, "kept")
    os.mkdir(kept)

    def keep(name, data, out, damaged=None):
        copy = os.path.join(kept, f"{len(held)}.warc")
        with open(copy, "wb") as f:
            f.write(data)
        held.append((name, copy, out, damaged))

    for name, data, message, prefix, after, gzipped in plain_cases() + gzip_cases():
        with open(path, "wb") as f:
            f.write(data)
        out, err, status = run(TOOL, OPTIONS + [path])
        if after:
            keep(name, data, out, record_id(2))  # the cases damage GOOD[2], PAGE_B
        c.check(f"{name}: status", status, 3)
        c.check(f"{name}: message and summary", err,
                b"fenwrack-warc: %s: %s\n" % (path.encode(), message.encode()) +
                summary(*counts(prefix + after), broken=1))
        # The records before the fault and after it, converted as if they
        # were all there was.
        with open(path, "wb") as f:
            f.write(b"".join(gz(r) for r in prefix + after) if gzipped else b"".join(prefix))
        before, _, _ = run(TOOL, OPTIONS + [path])
        c.check(f"{name}: output", out, before)

    for name, data, records, repair in repaired_lengths():
        forms = [("plain", data), ("gzip whole", gz(data))]
        if len(data) < 20000:
            # The same bytes in a gzip member each: the same records.
            forms.append(("a gzip member per byte", b"".join(gz(data[i:i + 1]) for i in range(len(data)))))
        for form, content in forms:
            with open(path, "wb") as f:
                f.write(content)
            out, err, status = run(TOOL, OPTIONS + [path])
            keep(f"{name}, {form}", content, out)
            c.check(f"{name}, {form}: status and summary", (status, err),
                    (0, summary(*counts(records), repairs={repair: 1})))
            with open(path, "wb") as f:
                f.write(b"".join(records))
            c.check(f"{name}, {form}: every record, as if none were wrong", out, run(TOOL, OPTIONS + [path])[0])

    missing = warcio_js_missing(WARCIO)
    if missing is None:
        read = warcio_js_ids(WARCIO, [copy for _, copy, _, _ in held])
        for name, copy, out, damaged in held:
            ours = set(re.findall(rb"WARC-Refers-To: (\S+)\r\n", out))
            theirs = {i.encode() for t, i in read[copy]["ids"] if t == "response" and i} & pages
            c.check(f"{name}: every page warcio.js reads is converted", sorted(theirs - ours - {damaged}), [])
    else:
        c.skip(f"the damaged files are not read by warcio.js: {missing}")

    # Several files: a fault ends its own file only.
    good1, broken, good2 = (os.path.join(work, n) for n in ("good1.warc", "broken.warc.gz", "good2.warc"))
    open(good1, "wb").write(b"".join(GOOD[:2]))
    members = [gz(r) for r in GOOD]
    open(broken, "wb").write(b"".join(members[:3]) + b"junk")
    open(good2, "wb").write(PAGE_C)
    out, err, status = run(TOOL, OPTIONS + [good1, broken, good2])
    c.check("three files, the second broken: status", status, 3)
    converted, skipped = counts(GOOD[:2] + GOOD[:3] + [PAGE_C])
    c.check("three files, the second broken: messages", err,
            b"fenwrack-warc: %s: offset %d: garbage after a gzip member\n" % (broken.encode(), offset_of(members, 3))
            + summary(converted, skipped, broken=1))
    whole = os.path.join(work, "whole.warc")
    open(whole, "wb").write(b"".join(GOOD[:2]) + b"".join(GOOD[:3]) + PAGE_C)
    # The same records in one file give the same records (the warcinfo
    # record comes from the first record either way).
    same, _, _ = run(TOOL, OPTIONS + [whole])
    c.check("three files, the second broken: output", out == same, True)

    # I/O: a missing file and a folder are reported; the other files are read.
    missing = os.path.join(work, "missing.warc")
    out, err, status = run(TOOL, OPTIONS + [good1, missing, work, good2])
    c.check("missing file and folder: status", status, 2)
    c.check("missing file and folder: messages", err,
            b"fenwrack-warc: %s: No such file or directory\n" % missing.encode()
            + b"fenwrack-warc: %s: read error: Is a directory\n" % work.encode()
            + summary(*counts(GOOD[:2] + [PAGE_C])))
    c.check("missing file and folder: output", out, run(TOOL, OPTIONS + [good1, good2])[0])
    out, err, status = run(TOOL, OPTIONS + [missing, broken])
    c.check("an I/O error outweighs a broken file", status, 2)

    for args, target in [(["-o", "/dev/full"], b"/dev/full"), ([], b"standard output")]:
        with open("/dev/full", "wb") as full:
            r = subprocess.run([*TOOL, *OPTIONS, good1, *args], stdout=full, capture_output=False,
                               stderr=subprocess.PIPE)
        c.check(f"{target!r} full: status", r.returncode, 2)
        c.check(f"{target!r} full: message", r.stderr.split(b"\n")[0],
                b"fenwrack-warc: %s: write error: No space left on device" % target)

    # An input that is the output file too is refused before either is touched.
    kept = open(good1, "rb").read()
    out, err, status = run(TOOL, OPTIONS + [good2, good1, "-o", good1])
    c.check("input is output: status", status, 1)
    c.check("input is output: message", err, b"fenwrack-warc: %s: is the output file too\n" % good1.encode())
    c.check("input is output: the file is kept", open(good1, "rb").read(), kept)
    with open(good1, "ab") as same_file:
        r = subprocess.run([*TOOL, *OPTIONS, good1], stdout=same_file, stderr=subprocess.PIPE)
    c.check("input is standard output: status", r.returncode, 1)

    # An empty file holds no records: a crawl's file is never empty, so it
    # was cut or not written.
    empty = os.path.join(work, "empty.warc")
    open(empty, "wb").close()
    out, err, status = run(TOOL, OPTIONS + [empty])
    c.check("empty file: status and summary", (status, err),
            (3, b"fenwrack-warc: " + empty.encode() + b": offset 0: no records\n" + summary(0, broken=1)))
    c.check("empty file: a warcinfo record alone", out.count(b"WARC/1.0\r\n"), 1)
    shutil.rmtree(work)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
