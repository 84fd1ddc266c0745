#!/usr/bin/env python3
"""Reader text, and other HTML to text tools, against Chromium's text of real
pages (from browser_text.mjs's cache): words, glued words and line breaks, per
page set and over all, and each tool's speed over the same pages.

    measure.py PAGES.tsv --cache DIR [--tool 'COMMAND'] [--candidates NAME,...]
               [--jobs N] [--worst N] [--diff PAGE] [--of NAME]

PAGES.tsv (from page_sets.py) has lines `SET<TAB>PATH`.  The candidates:
library (the reader text of --tool, default `build/tests/chunked_convert
--reader-text utf8`, reading the page on standard input), lynx, w3m, html2text
(Debian's) and bs4 (BeautifulSoup's get_text('\\n') with html.parser).
Only pages that are valid UTF-8 and that Chromium has rendered are measured;
the others are counted.  --worst N lists the N pages where the candidate of
--of (default library) is furthest from the browser; --diff PAGE shows where that
candidate's words of one page differ from the browser's, and the browser's line
breaks that it lacks.

Words are the runs of text between white space.  words found: the share of the
browser's words that the candidate has (as multisets); words right: the share
of the candidate's words that the browser has; glued: candidate words that the
browser's page lacks but that are two or more of its consecutive words run
together, per 1,000 candidate words; line breaks: where the browser has an LF
between two consecutive words that both align with the candidate's (difflib
over the words), the share where the candidate has one too; exact: pages
whose words are the browser's, in order; exact text: pages whose text is the
browser's, byte for byte (less the line of an empty title).  Speed is each candidate's time over
all measured pages (one process a page for the commands, start-up included).
"""
import argparse
import collections
import difflib
import glob
import hashlib
import multiprocessing
import os
import re
import shlex
import subprocess
import sys
import time
import warnings

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WORD = re.compile(r"\S+")
COMMANDS = {
    "lynx": ["lynx", "-dump", "-nolist", "-stdin", "-force_html", "-assume_charset=utf-8",
             "-display_charset=utf-8"],
    "w3m": ["w3m", "-dump", "-T", "text/html", "-I", "UTF-8", "-O", "UTF-8"],
    "html2text": ["html2text", "-utf8", "-nobs"],
}
ALL = ["library", "lynx", "w3m", "html2text", "bs4"]
FIGURES = ("words found", "words right", "glued per 1,000", "line breaks", "exact words", "exact text")


def candidate_text(name, page, tool):
    if name == "bs4":
        import bs4
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return bs4.BeautifulSoup(page, "html.parser").get_text("\n")
    command = tool if name == "library" else COMMANDS[name]
    result = subprocess.run(command, input=page, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"{name} exit status {result.returncode}: {result.stderr[:200]!r}")
    return result.stdout.decode("utf-8", "replace")


def words(text):
    matches = list(WORD.finditer(text))
    return [m.group() for m in matches], [m.span() for m in matches]


def is_glued(token, browser, positions):
    """Whether token is two or more consecutive browser words run together."""
    for length in range(1, len(token)):
        for i in positions.get(token[:length], ()):
            joined, k = token[:length], i + 1
            while len(joined) < len(token) and k < len(browser) and token.startswith(joined + browser[k]):
                joined += browser[k]
                k += 1
            if joined == token and k - i >= 2:
                return True
    return False


def compare(browser_text, text):
    """The counts behind the figures, for one page and one candidate."""
    b, b_spans = words(browser_text)
    c, c_spans = words(text)
    common = sum((collections.Counter(b) & collections.Counter(c)).values())
    browser_set = set(b)
    positions = collections.defaultdict(list)
    for i, token in enumerate(b):
        positions[token].append(i)
    glued = 0
    for token, count in collections.Counter(c).items():
        if token not in browser_set and len(token) <= 400 and is_glued(token, b, positions):
            glued += count
    aligned = {}
    matcher = difflib.SequenceMatcher(None, b, c, autojunk=len(b) > 30000)
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            aligned[block.a + k] = block.b + k
    breaks = kept = 0
    for i in range(len(b) - 1):
        if i in aligned and i + 1 in aligned and "\n" in browser_text[b_spans[i][1]:b_spans[i + 1][0]]:
            breaks += 1
            j, j_next = aligned[i], aligned[i + 1]
            kept += "\n" in text[c_spans[j][1]:c_spans[j_next][0]]
    # A page without a title gets no line for it.
    same = text == browser_text or (browser_text.startswith("\n") and text == browser_text[1:])
    return {"browser": len(b), "words": len(c), "common": common, "glued": glued, "breaks": breaks,
            "kept": kept, "exact": int(b == c), "same": int(same)}


def measure_page(job):
    set_name, path, browser_text, candidates, tool = job
    with open(path, "rb") as f:
        page = f.read()
    result = {}
    for name in candidates:
        started = time.perf_counter()
        try:
            text = candidate_text(name, page, tool)
        except Exception as error:  # a tool that fails on a page is counted, not fatal
            result[name] = {"failed": str(error)[:200]}
            continue
        seconds = time.perf_counter() - started
        result[name] = dict(compare(browser_text, text), seconds=seconds)
    return set_name, path, len(page), result


def browser_folder(cache, version):
    folders = [f for f in glob.glob(os.path.join(cache, "*")) if os.path.isdir(f)]
    if version:
        folders = [f for f in folders if os.path.basename(f) == version]
    if not folders:
        sys.exit(f"measure: no browser texts in {cache} (run browser_text.mjs text --cache {cache} first)")
    return max(folders, key=os.path.getmtime)


def figures(counts):
    def share(a, b):
        return 100.0 * a / b if b else float("nan")
    return (share(counts["common"], counts["browser"]), share(counts["common"], counts["words"]),
            1000.0 * counts["glued"] / counts["words"] if counts["words"] else float("nan"),
            share(counts["kept"], counts["breaks"]), share(counts["exact"], counts["pages"]),
            share(counts["same"], counts["pages"]))


def table(rows):
    out = ["| page set | pages | candidate | " + " | ".join(FIGURES) + " | MB/s |",
           "|---|---|---|" + "---|" * (len(FIGURES) + 1)]
    for set_name, name, counts in rows:
        found, right, glued, breaks, exact, same = figures(counts)
        speed = counts["bytes"] / counts["seconds"] / 1e6 if counts["seconds"] else float("nan")
        out.append(f"| {set_name} | {counts['pages']} | {name} | {found:.2f} % | {right:.2f} % | {glued:.2f} | "
                   f"{breaks:.2f} % | {exact:.1f} % | {same:.1f} % | {speed:.2f} |")
    return "\n".join(out)


def badness(counts):
    return (counts["browser"] - counts["common"]) + (counts["words"] - counts["common"]) + counts["glued"] + \
        (counts["breaks"] - counts["kept"])


def marked(text, tokens, spans, start, end):
    """tokens[start:end] as text, with an LF before a word shown as ⏎ and a tab as →."""
    out = []
    for k in range(start, end):
        gap = text[spans[k - 1][1] if k else 0:spans[k][0]]
        out.append(("⏎ " if "\n" in gap else "→ " if "\t" in gap else "") + tokens[k])
    return " ".join(out)


def show_diff(path, browser_text, text, name, context=4):
    """Where the candidate's words differ from the browser's, and the browser's
    line breaks that it lacks, each with a few words around."""
    b, b_spans = words(browser_text)
    c, c_spans = words(text)
    positions = collections.defaultdict(list)
    for i, token in enumerate(b):
        positions[token].append(i)
    browser_set = set(b)
    glued = sorted({t for t in c if t not in browser_set and is_glued(t, b, positions)})
    print(f"{path}: {name}'s words against the browser's (⏎ an LF before a word, → a tab)")
    print("glued words: " + (" ".join(glued[:80]) if glued else "none"))
    matcher = difflib.SequenceMatcher(None, b, c, autojunk=len(b) > 30000)
    missed = []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            for i in range(i1, i2 - 1):
                j = j1 + i - i1
                if ("\n" in browser_text[b_spans[i][1]:b_spans[i + 1][0]] and
                        "\n" not in text[c_spans[j][1]:c_spans[j + 1][0]]):
                    missed.append(i)
            continue
        print(f"@@ browser words {i1}-{i2}, {name} words {j1}-{j2}")
        print("  " + marked(browser_text, b, b_spans, max(0, i1 - context), i1))
        if i2 > i1:
            print("- " + marked(browser_text, b, b_spans, i1, i2))
        if j2 > j1:
            print("+ " + marked(text, c, c_spans, j1, j2))
        print("  " + marked(browser_text, b, b_spans, i2, min(len(b), i2 + context)))
    print(f"{len(missed)} of the browser's line breaks missing where the words agree" + (":" if missed else ""))
    for i in missed[:200]:
        print("  " + marked(browser_text, b, b_spans, max(0, i - 2), min(len(b), i + 3)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--browser", help="the cache's folder of one browser version (default: the newest)")
    parser.add_argument("--tool", default=os.path.join(TOP, "build", "tests", "chunked_convert") +
                        " --reader-text utf8")
    parser.add_argument("--candidates", default=",".join(ALL))
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--worst", type=int, default=10)
    parser.add_argument("--of", default="library")
    parser.add_argument("--diff")
    args = parser.parse_args()
    candidates = [name for name in args.candidates.split(",") if name]
    for name in candidates:
        if name not in ALL:
            sys.exit(f"measure: unknown candidate {name} (of {', '.join(ALL)})")
    tool = shlex.split(args.tool)
    folder = browser_folder(args.cache, args.browser)

    jobs, skipped = [], collections.Counter()
    with open(args.pages) as f:
        rows = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
    for set_name, path in rows:
        if args.diff and os.path.realpath(path) != os.path.realpath(args.diff):
            continue
        with open(path, "rb") as f:
            page = f.read()
        try:
            page.decode("utf-8")
        except UnicodeDecodeError:
            skipped["not UTF-8"] += 1
            continue
        cached = os.path.join(folder, hashlib.sha256(page).hexdigest() + ".txt")
        if not os.path.exists(cached):
            skipped["not rendered by the browser"] += 1
            continue
        with open(cached, encoding="utf-8") as f:
            jobs.append((set_name, path, f.read(), candidates, tool))
    if args.diff:
        if not jobs:
            sys.exit(f"measure: {args.diff} is not a measured page of {args.pages}")
        _, path, browser_text, _, _ = jobs[0]
        with open(path, "rb") as f:
            show_diff(path, browser_text, candidate_text(args.of, f.read(), tool), args.of)
        return 0

    started = time.perf_counter()
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(measure_page, jobs, chunksize=4)
    keys = ("browser", "words", "common", "glued", "breaks", "kept", "exact", "same", "seconds")
    totals = collections.defaultdict(lambda: collections.Counter())
    failures = collections.Counter()
    per_page = []
    for set_name, path, size, result in results:
        for name in candidates:
            if "failed" in result[name]:
                failures[name] += 1
                continue
            for where in (set_name, "all"):
                counts = totals[where, name]
                counts.update({key: result[name][key] for key in keys})
                counts["pages"] += 1
                counts["bytes"] += size
            if name == args.of:
                per_page.append((badness(result[name]), set_name, path, result[name]))

    sets = list(dict.fromkeys(set_name for set_name, *_ in results)) + ["all"]
    print(f"Chromium's texts: {folder}; {len(jobs)} pages measured in {time.perf_counter() - started:.0f} s "
          f"with {args.jobs} processes" +
          "".join(f"; {count} skipped: {why}" for why, count in skipped.items()) +
          "".join(f"; {name} failed on {count}" for name, count in failures.items()))
    print()
    print(table([(s, name, totals[s, name]) for s in sets for name in candidates if (s, name) in totals]))
    if args.worst and per_page:
        print(f"\nThe {args.worst} pages where {args.of} is furthest from the browser "
              "(missing + extra words + glued + missed line breaks):")
        for score, set_name, path, counts in sorted(per_page, key=lambda row: -row[0])[:args.worst]:
            found, right, glued, breaks, *_ = figures(dict(counts, pages=1))
            print(f"  {score:6} {set_name:10} found {found:6.2f} %  right {right:6.2f} %  glued {counts['glued']:4}  "
                  f"breaks {breaks:6.2f} %  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
