#!/usr/bin/env python3
"""Times fenwrack against cat (and, for context, against what a user might
reach for instead) on inputs it builds itself, and prints a table of ratios
to cat and MB/s.  With --against OTHER, times fenwrack against another build
of it instead, side by side, in every mode on every input, and with
--limits checks this build's share of the other's time (avx512: the AVX-512
chunk path against a build without it).
Usage: bench.py FENWRACK [--runs N] [--dir DIR] [--against OTHER [--limits avx512]]"""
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


TAG_PAIRS = [("<b>", "</b>"), ("<i>", "</i>"), ("<em>", "</em>"), ("<code>", "</code>"),
             ('<a href="#s">', "</a>"), ("<span class=\"k\">", "</span>")]
REFS_PER_KB, TAGS_PER_KB = 55, 16


def write_dense(path, size, rng, refs, tagged=True):
    """Short words, a reference before or after REFS_PER_KB of them per KB, and
    TAGS_PER_KB tags per KB (words wrapped in a pair of tags), as one block
    repeated to size.  tagged=False gives the older, denser text: a reference
    with nearly every word and no tags."""
    def average(items):
        return sum(map(len, items)) / len(items)
    word_bytes = 3.5 + 1
    ref_bytes = average(refs)
    pair_bytes = average([a + b for a, b in TAG_PAIRS])
    if tagged:
        # Bytes per word, with p_ref = REFS_PER_KB * per_word / 1000 and
        # p_pair = TAGS_PER_KB / 2 * per_word / 1000.
        per_word = word_bytes / (1 - (REFS_PER_KB * ref_bytes + TAGS_PER_KB / 2 * pair_bytes) / 1000)
        p_ref, p_pair = REFS_PER_KB * per_word / 1000, TAGS_PER_KB / 2 * per_word / 1000
    else:
        p_ref, p_pair = 1.0, 0.0
    words = []
    for _ in range(50000):
        w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 6)))
        if rng.random() < p_ref:
            r = rng.choice(refs)
            w = w + r if rng.random() < 0.8 else r + w
        if rng.random() < p_pair:
            a, b = rng.choice(TAG_PAIRS)
            w = a + w + b
        words.append(w)
    block = (" ".join(words) + "\n").encode()
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)


NAMED_AND_NUMERIC = [f"&{n};" for n in NAMES] + [f"&#{c};" for c in (38, 60, 160, 169, 201, 233, 255)]


def all_over_the_list():
    """400 names from all over HTML's list, the common ones, and numbers in
    decimal and hex up to 10FFFF."""
    rng = random.Random(3)
    refs = [f"&{n}" for n in rng.sample(every_name(), 400)] + [f"&{n};" for n in NAMES]
    for _ in range(200):
        c = rng.choice([rng.randint(32, 0x7ff), rng.randint(0x800, 0xffff), rng.randint(0x10000, 0x10ffff)])
        refs.append(f"&#{c};" if rng.random() < 0.5 else f"&#x{c:X};")
    return refs


def every_name():
    return sorted(n for n in html.entities.html5 if n.endswith(";"))


def numbers_of_every_class():
    """2,000 numeric references: half plain values of each UTF-8 length, half
    spread over 0, the surrogates, values past 10FFFF, 80 to 9F, leading zeros
    and more than 8 digits; decimal, and hex with either x and letter case."""
    rng = random.Random(6)

    def written(c, zeros=0):
        form = rng.randrange(3)
        digits = ("%d" % c, "%x" % c, "%X" % c)[form]
        return "&#" + ("", "x", "X")[form] + "0" * zeros + digits + ";"
    plain = [(32, 0x7f), (0xa0, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xffff), (0x10000, 0x10ffff)]
    special = [lambda: 0, lambda: rng.randint(0xd800, 0xdfff), lambda: rng.randint(0x110000, 0xffffffff),
               lambda: rng.randint(0x80, 0x9f)]
    refs = []
    for i in range(2000):
        kind = i % 10
        if kind < 5:
            refs.append(written(rng.randint(*plain[kind])))
        elif kind < 9:
            refs.append(written(special[kind - 5]()))
        elif rng.random() < 0.5:
            refs.append(written(rng.randint(1, 0x10ffff), rng.randint(1, 12)))
        else:
            refs.append(written(rng.randint(10 ** 8, 10 ** 20)))
    return refs


def build_dense(path, size):
    write_dense(path, size, random.Random(2), NAMED_AND_NUMERIC)


def build_dense_utf8(path, size):
    """Like build_dense, with references from all over HTML's list, for UTF-8 mode."""
    write_dense(path, size, random.Random(4), all_over_the_list())


def build_dense_utf8_names(path, size):
    """build_dense_utf8 without its numbers: names only."""
    write_dense(path, size, random.Random(4), [r for r in all_over_the_list() if not r.startswith("&#")])


def build_uniform_names(path, size):
    """As dense, each reference one of all 2,125 names drawn at random."""
    write_dense(path, size, random.Random(5), [f"&{n}" for n in every_name()])


def build_numbers(path, size):
    """As dense, numbers only, of every class (numbers_of_every_class)."""
    write_dense(path, size, random.Random(7), numbers_of_every_class())


def build_denser(path, size):
    write_dense(path, size, random.Random(2), NAMED_AND_NUMERIC, tagged=False)


def build_denser_utf8(path, size):
    write_dense(path, size, random.Random(4), all_over_the_list(), tagged=False)


def density(path):
    """References ('&') and tags ('<') per KB in the first MB of the file."""
    with open(path, "rb") as f:
        head = f.read(MB)
    return head.count(b"&") * 1000 / len(head), head.count(b"<") * 1000 / len(head)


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
    """commands: name -> callable giving seconds.  Runs them in turn, runs
    times.  Returns each one's median, and a function giving the lowest and
    highest ratio of one command's time to another's in the same round
    (to the first command's by default)."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, run in commands.items():
            times[name].append(run())

    def spread(name, base=next(iter(commands))):
        ratios = [a / b for a, b in zip(times[name], times[base])]
        return min(ratios), max(ratios)
    return {name: statistics.median(t) for name, t in times.items()}, spread


def time_pipeline(line):
    return time_once(["bash", "-c", line], "/dev/null", "/dev/null")


def peak_kib(argv, stdin_cmd):
    p = subprocess.run(["bash", "-c", f"{stdin_cmd} | /usr/bin/time -f %M {' '.join(argv)} > /dev/null"],
                       capture_output=True, text=True)
    return int(p.stderr.strip().splitlines()[-1])


# Side by side, the most this build may take of the other's time on each
# target (--limits): the AVX-512 chunk path against a build without it, on
# a CPU that has it.
LIMITS = {"avx512": {"real HTML, file to file": 0.9, "entity-dense, file to file": 0.85,
                     "real HTML, pipes": 1.0, "200 runs, 2 KB page": 1.0}}


def side_by_side(tool, other, args, real, dense, dense_utf8, small, out):
    """Each row: the other build's median, this build's, their ratio and the
    lowest and highest ratio of one round.  The two run in turn, each first
    in every other round."""
    rows = []
    limits = LIMITS.get(args.limits, {})

    def compare(target, mode, run):
        times = {"other": [], "this": []}
        for i in range(args.runs):
            order = (("other", other), ("this", tool))
            for name, path in order if i % 2 == 0 else reversed(order):
                times[name].append(run(path))
        ratios = [a / b for a, b in zip(times["this"], times["other"])]
        a, b = statistics.median(times["other"]), statistics.median(times["this"])
        row = (target, mode, f"{a * 1000:.1f} ms", f"{b * 1000:.1f} ms", f"{b / a:.3f}",
               f"{min(ratios):.2f}-{max(ratios):.2f}")
        if limits:
            limit = limits.get(target)
            row += (f"<= {limit}", "met" if b / a <= limit else "NOT MET") if limit else ("", "")
        rows.append(row)

    for name, args_ in (("ansi", []), ("ascii", ["/ascii"]), ("utf8", ["/utf8"])):
        compare("real HTML, file to file", name, lambda t: time_once([t, *args_], real, out))
        text = dense_utf8 if name == "utf8" else dense
        compare("entity-dense, file to file", name, lambda t: time_once([t, *args_], text, out))
        compare("real HTML, pipes", name,
                lambda t: time_pipeline(f"cat {real} | {t} {' '.join(args_)} | cat > /dev/null"))
        compare("200 runs, 2 KB page", name, lambda t: time_pipeline(
            f"for i in $(seq 200); do {t} {' '.join(args_)} < {small} > {out}; done"))
    head = ("target", "mode", "other build", "this build", "this / other", "min-max")
    if limits:
        head += ("limit", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    print(f"\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, {args.runs} interleaved runs each, "
          f"this build {tool}, other build {other}, files on {args.dir}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--dir", default="/dev/shm/fenwrack-bench")
    ap.add_argument("--size", type=int, default=110 * MB)
    ap.add_argument("--against", help="another build of fenwrack to time side by side")
    ap.add_argument("--limits", choices=sorted(LIMITS), help="with --against: the limits to check")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    os.makedirs(args.dir, exist_ok=True)
    out = os.path.join(args.dir, "out")
    real = ensure(os.path.join(args.dir, "real.html"), build_real, args.size)
    dense = ensure(os.path.join(args.dir, "dense-tagged.html"), build_dense, args.size)
    dense_utf8 = ensure(os.path.join(args.dir, "dense-tagged-utf8.html"), build_dense_utf8, args.size)
    denser = ensure(os.path.join(args.dir, "denser.html"), build_denser, args.size)
    denser_utf8 = ensure(os.path.join(args.dir, "denser-utf8.html"), build_denser_utf8, args.size)
    small = os.path.join(args.dir, "small.html")
    with open(real, "rb") as f, open(small, "wb") as s:
        s.write(f.read(2048))
    if args.against:
        side_by_side(tool, os.path.abspath(args.against), args, real, dense, dense_utf8, small, out)
        return

    rows = []

    def add(target, name, seconds, cat_seconds, size, limit=None, spread=None):
        ratio = seconds / cat_seconds
        mbps = size / seconds / MB if size else None
        verdict = "" if limit is None else ("met" if ratio <= limit else "NOT MET")
        rows.append((target, name, f"{seconds * 1000:.1f} ms", f"{ratio:.2f}",
                     f"{spread[0]:.2f}-{spread[1]:.2f}" if spread else "",
                     f"{mbps:.0f}" if mbps else "", f"<= {limit}" if limit else "", verdict))

    real_size = os.path.getsize(real)
    py = ("import re,sys,html;d=sys.stdin.buffer.read().decode('latin-1');"
          "sys.stdout.buffer.write(html.unescape(re.sub('<[^>]*>','',d)).encode('latin-1','replace'))")
    modes = [[], ["/ascii"]]
    help_text = subprocess.run([tool, "/?"], capture_output=True).stdout
    if b"/UTF8" in help_text:
        modes.append(["/utf8"])
    tools = {" ".join(["fenwrack", *m]): [tool, *m] for m in modes}
    cmds = {"cat": ["cat"], **tools,
            "sed 's/<[^>]*>//g'": ["sed", "s/<[^>]*>//g"],
            "recode html..latin1": ["recode", "-f", "html..latin1"],
            "python re + html.unescape": [sys.executable, "-c", py]}
    cmds = {k: v for k, v in cmds.items() if subprocess.run(["which", v[0]], capture_output=True).returncode == 0}
    def against_ansi(target, name, seconds, ansi_seconds, limit):
        # UTF-8 mode against ANSI mode, in the x cat column.
        ratio = seconds / ansi_seconds
        rows.append((target, f"{name} / fenwrack", "", f"{ratio:.2f}", "", "",
                     f"<= {limit}" if limit else "",
                     "" if limit is None else "met" if ratio <= limit else "NOT MET"))

    t, spread = interleaved({k: (lambda v=v: time_once(v, real, out)) for k, v in cmds.items()}, args.runs)
    for name in cmds:
        if name != "cat":
            add("1 real HTML", name, t[name], t["cat"], real_size,
                1.0 if name in tools else None, spread(name) if name in tools else None)
    if "fenwrack /utf8" in tools:
        against_ansi("1 real HTML", "fenwrack /utf8", t["fenwrack /utf8"], t["fenwrack"], 1.1)

    # ANSI and ASCII mode on the dense text; UTF-8 mode on its own dense
    # text, which has names and numbers from all of HTML's list.
    def dense_rows(target, text, text_utf8, limit, limit_utf8):
        text_for = {name: text_utf8 if name == "fenwrack /utf8" else text for name in tools}
        timed = {"cat": lambda: time_once(["cat"], text, out)}
        timed.update({name: (lambda v=v, f=text_for[name]: time_once(v, f, out)) for name, v in tools.items()})
        if "fenwrack /utf8" in tools:
            timed["cat utf8"] = lambda: time_once(["cat"], text_utf8, out)
        t, spread = interleaved(timed, args.runs)
        for name in tools:
            cat = "cat utf8" if name == "fenwrack /utf8" else "cat"
            add(target, name, t[name], t[cat], os.path.getsize(text_for[name]), limit, spread(name, cat))
        if "fenwrack /utf8" in tools:
            against_ansi(target, "fenwrack /utf8", t["fenwrack /utf8"], t["fenwrack"], limit_utf8)

    dense_rows("2 entity-dense", dense, dense_utf8, 2.0, 1.3)
    dense_rows("2b denser, no tags", denser, denser_utf8, None, None)

    pipes = {"cat": f"cat {real} | cat | cat > /dev/null"}
    pipes.update({name: f"cat {real} | {' '.join(argv)} | cat > /dev/null" for name, argv in tools.items()})
    t, spread = interleaved({k: (lambda line=line: time_pipeline(line)) for k, line in pipes.items()}, args.runs)
    for name in tools:
        add("3 real HTML, pipes", name, t[name], t["cat"], real_size, 1.05, spread(name))

    def many(argv):
        line = f"for i in $(seq 200); do {' '.join(argv)} < {small} > {out}; done"
        return lambda: time_pipeline(line)
    t, spread = interleaved({"cat": many(["cat"]), "fenwrack": many([tool])}, args.runs)
    add("4 200 runs, 2 KB page", "fenwrack", t["fenwrack"], t["cat"], None, 0.7, spread("fenwrack"))

    one_mb = peak_kib([tool], f"head -c 1000000 {real}")
    one_gb = peak_kib([tool], f"for i in $(seq 10); do cat {real}; done | head -c 1000000000")
    cat_mb = peak_kib(["cat"], f"head -c 1000000 {real}")
    one_gb_file = peak_kib([tool, "<", real], "true")
    verdict = "met" if max(one_mb, one_gb, one_gb_file) <= 2048 else "NOT MET"
    rows.append(("5 peak memory", "fenwrack",
                 f"{one_mb} KiB (1 MB pipe), {one_gb} KiB (1 GB pipe), {one_gb_file} KiB (file)",
                 "", "", "", "<= 2048 KiB", verdict))
    rows.append(("5 peak memory", "cat", f"{cat_mb} KiB (1 MB)", "", "", "", "", ""))

    head = ("target", "command", "median", "x cat", "x cat, min-max", "MB/s", "limit", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    print(f"\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, {args.runs} interleaved runs each, "
          f"real HTML {real_size / MB:.0f} MB, files on {args.dir}")
    for label, path in (("entity-dense", dense), ("entity-dense for UTF-8", dense_utf8),
                        ("denser", denser), ("denser for UTF-8", denser_utf8)):
        refs, tags = density(path)
        print(f"{label}: {os.path.getsize(path) / MB:.0f} MB, {refs:.0f} references and {tags:.0f} tags per KB")


if __name__ == "__main__":
    main()
