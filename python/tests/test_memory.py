"""Resident memory stays flat over a million calls of every kind, errors
included, and over many calls of convert_many on threads."""
import os

import fenwrack

PAGE = b"<p>caf&eacute; &amp; cr&egrave;me &mdash; &#8364;</p>\n" * 40
SMALL = PAGE[:300]
OUT = bytearray(fenwrack.bound(len(PAGE)))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def calls(rounds):
    """Twelve calls a round."""
    for _ in range(rounds):
        fenwrack.convert(SMALL)
        fenwrack.convert(PAGE, "utf8")
        fenwrack.convert_into(memoryview(PAGE), OUT, "ascii")
        converter = fenwrack.Converter("utf8")
        converter.feed(PAGE)
        converter.feed(SMALL)
        converter.finish()
        fenwrack.convert(memoryview(PAGE)[::3])
        try:
            fenwrack.convert("text")
        except TypeError:
            pass
        try:
            fenwrack.convert_into(PAGE, OUT[:10])
        except ValueError:
            pass
        fenwrack.convert_many([SMALL, PAGE, memoryview(PAGE)[::3], b""], "utf8")
        try:
            fenwrack.convert_many([PAGE, "text"])
        except TypeError:
            pass


def test_resident_memory_flat_over_a_million_calls():
    calls(10_000)
    before = resident_bytes()
    calls(100_000)
    growth = resident_bytes() - before
    assert growth < 2 * 1024 * 1024, f"resident memory grew by {growth} bytes"


def test_resident_memory_flat_over_calls_on_threads():
    # 1.3 MB, enough to wake the module's threads, in many pages, so that
    # what the module keeps for each page would show.
    pages = [PAGE[:1100]] * 1200
    for _ in range(50):
        fenwrack.convert_many(pages, threads=4)
    before = resident_bytes()
    for _ in range(400):
        fenwrack.convert_many(pages, threads=4)
        try:
            fenwrack.convert_many(pages + [None], threads=4)
        except TypeError:
            pass
    growth = resident_bytes() - before
    assert growth < 2 * 1024 * 1024, f"resident memory grew by {growth} bytes"
