"""Counting checks for the test scripts, with the closing line
'N passed, N failed' that CI reads, and the command that runs a built
program."""
import os
import shlex


def tool_command(path):
    """The program at path as a command prefix: behind the emulator named in
    FENWRACK_EMULATOR (such as 'qemu-aarch64-static -L /usr/aarch64-linux-gnu')
    when it is built for another CPU."""
    return shlex.split(os.environ.get("FENWRACK_EMULATOR", "")) + [os.path.abspath(path)]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, got, expected):
        if got == expected:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}\n  expected {expected!r:.300}\n  got      {got!r:.300}")

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0
