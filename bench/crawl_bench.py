#!/usr/bin/python3
"""The Dask crawl job (fenwrack.crawl's tasks) on a LocalCluster of 1, 2
and 4 worker processes, one thread each, over the same WARC files, and
fenwrack-warc run on each file in turn for comparison.  The files are
bench/warc_bench.py's gzip-per-record WARC of real pages, in FILES parts.
Each round starts each cluster afresh, waits for its workers and times the
job alone (submit to the last result), then closes it; the start-up is
given apart.  Needs the module installed (or PYTHONPATH) and a build.
Usage: crawl_bench.py BUILD [--runs N] [--files N] [--mb SIZE] [--dir DIR]"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import warc_bench  # noqa: E402

MB = 1000 * 1000
WORKERS = (1, 2, 4)


def make_parts(folder, files, mb):
    """files WARC files of about mb / files MB each; their total size."""
    os.makedirs(folder, exist_ok=True)
    sizes = []
    for k in range(files):
        path = os.path.join(folder, f"part-{k:02d}.warc.gz")
        size_file = path + ".size"
        if not os.path.exists(size_file):
            size, _ = warc_bench.build_warc(path, mb * MB // files)
            with open(size_file, "w") as f:
                f.write(f"{size}\n")
        sizes.append(int(open(size_file).read()))
    return [os.path.join(folder, f"part-{k:02d}.warc.gz") for k in range(files)], sum(sizes)


def time_cluster(workers, parts, out):
    from distributed import Client, LocalCluster

    from fenwrack.crawl import convert_file, wet_name

    begin = time.perf_counter()
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    client.wait_for_workers(workers)
    started = time.perf_counter()
    futures = [client.submit(convert_file, p, os.path.join(out, wet_name(p)), "utf8", False, pure=False)
               for p in parts]
    client.gather(futures)
    done = time.perf_counter()
    client.close()
    cluster.close()
    return done - started, started - begin


def time_command(tool, parts, out):
    begin = time.perf_counter()
    for p in parts:
        subprocess.run([tool, p, "-o", os.path.join(out, "command.wet.gz")], check=True, capture_output=True)
    return time.perf_counter() - begin


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--files", type=int, default=12)
    ap.add_argument("--mb", type=int, default=480)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-crawl-bench")
    args = ap.parse_args()
    parts, size = make_parts(os.path.join(args.dir, "crawl"), args.files, args.mb)
    out = os.path.join(args.dir, "out")
    os.makedirs(out, exist_ok=True)
    tool = os.path.join(args.build, "warc", "fenwrack-warc")
    jobs = {n: [] for n in WORKERS}
    starts = {n: [] for n in WORKERS}
    command = []
    for _ in range(args.runs):
        command.append(time_command(tool, parts, out))
        for n in WORKERS:
            job, start = time_cluster(n, parts, out)
            jobs[n].append(job)
            starts[n].append(start)
    cpu = open("/proc/cpuinfo").read()
    model = next(line.split(":", 1)[1].strip() for line in cpu.splitlines() if line.startswith("model name"))
    print(f"{len(parts)} files, {size / MB:.0f} MB of WARC, gzipped per record; {model}, {os.cpu_count()} cores; "
          f"{args.runs} rounds, medians (min-max)")
    print("| run | job | MB/s | x 1 worker | cluster start |")
    print("|---|---|---|---|---|")
    one = statistics.median(jobs[1])
    t = statistics.median(command)
    print(f"| fenwrack-warc, each file in turn | {t:.2f} s ({min(command):.2f}-{max(command):.2f}) | "
          f"{size / MB / t:.0f} | {one / t:.2f} | |")
    for n in WORKERS:
        t = statistics.median(jobs[n])
        print(f"| Dask, {n} worker{'s' if n > 1 else ''} | {t:.2f} s ({min(jobs[n]):.2f}-{max(jobs[n]):.2f}) | "
              f"{size / MB / t:.0f} | {one / t:.2f} ({one / max(jobs[n]):.2f}-{one / min(jobs[n]):.2f}) | "
              f"{statistics.median(starts[n]):.2f} s |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
