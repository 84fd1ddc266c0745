#!/usr/bin/env python3
"""Times fenwrack against cat (and, for context, against what a user might
reach for instead) on inputs it builds itself, and prints a table of ratios
to cat and MB/s.  Usage: bench.py FENWRACK [--runs N] [--dir DIR] [--quick]"""
import argparse
import html.entities
import os
import random
import statistics
import subprocess
import sys
import tarfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ARCHIVE = os.path.join(HERE, "..", "..", "shared", "corpus", "real-html.tar.xz")
MB = 1000 * 1000
NAMES = ["amp", "lt", "gt", "quot", "nbsp", "eacute", "egrave", "agrave", "ccedil", "ouml",
         "uuml", "szlig", "copy", "reg", "laquo", "raquo", "frac12", "middot", "Eacute", "yuml"]


def corpus_pages():
    pages = []
    if os.path.exists(ARCHIVE):
        with tarfile.open(ARCHIVE) as tar:
            for member in tar:
                if member.isfile():
                    pages.append(tar.extractfile(member).read())
    return pages


def generated_page(rng):
    """A page shaped like the real ones: about 30 tags and 1 or 2 references
    per KB (the real pages have 33 and 0.6), comments, a style and a script."""
    plain = ["the", "filter", "data", "page", "text", "value", "function", "returns", "option",
             "memory", "a", "of", "to", "is", "in", "for", "with", "each", "byte", "file"]
    refs = ["caf&eacute;", "&amp;", "&lt;tag&gt;", "&nbsp;", "r&eacute;sum&eacute;", "AT&T", "&copy;"]
    parts = ["<!DOCTYPE html>\n<html><head><meta charset=\"iso-8859-1\"><title>Generated</title>\n",
             "<style>p { margin: 0 } a > b { color: red }</style></head><body>\n"]
    for _ in range(rng.randint(20, 60)):
        words = [rng.choice(refs) if rng.random() < 0.01 else rng.choice(plain)
                 for _ in range(rng.randint(3, 40))]
        for i in range(0, len(words), 12):
            words[i] = f"<code>{words[i]}</code>" if rng.random() < 0.5 else f"<em>{words[i]}</em>"
        query = "?a=1&amp;b=%d" % rng.randint(0, 99) if rng.random() < 0.1 else ""
        parts.append('<p class="c%d">%s <a href="/doc/p%d.html%s">link</a></p>\n'
                     % (rng.randint(0, 9), " ".join(words), rng.randint(0, 99), query))
        if rng.random() < 0.1:
            parts.append("<!-- generated: section %d -->\n" % rng.randint(0, 999))
    parts.append("<script>if (a < b && c > d) { x = 1; }</script></body></html>\n")
    return "".join(parts).encode()


def build_real(path, size):
    rng = random.Random(1)
    pages = corpus_pages() + [generated_page(rng) for _ in range(200)]
    with open(path, "wb") as f:
        written = 0
        while written < size:
            for page in pages:
                f.write(page)
                written += len(page)


def build_dense(path, size):
    rng = random.Random(2)
    refs = [f"&{n};" for n in NAMES] + [f"&#{c};" for c in (38, 60, 160, 169, 201, 233, 255)]
    words = []
    for _ in range(50000):
        w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 6)))
        r = rng.choice(refs)
        words.append(w + r if rng.random() < 0.8 else r + w)
    block = (" ".join(words) + "\n").encode()
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)


def build_dense_utf8(path, size):
    """Like build_dense, with names from all over HTML's list and numeric
    references in decimal and hex, for UTF-8 mode."""
    rng = random.Random(3)
    names = sorted(n for n in html.entities.html5 if n.endswith(";"))
    refs = [f"&{n}" for n in rng.sample(names, 400)] + [f"&{n};" for n in NAMES]
    for _ in range(200):
        c = rng.choice([rng.randint(32, 0x7ff), rng.randint(0x800, 0xffff), rng.randint(0x10000, 0x10ffff)])
        refs.append(f"&#{c};" if rng.random() < 0.5 else f"&#x{c:X};")
    words = []
    for _ in range(50000):
        w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 6)))
        r = rng.choice(refs)
        words.append(w + r if rng.random() < 0.8 else r + w)
    block = (" ".join(words) + "\n").encode()
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)


def ensure(path, builder, size):
    if not os.path.exists(path) or os.path.getsize(path) < size:
        print(f"building {path}", file=sys.stderr)
        builder(path + ".tmp", size)
        os.replace(path + ".tmp", path)
    return path


def time_once(argv, stdin_path, out_path):
    with open(stdin_path, "rb") as stdin, open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, check=False)
        return time.perf_counter() - start


def interleaved(commands, runs):
    """commands: name -> callable giving seconds.  Runs them in turn, runs times."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, run in commands.items():
            times[name].append(run())
    return {name: statistics.median(t) for name, t in times.items()}


def peak_kib(argv, stdin_cmd):
    p = subprocess.run(["bash", "-c", f"{stdin_cmd} | /usr/bin/time -f %M {' '.join(argv)} > /dev/null"],
                       capture_output=True, text=True)
    return int(p.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-bench")
    ap.add_argument("--size", type=int, default=110 * MB)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    os.makedirs(args.dir, exist_ok=True)
    out = os.path.join(args.dir, "out")
    real = ensure(os.path.join(args.dir, "real.html"), build_real, args.size)
    dense = ensure(os.path.join(args.dir, "dense.html"), build_dense, args.size)
    dense_utf8 = ensure(os.path.join(args.dir, "dense-utf8.html"), build_dense_utf8, args.size)
    small = os.path.join(args.dir, "small.html")
    with open(real, "rb") as f, open(small, "wb") as s:
        s.write(f.read(2048))

    rows = []

    def add(target, name, seconds, cat_seconds, size, limit=None, ansi_seconds=None, ansi_limit=None):
        ratio = seconds / cat_seconds
        mbps = size / seconds / MB if size else None
        verdict = "" if limit is None else ("met" if ratio <= limit else "NOT MET")
        rows.append((target, name, f"{seconds * 1000:.1f} ms", f"{ratio:.2f}",
                     f"{mbps:.0f}" if mbps else "", f"<= {limit}" if limit else "", verdict))
        if ansi_seconds is not None:
            # UTF-8 mode against ANSI mode, in the x cat column.
            ratio = seconds / ansi_seconds
            rows.append((target, f"{name} / fenwrack", "", f"{ratio:.2f}", "", f"<= {ansi_limit}",
                         "met" if ratio <= ansi_limit else "NOT MET"))

    real_size, dense_size = os.path.getsize(real), os.path.getsize(dense)
    py = ("import re,sys,html;d=sys.stdin.buffer.read().decode('latin-1');"
          "sys.stdout.buffer.write(html.unescape(re.sub('<[^>]*>','',d)).encode('latin-1','replace'))")
    cmds = {
        "cat": ["cat"], "fenwrack": [tool], "fenwrack /ascii": [tool, "/ascii"],
        "fenwrack /utf8": [tool, "/utf8"],
        "sed 's/<[^>]*>//g'": ["sed", "s/<[^>]*>//g"],
        "recode html..latin1": ["recode", "-f", "html..latin1"],
        "python re + html.unescape": [sys.executable, "-c", py],
    }
    cmds = {k: v for k, v in cmds.items() if subprocess.run(["which", v[0]], capture_output=True).returncode == 0}
    t = interleaved({k: (lambda v=v: time_once(v, real, out)) for k, v in cmds.items()}, args.runs)
    for name in cmds:
        if name != "cat":
            utf8 = name == "fenwrack /utf8"
            add("1 real HTML", name, t[name], t["cat"], real_size,
                1.3 if name.startswith("fenwrack") else None,
                t["fenwrack"] if utf8 else None, 1.1)

    dense_utf8_size = os.path.getsize(dense_utf8)
    timed = {k: (lambda v=cmds[k]: time_once(v, dense, out))
             for k in ("cat", "fenwrack", "fenwrack /ascii")}
    timed["cat utf8"] = lambda: time_once(["cat"], dense_utf8, out)
    timed["fenwrack /utf8"] = lambda: time_once(cmds["fenwrack /utf8"], dense_utf8, out)
    t = interleaved(timed, args.runs)
    for name in ("fenwrack", "fenwrack /ascii"):
        add("2 entity-dense", name, t[name], t["cat"], dense_size, 2.5)
    add("2 entity-dense, UTF-8", "fenwrack /utf8", t["fenwrack /utf8"], t["cat utf8"],
        dense_utf8_size, None, t["fenwrack"], 1.3)

    def many(argv):
        line = f"for i in $(seq 200); do {' '.join(argv)} < {small} > {out}; done"
        return lambda: time_once(["bash", "-c", line], "/dev/null", "/dev/null")
    t = interleaved({"cat": many(["cat"]), "fenwrack": many([tool])}, args.runs)
    add("3 200 runs, 2 KB page", "fenwrack", t["fenwrack"], t["cat"], None, 1.0)

    one_mb = peak_kib([tool], f"head -c 1000000 {real}")
    one_gb = peak_kib([tool], f"for i in $(seq 10); do cat {real}; done | head -c 1000000000")
    cat_mb = peak_kib(["cat"], f"head -c 1000000 {real}")
    verdict = "met" if max(one_mb, one_gb) <= 4096 else "NOT MET"
    rows.append(("4 peak memory", "fenwrack", f"{one_mb} KiB (1 MB), {one_gb} KiB (1 GB)",
                 "", "", "<= 4096 KiB", verdict))
    rows.append(("4 peak memory", "cat", f"{cat_mb} KiB (1 MB)", "", "", "", ""))

    head = ("target", "command", "median", "x cat", "MB/s", "limit", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    print(f"\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, {args.runs} interleaved runs each, "
          f"real HTML {real_size / MB:.0f} MB, entity-dense {dense_size / MB:.0f} MB, "
          f"entity-dense for UTF-8 {dense_utf8_size / MB:.0f} MB, files on {args.dir}")


if __name__ == "__main__":
    main()
