#!/usr/bin/env python3
"""Chunk paths side by side in memory: convert_bench on the first 20 MB of
bench.py's inputs, each path picked with FENWRACK_CHUNK_PATH, every round
running each path once.  Each cell is the median MB/s over the rounds with
the lowest and highest; the last column is the last path's time over the
first's, per round, median (min-max).  The "lookups after" rows time the
scalar reference lookups right after each path has converted 1 MB, all
paths in turn in one process ("lookup after each path"): a CPU that lowers
its clock after 512-bit instructions shows it there as a ratio above 1 (ns
per reference, not MB/s).
Usage: chunk_paths.py CONVERT_BENCH [--paths avx2,avx512] [--runs N] [--dir DIR]"""
import argparse
import json
import os
import statistics
import subprocess
import time

import bench
from utf8_lookup import head

MB = bench.MB
INPUTS = [("real HTML", "real.html", bench.build_real),
          ("entity-dense", "dense-tagged.html", bench.build_dense),
          ("entity-dense for UTF-8", "dense-tagged-utf8.html", bench.build_dense_utf8)]
MODES = ["ansi", "ascii", "utf8", "utf8+reader"]


def run_once(tool, files, benchmarks, path=None):
    """{benchmark name: its JSON record} of one convert_bench run."""
    env = dict(os.environ, FENWRACK_CHUNK_PATH=path) if path else os.environ
    p = subprocess.run([tool, *files, f"--benchmark_filter={benchmarks}", "--benchmark_format=json"],
                       capture_output=True, text=True, check=True, env=env)
    return {b["name"]: b for b in json.loads(p.stdout)["benchmarks"]}


def cell(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}-{fmt(max(values))})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("convert_bench")
    ap.add_argument("--paths", default="avx2,avx512")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-bench")
    args = ap.parse_args()
    tool = os.path.abspath(args.convert_bench)
    paths = args.paths.split(",")
    os.makedirs(args.dir, exist_ok=True)
    files = {label: head(bench.ensure(os.path.join(args.dir, name), build, 110 * MB), 20 * MB)
             for label, name, build in INPUTS}
    rounds = {path: [] for path in paths}
    after = []
    for i in range(args.runs):
        for path in paths if i % 2 == 0 else reversed(paths):
            rounds[path].append(run_once(tool, list(files.values()), " whole$", path))
        after.append(run_once(tool, list(files.values()), "^lookup after each path "))
    first, last = paths[0], paths[-1]
    rows = []
    for label, file in files.items():
        for mode in MODES:
            name = f"{mode} {file} whole"
            mbps = {p: [r[name]["bytes_per_second"] / MB for r in rounds[p]] for p in paths}
            ratios = [b[name]["real_time"] / a[name]["real_time"] for a, b in zip(rounds[first], rounds[last])]
            rows.append((label, mode, *(cell(mbps[p], lambda v: f"{v:.0f}") for p in paths),
                         cell(ratios, lambda v: f"{v:.2f}")))
    for label, file in files.items():
        for mode in ("ansi", "utf8"):
            name = f"lookup after each path {mode} {file}"
            ns = {p: [r[name][f"ns_after_{p}"] for r in after] for p in paths}
            ratios = [r[name][f"ns_after_{last}"] / r[name][f"ns_after_{first}"] for r in after]
            rows.append((label, f"lookups after, {mode}", *(cell(ns[p], lambda v: f"{v:.2f} ns") for p in paths),
                         cell(ratios, lambda v: f"{v:.3f}")))
    header = ("input", "mode", *(f"{p}, MB/s" for p in paths), f"{last} / {first}, time")
    print("| " + " | ".join(header) + " |")
    print("|" + " --- |" * len(header))
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print(f"\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, {args.runs} interleaved rounds, "
          f"first 20 MB of each input, {tool}")


if __name__ == "__main__":
    main()
