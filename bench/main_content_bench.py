#!/usr/bin/python3
"""Main content on WCXB's development split, beside other extractors, on the
same pages and the same core: fenwrack's main content (the library, as
fenwrack --main writes it), trafilatura, readability-lxml, Mozilla's
Readability.js on linkedom, and fenwrack's reader text (the whole page).

For each: the benchmark's P, R and F1 (word bags, the mean over pages), by
page type and by the language of the ground truth (CLD2's, through
fenwrack-warc), the F1 of 4-word shingles (ScrapingHub's metric, as
shingle_score describes it), the share of the ground truth's `with`
snippets found and of its `without` snippets found; and pages a second on
one core (the extraction alone, from memory), also as a multiple of reader
text's.

    bench/main_content_bench.py BUILD [--data DEV] [--trafilatura PATH]
        [--readability-js NODE_MODULES] [--core N] [--rounds N] [--only NAMES]

BUILD holds fenwrack, warc/fenwrack-warc and bench/main_content_study
(-DFENWRACK_BENCH=ON).  --trafilatura is a folder that holds trafilatura and
its helpers' package folders (and their .dist-info), put on PYTHONPATH for
Debian's python3 with python3-lxml; readability-lxml is Debian's
python3-readability; --readability-js is a node_modules folder with
@mozilla/readability and linkedom.  A peer that is not there is left out,
with a line that says so.  The full run is a benchmark, never a test:
bench/README.md has its figures."""
import argparse
import collections
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TYPES = ["article", "documentation", "service", "forum", "collection", "listing", "product"]
WORD = re.compile(r"\w+")
# trafilatura's published F1 on this split, by page type (WCXB's README).
PUBLISHED = dict(article=0.926, documentation=0.888, service=0.763, forum=0.585, collection=0.553, listing=0.589,
                 product=0.567)

# The runner of the Python peers: PAGES OUT PEER [utf8] (utf8: pages given
# as text, decoded from UTF-8, rather than as bytes).
PYTHON_RUNNER = r"""
import os, sys, time
src, dst, which = sys.argv[1], sys.argv[2], sys.argv[3]
as_text = sys.argv[4:] == ["utf8"]
if which == "trafilatura":
    import trafilatura
    def extract(html):
        return trafilatura.extract(html) or ""
else:
    import lxml.html
    from readability import Document
    def extract(html):
        summary = Document(html).summary(html_partial=True)
        return lxml.html.fromstring(summary).text_content() if summary.strip() else ""
spent = 0.0
for name in sorted(os.listdir(src)):
    with open(os.path.join(src, name), "rb") as f:
        html = f.read()
    if as_text:
        html = html.decode("utf-8", "replace")
    begin = time.perf_counter()
    try:
        text = extract(html)
    except Exception:
        text = ""
    spent += time.perf_counter() - begin
    with open(os.path.join(dst, name.split(".")[0] + ".txt"), "w", encoding="utf-8") as f:
        f.write(text)
print(spent)
"""

NODE_RUNNER = r"""
const { Readability } = require('@mozilla/readability');
const { parseHTML } = require('linkedom');
const fs = require('fs');
const [src, dst] = process.argv.slice(2);
let spent = 0;
for (const name of fs.readdirSync(src).sort()) {
  const html = fs.readFileSync(`${src}/${name}`, 'utf8');
  const begin = performance.now();
  let text = '';
  try {
    const { document } = parseHTML(html);
    const article = new Readability(document).parse();
    text = article && article.textContent ? article.textContent : '';
  } catch (e) {
    text = '';
  }
  spent += performance.now() - begin;
  fs.writeFileSync(`${dst}/${name.split('.')[0]}.txt`, text);
}
console.log(spent / 1000);
"""


def words(text):
    return collections.Counter(WORD.findall(text.lower()))


def page_score(text, ref):
    rb, tb = words(ref), words(text)
    nr, nt = sum(rb.values()), sum(tb.values())
    if nr == 0:
        return (1.0, 1.0, 1.0) if nt == 0 else (0.0, 0.0, 0.0)
    if nt == 0:
        return 0.0, 0.0, 0.0
    shared = sum((rb & tb).values())
    p, r = shared / nt, shared / nr
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def shingles(text, n=4):
    """The set of a text's runs of n words (lower-cased \\w+); a text of fewer
    words is one run."""
    w = WORD.findall(text.lower())
    if len(w) < n:
        return {tuple(w)} if w else set()
    return set(zip(*(w[k:] for k in range(n))))


def shingle_score(text, ref):
    """P, R and F1 of 4-word shingles, as ScrapingHub's article-extraction
    benchmark describes its metric."""
    rs, ts = shingles(ref), shingles(text)
    if not rs:
        return (1.0, 1.0, 1.0) if not ts else (0.0, 0.0, 0.0)
    if not ts:
        return 0.0, 0.0, 0.0
    shared = len(rs & ts)
    p, r = shared / len(ts), shared / len(rs)
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def load_truth(data):
    truth = {}
    folder = os.path.join(data, "ground-truth")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            d = json.load(f)
        g = d["ground_truth"]
        truth[name[:-5]] = dict(type=d["_internal"]["page_type"]["primary"], ref=g.get("main_content") or "",
                                with_=g.get("with") or [], without=g.get("without") or [])
    return truth


def languages(build, truth, tmp):
    """CLD2's language of each page's ground truth, as fenwrack-warc names
    it (WARC-Identified-Content-Language), or None."""
    tool = os.path.join(build, "warc", "fenwrack-warc")
    if not os.path.exists(tool):
        return {}
    warc = os.path.join(tmp, "truth.warc")
    with open(warc, "wb") as f:
        for i, t in truth.items():
            body = b"<html><body><p>" + t["ref"].replace("&", "&amp;").replace("<", "&lt;").encode() + b"</p>"
            http = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body
            head = (f"WARC/1.1\r\nWARC-Type: response\r\nWARC-Record-ID: <urn:uuid:00000000-0000-0000-0000-{int(i):012d}>\r\n"
                    f"WARC-Date: 2026-01-01T00:00:00Z\r\nWARC-Target-URI: http://page/{i}\r\n"
                    f"Content-Type: application/http; msgtype=response\r\nContent-Length: {len(http)}\r\n\r\n")
            f.write(head.encode() + http + b"\r\n\r\n")
    wet = os.path.join(tmp, "truth.wet")
    subprocess.run([tool, "-o", wet, warc], check=True, capture_output=True)
    found = {}
    page = None
    with open(wet, "rb") as f:
        for line in f:
            if line.startswith(b"WARC-Target-URI: http://page/"):
                page = line.split(b"/")[-1].strip().decode()
            elif line.startswith(b"WARC-Identified-Content-Language:") and page:
                found[page] = line.split(b":", 1)[1].strip().decode().split(",")[0]
    return found


def score(folder, truth, langs):
    groups = collections.defaultdict(list)
    for i, t in truth.items():
        path = os.path.join(folder, i + ".txt")
        text = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
        p, r, f = page_score(text, t["ref"])
        low = text.lower()
        row = (p, r, f, [s.lower() in low for s in t["with_"]], [s.lower() in low for s in t["without"]],
               shingle_score(text, t["ref"])[2])
        groups["all"].append(row)
        groups[t["type"]].append(row)
        groups["lang:" + (langs.get(i) or "unknown")].append(row)
    out = {}
    for k, rows in groups.items():
        with_ = [x for row in rows for x in row[3]]
        without = [x for row in rows for x in row[4]]
        out[k] = dict(n=len(rows), p=sum(r[0] for r in rows) / len(rows), r=sum(r[1] for r in rows) / len(rows),
                      f=sum(r[2] for r in rows) / len(rows), with_=sum(with_) / max(len(with_), 1),
                      without=sum(without) / max(len(without), 1), shingles=sum(r[5] for r in rows) / len(rows))
    return out


def pinned(core, command):
    return (["taskset", "-c", str(core)] if shutil.which("taskset") else []) + command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--data", default=os.path.join(TOP, "..", "shared", "main-content", "wcxb-dev"))
    parser.add_argument("--trafilatura", help="a folder with trafilatura and its helpers")
    parser.add_argument("--readability-js", help="a node_modules folder with @mozilla/readability and linkedom")
    parser.add_argument("--core", type=int, default=1, help="the core every extractor runs on")
    parser.add_argument("--rounds", type=int, default=7, help="rounds of fenwrack's speed measurement")
    parser.add_argument("--only", help="extractors to run, by name, comma-separated")
    args = parser.parse_args()
    truth = load_truth(args.data)
    with tempfile.TemporaryDirectory() as tmp:
        pages = os.path.join(tmp, "pages")
        os.makedirs(pages)
        html = os.path.join(args.data, "html")
        for name in sorted(os.listdir(html)):
            with gzip.open(os.path.join(html, name)) as f, open(os.path.join(pages, name[:-3]), "wb") as g:
                g.write(f.read())
        langs = languages(args.build, truth, tmp)
        study = os.path.join(args.build, "bench", "main_content_study")
        rates = {}
        results = {}
        runs = []
        # fenwrack: main content as the library writes it, and reader text.
        out = os.path.join(tmp, "fenwrack main content")
        os.makedirs(out)
        subprocess.run([study, pages, out], check=True)
        speed = subprocess.run(pinned(args.core, [study, pages, "--speed", str(args.rounds)]), check=True,
                               capture_output=True, text=True).stdout
        for line in speed.splitlines():
            m = re.match(r"(main content|reader text) ([0-9.]+) pages/s", line)
            if m:
                rates["fenwrack main content" if m.group(1) == "main content" else "fenwrack reader text"] = \
                    float(m.group(2))
        results["fenwrack main content"] = out
        out = os.path.join(tmp, "fenwrack reader text")
        os.makedirs(out)
        for name in sorted(os.listdir(pages)):
            with open(os.path.join(pages, name), "rb") as f, \
                    open(os.path.join(out, name.split(".")[0] + ".txt"), "wb") as g:
                subprocess.run([os.path.join(args.build, "fenwrack"), "--reader"], stdin=f, stdout=g, check=True)
        results["fenwrack reader text"] = out
        runner = os.path.join(tmp, "runner.py")
        with open(runner, "w") as f:
            f.write(PYTHON_RUNNER)
        if args.trafilatura:
            runs.append(("trafilatura", ["/usr/bin/python3", runner, pages, None, "trafilatura"],
                         dict(os.environ, PYTHONPATH=args.trafilatura)))
        else:
            print("trafilatura: left out (no --trafilatura)")
        if subprocess.run(["/usr/bin/python3", "-c", "import readability, lxml.html"], capture_output=True).returncode == 0:
            runs.append(("readability-lxml", ["/usr/bin/python3", runner, pages, None, "readability"], None))
        else:
            print("readability-lxml: left out (Debian's python3-readability is not installed)")
        if args.readability_js and shutil.which("node"):
            js = os.path.join(tmp, "runner.cjs")
            with open(js, "w") as f:
                f.write(NODE_RUNNER)
            runs.append(("Readability.js + linkedom", ["node", js, pages, None],
                         dict(os.environ, NODE_PATH=args.readability_js)))
        else:
            print("Readability.js + linkedom: left out (no --readability-js, or no node)")
        only = set(args.only.split(",")) if args.only else None
        for name, command, env in runs:
            if only and name not in only:
                continue
            out = os.path.join(tmp, name)
            os.makedirs(out)
            command = [out if c is None else c for c in command]
            done = subprocess.run(pinned(args.core, command), env=env, check=True, capture_output=True, text=True)
            rates[name] = len(truth) / float(done.stdout.strip().splitlines()[-1])
            results[name] = out
        scores = {name: score(folder, truth, langs) for name, folder in results.items()}
    names = list(scores)
    reader_rate = rates.get("fenwrack reader text")
    print(f"\n{len(truth)} pages of WCXB's development split; one core (taskset -c {args.core})\n")
    print("| extractor | P | R | F1 | shingle F1 | with | without | pages/s | × reader text |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name in names:
        s = scores[name]["all"]
        rate = rates.get(name)
        ratio = f"{rate / reader_rate:.3f}" if rate and reader_rate else ""
        print(f"| {name} | {s['p']:.3f} | {s['r']:.3f} | {s['f']:.3f} | {s['shingles']:.3f} | {s['with_']:.3f} | "
              f"{s['without']:.3f} | " + (f"{rate:.0f} | {ratio} |" if rate else " | |"))
    print("\nF1 by page type (trafilatura's published figure on this split in brackets):\n")
    print("| page type | pages | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for t in TYPES:
        n = scores[names[0]][t]["n"]
        print(f"| {t} ({PUBLISHED[t]}) | {n} | " + " | ".join(f"{scores[x][t]['f']:.3f}" for x in names) + " |")
    print("\nF1 by the ground truth's language (CLD2), languages of 10 pages or more:\n")
    print("| language | pages | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    keys = sorted((k for k in scores[names[0]] if k.startswith("lang:")), key=lambda k: -scores[names[0]][k]["n"])
    for k in keys:
        if scores[names[0]][k]["n"] >= 10:
            print(f"| {k[5:]} | {scores[names[0]][k]['n']} | " +
                  " | ".join(f"{scores[x][k]['f']:.3f}" for x in names) + " |")
    rest = [k for k in keys if scores[names[0]][k]["n"] < 10]
    if rest:
        print("\nFewer than 10 pages: " + ", ".join(f"{k[5:]} ({scores[names[0]][k]['n']})" for k in rest))


if __name__ == "__main__":
    main()
