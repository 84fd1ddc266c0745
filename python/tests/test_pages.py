"""The module against the command on the real pages, in every mode and
through every call."""
import subprocess

import pytest

import fenwrack
from conftest import MODES


@pytest.mark.parametrize("mode", MODES)
def test_real_pages_match_the_command(real_pages, tool, mode):
    out = bytearray()
    for name, page in real_pages.items():
        expected = tool(page, mode)
        assert fenwrack.convert(page, mode) == expected, name
        if len(out) < fenwrack.bound(len(page)):
            out = bytearray(fenwrack.bound(len(page)))
        n = fenwrack.convert_into(page, out, mode)
        assert out[:n] == expected, name
        # Pieces above and below GIL_MINSIZE, cut anywhere in tags and references.
        converter = fenwrack.Converter(mode)
        pieces = [converter.feed(page[i:i + 5001]) for i in range(0, len(page), 5001)]
        assert b"".join(pieces) + converter.finish() == expected, name


@pytest.mark.parametrize("mode", MODES)
def test_reader_text_matches_the_library(real_pages, chunked_convert, mode):
    for name, page in real_pages.items():
        expected = subprocess.run([chunked_convert, "--reader-text", mode], input=page, capture_output=True,
                                  check=True).stdout
        assert fenwrack.convert(page, mode, reader_text=True) == expected, name
        out = bytearray(fenwrack.bound(len(page)))
        n = fenwrack.convert_into(page, out, mode, reader_text=True)
        assert out[:n] == expected, name
        converter = fenwrack.Converter(mode, reader_text=True)
        pieces = [converter.feed(page[i:i + 3000]) for i in range(0, len(page), 3000)]
        assert b"".join(pieces) + converter.finish() == expected, name
