#!/usr/bin/env python3
"""Standard input and output left in non-blocking mode by the process that
starts the tool, as shared pipes and terminals sometimes are: with a slow
reader, a slow writer or both, the tool must wait for them, lose nothing and
not use the CPU while it waits."""
import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from checks import Checks, tool_command

TOOL = tool_command(sys.argv[1])
PAGE = b"<p>Caf&eacute; &amp; more</p>\n" * 25000
TEXT = b"Caf\xe9 & more\n" * 25000
# The slow ends move this many bytes, then pause; a pipe holds 64 KiB.  The
# reader is slower than the writer, so that with both the tool has to wait
# for input at first and for room when the output pipe has filled up.
WRITE_STEP = 16 * 1024
READ_STEP = 4 * 1024
PAUSE = 0.01
# The tool's CPU time, as a part of the wall time of the run, stays below
# this: converting the page takes a few milliseconds, waiting takes none.
MOST_CPU_SHARE = 0.25

checks = Checks()
check = checks.check


def write_slowly(fd, data):
    try:
        for i in range(0, len(data), WRITE_STEP):
            os.write(fd, data[i:i + WRITE_STEP])
            time.sleep(PAUSE)
    except BrokenPipeError:
        pass
    finally:
        os.close(fd)


def read_slowly(fd):
    chunks = []
    while True:
        chunk = os.read(fd, READ_STEP)
        if not chunk:
            break
        chunks.append(chunk)
        time.sleep(PAUSE)
    os.close(fd)
    return b"".join(chunks)


def nonblocking_pipe(end):
    """A pipe whose read end (0) or write end (1) is non-blocking."""
    fds = os.pipe()
    os.set_blocking(fds[end], False)
    return fds


def run(slow_writer, slow_reader):
    """Runs the tool on PAGE with a non-blocking pipe as standard input fed
    by a slow writer, or as standard output drained by a slow reader, or
    both; the other end is a file.  Gives the status, output, error output
    and the tool's CPU time and wall time."""
    with tempfile.TemporaryFile() as src, tempfile.TemporaryFile() as dst, \
            tempfile.TemporaryFile() as err:
        if slow_writer:
            in_r, in_w = nonblocking_pipe(0)
            stdin = in_r
        else:
            src.write(PAGE)
            src.seek(0)
            stdin = src.fileno()
        if slow_reader:
            out_r, out_w = nonblocking_pipe(1)
            stdout = out_w
        else:
            stdout = dst.fileno()
        start = time.monotonic()
        child = subprocess.Popen(TOOL, stdin=stdin, stdout=stdout, stderr=err)
        writer = None
        if slow_writer:
            os.close(in_r)
            writer = threading.Thread(target=write_slowly, args=(in_w, PAGE))
            writer.start()
        if slow_reader:
            os.close(out_w)
            out = read_slowly(out_r)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if writer:
            writer.join()
        if not slow_reader:
            dst.seek(0)
            out = dst.read()
        err.seek(0)
        return child.returncode, out, err.read(), usage.ru_utime + usage.ru_stime, wall


def digest(data):
    return len(data), hashlib.sha256(data).hexdigest()


def reader_goes_away():
    """The reader closes the pipe while the tool waits for room in it: that
    is still a write error."""
    out_r, out_w = nonblocking_pipe(1)
    with tempfile.TemporaryFile() as src:
        src.write(PAGE)
        src.seek(0)
        child = subprocess.Popen(TOOL, stdin=src, stdout=out_w, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        os.close(out_w)
        os.read(out_r, READ_STEP)
        time.sleep(PAUSE)
        os.close(out_r)
        err = child.stderr.read()
        code = child.wait(timeout=60)
    check("reader goes away while the tool waits", (code, err),
          (2, b"fenwrack: write error: Broken pipe\n"))


def main():
    for name, slow_writer, slow_reader in [
        ("standard output a non-blocking pipe, slow reader", False, True),
        ("standard input a non-blocking pipe, slow writer", True, False),
        ("both non-blocking pipes, slow writer and reader", True, True),
    ]:
        code, out, err, cpu, wall = run(slow_writer, slow_reader)
        print(f"{name}: {wall:.2f} s wall, {cpu:.3f} s CPU")
        check(f"{name}: status, error output", (code, err), (0, b""))
        check(f"{name}: output size and hash", digest(out), digest(TEXT))
        check(f"{name}: CPU time under {MOST_CPU_SHARE:.0%} of the wall time",
              cpu < MOST_CPU_SHARE * wall, True)
    reader_goes_away()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
