"""convert_many against convert page by page, on every number of threads;
its bad calls; the module's threads as the process sees them; and forks."""
import gc
import os
import subprocess
import sys
import threading
import time

import numpy
import pytest

import fenwrack
from conftest import MODES

SPLIT = fenwrack.SPLIT_MINSIZE


def strided(data):
    doubled = bytearray(len(data) * 2)
    doubled[::2] = data
    return memoryview(doubled)[::2]


@pytest.fixture(scope="module")
def page_lists(real_pages):
    pages = list(real_pages.values())
    joined = b"".join(pages)
    small = [joined[i:i + 3000] for i in range(0, 300000, 3000)]
    return {
        "real pages": pages,
        "empty list": [],
        "empty pages": [b"", b"", b"<b>x</b>", b""],
        # many pages below the split size, with one far above it among them
        "small and one large": small[:50] + [joined[:4 * SPLIT + 17]] + small[50:],
        "pages above the split size": [joined[i:i + SPLIT + 1] for i in range(0, 12 * SPLIT, SPLIT + 1)],
        "every bytes-like type": [bytearray(pages[0]), memoryview(pages[1]), numpy.frombuffer(pages[2], numpy.uint8),
                                  strided(pages[3]), pages[4]] * 40,
    }


@pytest.mark.parametrize("threads", [1, 2, 4, 0])
@pytest.mark.parametrize("reader_text", [False, True])
@pytest.mark.parametrize("mode", MODES)
def test_convert_many_is_convert_page_by_page(page_lists, mode, reader_text, threads):
    for name, pages in page_lists.items():
        expected = [fenwrack.convert(p, mode, reader_text=reader_text) for p in pages]
        assert fenwrack.convert_many(pages, mode, reader_text=reader_text, threads=threads) == expected, name


def test_any_iterable_of_pages(page_lists):
    pages = page_lists["real pages"][:20]
    expected = fenwrack.convert_many(pages)
    assert fenwrack.convert_many(tuple(pages)) == expected
    assert fenwrack.convert_many(p for p in pages) == expected
    assert fenwrack.convert_many(iter(pages), threads=4) == expected


BAD_CALLS = [
    # items: TypeError naming the index and the type; a str is told to encode
    (lambda: fenwrack.convert_many([b"a", "b"]), TypeError,
     r"convert_many\(\): item 1 is str, not bytes: encode the text first"),
    (lambda: fenwrack.convert_many([b"a", b"b", None]), TypeError,
     r"convert_many\(\): item 2 is 'NoneType', not a bytes-like object"),
    (lambda: fenwrack.convert_many([5]), TypeError, "item 0 is 'int'"),
    (lambda: fenwrack.convert_many([b"a", [b"b"]], threads=4), TypeError, "item 1 is 'list'"),
    (lambda: fenwrack.convert_many([{}]), TypeError, "item 0 is 'dict'"),
    # one page where a list of pages belongs is not iterated
    (lambda: fenwrack.convert_many(b"<b>x</b>"), TypeError,
     r"convert_many\(\) takes a list of pages, not one 'bytes': use convert\(\) for one page"),
    (lambda: fenwrack.convert_many("<b>x</b>"), TypeError, "not one 'str'"),
    (lambda: fenwrack.convert_many(bytearray(b"x")), TypeError, "not one 'bytearray'"),
    (lambda: fenwrack.convert_many(memoryview(b"x")), TypeError, "not one 'memoryview'"),
    (lambda: fenwrack.convert_many(numpy.zeros(3, numpy.uint8)), TypeError, "not one 'ndarray'"),
    (lambda: fenwrack.convert_many(5), TypeError, r"convert_many\(\) takes an iterable of pages, not 'int'"),
    (lambda: fenwrack.convert_many(None), TypeError, "not 'NoneType'"),
    # the other arguments
    (lambda: fenwrack.convert_many([b"x"], threads=-1), ValueError, r"threads must be 0 \(one per CPU\) or more"),
    (lambda: fenwrack.convert_many([b"x"], threads="4"), TypeError, "integer"),
    (lambda: fenwrack.convert_many([b"x"], "ansi", True), TypeError, "at most 2 positional arguments"),
    (lambda: fenwrack.convert_many([b"x"], "utf-8"), ValueError, "unknown mode 'utf-8'"),
    (lambda: fenwrack.convert_many([b"x"], threads=2**70), OverflowError, ""),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_bad_call(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_bad_item_lets_go_of_the_items_before_it():
    """The items before a bad one were taken (their buffers held): after
    the error they are let go, so a bytearray among them can grow again,
    which it cannot while its buffer is held."""
    first, second = bytearray(b"<b>x</b>" * 1000), bytearray(b"y")
    with pytest.raises(TypeError, match="item 2"):
        fenwrack.convert_many([first, second, "z"], threads=4)
    first.extend(b"more")
    second.extend(b"more")
    with memoryview(second), pytest.raises(BufferError):
        second.extend(b"x")


def test_no_reference_kept_or_lost():
    pages = [bytes([65 + i % 26]) * (5000 + i) for i in range(300)]
    texts = fenwrack.convert_many(pages)
    before = [sys.getrefcount(p) for p in pages]
    for threads in (1, 4):
        for _ in range(20):
            fenwrack.convert_many(pages, threads=threads)
            with pytest.raises(TypeError):
                fenwrack.convert_many(pages + [None], threads=threads)
    gc.collect()
    assert [sys.getrefcount(p) for p in pages] == before
    control = [bytes(bytearray(t)) for t in texts]  # as many references as a text should have
    assert [sys.getrefcount(t) for t in texts] == [sys.getrefcount(c) for c in control]


# Run in a new process each, so that the pool starts empty.
THREADS_SEEN = r"""
import os, sys
import fenwrack

def threads():
    return len(os.listdir("/proc/self/task"))

big = [b"<p>caf&eacute; &amp; more</p>" * 800] * 200        # 5 MB: worth many threads
small = [b"<b>x</b>" * 100] * 20                            # below the split size
cpus = sorted(os.sched_getaffinity(0))
seen = [threads()]
fenwrack.convert_many(big)
fenwrack.convert_many(small, threads=4)
seen.append(threads())
fenwrack.convert_many(big, threads=3)
seen.append(threads())
fenwrack.convert_many(big, threads=2)
fenwrack.convert_many(big, threads=3)
seen.append(threads())
os.sched_setaffinity(0, cpus[:int(sys.argv[1])])
fenwrack.convert_many(big, threads=0)
seen.append(threads())
print(*seen)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc/self/task")
def test_threads_the_process_has():
    """The default starts no thread, nor does a list too small to split;
    threads=N keeps N - 1 threads of the pool for the next call; threads=0
    is one per CPU the process may run on."""
    cpus = min(len(os.sched_getaffinity(0)), 6)
    out = subprocess.run([sys.executable, "-c", THREADS_SEEN, str(cpus)], capture_output=True, text=True,
                         timeout=60, check=True).stdout.split()
    start = int(out[0])
    assert [int(n) - start for n in out] == [0, 0, 2, 2, max(2, cpus - 1)]


def run_child(child, timeout=30):
    """Forks; child() runs in the child, whose exit status is 0 if it
    returned True.  A child that hangs is killed and fails."""
    pid = os.fork()
    if pid == 0:
        try:
            ok = child()
        except BaseException:
            ok = False
        os._exit(0 if ok else 1)
    for _ in range(timeout * 20):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"


@pytest.fixture
def no_fork_warning():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        yield


def task_count():
    return len(os.listdir("/proc/self/task"))


def test_fork_after_the_pool_ran(page_lists, no_fork_warning):
    """The child has none of the parent's threads: its pool starts its own."""
    pages = page_lists["real pages"]
    expected = [fenwrack.convert(p, "utf8") for p in pages]
    assert fenwrack.convert_many(pages, "utf8", threads=4) == expected

    def child():
        alone = task_count()
        return fenwrack.convert_many(pages, "utf8", threads=4) == expected and task_count() == alone + 3

    assert run_child(child) == 0
    assert fenwrack.convert_many(pages, "utf8", threads=4) == expected


def test_fork_while_another_thread_has_the_pool(page_lists, no_fork_warning):
    pages = page_lists["real pages"] * 20
    expected = [fenwrack.convert(p, "utf8") for p in pages]
    started, stop = threading.Event(), threading.Event()
    results = []

    def convert_on_the_pool():
        started.set()
        while not stop.is_set():
            results.append(fenwrack.convert_many(pages, "utf8", threads=4) == expected)

    thread = threading.Thread(target=convert_on_the_pool)
    thread.start()
    started.wait()
    try:
        statuses = [run_child(lambda: fenwrack.convert_many(pages[:300], "utf8", threads=4) == expected[:300])
                    for _ in range(3)]
    finally:
        stop.set()
        thread.join()
    assert statuses == [0, 0, 0] and results and all(results)


def test_fork_while_another_thread_feeds_a_converter(no_fork_warning):
    """The thread feeding holds the converter's lock when the process
    forks; in the child no thread is left to let it go, so the converter
    says its stream is cut instead of hanging, and other converters work."""
    piece = b"<p>caf&eacute; &amp; more</p>" * 100000
    shared, other = fenwrack.Converter(), fenwrack.Converter()
    started, stop = threading.Event(), threading.Event()

    def feed():
        started.set()
        while not stop.is_set():
            shared.feed(piece)

    def child():
        try:
            shared.feed(b"x")
        except ValueError as e:
            cut = "in use by another thread when the process forked" in str(e)
        else:
            cut = False
        try:
            shared.finish()
        except ValueError:
            pass
        return cut and other.feed(b"a &amp; b") + other.finish() == b"a & b"

    thread = threading.Thread(target=feed)
    thread.start()
    # Back with the GIL only once the feeding thread has let it go, inside
    # feed(), holding the converter's lock.
    started.wait()
    try:
        status = run_child(child)
    finally:
        stop.set()
        thread.join()
    assert status == 0
    assert shared.feed(b"a &amp; b") == b"a & b"  # unharmed in the parent


@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_the_dask_example(tmp_path, real_pages, scheduler):
    """examples/dask_pages.py: bag.map_partitions(fenwrack.convert_many,
    mode="utf8") over a folder of pages, each text written out."""
    pytest.importorskip("dask.bag")
    pages = dict(list(real_pages.items())[:40])
    folder = tmp_path / "pages"
    folder.mkdir()
    for n, page in enumerate(pages.values()):
        (folder / f"page-{n:02d}.html").write_bytes(page)
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "dask_pages.py")
    p = subprocess.run([sys.executable, example, str(folder), str(tmp_path / "out"), "--partitions", "4",
                        "--scheduler", scheduler], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.startswith(f"{len(pages)} pages, ")
    for n, page in enumerate(pages.values()):
        assert (tmp_path / "out" / f"page-{n:02d}.txt").read_bytes() == fenwrack.convert(page, "utf8")
