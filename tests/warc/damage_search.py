#!/usr/bin/env python3
"""A search of damaged copies of a WARC file, held against warcio.js: a tool,
not a test (tests/warc/faults_test.py keeps a table of what it found).

    damage_search.py FENWRACK_WARC WARCIO_DIR FILE.warc [COUNT] [SEED]

FILE.warc is a plain WARC file (wget's, a crawl's).  Each copy is damaged
once, plain or gzipped record by record: a Content-Length changed by 1 to
300 either way, a cut, a flipped byte, a record's gzip member split in two
or merged with the next, or every byte its own member.  For each copy it
checks:
  - no page lost with exit status 0: when fenwrack-warc exits 0, every page
    of the sound file that warcio.js reads (a response record of that
    WARC-Record-ID) has its conversion record;
  - the same bytes give the same output and summary however they are split
    into gzip members (each record a member, or every byte).
Prints each copy that breaks a rule, and a count of each kind at the end."""
import collections
import gzip
import json
import os
import random
import re
import subprocess
import sys
import tempfile

TOOL, WARCIO, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 300
rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_warc.mjs")


def records_of(data):
    """The records of a sound plain WARC file, each with its line ends."""
    out, at = [], 0
    while at < len(data):
        end = data.index(b"\r\n\r\n", at) + 4
        length = int(re.search(rb"(?i)content-length: *(\d+)", data[at:end]).group(1))
        out.append(data[at:end + length + 4])
        at = end + length + 4
    return out


def gz(data):
    return gzip.compress(data, 6, mtime=0)


def damaged(records):
    """(what, bytes, gzipped, the plain bytes the same data decompresses to or None)."""
    k = rng.randrange(len(records))
    kind = rng.choice(["length", "length", "cut", "flip", "split", "merge"])
    recs = list(records)
    if kind == "length":
        d = rng.randint(1, 300) * rng.choice([1, -1])
        m = re.search(rb"(?i)content-length: *(\d+)", recs[k])
        n = max(0, int(m.group(1)) + d)
        recs[k] = recs[k][:m.start(1)] + b"%d" % n + recs[k][m.end(1):]
        what = f"record {k}: Content-Length {d:+d}"
    if kind in ("length", "cut", "flip"):
        plain = b"".join(recs)
        if kind == "cut":
            at = rng.randrange(1, len(plain))
            plain, what = plain[:at], f"cut at {at}"
        elif kind == "flip":
            at = rng.randrange(len(plain))
            plain = plain[:at] + bytes([plain[at] ^ (1 << rng.randrange(8))]) + plain[at + 1:]
            what = f"bit flipped at {at}"
        if rng.random() < 0.5:
            return what + ", plain", plain, False, plain
        if kind == "cut":
            gzipped = b"".join(gz(r) for r in recs)
            at = rng.randrange(1, len(gzipped))
            return f"gzip per record cut at {at}", gzipped[:at], True, None
        if kind == "flip":
            members = [gz(r) for r in recs]
            m = bytearray(members[k])
            at = rng.randrange(len(m))
            m[at] ^= 1 << rng.randrange(8)
            members[k] = bytes(m)
            return f"gzip per record, record {k}'s member flipped at {at}", b"".join(members), True, None
        return what + ", gzip per record", b"".join(gz(r) for r in recs), True, b"".join(recs)
    if kind == "split":
        at = rng.randrange(1, len(recs[k]))
        members = [gz(r) for r in recs[:k]] + [gz(recs[k][:at]), gz(recs[k][at:])] + [gz(r) for r in recs[k + 1:]]
        return f"record {k} split in two members at {at}", b"".join(members), True, b"".join(recs)
    k = min(k, len(recs) - 2)
    members = [gz(r) for r in recs[:k]] + [gz(recs[k] + recs[k + 1])] + [gz(r) for r in recs[k + 2:]]
    return f"records {k} and {k + 1} in one member", b"".join(members), True, b"".join(recs)


def run(path):
    r = subprocess.run([TOOL, "--no-language", path], capture_output=True)
    summary = r.stderr.decode("utf-8", "replace").strip().split("\n")[-1]
    pages = set(re.findall(rb"WARC-Refers-To: (\S+)\r\n", r.stdout))
    return r.returncode, pages, r.stdout, summary


def warcio_counts(paths):
    out = subprocess.run(["node", READER, WARCIO, "--count", *paths], capture_output=True, check=True).stdout
    return json.loads(out)


def main():
    records = records_of(open(SOURCE, "rb").read())
    pages = run(SOURCE)[1]
    found = collections.Counter()
    with tempfile.TemporaryDirectory(prefix="fenwrack-damage-") as work:
        copies = []
        for i in range(COUNT):
            what, data, gzipped, plain = damaged(records)
            path = os.path.join(work, f"{i}.warc" + (".gz" if gzipped else ""))
            open(path, "wb").write(data)
            copies.append((what, path, plain))
        counts = warcio_counts([p for _, p, _ in copies])
        for what, path, plain in copies:
            status, ours, out, summary = run(path)
            theirs = {i.encode() for t, i in counts[path]["ids"] if t == "response" and i and i.encode() in pages}
            if status == 0 and theirs - ours:
                found["lost with exit 0"] += 1
                print(f"LOST  {what}: {len(theirs - ours)} pages that warcio.js reads, with exit 0: {summary}")
            if plain is not None:
                each = path + ".bytes.gz"
                open(each, "wb").write(b"".join(gz(plain[j:j + 1]) for j in range(len(plain))))
                plain_path = path + ".plain"
                open(plain_path, "wb").write(plain)
                a, b = run(plain_path), run(each)
                same = a[0] == b[0] and a[2] == b[2] and a[3] == b[3]
                if not same:
                    found["split-dependent"] += 1
                    print(f"SPLIT {what}: plain {a[0]} {a[3]!r}; a member a byte {b[0]} {b[3]!r}")
                os.remove(each)
                os.remove(plain_path)
            found["copies"] += 1
            os.remove(path)
    print(", ".join(f"{k} {v}" for k, v in sorted(found.items())))
    return 1 if found["lost with exit 0"] or found["split-dependent"] else 0


if __name__ == "__main__":
    sys.exit(main())
