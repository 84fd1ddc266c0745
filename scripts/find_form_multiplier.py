#!/usr/bin/python3
"""Finds the multiplier of the one-byte modes' index in src/entity.cpp: odd
64-bit numbers drawn from a fixed seed, tried in turn, until one sends the
200 forms of entity_table (each packed with its length into a key, as
form_key does) to 200 different slots of the index.  Prints it; run by hand
after a change to the table, and put it in index_multiplier:
    scripts/find_form_multiplier.py"""
import os
import random
import re
import sys

INDEX_BITS = 11
MASK = (1 << 64) - 1
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "entity.cpp")


def forms():
    with open(SOURCE) as f:
        rows = re.findall(r'^\s*\{"([^"]+)",\s*"([^"]+)",\s*\d+,\s*\d+\},', f.read(), re.M)
    return [form.encode() for row in rows for form in row]


def key(form):
    return len(form) << 56 | int.from_bytes(form, "little")


def slot(k, multiplier):
    return ((k * multiplier) & MASK) >> (64 - INDEX_BITS)


def main():
    keys = [key(f) for f in forms()]
    if len(keys) != 200 or len(set(keys)) != len(keys):
        sys.exit(f"{SOURCE}: expected 200 different forms, found {len(set(keys))} of {len(keys)}")
    rng = random.Random(2026)
    for _ in range(1_000_000):
        multiplier = rng.getrandbits(64) | 1
        if len({slot(k, multiplier) for k in keys}) == len(keys):
            print(f"0x{multiplier:016x}")
            return
    sys.exit("no multiplier found: widen the index")


if __name__ == "__main__":
    main()
