#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: the inputs of the command-line test cases
and the first pages of the real-page archive, each behind the 3-byte header
that picks the mode (every third one UTF-8, every fifth reader text) and
the piece sizes, and the pages of reader text's cases (tests/reader/cases),
in reader text in UTF-8 mode.  Usage: make_seeds.py OUTDIR [ARCHIVE]"""
import os
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import cli_test  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = [data for _, data, _, _ in cli_test.CASES if len(data) < 5000]
if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
    with tarfile.open(sys.argv[2]) as tar:
        pages = [m for m in tar if m.isfile()][:6]
        seeds += [tar.extractfile(m).read()[:30000] for m in pages]
for i, data in enumerate(seeds):
    header = bytes([i % 4 | (0x10 if i % 3 == 2 else 0) | (0x40 if i % 5 == 1 else 0), (i * 7) % 256, (i * 13) % 256])
    with open(os.path.join(out, f"seed-{i:03d}"), "wb") as f:
        f.write(header + data)
cases = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "reader", "cases")
pages = sorted(name for name in os.listdir(cases) if name.endswith(".html"))
for i, name in enumerate(pages):
    with open(os.path.join(cases, name), "rb") as f:
        data = f.read()
    header = bytes([i % 4 | 0x10 | 0x40, (i * 7) % 256, (i * 13) % 256])
    with open(os.path.join(out, f"case-{name[:-5]}"), "wb") as f:
        f.write(header + data)
print(f"{len(seeds)} seeds and {len(pages)} reader text cases in {out}")
