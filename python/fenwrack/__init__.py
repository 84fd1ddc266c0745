"""HTML to plain text, byte for byte, in memory: libfenwrack for Python.

The conversion drops every tag, turns character references into bytes of
the chosen mode and copies every other byte unchanged, exactly as the
fenwrack command does.  Modes: "ansi" (ISO 8859-1 bytes, the default),
"ascii" (code page 437 bytes) and "utf8" (UTF-8, every HTML reference).

    convert(data, mode="ansi", *, reader_text=False, main_content=False) -> bytes
        The text of one whole document.
    convert_many(pages, mode="ansi", *, reader_text=False, main_content=False, threads=1) -> list
        The texts of a list of documents, the GIL released once for them
        all; threads=N converts them on N threads (0: one per CPU).
    convert_into(data, out, mode="ansi", *, reader_text=False, main_content=False) -> int
        The same, written into a caller's writable buffer of at least
        bound(len(data)) bytes; returns the number of bytes written.
    bound(n) -> int
        The size of out that convert_into() needs for n bytes.
    Converter(mode="ansi", *, reader_text=False)
        A stream: .feed(piece) -> bytes for each piece, then .finish().
    warc_to_wet(src, dst, mode="utf8", *, keep_scripts=False, layout="index", main_content=False) -> dict
        A crawl's WARC file to WET text, the same bytes as fenwrack-warc
        gives; a broken file raises WarcError.  python3 -m fenwrack.crawl
        runs it over many files, one Dask task each (see fenwrack.crawl).

reader_text=True gives the text a browser shows instead: the title and a
line end, then the body's text with line ends where blocks, list items and
table rows end, tabs between table cells, white space collapsed, and
nothing of scripts, styles, comments or hidden elements (fenwrack(3) has
the rules).  main_content=True (in mode "utf8", or with the mode left
out) gives the text a reader came for, in UTF-8: the title's line, then the
article, the post or the product's description one block to a line (a
paragraph, a heading, a list item, a table row), without menus, side bars,
footers, share buttons or comments.

data is any bytes-like object (bytes, bytearray, memoryview, mmap, a NumPy
byte array); a str must be encoded first.  The GIL is released where that
pays: by convert() for long pages (GIL_MINSIZE bytes for each other
thread), by convert_many() once for its whole list, so that threads each
converting a batch of pages run in parallel.

Example:

    >>> import fenwrack
    >>> fenwrack.convert(b"<p>caf&eacute; &amp; cr&egrave;me</p>", "utf8").decode()
    'café & crème'
    >>> page = (b"<title>Intro - Docs</title><div>Main Menu</div><ul>\\n  <li>Home</li>"
    ...         b"<li>Intro</li></ul><p hidden>draft</p><table><tr><td>a<td>b</table>")
    >>> fenwrack.convert(page, "utf8", reader_text=True).split(b"\\n")
    [b'Intro - Docs', b'Main Menu', b'Home', b'Intro', b'a\\tb']
    >>> story = b"<title>T</title><nav><a href=/>Home</a></nav><p>" + b"A sentence of the story. " * 20
    >>> fenwrack.convert(story, main_content=True).split(b"\\n")[0]
    b'T'
    >>> out = bytearray(fenwrack.bound(64 * 1024))
    >>> n = fenwrack.convert_into(b"<b>AT&amp;T</b>", out)
    >>> bytes(out[:n])
    b'AT&T'
    >>> fenwrack.convert_many([b"<i>a</i>", b"b &lt; c"], "utf8", threads=0)
    [b'a', b'b < c']
    >>> c = fenwrack.Converter("utf8")
    >>> c.feed(b"a &md") + c.feed(b"ash; b") + c.finish()
    b'a \\xe2\\x80\\x94 b'
"""

from ._fenwrack import GIL_MINSIZE, SPLIT_MINSIZE, Converter, __version__, bound, convert, convert_into, convert_many

__all__ = ["convert", "convert_many", "convert_into", "bound", "Converter", "GIL_MINSIZE", "SPLIT_MINSIZE",
           "__version__"]

try:
    from ._fenwrack import WarcError, warc_to_wet
except ImportError:  # a build without fenwrack-warc's libraries (FENWRACK_WARC=0)
    pass
else:
    __all__ += ["warc_to_wet", "WarcError"]
