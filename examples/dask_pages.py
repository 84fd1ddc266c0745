"""The text of every HTML page in a folder, with Dask: the pages as a bag,
each partition of it converted by one fenwrack.convert_many call.

    python3 examples/dask_pages.py PAGES OUT [--partitions N] [--scheduler S]

Writes OUT/NAME.txt for each PAGES/NAME.htm or NAME.html, in UTF-8.  The
scheduler is Dask's: "threads" (a pool of threads in this process, which
convert in parallel since convert_many releases the GIL for its whole
partition), "processes" (the default for a bag) or "synchronous".  Needs
Debian's python3-dask (or dask from pip) and the fenwrack module.
"""
import argparse
import os

import dask.bag as db

import fenwrack


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages")
    parser.add_argument("out")
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--scheduler", default="processes", choices=["threads", "processes", "synchronous"])
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.pages) if n.endswith((".htm", ".html")))
    paths = [os.path.join(args.pages, n) for n in names]
    pages = db.from_sequence(paths, npartitions=min(args.partitions, max(1, len(paths)))).map(read)
    texts = pages.map_partitions(fenwrack.convert_many, mode="utf8").compute(scheduler=args.scheduler)
    os.makedirs(args.out, exist_ok=True)
    for name, text in zip(names, texts):
        with open(os.path.join(args.out, os.path.splitext(name)[0] + ".txt"), "wb") as f:
            f.write(text)
    print(f"{len(texts)} pages, {sum(map(len, texts))} bytes of text")


if __name__ == "__main__":
    main()
