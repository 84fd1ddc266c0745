#!/usr/bin/python3
"""The Python module against the other ways of getting text out of HTML in
Python, on real pages, in one run: pages/s and MB/s on one core.  Threads
have their own benchmark, bench/python_threads_bench.py.

    bench/python_bench.py [--rounds N] [--cpu N] [--tool build/fenwrack]

Run it with the Python that has the module and lxml, html2text and bs4
(Debian's /usr/bin/python3, in a virtual environment that sees Debian's
packages, after pip install).  The pages are the real pages of
../shared/corpus/real-html.tar.xz joined and cut into pages of 22 KB.  Each
round runs every row once, so the rows share the machine's ups and downs;
the table gives each row's median over the rounds and the lowest and
highest round.
"""
import argparse
import html
import os
import re
import statistics
import subprocess
import sys
import tarfile
import time

import fenwrack

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_pages(archive):
    """The archive's pages in name order, read without unpacking it."""
    with tarfile.open(archive) as tar:
        members = sorted((m for m in tar if m.isfile()), key=lambda m: m.name)
        return [tar.extractfile(m).read() for m in members]


def cut(pages, size):
    """The pages joined and cut into pieces of size bytes."""
    joined = b"".join(pages)
    return [joined[i:i + size] for i in range(0, len(joined) - size + 1, size)]


TAG = re.compile(r"<[^>]*>")


def with_re(page):
    return html.unescape(TAG.sub("", page.decode("latin-1")))


def single_core_rows(tool, size):
    import bs4
    import html2text
    import lxml.html

    out = bytearray(fenwrack.bound(size))
    return [
        ("fenwrack.convert", lambda p: fenwrack.convert(p)),
        ("fenwrack.convert, utf8", lambda p: fenwrack.convert(p, "utf8")),
        ("fenwrack.convert_into", lambda p: fenwrack.convert_into(p, out)),
        ("re.sub + html.unescape", with_re),
        ("lxml.html text_content()", lambda p: lxml.html.fromstring(p).text_content()),
        ("BeautifulSoup(lxml) get_text()", lambda p: bs4.BeautifulSoup(p, "lxml").get_text()),
        ("html2text", lambda p: html2text.html2text(p.decode("utf-8", "replace"))),
        ("fenwrack process per page", lambda p: subprocess.run([tool], input=p, stdout=subprocess.PIPE, check=True)),
    ]


def pages_per_second(convert, pages, seconds, start_at):
    """Converts pages in turn, from page start_at on, for about seconds;
    returns pages/s and the page to start at next time."""
    done = 0
    i = start_at
    start = time.perf_counter()
    while True:
        for _ in range(8):
            convert(pages[i])
            i = (i + 1) % len(pages)
        done += 8
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return done / elapsed, i


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.4, help="time for each row in each round")
    parser.add_argument("--cpu", type=int, help="pin the single-core rows to this CPU")
    parser.add_argument("--tool", default=os.path.join(TOP, "build", "fenwrack"))
    parser.add_argument("--pages", default=os.path.join(TOP, "..", "shared", "corpus", "real-html.tar.xz"))
    args = parser.parse_args()

    corpus = read_pages(args.pages)
    print(f"{cpu_name()}, {os.cpu_count()} CPUs; Python {sys.version.split()[0]}; fenwrack {fenwrack.__version__}, "
          f"{fenwrack.__file__}")
    print(f"{len(corpus)} real pages, {sum(map(len, corpus))} bytes; {args.rounds} rounds\n")

    size = 22_000
    pages = cut(corpus, size)
    rows = single_core_rows(args.tool, size)
    allowed = os.sched_getaffinity(0)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    results = {name: [] for name, _ in rows}
    position = {name: 0 for name, _ in rows}
    for _ in range(args.rounds):
        for name, convert in rows:
            rate, position[name] = pages_per_second(convert, pages, args.seconds, position[name])
            results[name].append(rate)
    os.sched_setaffinity(0, allowed)
    reference = statistics.median(results["re.sub + html.unescape"])
    print(f"One core{f' (CPU {args.cpu})' if args.cpu is not None else ''}, {len(pages)} pages of {size} bytes:\n")
    print("| call | pages/s | min-max | MB/s | x re + unescape |")
    print("| --- | --- | --- | --- | --- |")
    for name, _ in rows:
        median, low, high = spread(results[name])
        print(f"| {name} | {median:,.0f} | {low:,.0f}-{high:,.0f} | {median * size / 1e6:,.0f} | "
              f"{median / reference:.2f} |")


if __name__ == "__main__":
    main()
