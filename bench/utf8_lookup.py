#!/usr/bin/env python3
"""UTF-8 mode's reference lookup, in one build or side by side in two: the
lookup alone in ns per reference, and UTF-8 mode's whole conversion as a
ratio to ANSI mode's on the same bytes, in memory (convert_bench on the
first 20 MB) and file to file (fenwrack /utf8 against fenwrack), with the
time it takes over ANSI mode per reference.  Each build folder needs
convert_bench (-DFENWRACK_BENCH=ON) and fenwrack.  Runs are interleaved:
every round runs each build once.  Each cell is the median over the rounds
with the lowest and highest; the "best" columns are the ratio of the
fastest UTF-8 run to the fastest ANSI run, which the machine's other load
moves least.
Usage: utf8_lookup.py BUILD [BUILD...] [--runs N] [--dir DIR] [--memory-only]"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

import bench

MB = bench.MB
INPUTS = [("UTF-8 dense", "dense-tagged-utf8.html", bench.build_dense_utf8),
          ("names only", "dense-tagged-utf8-names.html", bench.build_dense_utf8_names),
          ("uniform names", "uniform-names.html", bench.build_uniform_names),
          ("numbers", "numbers.html", bench.build_numbers),
          ("real pages", "real.html", bench.build_real)]
# A tag, or '&' with what follows it up to the first ';', space or LF: each
# such '&' of the text that ends in ';' is looked up.
TOKEN = re.compile(rb"<[^>]*(?:>|\Z)|&[^; \n]{0,254};")


def references(path):
    with open(path, "rb") as f:
        data = f.read()
    return sum(1 for m in TOKEN.finditer(data) if m.group().startswith(b"&"))


def head(path, size):
    short = path[:-len(".html")] + f"-{size // MB}MB.html"
    if not os.path.exists(short) or os.path.getsize(short) != size:
        with open(path, "rb") as f, open(short + ".tmp", "wb") as out:
            out.write(f.read(size))
        os.replace(short + ".tmp", short)
    return short


def convert_bench(build, files):
    """Real time in ns of each benchmark of one convert_bench run."""
    p = subprocess.run([os.path.join(build, "convert_bench"), *files,
                        "--benchmark_filter=^((ansi|utf8) .*( whole)?$|lookup utf8 |lookup in order utf8 )",
                        "--benchmark_format=json"], capture_output=True, text=True, check=True)
    # A whole-file conversion is "MODE FILE whole", or "MODE FILE" in builds
    # from before the library's feeds.
    return {b["name"].removesuffix(" whole"): b for b in json.loads(p.stdout)["benchmarks"]}


def spread(values):
    if not values:
        return ""
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-bench")
    ap.add_argument("--size", type=int, default=110 * MB)
    ap.add_argument("--memory-size", type=int, default=20 * MB)
    ap.add_argument("--memory-only", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    files = {label: bench.ensure(os.path.join(args.dir, name), builder, args.size)
             for label, name, builder in INPUTS}
    heads = {label: head(path, args.memory_size) for label, path in files.items()}
    refs = {label: references(path) for label, path in heads.items()}
    full_refs = {} if args.memory_only else {label: references(path) for label, path in files.items()}

    rows = {(label, build): {"lookup": [], "in order": [], "ratio": [], "extra": [],
                             "file ratio": [], "file extra": [], "utf8": [], "ansi": [],
                             "file utf8": [], "file ansi": []}
            for label in files for build in args.builds}
    for _ in range(args.runs):
        for build in args.builds:
            got = convert_bench(build, list(heads.values()))
            for label, path in heads.items():
                row = rows[label, build]
                row["lookup"].append(1e9 / got[f"lookup utf8 {path}"]["items_per_second"])
                in_order = got.get(f"lookup in order utf8 {path}")
                if in_order is not None:
                    row["in order"].append(1e9 / in_order["items_per_second"])
                utf8, ansi = got[f"utf8 {path}"]["real_time"], got[f"ansi {path}"]["real_time"]
                row["ratio"].append(utf8 / ansi)
                row["extra"].append((utf8 - ansi) / refs[label])
                row["utf8"].append(utf8)
                row["ansi"].append(ansi)
        if args.memory_only:
            continue
        out = os.path.join(args.dir, "out")
        for label, path in files.items():
            for build in args.builds:
                tool = os.path.join(build, "fenwrack")
                utf8 = bench.time_once([tool, "/utf8"], path, out)
                ansi = bench.time_once([tool], path, out)
                rows[label, build]["file ratio"].append(utf8 / ansi)
                rows[label, build]["file extra"].append((utf8 - ansi) * 1e9 / full_refs[label])
                rows[label, build]["file utf8"].append(utf8)
                rows[label, build]["file ansi"].append(ansi)

    print("| input | build | lookup, ns/ref | in order, ns/ref | in memory, x ANSI | best | over ANSI, ns/ref |"
          " file to file, x ANSI | best | over ANSI, ns/ref |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (label, build), row in rows.items():
        dense = refs[label] * 1000 / args.memory_size >= 5
        cells = [spread(row["lookup"]), spread(row["in order"]), spread(row["ratio"]),
                 f"{min(row['utf8']) / min(row['ansi']):.2f}", spread(row["extra"]) if dense else ""]
        if row["file ratio"]:
            cells += [spread(row["file ratio"]), f"{min(row['file utf8']) / min(row['file ansi']):.2f}",
                      spread(row["file extra"]) if dense else ""]
        else:
            cells += ["", "", ""]
        print(f"| {label} | {build} | " + " | ".join(cells) + " |")
    print(f"\n{args.runs} interleaved rounds, medians (lowest-highest); in memory on the first "
          f"{args.memory_size // MB} MB, file to file on {args.size // MB} MB in {args.dir}")
    for label in files:
        print(f"{label}: {refs[label] * 1000 / args.memory_size:.1f} references per KB")


if __name__ == "__main__":
    sys.exit(main())
