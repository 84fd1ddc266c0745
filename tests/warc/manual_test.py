#!/usr/bin/env python3
"""fenwrack-warc's manual page: mandoc finds nothing to warn about, and the
page names every fault message of the fault table and every option of the
help text.  Usage: manual_test.py FENWRACK_WARC PAGE"""
import os
import re
import shutil
import subprocess
import sys

import faults_test
from warctest import Checks, tool_command

TOOL, PAGE = tool_command(sys.argv[1]), sys.argv[2]


def main():
    c = Checks()
    if shutil.which("mandoc") is None:
        c.check("mandoc is installed", False, True)
        return c.finish()
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", PAGE], capture_output=True, text=True)
    c.check("mandoc -T lint -W warning", (lint.returncode, lint.stdout + lint.stderr), (0, ""))
    text = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", PAGE], capture_output=True,
                          check=True).stdout.decode()
    text = re.sub(r".\x08", "", text)
    text = re.sub(r"\s+", " ", text)
    messages = {re.sub(r"^offset \d+( \(uncompressed \d+\))?: ", "", m)
                for _, _, m, *_ in faults_test.plain_cases() + faults_test.gzip_cases()}
    for message in sorted(messages):
        words = re.sub(r" \(.*\)$", "", message)
        c.check(f"the page names the fault {message!r}", words in text, True)
    help_text = subprocess.run([*TOOL, "--help"], capture_output=True, check=True).stdout.decode()
    for option in sorted(set(re.findall(r"--[a-z-]+", help_text))):
        c.check(f"the page names {option}", option in text, True)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
