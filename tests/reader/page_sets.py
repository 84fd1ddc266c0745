#!/usr/bin/env python3
"""Chooses the real pages that measure.py measures, from what this machine
has: the shared corpus and HTML documentation (Debian's doc packages, Rust's
books and API pages), or, with --web, pages of the web that no one here
wrote.  Each set is a list of globs and a fixed sample, so that the same
machine gives the same set again.

    page_sets.py OUT
    page_sets.py --web OUT [--fixtures DIR]...

unpacks the corpus into OUT/corpus and writes OUT/pages.tsv (set, path) and
OUT/pages.list (the paths alone, for browser_text.mjs --list).  A set whose
globs find nothing is named with the package that brings it.  The doc packages:
    apt-get install python3.11-doc git-doc apache2-doc postgresql-doc-15 \\
        debian-reference-en libstdc++-12-doc

The web sets: WCXB's development pages (../shared/main-content/wcxb-dev, a set
for each page type of its ground truth: article, forum, product, ...), and
each --fixtures DIR[:FOLDER], a folder or a bare git repository of another
project's test pages (postlight/parser's fixtures/, dragnet's
test/datafiles/HTML/), every *.html in it (under FOLDER), in a set named
after it.  Never give it the held-out
pages: mozilla/readability's test pages (and their copies in its ports),
trafilatura's tests/, scrapinghub's benchmark, WCXB's test split.
"""
import argparse
import glob
import gzip
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import extract_pages  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CORPUS = os.path.join(TOP, "..", "shared", "corpus", "real-html.tar.xz")
WCXB = os.path.join(TOP, "..", "shared", "main-content", "wcxb-dev")
RUST = "/root/.rustup/toolchains/stable-*/share/doc/rust/html"
BOOKS = ["book", "reference", "cargo", "rustc", "edition-guide", "embedded-book", "nomicon",
         "rust-by-example", "unstable-book", "rustdoc", "style-guide", "clippy", "error_codes"]
SET_PACKAGES = ("valgrind", "libxslt1-dev", "python3.11", "git-doc", "apache2-doc", "postgresql-doc-15",
                "debian-reference-en", "libstdc++-12-doc", "gcc-12-base")
LARGEST = 4 << 20

# (name, what it is, globs, pages sampled or None for all, where it comes from)
SETS = [
    ("corpus", "the shared corpus: valgrind, libxslt and npm docs", None, None, "../shared/corpus"),
    ("rustdoc", "rustdoc API pages of std, core and alloc",
     [f"{RUST}/{crate}/**/*.html" for crate in ("std", "core", "alloc", "proc_macro")], 250, "rustup"),
    ("mdbook", "mdBook pages: the Rust books", [f"{RUST}/{book}/**/*.html" for book in BOOKS], 200, "rustup"),
    ("sphinx", "Sphinx: Python's documentation", ["/usr/share/doc/python3.11/html/**/*.html"], 200,
     "python3.11-doc"),
    ("asciidoc", "AsciiDoc: git's manual pages and guides", ["/usr/share/doc/git-doc/**/*.html"], 150, "git-doc"),
    ("apache", "Apache's manual (English)", ["/usr/share/doc/apache2-doc/manual/en/**/*.html"], 100, "apache2-doc"),
    ("docbook", "DocBook: the manuals of PostgreSQL and libstdc++, the Debian Reference",
     ["/usr/share/doc/postgresql-doc-15/html/*.html", "/usr/share/doc/debian-reference-en/**/*.html",
      "/usr/share/doc/libstdc++-12-doc/libstdc++/manual/*.html"], 150,
     "postgresql-doc-15, debian-reference-en, libstdc++-12-doc"),
    ("doxygen", "Doxygen: libstdc++'s API pages", ["/usr/share/doc/libstdc++-12-doc/libstdc++/user/*.html"], 150,
     "libstdc++-12-doc"),
    ("debian-doc", "HTML under /usr/share/doc of the packages installed (lintian, nodejs, lynx, ...)",
     ["/usr/share/doc/**/*.html", "/usr/share/doc/**/*.htm"], 200, "installed packages"),
]


def candidates(globs, exclude, taken):
    """The files that the globs find, as real paths, less those of the folders
    named in exclude and those in taken."""
    found = set()
    for pattern in globs:
        for path in glob.glob(pattern, recursive=True):
            real = os.path.realpath(path)
            parts = path.split(os.sep) + real.split(os.sep)
            if (real not in taken and os.path.isfile(real) and os.path.getsize(real) <= LARGEST and
                    not any(part in exclude for part in parts)):
                found.add(real)
    return sorted(found)


def wcxb_sets(out):
    """WCXB's development pages, unpacked, by their ground truth's page type."""
    folder = os.path.join(out, "wcxb")
    os.makedirs(folder, exist_ok=True)
    by_type = {}
    for packed in sorted(glob.glob(os.path.join(WCXB, "html", "*.html.gz"))):
        number = os.path.basename(packed).split(".")[0]
        with open(os.path.join(WCXB, "ground-truth", number + ".json"), encoding="utf-8") as f:
            kind = json.load(f)["_internal"]["page_type"]["primary"]
        path = os.path.join(folder, number + ".html")
        if not os.path.exists(path):
            with gzip.open(packed) as f:
                page = f.read()
            with open(path, "wb") as f:
                f.write(page)
        by_type.setdefault(kind, []).append(path)
    if not by_type:
        print(f"wcxb: no pages (from {WCXB})")
    return [(f"wcxb-{kind}", paths) for kind, paths in sorted(by_type.items())]


def fixture_set(out, given):
    """Every *.html of a folder, or of a bare git repository's newest commit
    (GITDIR:FOLDER: those under FOLDER only)."""
    where, _, under = given.partition(":")
    name = os.path.basename(os.path.normpath(where))
    if name in ("repo", ".git") or name.endswith(".git"):
        name = os.path.basename(os.path.dirname(os.path.normpath(where)))
    name = name.removesuffix(".git").split("+")[0]
    if os.path.isdir(os.path.join(where, "objects")):
        folder = os.path.join(out, name)
        listing = subprocess.run(["git", "-C", where, "ls-tree", "-r", "-z", "--name-only", "HEAD"],
                                 capture_output=True, check=True).stdout.decode().split("\0")
        paths = []
        for file in sorted(f for f in listing if f.endswith((".html", ".htm")) and f.startswith(under)):
            path = os.path.join(folder, file.replace("/", "__"))
            if not os.path.exists(path):
                os.makedirs(folder, exist_ok=True)
                page = subprocess.run(["git", "-C", where, "show", f"HEAD:{file}"], capture_output=True,
                                      check=True).stdout
                with open(path, "wb") as f:
                    f.write(page)
            paths.append(path)
    else:
        paths = sorted(glob.glob(os.path.join(where, under, "**", "*.htm*"), recursive=True))
    return name, [p for p in paths if os.path.getsize(p) <= LARGEST]


def write_sets(out, rows):
    with open(os.path.join(out, "pages.tsv"), "w") as f:
        f.writelines(f"{name}\t{path}\n" for name, path in rows)
    with open(os.path.join(out, "pages.list"), "w") as f:
        f.writelines(f"{path}\n" for _, path in rows)
    print(f"{len(rows)} pages in {out}/pages.tsv")


def web_main(out, fixtures):
    rows = []
    sets = wcxb_sets(out) + [fixture_set(out, where) for where in fixtures]
    for name, paths in sets:
        print(f"{name}: {len(paths)} pages")
        rows += [(name, path) for path in paths]
    write_sets(out, rows)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--web", action="store_true", help="pages of the web instead of documentation")
    parser.add_argument("--fixtures", action="append", default=[], metavar="DIR",
                        help="with --web: a folder or bare git repository of test pages")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    if args.web:
        return web_main(out, args.fixtures)
    rows = []
    taken = set()
    for name, what, globs, sample, source in SETS:
        if globs is None:
            folder = os.path.join(out, "corpus")
            if not os.path.isdir(folder):
                extract_pages(CORPUS, folder)
            paths = sorted(os.path.join(root, file) for root, _, files in os.walk(folder) for file in files
                           if file.endswith((".html", ".htm")))
        else:
            # Each page is in one set only: debian-doc comes last, and leaves out the
            # packages of the sets before it (their other pages too) and the corpus's.
            exclude = SET_PACKAGES if name == "debian-doc" else ()
            paths = candidates(globs, exclude, taken)
            taken.update(paths)
            if sample is not None and len(paths) > sample:
                paths = sorted(random.Random(f"{name} 1").sample(paths, sample))
        if not paths:
            print(f"{name}: no pages (from {source})")
        else:
            print(f"{name}: {len(paths)} pages, {what}")
        rows += [(name, path) for path in paths]
    write_sets(out, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
