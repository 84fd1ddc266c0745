#!/usr/bin/python3
"""Main content on public extraction sets that the model never saw, beside
trafilatura: a check of how its figure holds away from WCXB's development
split (news from 2005 to 2017, five languages, page layouts of other years).

    bench/main_content_sets.py prepare MIRRORS [--out DATA]
    bench/main_content_sets.py run BUILD [--data DATA] [--trafilatura PATH]
        [--sets NAMES] [--core N] [--save FOLDER]

`prepare` reads each set from a git copy of its repository (MIRRORS/OWNER+NAME/repo,
as `fetch` leaves them, or any folder of such clones) and writes it in one
form, DATA/SET/html/ID.html (the page, in UTF-8), DATA/SET/truth/ID.txt (its
main content as the set's people marked it) and DATA/SET/pages.json (each
page's site and language); DATA is bench/data/main-content by default
(ignored by git: the pages stay out of the tree).  The sets (bench/README.md
has their sizes, what their truth is and their terms): l3s-gn1 (L3S-GN1,
from geodrome/page-signal), chaos and big5 (from MSVCode/ir-research-data),
daniel (DAniEL as re-annotated in rundimeco/waddle: English, Chinese,
Russian, Greek and Polish) and cleanportaleval (ppke-nlpg/CleanPortalEval).
None of these may go into the model (their terms allow research, not a
table shipped under MIT): they check it, and no more.

`run` scores fenwrack's main content (bench/main_content_study in BUILD,
built with -DFENWRACK_BENCH=ON), fenwrack's reader text and trafilatura
(--trafilatura as for bench/main_content_bench.py) on every set: word-bag F1
(WCXB's metric) and F1 of 4-word shingles (ScrapingHub's, from its
description: lower-cased \\w+ words, the set of each page's runs of four
words, P, R and F1 per page, the mean over pages), overall, by set and by
language; --save keeps every extractor's texts.  scripts/train_main_content.py
--sets DATA scores a model being trained on the same sets."""
import argparse
import collections
import html as htmllib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from main_content_bench import PYTHON_RUNNER, page_score, shingle_score, pinned  # noqa: E402

DEFAULT_DATA = os.path.join(HERE, "data", "main-content")
SETS = ["l3s-gn1", "chaos", "big5", "daniel", "cleanportaleval"]
META_CHARSET = re.compile(rb"""<meta[^>]+charset\s*=\s*["']?\s*([a-zA-Z0-9_.:-]+)""", re.I)
CANONICAL = [re.compile(rb"""<link[^>]+rel=["']?canonical["']?[^>]+href=["']?(https?://[^"' >]+)""", re.I),
             re.compile(rb"""<link[^>]+href=["']?(https?://[^"' >]+)["']?[^>]+rel=["']?canonical""", re.I),
             re.compile(rb"""<meta[^>]+property=["']?og:url["']?[^>]+content=["']?(https?://[^"' >]+)""", re.I)]
WAYBACK = re.compile(rb"""archive\.org/web/[0-9]+[a-z_]*/https?://([a-zA-Z0-9.-]+)""")
LINK_HOST = re.compile(rb"""href=["']?https?://([a-zA-Z0-9.-]+)""")


# ---------------------------------------------------------------- prepare

class Repo:
    def __init__(self, mirrors, name):
        for candidate in (os.path.join(mirrors, name.replace("/", "+"), "repo"),
                          os.path.join(mirrors, name.replace("/", "+")), os.path.join(mirrors, name.split("/")[1])):
            if os.path.isdir(candidate):
                self.git = candidate
                break
        else:
            raise SystemExit(f"{name}: no copy under {mirrors}")
        self.commit = self.run("rev-parse", "HEAD").decode().strip()

    def run(self, *args):
        return subprocess.run(["git", "--git-dir" if not os.path.isdir(os.path.join(self.git, ".git")) else "-C",
                               self.git, *args], check=True, capture_output=True).stdout

    def files(self, folder):
        out = self.run("ls-tree", "-z", "--name-only", "HEAD", folder.rstrip("/") + "/")
        return [p.decode() for p in out.split(b"\0") if p]

    def read(self, path):
        return self.run("show", "HEAD:" + path)


def decode(data):
    """A page's bytes as text: its byte-order mark, its meta charset (with
    ISO 8859-1 read as windows-1252, as browsers do), else UTF-8 if it is
    that, else windows-1252."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", "replace")
    m = META_CHARSET.search(data[:8192])
    if m:
        name = m.group(1).decode("ascii", "replace").lower()
        name = {"iso-8859-1": "cp1252", "latin1": "cp1252", "us-ascii": "cp1252", "gb2312": "gb18030",
                "gbk": "gb18030", "utf8": "utf-8", "x-sjis": "shift_jis"}.get(name, name)
        try:
            return data.decode(name)
        except (LookupError, UnicodeDecodeError):
            pass
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", "replace")


def site_of(data, fallback=""):
    archived = collections.Counter(registered(h.decode("ascii", "replace")) for h in WAYBACK.findall(data))
    for h, _ in archived.most_common():
        if not any(x in h for x in ("img", "cdn", "static", "facebook", "google")):
            return h
    for pattern in CANONICAL:
        m = pattern.search(data)
        if m:
            return registered(urlparse(m.group(1).decode("ascii", "replace")).netloc)
    if fallback:
        return registered(fallback)
    hosts = collections.Counter(registered(h.decode("ascii", "replace")) for h in LINK_HOST.findall(data))
    for h, _ in hosts.most_common():
        if not any(x in h for x in ("facebook", "twitter", "google", "doubleclick", "img", "cdn", "static")):
            return h
    return ""


def registered(host):
    parts = host.lower().split(":")[0].split(".")
    if len(parts) >= 3 and parts[-2] in ("co", "com", "org", "net", "ac", "gov") and len(parts[-1]) == 2:
        return ".".join(parts[-3:])
    return ".".join(parts[-2:])


def cleaned(text):
    lines = [" ".join(line.split()) for line in text.splitlines()]
    return "\n".join(line for line in lines if line) + "\n"


class Writer:
    def __init__(self, out, name, source):
        self.folder = os.path.join(out, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(os.path.join(self.folder, "html"))
        os.makedirs(os.path.join(self.folder, "truth"))
        self.pages = {}
        self.source = source

    def add(self, key, page, truth, site, language="English"):
        if not truth.strip():
            return
        i = f"{len(self.pages) + 1:04d}"
        with open(os.path.join(self.folder, "html", i + ".html"), "w", encoding="utf-8") as f:
            f.write(page)
        with open(os.path.join(self.folder, "truth", i + ".txt"), "w", encoding="utf-8") as f:
            f.write(cleaned(truth))
        self.pages[i] = dict(source=key, site=site, language=language)

    def close(self):
        with open(os.path.join(self.folder, "pages.json"), "w") as f:
            json.dump(dict(source=self.source, pages=self.pages), f, indent=1, ensure_ascii=False)
        print(f"{os.path.basename(self.folder)}: {len(self.pages)} pages, "
              f"{len(set(p['site'] for p in self.pages.values()))} sites")


def l3s_truth(annotated):
    import lxml.html
    root = lxml.html.document_fromstring(annotated)
    for bad in root.xpath("//script|//style|//*[contains(@class,'x-nc-invisible')]"):
        bad.drop_tree()
    parts = []
    for e in root.xpath("//*[contains(concat(' ',normalize-space(@class),' '),' x-nc-sel2 ')]"):
        if not e.xpath("ancestor::*[contains(concat(' ',normalize-space(@class),' '),' x-nc-sel2 ')]"):
            parts.append(e.text_content())
    return "\n".join(parts)


def prepare_l3s(mirrors, out):
    repo = Repo(mirrors, "geodrome/page-signal")
    top = "L3S-GN1-20100130203947-00001"
    urls = {}
    for line in repo.read(top + "/url-mapping.txt").decode("utf-8", "replace").splitlines():
        if "\t" in line:
            uuid, url = line.split("\t", 1)
            urls[uuid.strip("<>").split(":")[-1]] = url.strip()
    w = Writer(out, "l3s-gn1", f"geodrome/page-signal {repo.commit}")
    for path in repo.files(top + "/original"):
        name = os.path.basename(path)
        page = decode(repo.read(path))
        truth = l3s_truth(decode(repo.read(top + "/annotated/" + name)))
        url = urls.get(name[:-5], "")
        w.add(name, page, truth, site_of(b"", urlparse(url).netloc) if url else site_of(page.encode()))
    w.close()


def prepare_msv(mirrors, out):
    repo = Repo(mirrors, "MSVCode/ir-research-data")
    for name, folders in (("chaos", ["chaos-all"]), ("big5", ["big5-05", "big5-09", "big5-13", "big5-17"])):
        w = Writer(out, name, f"MSVCode/ir-research-data {repo.commit}")
        for folder in folders:
            gold = {os.path.splitext(os.path.basename(p))[0]: p for p in repo.files(f"Extraction/{folder}/gold")}
            for path in sorted(repo.files(f"Extraction/{folder}/html")):
                key = os.path.splitext(os.path.basename(path))[0]
                if key not in gold:
                    continue
                data = repo.read(path)
                w.add(f"{folder}/{key}", decode(data), decode(repo.read(gold[key])), site_of(data))
        w.close()


def prepare_daniel(mirrors, out):
    repo = Repo(mirrors, "rundimeco/waddle")
    top = "corpora/Corpus_daniel_v2.1"
    languages = json.loads(repo.read(top + "/doc_lg.json"))
    references = set(os.path.basename(p) for p in repo.files(top + "/reference"))
    w = Writer(out, "daniel", f"rundimeco/waddle {repo.commit}")
    for path in repo.files(top + "/html"):
        key = os.path.basename(path)
        if key not in references or key not in languages:
            continue
        ref = decode(repo.read(top + "/reference/" + key))
        ref = htmllib.unescape(re.sub(r"<[^>]*>", "\n", ref))
        w.add(key, decode(repo.read(path)), ref, registered(key.split("_")[1]), languages[key])
    w.close()


def prepare_cleanportaleval(mirrors, out):
    repo = Repo(mirrors, "ppke-nlpg/CleanPortalEval")
    w = Writer(out, "cleanportaleval", f"ppke-nlpg/CleanPortalEval {repo.commit}")
    for path in repo.files("input"):
        key = os.path.splitext(os.path.basename(path))[0]
        gold = decode(repo.read(f"GoldStandard/{key}.txt"))
        gold = re.sub(r"^\s*URL:.*$", "", gold, count=1, flags=re.M)
        gold = htmllib.unescape(re.sub(r"<(p|h|l)>", "\n", gold))
        w.add(key, decode(repo.read(path)), gold, registered(key.split("_")[0]))
    w.close()


# ---------------------------------------------------------------- run

def load_set(data, name):
    folder = os.path.join(data, name)
    with open(os.path.join(folder, "pages.json")) as f:
        pages = json.load(f)["pages"]
    for i, p in pages.items():
        with open(os.path.join(folder, "truth", i + ".txt"), encoding="utf-8") as f:
            p["ref"] = f.read()
    return folder, pages


def run(args):
    names = args.sets.split(",") if args.sets else [s for s in SETS if os.path.isdir(os.path.join(args.data, s))]
    study = os.path.join(args.build, "bench", "main_content_study")
    extractors = ["fenwrack main content", "fenwrack reader text"] + (["trafilatura"] if args.trafilatura else [])
    if not args.trafilatura:
        print("trafilatura: left out (no --trafilatura)")
    rows = collections.defaultdict(lambda: collections.defaultdict(list))
    rates = collections.defaultdict(lambda: [0, 0.0])
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            folder, pages = load_set(args.data, name)
            html = os.path.join(folder, "html")
            texts = {}
            out = os.path.join(tmp, name, "main")
            os.makedirs(out)
            subprocess.run([study, html, out], check=True)
            texts["fenwrack main content"] = {i: open(os.path.join(out, i + ".txt"), encoding="utf-8",
                                                      errors="replace").read() for i in pages}
            reader = {}
            for i in pages:
                with open(os.path.join(html, i + ".html"), "rb") as f:
                    reader[i] = subprocess.run([os.path.join(args.build, "fenwrack"), "--reader"], stdin=f,
                                               check=True, capture_output=True).stdout.decode("utf-8", "replace")
            texts["fenwrack reader text"] = reader
            if args.trafilatura:
                runner = os.path.join(tmp, "runner.py")
                with open(runner, "w") as f:
                    f.write(PYTHON_RUNNER)
                out = os.path.join(tmp, name, "trafilatura")
                os.makedirs(out)
                done = subprocess.run(pinned(args.core, ["/usr/bin/python3", runner, html, out, "trafilatura", "utf8"]),
                                      check=True,
                                      capture_output=True, text=True,
                                      env=dict(os.environ, PYTHONPATH=args.trafilatura))
                rates["trafilatura"][0] += len(pages)
                rates["trafilatura"][1] += float(done.stdout.strip().splitlines()[-1])
                texts["trafilatura"] = {i: open(os.path.join(out, i + ".txt"), encoding="utf-8").read() for i in pages}
            for x in extractors:
                for i, p in pages.items():
                    text = texts[x].get(i, "")
                    row = page_score(text, p["ref"]) + shingle_score(text, p["ref"])
                    rows[x]["all"].append(row)
                    rows[x]["set:" + name].append(row)
                    rows[x]["lang:" + p["language"]].append(row)
                    rows[x][f"set:{name}:{p['language']}"].append(row)
            if args.save:
                os.makedirs(args.save, exist_ok=True)
                for x in extractors:
                    d = os.path.join(args.save, name, x.replace(" ", "-"))
                    os.makedirs(d, exist_ok=True)
                    for i in pages:
                        with open(os.path.join(d, i + ".txt"), "w", encoding="utf-8") as f:
                            f.write(texts[x].get(i, ""))

    def mean(v, k):
        return sum(r[k] for r in v) / len(v)

    keys = ["set:" + n for n in names]
    keys += sorted((k for k in rows[extractors[0]] if k.startswith("set:") and k.count(":") == 2
                    and k.split(":")[1] == "daniel"))
    keys.append("all")
    print("\nword-bag F1 / shingle F1 (4 words), the mean over pages\n")
    print("| set | pages | " + " | ".join(extractors) + " |")
    print("|---|---|" + "---|" * len(extractors))
    for k in keys:
        n = len(rows[extractors[0]][k])
        cells = [f"{mean(rows[x][k], 2):.3f} / {mean(rows[x][k], 5):.3f}" for x in extractors]
        print(f"| {k.replace('set:', '')} | {n} | " + " | ".join(cells) + " |")
    print("\nP and R, words / shingles\n")
    print("| set | " + " | ".join(extractors) + " |")
    print("|---|" + "---|" * len(extractors))
    for k in keys:
        cells = [f"P {mean(rows[x][k], 0):.3f} R {mean(rows[x][k], 1):.3f} / P {mean(rows[x][k], 3):.3f} "
                 f"R {mean(rows[x][k], 4):.3f}" for x in extractors]
        print(f"| {k.replace('set:', '')} | " + " | ".join(cells) + " |")
    if "trafilatura" in rates:
        n, t = rates["trafilatura"]
        print(f"\ntrafilatura: {n / t:.0f} pages/s on one core")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("mirrors")
    p.add_argument("--out", default=DEFAULT_DATA)
    p.add_argument("--sets", help="sets to prepare, comma-separated")
    r = sub.add_parser("run")
    r.add_argument("build")
    r.add_argument("--data", default=DEFAULT_DATA)
    r.add_argument("--trafilatura")
    r.add_argument("--sets")
    r.add_argument("--core", type=int, default=1)
    r.add_argument("--save", help="a folder to keep every extractor's texts in")
    args = parser.parse_args()
    if args.command == "prepare":
        steps = dict(zip(SETS, [prepare_l3s, prepare_msv, prepare_msv, prepare_daniel, prepare_cleanportaleval]))
        wanted = args.sets.split(",") if args.sets else SETS
        done = set()
        for s in wanted:
            if steps[s] not in done:
                steps[s](args.mirrors, args.out)
                done.add(steps[s])
    else:
        run(args)


if __name__ == "__main__":
    main()
