#!/usr/bin/env python3
"""Reader text's speed on real pages: the library in memory (convert_bench,
UTF-8 mode with and without reader text, every chunk path), the command
(`fenwrack --reader`), and other HTML to text tools (lynx -dump, w3m -dump,
Debian's html2text) on the same pages, in interleaved rounds, medians.

    bench/reader_bench.py BUILD [--pages ARCHIVE] [--rounds N]

BUILD holds fenwrack and convert_bench (-DFENWRACK_BENCH=ON).  The pages are
the shared corpus by default.  The commands run one process per page, as
they are used, and once more on all pages in one file, which leaves their
start-up out."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from checks import extract_pages  # noqa: E402

TOOLS = {
    "lynx -dump": ["lynx", "-stdin", "-dump", "-nolist", "-force_html", "-assume_charset=utf-8",
                   "-display_charset=utf-8"],
    "w3m -dump": ["w3m", "-dump", "-T", "text/html", "-I", "utf-8", "-O", "utf-8"],
    "html2text": ["html2text", "-utf8"],
}


def run_each(command, paths):
    """Seconds to run command on each page, one process a page."""
    begin = time.perf_counter()
    for path in paths:
        with open(path, "rb") as page:
            subprocess.run(command, stdin=page, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - begin


def run_once(command, path):
    begin = time.perf_counter()
    with open(path, "rb") as page:
        subprocess.run(command, stdin=page, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - begin


def convert_bench(build, path, chunk_path):
    """Bytes per second of convert_bench's whole-file runs, by mode."""
    env = dict(os.environ, FENWRACK_CHUNK_PATH=chunk_path)
    out = subprocess.run([os.path.join(build, "convert_bench"), path,
                          "--benchmark_filter=^utf8(\\+reader)? .* whole$", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, env=env)
    if out.returncode == 77:
        return None
    rates = {}
    for line in out.stdout.splitlines():
        m = re.match(r"(utf8\+reader|utf8) .* whole .*bytes_per_second=([0-9.]+)([kMG])/s", line)
        if m:
            rates[m.group(1)] = float(m.group(2)) * {"k": 1e3, "M": 1e6, "G": 1e9}[m.group(3)]
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--pages", default=os.path.join(HERE, "..", "..", "shared", "corpus", "real-html.tar.xz"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    paths_run = subprocess.run([os.path.join(args.build, "tests", "chunked_convert"), "--paths"],
                               capture_output=True, text=True)
    chunk_paths = paths_run.stdout.split() if paths_run.returncode == 0 else ["none"]
    tools = {name: command for name, command in TOOLS.items() if shutil.which(command[0])}
    with tempfile.TemporaryDirectory() as tmp:
        extract_pages(args.pages, tmp)
        paths = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files)
        whole = os.path.join(tmp, "all.html")
        with open(whole, "wb") as out:
            for path in paths:
                out.write(open(path, "rb").read())
        size = os.path.getsize(whole)
        memory = {path: [] for path in chunk_paths}
        each = {name: [] for name in ["fenwrack --reader", *tools]}
        once = {name: [] for name in ["fenwrack --reader", *tools]}
        commands = {"fenwrack --reader": [os.path.join(args.build, "fenwrack"), "--reader"], **tools}
        for _ in range(args.rounds):
            for chunk_path in chunk_paths:
                rates = convert_bench(args.build, whole, chunk_path)
                if rates:
                    memory[chunk_path].append(rates)
            for name, command in commands.items():
                each[name].append(size / run_each(command, paths))
                once[name].append(size / run_once(command, whole))
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               "unknown CPU")
    print(f"{len(paths)} pages, {size / 1e6:.1f} MB, {args.rounds} interleaved rounds, medians; {cpu}\n")
    print("| in memory (convert_bench) | UTF-8, MB/s | reader text, MB/s | reader text / UTF-8, time |")
    print("|---|---|---|---|")
    best_reader = 0.0
    for chunk_path, runs in memory.items():
        if not runs:
            continue
        utf8 = statistics.median(r["utf8"] for r in runs)
        reader = statistics.median(r["utf8+reader"] for r in runs)
        best_reader = max(best_reader, reader)
        print(f"| chunk path {chunk_path} | {utf8 / 1e6:.0f} | {reader / 1e6:.0f} | {utf8 / reader:.2f} |")
    print("\n| command | a process a page, MB/s | all pages in one file, MB/s | library reader text in memory, x faster |")
    print("|---|---|---|---|")
    for name in commands:
        per_page = statistics.median(each[name])
        one_file = statistics.median(once[name])
        print(f"| {name} | {per_page / 1e6:.2f} | {one_file / 1e6:.2f} | {best_reader / per_page:.0f} and "
              f"{best_reader / one_file:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
