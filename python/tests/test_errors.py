"""What each kind of input gets: the bytes-like types converted alike, and a
table of bad calls with the exception each must raise, after which nothing
has changed."""
import array
import mmap

import numpy
import pytest

import fenwrack

PAGE = b"<p class=x>caf&eacute; &amp; cr&egrave;me &mdash; &#8364;</p>\n" * 100
EXPECTED = {mode: fenwrack.convert(PAGE, mode) for mode in ("ansi", "ascii", "utf8")}


def as_mmap(data):
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


def strided(data):
    """Every other byte of a buffer twice as long: a view that is not contiguous."""
    doubled = bytearray(len(data) * 2)
    doubled[::2] = data
    return memoryview(doubled)[::2]


def fortran_order(data):
    """Pairs of bytes as a 2-column array stored column by column: its bytes in
    C order are data, in memory they are not."""
    return numpy.asfortranarray(numpy.frombuffer(data, dtype=numpy.uint8).reshape(-1, 2))


def numpy_strided(data):
    doubled = numpy.zeros(len(data) * 2, dtype=numpy.uint8)
    doubled[::2] = numpy.frombuffer(data, dtype=numpy.uint8)
    return doubled[::2]


@pytest.mark.parametrize("make", [
    bytes, bytearray, memoryview, as_mmap, lambda d: array.array("B", d),
    lambda d: numpy.frombuffer(d, dtype=numpy.uint8),
    lambda d: numpy.frombuffer(d, dtype=numpy.uint32),
    strided, fortran_order, numpy_strided,
], ids=["bytes", "bytearray", "memoryview", "mmap", "array", "numpy", "numpy-uint32", "strided",
        "fortran", "numpy-strided"])
@pytest.mark.parametrize("mode", ["ansi", "ascii", "utf8"])
def test_every_bytes_like_type(make, mode):
    data = make(PAGE)
    assert memoryview(data).tobytes() == PAGE
    assert fenwrack.convert(data, mode) == EXPECTED[mode]
    out = bytearray(fenwrack.bound(len(PAGE)))
    assert out[:fenwrack.convert_into(data, out, mode)] == EXPECTED[mode]
    converter = fenwrack.Converter(mode)
    assert converter.feed(data) + converter.finish() == EXPECTED[mode]


def test_every_writable_output_type():
    for out in (bytearray(1000), memoryview(bytearray(1000)), as_mmap(bytes(1000)), array.array("B", bytes(1000)),
                numpy.zeros(1000, dtype=numpy.uint8), numpy.zeros(250, dtype=numpy.uint32)):
        n = fenwrack.convert_into(b"<b>AT&amp;T</b>", out)
        assert (n, bytes(memoryview(out).cast("B")[:n])) == (4, b"AT&T")


def test_output_bound():
    assert [fenwrack.bound(n) for n in (0, 1, 5, 1000)] == [255, 256, 261, 1455]
    # The bound is enough for the input that grows most: &nGt; gives 6 bytes for 5.
    data = b"&nGt;" * 1000
    out = bytearray(fenwrack.bound(len(data)))
    assert fenwrack.convert_into(data, out, "utf8") == 6000


def closed_mmap():
    m = as_mmap(b"<b>x</b>")
    m.close()
    return m


BIG = b"<b>x</b>" * 1000
shared = bytearray(fenwrack.bound(len(BIG)) + len(BIG))

BAD_CALLS = [
    # str where bytes are wanted, in each call
    (lambda: fenwrack.convert("<b>x</b>"), TypeError, r"convert\(\) takes bytes, not str: encode"),
    (lambda: fenwrack.convert_into("<b>x</b>", bytearray(300)), TypeError, r"convert_into\(\) takes bytes"),
    (lambda: fenwrack.Converter().feed("<b>x</b>"), TypeError, r"feed\(\) takes bytes, not str"),
    # things that have no bytes at all
    (lambda: fenwrack.convert(None), TypeError, "bytes-like object is required, not 'NoneType'"),
    (lambda: fenwrack.convert(12), TypeError, "bytes-like object is required, not 'int'"),
    (lambda: fenwrack.convert([60, 62]), TypeError, "bytes-like object is required, not 'list'"),
    (lambda: fenwrack.Converter().feed(None), TypeError, "bytes-like object is required"),
    (lambda: fenwrack.convert(closed_mmap()), ValueError, "closed"),
    # modes
    (lambda: fenwrack.convert(b"x", "utf-8"), ValueError, r"unknown mode 'utf-8': the modes are 'ansi', 'ascii'"),
    (lambda: fenwrack.convert(b"x", "ANSI"), ValueError, "unknown mode 'ANSI'"),
    (lambda: fenwrack.convert(b"x", ""), ValueError, "unknown mode ''"),
    (lambda: fenwrack.convert(b"x", "ansi\0"), ValueError, "unknown mode"),
    (lambda: fenwrack.convert_into(b"x", bytearray(300), "latin1"), ValueError, "unknown mode 'latin1'"),
    (lambda: fenwrack.Converter("dos"), ValueError, "unknown mode 'dos'"),
    (lambda: fenwrack.convert(b"x", 1), TypeError, "must be str, not int"),
    (lambda: fenwrack.convert(b"x", b"ansi"), TypeError, "must be str, not bytes"),
    (lambda: fenwrack.Converter(None), TypeError, "must be str, not None"),
    (lambda: fenwrack.convert(b"x", "ansi", True), TypeError, "at most 2 positional arguments"),
    # the output buffer: too small, not writable, not contiguous, the input's own memory
    (lambda: fenwrack.convert_into(BIG, bytearray(fenwrack.bound(len(BIG)) - 1)), ValueError,
     r"out holds 9854 bytes; converting 8000 bytes needs 9855 \(fenwrack.bound\(8000\)\)"),
    (lambda: fenwrack.convert_into(b"", bytearray(254)), ValueError, "needs 255"),
    # one error for an output that is read-only or not contiguous, whoever exports it
    (lambda: fenwrack.convert_into(b"x", b" " * 300), TypeError, "writable, contiguous buffer .*'bytes' is read-only"),
    (lambda: fenwrack.convert_into(b"x", numpy.frombuffer(bytes(300), dtype=numpy.uint8)), TypeError,
     "'ndarray' is read-only"),
    (lambda: fenwrack.convert_into(b"x", memoryview(bytearray(600))[::2]), TypeError,
     "writable, contiguous buffer .*'memoryview' is not contiguous"),
    (lambda: fenwrack.convert_into(b"x", numpy.zeros(600, dtype=numpy.uint8)[::2]), TypeError,
     "writable, contiguous buffer .*'ndarray' is not contiguous"),
    (lambda: fenwrack.convert_into(b"x", numpy.zeros((30, 20), dtype=numpy.uint8).T), TypeError,
     "'ndarray' is not contiguous"),
    (lambda: fenwrack.convert_into(b"x", None), TypeError, "writable, contiguous buffer .* not 'NoneType'"),
    (lambda: fenwrack.convert_into(b"x", closed_mmap()), ValueError, "closed"),
    (lambda: fenwrack.convert_into(memoryview(shared)[:len(BIG)], memoryview(shared)[len(BIG) - 1:]), ValueError,
     "shares memory"),
    # sizes
    (lambda: fenwrack.bound(-1), ValueError, "negative"),
    (lambda: fenwrack.bound(2**64), OverflowError, ""),
    (lambda: fenwrack.bound(1.0), TypeError, "integer"),
    (lambda: fenwrack.bound("1"), TypeError, "integer"),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_bad_call(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_refused_output_buffer_is_not_touched():
    out = bytearray(b"\xaa" * 100)
    with pytest.raises(ValueError):
        fenwrack.convert_into(b"<b>x</b>", out)
    assert out == b"\xaa" * 100


def test_a_converter_keeps_its_stream_through_refused_calls():
    converter = fenwrack.Converter("utf8")
    text = converter.feed(b"a &eac")
    for bad in ("ute;", None, 5):
        with pytest.raises(TypeError):
            converter.feed(bad)
    text += converter.feed(b"ute; b") + converter.finish()
    assert text == "a é b".encode()


def test_a_finished_converter_takes_nothing_more():
    converter = fenwrack.Converter()
    assert converter.feed(b"x &amp") == b"x "
    assert converter.finish() == b"&amp"
    with pytest.raises(ValueError, match=r"feed\(\) after finish\(\)"):
        converter.feed(b"y")
    with pytest.raises(ValueError, match=r"feed\(\) after finish\(\)"):
        converter.feed(b"y" * 100000)  # the path that releases the GIL
    with pytest.raises(ValueError, match=r"finish\(\) called twice"):
        converter.finish()
