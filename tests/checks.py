"""Counting checks for the test scripts, with the closing line
'N passed, N failed' that CI reads."""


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
