"""Where the GIL is released, shown without timing: with forced thread
switches put off for 1000 s, a thread waiting for the GIL can only run
while the main thread lets it go.  convert() and feed() release it for a
page of GIL_MINSIZE bytes for each other thread, convert_many() once for
any list; a converter shared by threads never mixes up its stream."""
import sys
import threading

import pytest

import fenwrack

PAGE = b"<p class=x>caf&eacute; &amp; cr&egrave;me &mdash; &#8364;</p>\n<div>" + b"text " * 40 + b"</div>\n"
BIG = PAGE * (4_000_000 // len(PAGE))
# A page one byte below the size whose conversion lets the GIL go: a list of
# them is converted with the GIL released for long enough (milliseconds) that
# a waiting thread runs even on a busy CPU.
SMALL = (PAGE * (fenwrack.GIL_MINSIZE // len(PAGE) + 1))[:fenwrack.GIL_MINSIZE - 1]
OUT = bytearray(fenwrack.bound(len(BIG)))


def another_thread_ran_during(work, rounds=200):
    """Runs work up to rounds times, and says whether a thread that was
    waiting for the GIL got it in the meantime."""
    old_interval = sys.getswitchinterval()
    ready = threading.Lock()
    gate = threading.Lock()
    ready.acquire()
    gate.acquire()
    ran = []

    def waiter():
        ready.release()
        gate.acquire()  # blocks with the GIL released, until the gate opens
        ran.append(True)

    sys.setswitchinterval(1000)
    thread = threading.Thread(target=waiter)
    try:
        thread.start()
        # Back here only once the waiter has let the GIL go, at the gate.
        ready.acquire()
        # Opening the gate does not let the GIL go: from now on the waiter
        # wants the GIL, and only work can give it up.
        gate.release()
        for _ in range(rounds):
            work()
            if ran:
                break
        return bool(ran)
    finally:
        sys.setswitchinterval(old_interval)
        thread.join()


CONVERTER = fenwrack.Converter()


@pytest.mark.parametrize("work, releases", [
    (lambda: fenwrack.convert(BIG), True),
    (lambda: fenwrack.convert_into(BIG, OUT, "utf8"), True),
    (lambda: CONVERTER.feed(BIG), True),
    # once for the whole list, however small its pages
    (lambda: fenwrack.convert_many([SMALL] * 200), True),
    (lambda: fenwrack.convert_many([SMALL] * 200, threads=4), True),
    # Controls that keep the GIL, so the check can fail.
    (lambda: BIG.count(b"<"), False),
    (lambda: [fenwrack.convert(SMALL) for _ in range(20)], False),
    (lambda: [CONVERTER.feed(SMALL) for _ in range(20)], False),
], ids=["convert", "convert_into", "feed", "convert_many", "convert_many on threads", "bytes.count (control)",
        "below GIL_MINSIZE (control)", "feed below GIL_MINSIZE (control)"])
def test_gil_released_while_converting(work, releases):
    assert another_thread_ran_during(work) == releases


def test_more_threads_need_a_longer_page_to_release_the_gil():
    """With the waiting thread and five idle ones there are six others: a
    page of three times GIL_MINSIZE is converted with the GIL held, one of
    six times is not."""
    page = PAGE * (3 * fenwrack.GIL_MINSIZE // len(PAGE) + 1)
    longer = PAGE * (6 * fenwrack.GIL_MINSIZE // len(PAGE) + 1)
    # Enough rounds for the waiting thread to be scheduled even on one CPU,
    # where a short release may end before the waiter runs.
    rounds = 3000
    assert another_thread_ran_during(lambda: fenwrack.convert(page), rounds)  # with one other thread
    idle = threading.Event()
    others = [threading.Thread(target=idle.wait) for _ in range(5)]
    for t in others:
        t.start()
    try:
        assert not another_thread_ran_during(lambda: fenwrack.convert(page), rounds)
        assert not another_thread_ran_during(lambda: CONVERTER.feed(page), rounds)
        assert another_thread_ran_during(lambda: fenwrack.convert(longer), rounds)
    finally:
        idle.set()
        for t in others:
            t.join()


def test_threads_sharing_a_converter_get_each_piece_whole():
    # Each piece ends in a reference that the next one completes, so every
    # feed depends on the state that the one before it left.
    piece = b"ute; <b>x</b> " + PAGE * 20000 + b" &eac"
    expected = fenwrack.convert(b"&eac" + piece[:-4])
    converter = fenwrack.Converter()
    assert converter.feed(b"&eac") == b""
    results = []

    def feed_some():
        for _ in range(10):
            results.append(converter.feed(piece))

    threads = [threading.Thread(target=feed_some) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 40
    assert all(r == expected for r in results)
    assert converter.finish() == b"&eac"
