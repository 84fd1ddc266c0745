#!/usr/bin/env python3
"""Standard input and output left in non-blocking mode by the process that
starts the tool, as shared pipes and terminals sometimes are: with a slow
reader, a slow writer or both, the tool must wait for them, lose nothing and
not use the CPU while it waits.  That it waits, rather than spins, is read
from its system calls (strace): each read or write that would have had to
wait (EAGAIN) is followed by one poll() of that descriptor with no time
limit, which returns only when it is ready.  Status 77 (skipped) once the
rest has passed, where strace is missing."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from checks import Checks, tool_command

SKIPPED = 77
TOOL = tool_command(sys.argv[1])
PAGE = b"<p>Caf&eacute; &amp; more</p>\n" * 25000
TEXT = b"Caf\xe9 & more\n" * 25000
# The slow ends move this many bytes, then pause; a pipe holds 64 KiB.  The
# reader is slower than the writer, so that with both the tool has to wait
# for input at first and for room when the output pipe has filled up.
WRITE_STEP = 16 * 1024
READ_STEP = 4 * 1024
PAUSE = 0.01

# strace's lines for the calls on standard input and output: a read or
# write, and what it gave; a poll or ppoll (as an emulator makes it) of one
# descriptor, its time limit, and what it gave.
TRANSFER = re.compile(r"^(read|write)\(([01]), .*\) += (-?\d+)(?: (E[A-Z]+))?")
POLL = re.compile(r"^p?poll\(\[\{fd=([01]), events=(\w+)\}\], 1, ([^,)]+)[,)].* = (\d+|\?)")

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


def run(slow_writer, slow_reader, trace=None):
    """Runs the tool on PAGE with a non-blocking pipe as standard input fed
    by a slow writer, or as standard output drained by a slow reader, or
    both; the other end is a file.  Under strace when trace names its log.
    Gives the status, output and error output."""
    command = TOOL
    env = None
    if trace:
        command = ["strace", "-qq", "-s", "0", "-e", "abbrev=none", "-e", "trace=read,write,poll,ppoll",
                   "-e", "signal=none", "-o", trace, *TOOL]
        # The leak checker of a sanitized build cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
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
        child = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=err, env=env)
        writer = None
        if slow_writer:
            os.close(in_r)
            writer = threading.Thread(target=write_slowly, args=(in_w, PAGE))
            writer.start()
        if slow_reader:
            os.close(out_w)
            out = read_slowly(out_r)
        child.wait()
        if writer:
            writer.join()
        if not slow_reader:
            dst.seek(0)
            out = dst.read()
        err.seek(0)
        return child.returncode, out, err.read()


def calls_on(log, fd):
    """The reads, writes and polls of fd in strace's log, as matches."""
    calls = []
    for line in log.splitlines():
        m = TRANSFER.match(line) or POLL.match(line)
        if m and int(m.group(2) if m.re is TRANSFER else m.group(1)) == fd:
            calls.append(m)
    return calls


def waits(log, fd):
    """How many calls on fd had to wait (EAGAIN), and a description of the
    first one not followed by a poll of fd with no time limit that found it
    ready, or None."""
    wanted = {0: "POLLIN", 1: "POLLOUT"}[fd]
    calls = calls_on(log, fd)
    count, fault = 0, None
    for call, after in zip(calls, calls[1:] + [None]):
        if call.re is not TRANSFER or call.group(4) != "EAGAIN":
            continue
        count += 1
        if fault is None and (after is None or after.re is not POLL or after.group(2) != wanted or
                              after.group(3) not in ("-1", "NULL") or after.group(4) != "1"):
            fault = (f"{call.group(0)!r} is followed by {after.group(0) if after else 'nothing'!r}, "
                     f"not a poll of {wanted} with no time limit that found it ready")
    return count, fault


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
    traced = shutil.which("strace") is not None
    with tempfile.TemporaryDirectory() as tmp:
        for name, slow_writer, slow_reader in [
            ("standard output a non-blocking pipe, slow reader", False, True),
            ("standard input a non-blocking pipe, slow writer", True, False),
            ("both non-blocking pipes, slow writer and reader", True, True),
        ]:
            log = os.path.join(tmp, "calls.log")
            code, out, err = run(slow_writer, slow_reader, log if traced else None)
            check(f"{name}: status, error output", (code, err), (0, b""))
            check(f"{name}: output size and hash", digest(out), digest(TEXT))
            if not traced:
                continue
            with open(log, errors="replace") as f:
                calls = f.read()
            for fd, slow in ((0, slow_writer), (1, slow_reader)):
                if not slow:
                    continue
                count, fault = waits(calls, fd)
                print(f"{name}: {count} waits on descriptor {fd}")
                check(f"{name}: the tool had to wait on descriptor {fd}", count > 0, True)
                check(f"{name}: each wait on descriptor {fd} is one poll with no time limit", fault, None)
    reader_goes_away()
    status = checks.finish()
    if status == 0 and not traced:
        print("skipped: strace is not installed, so the waits were not checked")
        return SKIPPED
    return status


if __name__ == "__main__":
    sys.exit(main())
