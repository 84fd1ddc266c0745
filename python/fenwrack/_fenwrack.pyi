import os
from collections.abc import Iterable
from typing import Final, Literal

from _typeshed import ReadableBuffer, WriteableBuffer

_Mode = Literal["ansi", "ascii", "utf8"]

__version__: Final[str]
GIL_MINSIZE: Final[int]
SPLIT_MINSIZE: Final[int]

def convert(
    data: ReadableBuffer, mode: _Mode = "ansi", *, reader_text: bool = False, main_content: bool = False
) -> bytes: ...
def convert_many(
    pages: Iterable[ReadableBuffer],
    mode: _Mode = "ansi",
    *,
    reader_text: bool = False,
    main_content: bool = False,
    threads: int = 1,
) -> list[bytes]: ...
def convert_into(
    data: ReadableBuffer,
    out: WriteableBuffer,
    mode: _Mode = "ansi",
    *,
    reader_text: bool = False,
    main_content: bool = False,
) -> int: ...
def bound(n: int, /) -> int: ...

class Converter:
    def __init__(self, mode: _Mode = "ansi", *, reader_text: bool = False, main_content: bool = False) -> None: ...
    def feed(self, data: ReadableBuffer, /) -> bytes: ...
    def finish(self) -> bytes: ...

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
# records, converted, broken, input_bytes, output_bytes, and skipped: a
# dict of counts by reason (not-response, not-http, not-html, encoding, empty).
_Counts = dict[str, int | dict[str, int]]

class WarcError(ValueError):
    counts: _Counts

def warc_to_wet(
    src: _Path, dst: _Path, mode: _Mode = "utf8", *, keep_scripts: bool = False,
    layout: Literal["index", "browser"] = "index", main_content: bool = False
) -> _Counts: ...
