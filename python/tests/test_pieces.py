"""Any split of the input through Converter gives convert() of the whole."""
from hypothesis import example, given, settings
from hypothesis import strategies as st

import fenwrack
from conftest import MODES

# Pieces that start and end tags and references, names of each kind, and
# bytes of every value.
TOKENS = [b"<", b">", b"&", b";", b" ", b"\n", b"#", b"x", b"amp", b"eacute", b"nGt", b"#233", b"#x1F600",
          b"nosuch", b"<b>", b"\x00", b"\xe9", b"&nbsp;", b"text "]
documents = st.lists(st.one_of(st.sampled_from(TOKENS), st.binary(max_size=8)), max_size=60).map(b"".join)


def convert_in_pieces(data, cuts, mode, kind=bytes):
    converter = fenwrack.Converter(mode)
    edges = [0, *sorted(c % (len(data) + 1) for c in cuts), len(data)]
    pieces = [converter.feed(kind(data[a:b])) for a, b in zip(edges, edges[1:])]
    return b"".join(pieces) + converter.finish()


@settings(max_examples=400, deadline=None)
@given(documents, st.lists(st.integers(min_value=0), max_size=12), st.sampled_from(MODES),
       st.sampled_from([bytes, bytearray, memoryview]))
@example(b"caf&eacute; &amp; more", [7], "ansi", bytes)  # a reference cut in two
@example(b"<p>&nGt;</p>&#x1F600;", [6, 13, 16], "utf8", bytes)
@example(b"&" + b"a" * 300 + b";<b>", [100, 255, 256], "ascii", bytes)  # text after '&' too long for a name
def test_any_split_gives_the_whole(data, cuts, mode, kind):
    assert convert_in_pieces(data, cuts, mode, kind) == fenwrack.convert(data, mode)


@settings(max_examples=100, deadline=None)
@given(documents, st.sampled_from(MODES))
def test_one_byte_pieces_give_the_whole(data, mode):
    assert convert_in_pieces(data, range(len(data)), mode) == fenwrack.convert(data, mode)


def test_one_byte_pieces_of_a_real_page(real_pages):
    page = max(real_pages.values(), key=lambda p: p.count(b"&"))[:20000]
    for mode in MODES:
        assert convert_in_pieces(page, range(len(page)), mode) == fenwrack.convert(page, mode)
