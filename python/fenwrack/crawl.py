"""A crawl's WARC files to WET text, one task per file, on a Dask cluster.

    python3 -m fenwrack.crawl 'crawl/*.warc.gz' -o out/ [--scheduler ADDRESS] [--workers N]

Each input NAME.warc.gz (or NAME.warc) becomes out/NAME.wet.gz, the same
bytes as "fenwrack-warc NAME.warc.gz -o out/NAME.wet.gz" gives, written by
fenwrack.warc_to_wet on a worker (--mode, --layout, --keep-scripts and
--main-content as fenwrack-warc takes them): under a name of its own,
renamed once it is whole, so that a file out/NAME.wet.gz is always a whole
output.  Without --scheduler the job runs on a LocalCluster of worker
processes on this machine (--workers of them, one per core by default);
with it, on that cluster, whose workers must have this module installed and
see the inputs and the output folder at the same paths.  The largest files
go first.

A file with a fault fails its own task, with its message, and the other
files go on; a failure to write an output (a full disk) cancels the tasks
not yet started.  A worker that dies, or is silent for --task-timeout
seconds, is told, and its tasks run again on the others.  With --resume,
the outputs that are there already (whole, as they are written) are kept
and their inputs not read again.  When standard error is a terminal, each
file is told as it finishes; at the end, the failed files with their
messages, and a summary of all the files.

Exit status: 0 when every file converted, 1 for bad arguments, 2 when a file
could not be read or an output written, 3 when some file is broken (as
fenwrack-warc's), 4 when the scheduler cannot be reached or is lost (the
files it finished are whole: run again with --resume)."""

import argparse
import errno
import glob
import logging
import os
import sys
import time
import warnings

OK, USAGE, IO_ERROR, BROKEN, SCHEDULER_LOST = 0, 1, 2, 3, 4
COUNTS = ("records", "converted", "broken", "input_bytes", "output_bytes", "repaired")
PROGRAM = "fenwrack.crawl"
# Errors of the output's own disk: no use starting more tasks that write there.
WRITE_ERRNOS = {errno.ENOSPC, errno.EDQUOT, errno.EROFS, errno.EIO, errno.EFBIG}


def wet_name(path):
    """out/NAME.wet.gz for NAME.warc.gz or NAME.warc (or NAME.wet.gz for NAME)."""
    name = os.path.basename(path)
    for suffix in (".warc.gz", ".warc"):
        if name.endswith(suffix) and len(name) > len(suffix):
            return name[: -len(suffix)] + ".wet.gz"
    return name + ".wet.gz"


def convert_file(source, target, mode, keep_scripts, layout="index", main_content=False):
    """One task: a WARC file to its WET file.  Returns a dict: status (as the
    command's exit status), message, counts, and whether the output could
    not be written; a task never raises, so that a failed file is no
    failed task."""
    import fenwrack

    try:
        counts = fenwrack.warc_to_wet(source, target, mode=mode, keep_scripts=keep_scripts, layout=layout,
                                      main_content=main_content)
        return {"status": OK, "message": "", "counts": counts, "write_failed": False}
    except fenwrack.WarcError as error:
        return {"status": BROKEN, "message": str(error), "counts": error.counts, "write_failed": False}
    except OSError as error:
        names_target = error.filename is not None and os.fsdecode(error.filename) == os.fsdecode(target)
        name = os.fsdecode(error.filename) if error.filename is not None else source
        return {"status": IO_ERROR, "message": f"{name}: {error.strerror or error}",
                "counts": getattr(error, "counts", {}),
                "write_failed": names_target or error.errno in WRITE_ERRNOS}


class UsageError(Exception):
    pass


def input_files(patterns):
    """The files the patterns name, in order, each once; a pattern that names
    nothing, or a folder, is an error."""
    files = []
    for pattern in patterns:
        found = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
        if not glob.has_magic(pattern) and os.path.isdir(pattern):
            raise UsageError(f"{pattern}: is a directory (give its files, as '{pattern}/*.warc.gz')")
        found = [f for f in found if os.path.isfile(f)]
        if not found:
            raise UsageError(f"{pattern}: no such file")
        files += [os.path.abspath(f) for f in found if os.path.abspath(f) not in files]
    return files


def colliding(files, targets):
    """Each pair of inputs that would be written to one output."""
    first = {}
    pairs = []
    for source, target in zip(files, targets):
        if target in first:
            pairs.append((first[target], source, target))
        else:
            first[target] = source
    return pairs


def add_counts(total, counts):
    for key in COUNTS:
        total[key] = total.get(key, 0) + counts.get(key, 0)
    for group in ("skipped", "repairs"):
        into = total.setdefault(group, {})
        for reason, n in counts.get(group, {}).items():
            into[reason] = into.get(reason, 0) + n


def summary(total, files, failed, kept, cancelled):
    skipped = total.get("skipped", {})
    reasons = ", ".join(f"{reason} {n}" for reason, n in skipped.items())
    repairs = ", ".join(f"{kind} {n}" for kind, n in total.get("repairs", {}).items() if n)
    line = (f"{PROGRAM}: {len(files)} files, {len(failed)} failed"
            + (f", {kept} kept from before" if kept else "")
            + (f", {cancelled} not started" if cancelled else "")
            + f"; records {total.get('records', 0)} read, {total.get('converted', 0)} converted, "
            f"{sum(skipped.values())} skipped ({reasons}), {total.get('broken', 0)} broken, "
            f"{total.get('repaired', 0)} repaired")
    return line + (f" ({repairs})" if repairs else "")


def file_line(source, result, done, count):
    counts = result.get("counts") or {}
    line = (f"{PROGRAM}: [{done}/{count}] {os.path.basename(source)}: {counts.get('records', 0)} records, "
            f"{counts.get('converted', 0)} pages, {counts.get('repaired', 0)} repairs")
    return line + (f", failed: {result['message']}" if result["status"] != OK else "")


def quiet_dask():
    """Dask's own warnings (a failed task's six lines, a lost connection's
    tracebacks) say nothing this tool does not say in a line.  Set once
    distributed is imported, which sets its loggers up."""
    import distributed  # noqa: F401

    for name in ("distributed", "distributed.worker", "distributed.client", "distributed.scheduler",
                 "distributed.nanny", "distributed.core", "distributed.comm", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def start_client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler, timeout=args.connect_timeout), None
    import dask

    workers = args.workers or os.cpu_count() or 1
    # A worker that stops answering is dropped after --task-timeout, and its
    # tasks run again on the others.
    dask.config.set({"distributed.scheduler.worker-ttl": f"{args.task_timeout}s"})
    # The scheduler's HTTP server (health and metrics, no dashboard here)
    # moves to a free port when 8787 is taken, which is nothing to report.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=r"Port \d+ is already in use", category=UserWarning)
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def drop_silent_workers(client, timeout, told):
    """Workers not heard from for timeout seconds: told once, and removed,
    so that their tasks run on the others."""
    info = client.scheduler_info()
    now = time.time()
    silent = [address for address, worker in info.get("workers", {}).items()
              if now - worker.get("last_seen", now) > timeout]
    drop_workers(client, silent, timeout, told)


def drop_workers(client, silent, timeout, told):
    for address in silent:
        if address not in told:
            told.add(address)
            print(f"{PROGRAM}: worker {address} silent for {timeout:g} s: its tasks run again on the others",
                  file=sys.stderr)
    if silent:
        async def remove(dask_scheduler, addresses=tuple(silent)):
            import inspect

            for address in addresses:
                if address in dask_scheduler.workers:
                    # Not closed: a frozen worker would not answer.
                    done = dask_scheduler.remove_worker(address=address, stimulus_id="fenwrack-crawl-silent",
                                                        close=False)
                    if inspect.isawaitable(done):
                        await done
        client.run_on_scheduler(remove)


def result_of(client, future, timeout, told):
    """A finished task's result, which the worker that ran it holds: a worker
    that does not give it within timeout seconds is dropped, and the task
    runs again on another."""
    from distributed import TimeoutError as DaskTimeout

    while True:
        try:
            return future.result(timeout=timeout)
        except (TimeoutError, DaskTimeout):
            if client.status != "running":
                raise OSError("the connection to the scheduler is closed")
            holders = client.who_has([future]).get(future.key, ())
            drop_workers(client, list(holders), timeout, told)


def lost_workers(client, known, told):
    """Workers that left since the last look: told once each."""
    now = set(client.scheduler_info().get("workers", {}))
    for address in sorted(known - now):
        if address not in told:
            told.add(address)
            print(f"{PROGRAM}: worker {address} lost: its tasks run again on the others", file=sys.stderr)
    return now


def remove_partials(folder, targets):
    """What an earlier run that was stopped left half written."""
    wanted = {os.path.basename(t) for t in targets}
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name.startswith(".") and ".partial-" in name and name[1:name.index(".partial-")] in wanted:
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass


def run(args, files, targets):
    """Converts the files; returns the exit status and prints the report."""
    from distributed import as_completed

    kept = 0
    jobs = []
    for source, target in zip(files, targets):
        if args.resume and os.path.isfile(target):
            kept += 1
        else:
            jobs.append((source, target))
    remove_partials(args.output, [t for _, t in jobs])
    # The largest first: the last tasks are the short ones.
    jobs.sort(key=lambda job: -os.path.getsize(job[0]))
    where = args.scheduler or "the local cluster"
    try:
        client, cluster = start_client(args)
    except (OSError, TimeoutError) as error:
        print(f"{PROGRAM}: no scheduler at {where}: {error}", file=sys.stderr)
        return SCHEDULER_LOST
    progress = sys.stderr.isatty()
    total, failed, done = {}, [], set()
    status = OK
    cancelled = 0
    try:
        futures = {}
        for rank, (source, target) in enumerate(jobs):
            future = client.submit(convert_file, source, target, args.mode, args.keep_scripts, args.layout,
                                   args.main_content, pure=False, key=f"fenwrack-{rank}-{os.path.basename(source)}",
                                   priority=len(jobs) - rank, retries=1)
            futures[future] = source
        known = set(client.scheduler_info().get("workers", {}))
        told = set()
        ours_cancelled = set()
        pending = as_completed(list(futures))
        last_look = time.monotonic()
        while not pending.is_empty():
            batch = pending.next_batch(block=False) if pending.has_ready() else []
            if not batch:
                time.sleep(0.05)
                if time.monotonic() - last_look > 1:
                    last_look = time.monotonic()
                    if client.status != "running":
                        raise OSError("the connection to the scheduler is closed")
                    known = lost_workers(client, known, told)
                    drop_silent_workers(client, args.task_timeout, told)
                continue
            for future in batch:
                source = futures[future]
                if future.status == "cancelled" and future in ours_cancelled:
                    continue
                if future.status == "cancelled" or client.status != "running":
                    raise OSError("the scheduler's tasks are gone")
                try:
                    result = result_of(client, future, args.task_timeout, told)
                except Exception as error:  # a task lost with its workers
                    result = {"status": IO_ERROR, "message": f"{source}: {error}", "counts": {},
                              "write_failed": False}
                done.add(future)
                add_counts(total, result.get("counts") or {})
                if result["status"] != OK:
                    failed.append((source, result["message"]))
                    status = result["status"] if status == OK or result["status"] == IO_ERROR else status
                if progress:
                    print(file_line(source, result, len(done), len(jobs)), file=sys.stderr)
                if result["write_failed"]:
                    waiting = [f for f in futures if f not in done and not f.done()]
                    cancelled += len(waiting)
                    ours_cancelled.update(waiting)
                    client.cancel(waiting)
                    status = IO_ERROR
    except Exception as error:  # the scheduler went away: its connection's errors are many
        if not isinstance(error, (OSError, TimeoutError)) and "closed" not in str(error).lower() \
                and "scheduler" not in str(error).lower() and client.status == "running":
            raise
        finished = len(done)
        print(f"{PROGRAM}: lost the scheduler at {where}: {finished} of {len(jobs)} files done, "
              f"{len(jobs) - finished} not; those done are whole: run again with --resume", file=sys.stderr)
        status = SCHEDULER_LOST
    finally:
        try:
            client.close(timeout=5)
        except Exception:
            pass
        if cluster is not None:
            try:
                cluster.close(timeout=5)
            except Exception:
                pass
    for source, message in failed:
        print(f"{PROGRAM}: failed: {message if message.startswith(source) else source + ': ' + message}",
              file=sys.stderr)
    print(summary(total, files, failed, kept, cancelled), file=sys.stderr)
    return status


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"{PROGRAM}: {message}", file=sys.stderr)
        sys.exit(USAGE)


def main(argv=None):
    parser = Parser(prog="python3 -m fenwrack.crawl",
                    description="Convert WARC files to WET text, one Dask task per file.")
    parser.add_argument("inputs", nargs="+", metavar="WARC", help="WARC files, or quoted patterns such as 'crawl/*.warc.gz'")
    parser.add_argument("-o", "--output", required=True, metavar="FOLDER", help="where NAME.wet.gz goes")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, such as tcp://host:8786")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster")
    parser.add_argument("--mode", choices=("utf8", "ansi", "ascii"), default="utf8")
    parser.add_argument("--layout", choices=("index", "browser"), default="index",
                        help="index (trimmed lines, no empty ones) or browser (reader text as it is)")
    parser.add_argument("--keep-scripts", action="store_true", help="keep the bodies of script and style as text")
    parser.add_argument("--main-content", action="store_true",
                        help="each page's main content instead of its whole text (UTF-8 mode)")
    parser.add_argument("--resume", action="store_true", help="keep the outputs that are there, and convert the rest")
    parser.add_argument("--task-timeout", type=float, default=300, metavar="SECONDS",
                        help="drop a worker silent this long; its tasks run again elsewhere (default 300)")
    parser.add_argument("--connect-timeout", type=float, default=10, metavar="SECONDS",
                        help="how long to try to reach --scheduler (default 10)")
    args = parser.parse_args(argv)
    if args.main_content and (args.mode != "utf8" or args.keep_scripts):
        parser.error("--main-content is UTF-8 text, without --keep-scripts")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers is for the local cluster, not with --scheduler")
    if args.task_timeout <= 0 or args.connect_timeout <= 0:
        parser.error("--task-timeout and --connect-timeout must be more than 0")
    try:
        files = input_files(args.inputs)
    except UsageError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return USAGE
    args.output = os.path.abspath(args.output)
    targets = [os.path.join(args.output, wet_name(f)) for f in files]
    pairs = colliding(files, targets)
    for a, b, target in pairs:
        print(f"{PROGRAM}: {a} and {b} would both be written to {target}", file=sys.stderr)
    if pairs:
        return USAGE
    try:
        os.makedirs(args.output, exist_ok=True)
        if not os.access(args.output, os.W_OK | os.X_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
    except OSError as error:
        print(f"{PROGRAM}: {args.output}: {error.strerror or error}", file=sys.stderr)
        return IO_ERROR
    quiet_dask()
    return run(args, files, targets)


if __name__ == "__main__":
    sys.exit(main())
