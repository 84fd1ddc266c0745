"""Main content: convert(..., main_content=True) gives the bytes of
`fenwrack --main` on the test pages of tests/main_content/ and on real
pages, and convert_many gives each page's on threads too; what it refuses."""
import os

import pytest

import fenwrack

from conftest import TOP

FIXTURES = os.path.join(TOP, "tests", "main_content")
NAMES = ["0488", "0541", "2864", "2911", "4169"]


def fixture(name, suffix):
    with open(os.path.join(FIXTURES, name + suffix), "rb") as f:
        return f.read()


def main_content_of(tool_path, page):
    import subprocess
    return subprocess.run([tool_path, "--main"], input=page, capture_output=True, check=True).stdout


@pytest.mark.parametrize("name", NAMES)
def test_the_test_pages_as_kept(name):
    page = fixture(name, ".html")
    assert fenwrack.convert(page, "utf8", main_content=True) == fixture(name, ".txt")
    assert fenwrack.convert(bytearray(page), main_content=True) == fixture(name, ".txt")


def test_real_pages_as_the_command_gives_them(tool_path, real_pages):
    pages = list(real_pages.values())[::6]
    texts = fenwrack.convert_many(pages, main_content=True, threads=3)
    for page, text in zip(pages, texts):
        assert text == main_content_of(tool_path, page)
        assert text == fenwrack.convert(page, main_content=True)


def test_convert_into():
    page = fixture("0488", ".html")
    out = bytearray(len(page) * 2)
    n = fenwrack.convert_into(page, out, main_content=True)
    assert bytes(out[:n]) == fixture("0488", ".txt")


@pytest.mark.parametrize("call, error", [
    (lambda: fenwrack.convert(b"<p>x", "ansi", main_content=True), ValueError),
    (lambda: fenwrack.convert(b"<p>x", main_content=True, reader_text=True), ValueError),
    (lambda: fenwrack.convert_many([b"<p>x"], "ascii", main_content=True), ValueError),
    (lambda: fenwrack.Converter(main_content=True), ValueError),
    (lambda: fenwrack.convert("<p>x", main_content=True), TypeError),
])
def test_refused(call, error):
    with pytest.raises(error):
        call()
