#!/usr/bin/python3
"""The Python module on threads, against one thread's convert() loop and
against native threads on the same pages (the machine's ceiling that day).

    bench/python_threads_bench.py [--rounds N] [--seconds S] [--native PATH]

Run it with the Python that has the module (PYTHONPATH=build/python, or a
virtual environment after pip install).  The pages: the real pages of
../shared/corpus/real-html.tar.xz as they are, and those pages joined and cut
into pages of 4 KB, 20 KB and 64 KB (repeated up to 256 pages at least, so
that four threads get four batches of 64; a list too short for four
batches of 256 gives that row to fewer threads).  Each round runs every row of
every page list once, so the rows share the machine's ups and downs; a
row's figure is the median over the rounds of its ratio to the first row of
its own round.  Each thread converts its share (page or batch k to thread
k % N) in turn until the time is up.  The native rows are build/python/
native_threads (bench/native_threads.cpp), started once a row.
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import fenwrack

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODE = "utf8"
THREADS = 4
BATCH = 64


def read_pages(archive):
    with tarfile.open(archive) as tar:
        members = sorted((m for m in tar if m.isfile()), key=lambda m: m.name)
        return [tar.extractfile(m).read() for m in members]


def cut(pages, size, at_least=256):
    joined = b"".join(pages)
    pieces = [joined[i:i + size] for i in range(0, len(joined) - size + 1, size)]
    return pieces * -(-at_least // len(pieces))


def on_threads(shares, convert_share, seconds):
    """Pages/s of len(shares) Python threads, each calling convert_share on
    its own share until the time is up (checked after each pass)."""
    counts = [0] * len(shares)
    failures = []
    barrier = threading.Barrier(len(shares) + 1)
    deadline = 0.0

    def work(k):
        share, n = shares[k], 0
        pages_in_share = sum(len(batch) for batch in share) if share and isinstance(share[0], list) else len(share)
        barrier.wait()
        try:
            while True:
                convert_share(share)
                n += pages_in_share
                if time.perf_counter() >= deadline:
                    break
        except BaseException as e:
            failures.append(e)
        counts[k] = n

    workers = [threading.Thread(target=work, args=(k,)) for k in range(len(shares))]
    for w in workers:
        w.start()
    deadline = time.perf_counter() + seconds
    start = time.perf_counter()
    barrier.wait()
    for w in workers:
        w.join()
    if failures:
        raise failures[0]
    return sum(counts) / (time.perf_counter() - start)


def convert_loop(share):
    convert = fenwrack.convert
    for page in share:
        convert(page, MODE)


def convert_many_batches(share):
    for batch in share:
        fenwrack.convert_many(batch, MODE)


def count_loop(share):
    """The control: a C call that holds the GIL for about as long as a
    conversion (bytes.count over the page)."""
    for page in share:
        page.count(b"<")


def rows_for(pages, native, seconds, executor):
    batches = [pages[i:i + BATCH] for i in range(0, len(pages), BATCH)]
    page_shares = [pages[k::THREADS] for k in range(THREADS)]
    batch_shares = [batches[k::THREADS] for k in range(THREADS)]
    big_batches = [pages[i:i + 4 * BATCH] for i in range(0, len(pages), 4 * BATCH)]
    big_batch_shares = [big_batches[k::THREADS] for k in range(THREADS)]

    def many(threads):
        return lambda share: fenwrack.convert_many(share, MODE, threads=threads)

    def per_page_futures(share):
        for _ in executor.map(lambda p: fenwrack.convert(p, MODE), share):
            pass

    # The executor gets many batches a pass, as a crawl would give it, so
    # that its workers are not left waiting for the slowest of four.
    executor_pages = pages * THREADS * 4
    executor_batches = [executor_pages[i:i + BATCH] for i in range(0, len(executor_pages), BATCH)]

    def batch_futures(share):
        for _ in executor.map(lambda b: fenwrack.convert_many(b, MODE), executor_batches):
            pass

    return [
        ("convert, 1 thread", lambda: on_threads([pages], convert_loop, seconds)),
        (f"convert, {THREADS} Python threads", lambda: on_threads(page_shares, convert_loop, seconds)),
        ("convert_many(pages), 1 thread", lambda: on_threads([pages], many(1), seconds)),
        (f"convert_many(pages, threads={THREADS})", lambda: on_threads([pages], many(THREADS), seconds)),
        ("convert_many(pages, threads=0)", lambda: on_threads([pages], many(0), seconds)),
        (f"convert_many, {THREADS} Python threads, batches of {BATCH}",
         lambda: on_threads(batch_shares, convert_many_batches, seconds)),
        (f"convert_many, {THREADS} Python threads, batches of {4 * BATCH}",
         lambda: on_threads([s for s in big_batch_shares if s], convert_many_batches, seconds)),
        (f"ThreadPoolExecutor({THREADS}).map(convert_many, batches of {BATCH})",
         lambda: on_threads([executor_pages], batch_futures, seconds)),
        (f"ThreadPoolExecutor({THREADS}).map(convert, pages)", lambda: on_threads([pages], per_page_futures, seconds)),
        ("control: bytes.count, 1 thread", lambda: on_threads([pages], count_loop, seconds)),
        (f"control: bytes.count, {THREADS} Python threads", lambda: on_threads(page_shares, count_loop, seconds)),
        ("native, 1 thread", lambda: native(1)),
        (f"native, {THREADS} threads", lambda: native(THREADS)),
        (f"native, {THREADS} threads, texts kept for the pass", lambda: native(THREADS, keep=True)),
    ]


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.3, help="time for each row in each round")
    parser.add_argument("--native", default=os.path.join(TOP, "build", "python", "native_threads"))
    parser.add_argument("--pages", default=os.path.join(TOP, "..", "shared", "corpus", "real-html.tar.xz"))
    args = parser.parse_args()

    corpus = read_pages(args.pages)
    lists = {"real pages": corpus, "4 KB": cut(corpus, 4096), "20 KB": cut(corpus, 20480),
             "64 KB": cut(corpus, 65536)}
    print(f"{cpu_name()}, {os.cpu_count()} CPUs ({len(os.sched_getaffinity(0))} usable); Python "
          f"{sys.version.split()[0]}; fenwrack {fenwrack.__version__}, {fenwrack.__file__}")
    malloc = [f"{name}={os.environ[name]}" for name in ("MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES") if name in os.environ]
    print(f"mode {MODE}; {args.rounds} rounds of {args.seconds} s a row; load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}; malloc: {' '.join(malloc) or 'as it comes'}\n")

    scratch = tempfile.mkdtemp()
    files = {}
    for name, pages in lists.items():
        path = os.path.join(scratch, name.replace(" ", "-"))
        with open(path, "wb") as f:
            for page in pages:
                f.write(struct.pack("<Q", len(page)) + page)
        files[name] = path

    def native_for(name):
        def native(threads, keep=False):
            out = subprocess.run([args.native, files[name], MODE, str(threads), str(args.seconds)] +
                                 (["keep"] if keep else []), capture_output=True, text=True, check=True).stdout
            return float(out)
        return native

    ratios, rates = {}, {}
    with ThreadPoolExecutor(THREADS) as executor:
        table = {name: rows_for(pages, native_for(name), args.seconds, executor) for name, pages in lists.items()}
        for _ in range(args.rounds):
            for name, rows in table.items():
                first = None
                for row, run in rows:
                    rate = run()
                    first = first or rate
                    ratios.setdefault((name, row), []).append(rate / first)
                    rates.setdefault((name, row), []).append(rate)
    for path in files.values():
        os.unlink(path)
    os.rmdir(scratch)

    ceiling_row = f"native, {THREADS} threads"
    print("| pages | row | pages/s | x convert, 1 thread (min-max) | of the ceiling |")
    print("| --- | --- | --- | --- | --- |")
    for name, rows in table.items():
        pages = lists[name]
        ceiling = statistics.median(ratios[(name, ceiling_row)])
        label = f"{name} ({len(pages)}, {sum(map(len, pages)) // len(pages):,} B a page)"
        for row, _ in rows:
            r = ratios[(name, row)]
            median = statistics.median(r)
            print(f"| {label} | {row} | {statistics.median(rates[(name, row)]):,.0f} | "
                  f"{median:.2f} ({min(r):.2f}-{max(r):.2f}) | {median / ceiling:.0%} |")
            label = ""

    print("\nGoals (medians of the per-round ratios; the ceiling is native, 4 threads, each text freed at once; "
          "in brackets, against the texts kept for the pass):")
    for name in table:
        ratio = lambda row: statistics.median(ratios[(name, row)])
        ceiling = ratio(ceiling_row)
        kept = ratio(f"native, {THREADS} threads, texts kept for the pass")
        control = statistics.median(a / b for a, b in zip(ratios[(name, f"control: bytes.count, {THREADS} Python threads")],
                                                           ratios[(name, "control: bytes.count, 1 thread")]))
        print(f"  {name}: the interpreter's own cost of {THREADS} threads that hold the GIL (bytes.count, "
              f"{THREADS} threads against 1): {control:.2f} x")
        goals = [
            (f"{THREADS} Python threads calling convert", ratio(f"convert, {THREADS} Python threads"), 0.95, "x"),
            (f"convert_many(pages, threads={THREADS})", ratio(f"convert_many(pages, threads={THREADS})") / ceiling,
             0.85, "of the ceiling"),
            (f"{THREADS} threads calling convert_many on batches of {BATCH}",
             ratio(f"convert_many, {THREADS} Python threads, batches of {BATCH}") / ceiling, 0.80, "of the ceiling"),
        ]
        for what, value, goal, unit in goals:
            against_kept = f" ({value * ceiling / kept:.3f})" if unit != "x" else ""
            print(f"  {name}: {what}: {value:.3f}{against_kept} {unit} (goal {goal:.2f}): "
                  f"{'met' if value >= goal else 'NOT met'}")


if __name__ == "__main__":
    main()
