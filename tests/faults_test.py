#!/usr/bin/env python3
"""What real pipelines do to the tool: failing and interrupted reads and
writes, a reader that goes away, and inputs of extreme shapes."""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from checks import Checks, tool_command

# The tool (behind its emulator, if any) is "$@" in the shell scripts.
TOOL = tool_command(sys.argv[1])
BIG = 100 * 1000 * 1000
checks = Checks()
check = checks.check


def sh(script, data=b"", timeout=120):
    p = subprocess.run(["bash", "-c", script, "bash", *TOOL], input=data, capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def io_failures():
    page = b"<p>Caf&eacute;</p>\n" * 10000
    code, _, err = sh('"$@" > /dev/full', page)
    check("output to /dev/full", (code, err), (2, b"fenwrack: write error: No space left on device\n"))
    code, out, err = sh('"$@" >&-', page)
    check("standard output closed", (code, err), (2, b"fenwrack: write error: Bad file descriptor\n"))
    code, out, err = sh('"$@" < /')
    check("standard input a directory", (code, out, err), (2, b"", b"fenwrack: read error: Is a directory\n"))
    code, out, err = sh('"$@" <&-')
    check("standard input closed", (code, out, err), (2, b"", b"fenwrack: read error: Bad file descriptor\n"))


def calls_before_own(syscall, fd, src, tmp):
    """How many calls of syscall come before the tool's first one on fd."""
    log = os.path.join(tmp, "calls.log")
    sh(f'strace -qq -o {log} -e trace={syscall} "$@" < {src} | cat')
    with open(log, "rb") as f:
        calls = f.read().splitlines()
    own = b"%s(%d," % (syscall.encode(), fd)
    return next((i for i, call in enumerate(calls) if call.startswith(own)), None)


def interrupted_calls():
    if os.environ.get("FENWRACK_SANITIZED") == "1":
        # The sanitizers' leak checker cannot run under ptrace, and the dynamic
        # loader's own reads would take the injected errors.
        print("sanitized build: interrupted calls are tested in the release build")
        return
    if shutil.which("strace") is None:
        check("strace is installed", False, True)
        return
    page = (b"<p>Caf&eacute; &amp; AT&T<br>\nmore</p>" * 50000)
    expected = subprocess.run(TOOL, input=page, capture_output=True).stdout
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.htm")
        with open(src, "wb") as f:
            f.write(page)
        for syscall, fd in (("read", 0), ("write", 1)):
            # An emulator (or a dynamic loader) makes calls of its own first.
            before = calls_before_own(syscall, fd, src, tmp)
            if before is None:
                check(f"the tool calls {syscall} on fd {fd}", False, True)
                continue
            for first, step in ((1, ""), (2, ""), (2, "+2")):
                when = f"{before + first}{step}"
                script = (f'strace -qq -o /dev/null -e trace={syscall} '
                          f'-e inject={syscall}:error=EINTR:when={when} "$@" < {src} | cat')
                code, out, err = sh(script)
                check(f"{syscall} interrupted (when={when})", (code, out == expected, err), (0, True, b""))


def reader_goes_away():
    # The producer never ends, so only the tool's own handling of the closed
    # pipe can end the run.
    start = time.monotonic()
    code, out, _ = sh('yes "<p>x&amp;y</p>" | "$@" | head -c 100; echo "${PIPESTATUS[1]}"')
    check("reader goes away: killed by SIGPIPE", out[100:], b"%d\n" % (128 + signal.SIGPIPE))
    code, out, err = sh('trap "" PIPE; yes "<p>x&amp;y</p>" | { "$@" 2>/dev/fd/3 | head -c 100 >/dev/null; '
                        'echo "status ${PIPESTATUS[0]}" >&3; } 3>&1')
    check("reader goes away, SIGPIPE ignored", out.splitlines()[-2:],
          [b"fenwrack: write error: Broken pipe", b"status 2"])
    check("reader goes away promptly", time.monotonic() - start < 60, True)


def extreme_shapes():
    def digest(data):
        return hashlib.sha256(data).hexdigest()

    cases = [
        ("all '&'", b"&" * BIG, b"&" * BIG),
        ("all '<'", b"<" * BIG, b""),
        ("all ';'", b";" * BIG, b";" * BIG),
        ("all NUL", b"\0" * BIG, b"\0" * BIG),
        ("all 255", b"\xff" * BIG, b"\xff" * BIG),
        ("a tag that never closes", b"x<" + b"a" * BIG, b"x"),
        ("a run after '&' with no terminator", b"&" + b"a" * BIG, b"&" + b"a" * BIG),
        ("a run after '&' ending in ';'", b"&" + b"a&<>" * (BIG // 4) + b";<b>x", b"&" + b"a&<>" * (BIG // 4) + b";x"),
        ("'&amp;' repeated", b"&amp;" * (BIG // 5), b"&" * (BIG // 5)),
        ("'<>' repeated", b"<>" * (BIG // 2), b""),
    ]
    for name, data, expected in cases:
        for args in ([], ["/ascii"]):
            p = subprocess.run([*TOOL, *args], input=data, capture_output=True, timeout=120)
            check(f"{name} {args}", (p.returncode, len(p.stdout), digest(p.stdout), p.stderr),
                  (0, len(expected), digest(expected), b""))


def main():
    io_failures()
    interrupted_calls()
    reader_goes_away()
    if os.environ.get("FENWRACK_QUICK") != "1":
        extreme_shapes()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
