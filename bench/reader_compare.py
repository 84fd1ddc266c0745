#!/usr/bin/env python3
"""Reader text's speed in two builds, side by side: convert_bench's whole-input
reader text (UTF-8 mode) of each build on every chunk path, in interleaved
rounds, medians, and the time of the second over the first.

    bench/reader_compare.py BEFORE_BUILD AFTER_BUILD [--pages ARCHIVE] [--list FILE] [--rounds N]

Each BUILD holds convert_bench (-DFENWRACK_BENCH=ON).  The pages are the shared
corpus (ARCHIVE, a tar of pages), and the pages of --list (paths one a line,
such as page_sets.py's pages.list), each set made one file."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from checks import extract_pages  # noqa: E402


def reader_rate(build, path, chunk_path):
    """Bytes per second of reader text on the whole file, or None where the
    chunk path cannot run here."""
    env = dict(os.environ, FENWRACK_CHUNK_PATH=chunk_path)
    out = subprocess.run([os.path.join(build, "convert_bench"), path, "--benchmark_filter=^utf8\\+reader .* whole$",
                          "--benchmark_min_time=0.3"], capture_output=True, text=True, env=env)
    if out.returncode == 77:
        return None
    for line in out.stdout.splitlines():
        m = re.match(r"utf8\+reader .* whole .*bytes_per_second=([0-9.]+)([kMG])/s", line)
        if m:
            return float(m.group(1)) * {"k": 1e3, "M": 1e6, "G": 1e9}[m.group(2)]
    raise RuntimeError(f"{build}: no reader text figure in convert_bench's output:\n{out.stdout}{out.stderr}")


def chunk_paths_of(build):
    tool = os.path.join(build, "tests", "chunked_convert")
    if os.path.exists(tool):
        run = subprocess.run([tool, "--paths"], capture_output=True, text=True)
        if run.returncode == 0:
            return run.stdout.split()
    return ["avx512", "avx2", "sse2", "none"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--pages", default=os.path.join(HERE, "..", "..", "shared", "corpus", "real-html.tar.xz"))
    parser.add_argument("--list", help="more pages, one path a line, measured as a set of their own")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    chunk_paths = chunk_paths_of(args.after)
    with tempfile.TemporaryDirectory() as tmp:
        inputs = {}
        if args.pages:
            extract_pages(args.pages, os.path.join(tmp, "corpus"))
            paths = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(tmp, "corpus")) for f in files)
            inputs["corpus"] = paths
        if args.list:
            with open(args.list) as f:
                inputs[os.path.basename(os.path.dirname(os.path.abspath(args.list))) or "list"] = \
                    [line.strip() for line in f if line.strip()]
        files = {}
        for name, paths in inputs.items():
            files[name] = os.path.join(tmp, f"{name}.html")
            with open(files[name], "wb") as out:
                for path in paths:
                    with open(path, "rb") as page:
                        out.write(page.read())
        sizes = {name: os.path.getsize(file) for name, file in files.items()}
        runs = {(name, path, build): [] for name in files for path in chunk_paths for build in (args.before, args.after)}
        for _ in range(args.rounds):
            for name, path in ((n, p) for n in files for p in chunk_paths):
                for build in (args.before, args.after):
                    rate = reader_rate(build, files[name], path)
                    if rate is not None:
                        runs[name, path, build].append(rate)
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               "unknown CPU")
    print(f"{args.rounds} interleaved rounds, medians; {cpu}\n")
    print("| pages | MB | chunk path | before, MB/s | after, MB/s | time after / before |")
    print("|---|---|---|---|---|---|")
    for name, size in sizes.items():
        for path in chunk_paths:
            before, after = runs[name, path, args.before], runs[name, path, args.after]
            if not before or not after:
                continue
            b, a = statistics.median(before), statistics.median(after)
            print(f"| {name} | {size / 1e6:.1f} | {path} | {b / 1e6:.0f} | {a / 1e6:.0f} | {b / a:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
