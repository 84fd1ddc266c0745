"""A crawl's WARC files to WET text, one task per file, on a Dask cluster.

    python3 -m fenwrack.crawl 'crawl/*.warc.gz' -o out/ [--scheduler ADDRESS] [--workers N]

Each input NAME.warc.gz (or NAME.warc) becomes out/NAME.wet.gz, the same
bytes as "fenwrack-warc NAME.warc.gz -o out/NAME.wet.gz" gives, written by
fenwrack.warc_to_wet on a worker (--mode, --keep-scripts and --main-content
as fenwrack-warc takes them).  Without --scheduler the job runs on a
LocalCluster of worker processes on this machine (--workers of them, one
per core by default); with it, on that cluster, whose workers must have this
module installed and see the inputs and the output folder at the same paths.
A file with a fault fails its own task, with its message, and the other
files go on.  The summary of all the files goes to standard error.

Exit status: 0 when every file converted, 1 for bad arguments, 3 when some
file failed (its task's message names it)."""

import argparse
import glob
import os
import sys

OK, USAGE, SOME_FAILED = 0, 1, 3
COUNTS = ("records", "converted", "broken", "input_bytes", "output_bytes")


def wet_name(path):
    """out/NAME.wet.gz for NAME.warc.gz or NAME.warc (or NAME.wet.gz for NAME)."""
    name = os.path.basename(path)
    for suffix in (".warc.gz", ".warc"):
        if name.endswith(suffix) and len(name) > len(suffix):
            return name[: -len(suffix)] + ".wet.gz"
    return name + ".wet.gz"


def convert_file(source, target, mode, keep_scripts, main_content=False):
    """One task: a WARC file to its WET file; the counts as a dict."""
    import fenwrack

    return fenwrack.warc_to_wet(source, target, mode=mode, keep_scripts=keep_scripts, main_content=main_content)


def input_files(patterns):
    """The files the patterns name, in order, each once; a pattern that names
    nothing is an error."""
    files = []
    for pattern in patterns:
        found = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
        found = [f for f in found if os.path.isfile(f)]
        if not found:
            raise SystemExit(f"fenwrack.crawl: {pattern}: no such file")
        files += [os.path.abspath(f) for f in found if os.path.abspath(f) not in files]
    return files


def add_counts(total, counts):
    for key in COUNTS:
        total[key] = total.get(key, 0) + counts.get(key, 0)
    skipped = total.setdefault("skipped", {})
    for reason, n in counts.get("skipped", {}).items():
        skipped[reason] = skipped.get(reason, 0) + n


def summary(total, files, failed):
    skipped = total.get("skipped", {})
    reasons = ", ".join(f"{reason} {n}" for reason, n in skipped.items())
    return (f"fenwrack.crawl: {len(files)} files, {len(failed)} failed; records {total.get('records', 0)} read, "
            f"{total.get('converted', 0)} converted, {sum(skipped.values())} skipped ({reasons}), "
            f"{total.get('broken', 0)} broken")


def start_client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    workers = args.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
    return Client(cluster), cluster


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m fenwrack.crawl",
        description="Convert WARC files to WET text, one Dask task per file.")
    parser.add_argument("inputs", nargs="+", metavar="WARC", help="WARC files, or quoted patterns such as 'crawl/*.warc.gz'")
    parser.add_argument("-o", "--output", required=True, metavar="FOLDER", help="where NAME.wet.gz goes")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, such as tcp://host:8786")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster")
    parser.add_argument("--mode", choices=("utf8", "ansi", "ascii"), default="utf8")
    parser.add_argument("--keep-scripts", action="store_true", help="keep script and style bodies, comments to '>'")
    parser.add_argument("--main-content", action="store_true",
                        help="each page's main content instead of its whole text (UTF-8 mode)")
    args = parser.parse_args(argv)
    if args.main_content and (args.mode != "utf8" or args.keep_scripts):
        parser.error("--main-content is UTF-8 text, without --keep-scripts")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers is for the local cluster, not with --scheduler")
    try:
        files = input_files(args.inputs)
    except SystemExit as error:
        print(error, file=sys.stderr)
        return USAGE
    output = os.path.abspath(args.output)
    targets = [os.path.join(output, wet_name(f)) for f in files]
    if len(set(targets)) != len(targets):
        print("fenwrack.crawl: two inputs have the same name, and so the same output", file=sys.stderr)
        return USAGE
    os.makedirs(output, exist_ok=True)

    client, cluster = start_client(args)
    try:
        futures = [client.submit(convert_file, source, target, args.mode, args.keep_scripts, args.main_content, pure=False,
                                 key=f"fenwrack-{os.path.basename(source)}-{i}")
                   for i, (source, target) in enumerate(zip(files, targets))]
        if sys.stdout.isatty():
            from distributed import progress

            progress(futures)
        total, failed = {}, []
        for source, future in zip(files, futures):
            try:
                add_counts(total, future.result())
            except Exception as error:  # the task's own message names the file
                failed.append(source)
                print(f"fenwrack.crawl: {error}", file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(summary(total, files, failed), file=sys.stderr)
    return SOME_FAILED if failed else OK


if __name__ == "__main__":
    sys.exit(main())
