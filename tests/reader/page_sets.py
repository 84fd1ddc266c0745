#!/usr/bin/env python3
"""Chooses the real pages that measure.py measures, from what this machine
has: the shared corpus and HTML documentation (Debian's doc packages, Rust's
books and API pages).  Each set is a list of globs and a fixed sample, so that
the same machine gives the same set again.

    page_sets.py OUT

unpacks the corpus into OUT/corpus and writes OUT/pages.tsv (set, path) and
OUT/pages.list (the paths alone, for browser_text.mjs --list).  A set whose
globs find nothing is named with the package that brings it.  The doc packages:
    apt-get install python3.11-doc git-doc apache2-doc postgresql-doc-15 \\
        debian-reference-en libstdc++-12-doc
"""
import glob
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import extract_pages  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CORPUS = os.path.join(TOP, "..", "shared", "corpus", "real-html.tar.xz")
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


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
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
    with open(os.path.join(out, "pages.tsv"), "w") as f:
        f.writelines(f"{name}\t{path}\n" for name, path in rows)
    with open(os.path.join(out, "pages.list"), "w") as f:
        f.writelines(f"{path}\n" for _, path in rows)
    print(f"{len(rows)} pages in {out}/pages.tsv")
    return 0


if __name__ == "__main__":
    sys.exit(main())
