#!/usr/bin/env python3
"""Times fenwrack-warc on a gzip-per-record WARC of real pages that it
builds itself, and prints records/s and MB/s per core (CPU time, user and
system, of each run; MB of the WARC uncompressed) for:

  gunzip            libdeflate-gunzip -c of the same file (Debian's
                    libdeflate-tools), to /dev/null
  inflate           the reader's inflation alone (warc_read_bench inflate)
  read              inflation and every record's header read, every block
                    passed over: reading with nothing converted
                    (warc_read_bench read)
  convert           fenwrack-warc, output to /dev/null: the default options
                    (the languages by CLD2 included), --no-language,
                    --keep-scripts, and gzip output
  python            a Python loop over the same records: gzip, the WARC and
                    HTTP headers read by hand, re.sub for the tags and
                    html.unescape for the references

Runs are interleaved, RUNS rounds (default 7); each row gives the median
and the range over the rounds, and its time as a ratio to "read" and to
"gunzip".
Usage: warc_bench.py BUILD [--runs N] [--dir DIR] [--mb SIZE]"""
import argparse
import gzip
import html
import os
import random
import re
import statistics
import subprocess
import sys
import tarfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ARCHIVE = os.path.join(HERE, "..", "..", "shared", "corpus", "real-html.tar.xz")
MB = 1000 * 1000


def corpus_pages():
    with tarfile.open(ARCHIVE) as tar:
        return [(m.name, tar.extractfile(m).read()) for m in tar if m.isfile()]


def warc_record(kind, block, number, uri, content_type):
    head = (b"WARC/1.0\r\nWARC-Type: %s\r\nWARC-Target-URI: %s\r\nWARC-Date: 2026-12-31T12:00:00Z\r\n"
            b"WARC-Record-ID: <urn:uuid:%s>\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (kind, uri, str(uuid.UUID(int=number)).encode(), content_type, len(block)))
    return head + block + b"\r\n\r\n"


def build_warc(path, size):
    """The real pages repeated, each as a crawler stores it: a request and a
    response record, each its own gzip member (level 6, as zlib's default)."""
    pages = corpus_pages()
    rng = random.Random(7)
    written = n = 0
    with open(path, "wb") as f:
        while written < size:
            for name, page in pages:
                n += 1
                uri = b"https://docs.example.org/%d/%s" % (n, name.encode())
                request = (b"GET /%d/%s HTTP/1.1\r\nHost: docs.example.org\r\nUser-Agent: bench\r\n"
                           b"Accept: */*\r\n\r\n" % (n, name.encode()))
                response = (b"HTTP/1.1 200 OK\r\nDate: Thu, 31 Dec 2026 12:00:00 GMT\r\nServer: bench\r\n"
                            b"Content-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n"
                            b"Last-Modified: Wed, %02d Dec 2026 10:00:00 GMT\r\n\r\n" % (len(page), rng.randint(1, 30))
                            + page)
                for kind, block, ctype in ((b"request", request, b"application/http; msgtype=request"),
                                           (b"response", response, b"application/http; msgtype=response")):
                    rec = warc_record(kind, block, 2 * n + (kind == b"response"), uri, ctype)
                    f.write(gzip.compress(rec, 6, mtime=0))
                    written += len(rec)
    return written, 2 * n


def python_loop(path, out):
    """What a script would do: records from gzip.open, headers by hand."""
    tag = re.compile(r"<[^>]*>")
    with gzip.open(path, "rb") as f, open(out, "wb") as o:
        while True:
            line = f.readline()
            if not line:
                break
            fields = {}
            while True:
                line = f.readline()
                if line in (b"\r\n", b""):
                    break
                name, _, value = line.partition(b":")
                fields[name.strip().lower()] = value.strip()
            block = f.read(int(fields[b"content-length"]))
            f.read(4)
            if fields.get(b"warc-type") != b"response":
                continue
            head, _, body = block.partition(b"\r\n\r\n")
            m = re.search(rb"(?im)^content-type:[ \t]*([^;\r\n]+)", head)
            if not m or m.group(1).strip().lower() not in (b"text/html", b"application/xhtml+xml"):
                continue
            o.write(html.unescape(tag.sub("", body.decode("utf-8", "replace"))).encode())


def timed(command):
    """The user and system time of the command, which must succeed."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execvp(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed")
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-warc-bench")
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--python-loop", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.python_loop:
        python_loop(*args.python_loop)
        return 0

    os.makedirs(args.dir, exist_ok=True)
    warc = os.path.join(args.dir, "pages.warc.gz")
    size_file = warc + ".size"
    if not os.path.exists(size_file):
        size, records = build_warc(warc, args.mb * MB)
        with open(size_file, "w") as f:
            f.write(f"{size} {records}\n")
    size, records = map(int, open(size_file).read().split())
    tool = os.path.join(args.build, "warc", "fenwrack-warc")
    reader = os.path.join(args.build, "warc", "warc_read_bench")
    reader_text = subprocess.run([tool, warc, "-o", os.devnull], capture_output=True).returncode == 0
    rows = [
        ("gunzip (libdeflate-gunzip -c)", ["libdeflate-gunzip", "-c", warc]),
        ("inflate", [reader, "inflate", warc]),
        ("read", [reader, "read", warc]),
        ("convert, default options" if reader_text else None, [tool, warc, "-o", os.devnull]),
        ("convert, --no-language" if reader_text else None, [tool, "--no-language", warc, "-o", os.devnull]),
        ("convert, --keep-scripts --no-language", [tool, "--keep-scripts", "--no-language", warc, "-o", os.devnull]),
        ("convert, --keep-scripts", [tool, "--keep-scripts", warc, "-o", os.devnull]),
        ("convert, --keep-scripts --gzip", [tool, "--keep-scripts", "--gzip", warc, "-o", os.devnull]),
        ("python re + html.unescape", [sys.executable, os.path.abspath(__file__), "--python-loop", warc, os.devnull]),
    ]
    rows = [(name, command) for name, command in rows if name]
    times = {name: [] for name, _ in rows}
    for _ in range(args.runs):
        for name, command in rows:
            if name.startswith("python") and len(times[name]) >= 3:
                continue  # slow, and steady enough
            times[name].append(timed(command))
    cpu = open("/proc/cpuinfo").read()
    model = "%s (family %s, model %s), %d cores" % (
        re.search(r"model name\s*: (.*)", cpu).group(1), re.search(r"cpu family\s*: (.*)", cpu).group(1),
        re.search(r"model\s*: (.*)", cpu).group(1), os.cpu_count())
    print(f"{warc}: {os.path.getsize(warc) / MB:.1f} MB gzipped per record, {size / MB:.1f} MB of WARC, "
          f"{records} records; {model}; CPU time, {args.runs} interleaved rounds")
    print(f"| {'run':38} | {'records/s':>9} | {'MB/s per core':>13} | {'min-max MB/s':>13} | {'x read':>6} | "
          f"{'x gunzip':>8} |")
    print(f"|{'-' * 40}|{'-' * 11}|{'-' * 15}|{'-' * 15}|{'-' * 8}|{'-' * 10}|")
    read = statistics.median(times["read"])
    gunzip = statistics.median(times["gunzip (libdeflate-gunzip -c)"])
    for name, _ in rows:
        t = statistics.median(times[name])
        print(f"| {name:38} | {records / t:9.0f} | {size / MB / t:13.0f} | "
              f"{size / MB / max(times[name]):6.0f}-{size / MB / min(times[name]):<6.0f} | {t / read:6.2f} | "
              f"{t / gunzip:8.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
