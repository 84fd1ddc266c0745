#!/usr/bin/env python3
"""The layout figures of WET text, browser layout against index layout: on
HTML pages (a tar archive, through the library's chunked_convert) and on
WARC files (through fenwrack-warc, each record's text).

    wet_layout_figures.py CHUNKED_CONVERT FENWRACK_WARC [PAGES.tar.xz] [FILE.warc...]

For each layout: texts, lines, empty lines, lines that begin or end with a
space, tabs, no-break spaces, texts that end with a line end, and words
glued at boxes: the words of the page's text with each image, input,
button and select (outside raw text and comments; not a hidden input)
between spaces, in the browser layout, that the layout's text does not
have; and the words the index layout separates that the browser layout
glues (the difference of their word counts: the layouts differ in nothing
else that separates words)."""
import collections
import re
import subprocess
import sys
import tarfile

CHUNKED, WARC_TOOL = sys.argv[1], sys.argv[2]
ARGS = sys.argv[3:]
LAYOUT_FLAGS = {"browser": ["--reader-text"], "index": ["--index-layout"]}
BOX = re.compile(rb"<(img|input|button|/button|select|/select)\b[^>]*>", re.I)
# What boxes in these are not: raw text, comments, hidden inputs.
NOT_MARKUP = re.compile(rb"<(script|style|textarea|template|noscript)\b.*?</\1\s*>|<!--.*?-->", re.I | re.S)
HIDDEN_INPUT = re.compile(rb"type\s*=\s*[\"']?hidden", re.I)


def boxes_as_spaces(html):
    """The page with each box tag outside raw text and comments a space."""
    out, at = [], 0
    for m in NOT_MARKUP.finditer(html):
        out.append(BOX.sub(box_space, html[at:m.start()]))
        out.append(m.group(0))
        at = m.end()
    out.append(BOX.sub(box_space, html[at:]))
    return b"".join(out)


def box_space(m):
    return m.group(0) if HIDDEN_INPUT.search(m.group(0)) else b" " + m.group(0) + b" "


def convert(html, layout):
    return subprocess.run([CHUNKED, *LAYOUT_FLAGS[layout], "utf8"], input=html, capture_output=True,
                          check=True).stdout


def words(text):
    return collections.Counter(text.decode("utf-8", "replace").split())


def figures(texts, references):
    f = collections.Counter()
    for text, reference in zip(texts, references):
        if not text:
            continue
        f["texts"] += 1
        lines = text.split(b"\n")
        if text.endswith(b"\n"):
            lines.pop()
            f["final line ends"] += 1
        f["lines"] += len(lines)
        f["empty lines"] += sum(1 for line in lines if not line.strip())
        f["lines that begin with a space"] += sum(1 for line in lines if line[:1] in (b" ", b"\t"))
        f["lines that end with a space"] += sum(1 for line in lines if line[-1:] in (b" ", b"\t"))
        f["tabs"] += text.count(b"\t")
        f["no-break spaces"] += text.count("\u00a0".encode())
        f["words"] += sum(words(text).values())
        if reference is not None:
            f["words glued at boxes"] += sum((reference - words(text)).values())
    return f


def show(title, by_layout):
    print(f"\n{title}")
    keys = ["texts", "lines", "empty lines", "lines that begin with a space", "lines that end with a space", "tabs",
            "no-break spaces", "final line ends", "words", "words glued at boxes"]
    print(f"{'':32} {'browser':>10} {'index':>10}")
    for key in keys:
        row = [by_layout[layout][key] for layout in ("browser", "index")]
        share = [f" ({100 * n / by_layout[layout]['lines']:.1f} %)" if "line" in key and key != "lines" and
                 by_layout[layout]["lines"] and "final" not in key else "" for n, layout in zip(row, ("browser", "index"))]
        print(f"{key:32} {str(row[0]) + share[0]:>18} {str(row[1]) + share[1]:>18}")


def pages_of_archive(path):
    with tarfile.open(path) as tar:
        for member in tar:
            if member.isfile() and member.name.endswith((".html", ".htm")):
                yield tar.extractfile(member).read()


def pages_of_warc(path):
    """The HTML bodies of a plain WARC file's response records (wget's)."""
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        end = data.index(b"\r\n\r\n", at) + 4
        head = data[at:end]
        length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
        block = data[end:end + length]
        at = end + length + 4
        if b"WARC-Type: response" in head and b"\r\n\r\n" in block:
            http, _, body = block.partition(b"\r\n\r\n")
            if re.search(rb"(?i)content-type: *text/html", http):
                yield body


def main():
    archives = [a for a in ARGS if a.endswith((".tar.xz", ".tar.gz", ".tar"))]
    warcs = [a for a in ARGS if a not in archives]
    for title, pages in [(a, list(pages_of_archive(a))) for a in archives] + \
                        [(w, list(pages_of_warc(w))) for w in warcs]:
        references = [words(convert(boxes_as_spaces(page), "browser")) for page in pages]
        by_layout = {layout: figures([convert(page, layout) for page in pages], references)
                     for layout in ("browser", "index")}
        show(f"{title}: {len(pages)} pages", by_layout)
        if title in warcs:
            # The same through fenwrack-warc, each conversion record's text.
            for layout in ("browser", "index"):
                out = subprocess.run([WARC_TOOL, "--no-language", f"--layout={layout}", title],
                                     capture_output=True).stdout
                blocks = []
                for m in re.finditer(rb"WARC-Type: conversion\r\n.*?Content-Length: (\d+)\r\n\r\n", out, re.S):
                    blocks.append(out[m.end():m.end() + int(m.group(1))])
                by_layout[layout] = figures(blocks, [None] * len(blocks))
            show(f"{title}, fenwrack-warc's records", by_layout)


if __name__ == "__main__":
    main()
