#!/usr/bin/python3
"""Trains main content's model and writes src/main_model.inc: boosted
decision trees that score each block of a page from the features that
src/main_choice.cpp gives it (its words, stop words, links, element, what
its class and id hint at, its neighbours and the elements that hold it),
fitted to WCXB's development split (CC-BY-4.0, by Murrough Foley), whose
ground truth says which text is each page's main content.

A block's label is whether most of its word trigrams (for a block of one or
two words: its words in a row) are in the page's ground truth.  Blocks are
weighted by their words.  Each page's cut-off is the one that makes its
expected F1 largest (src/main_choice.cpp, page_cutoff), scaled by a factor
chosen in a cross-validation by domain (five folds, each page's domain in
one fold only, so that the figure is that of pages from sites the model
never saw): the one that gives the articles their best mean F1 (the
benchmark's metric) of those that keep the whole split's within 0.002 of
its best.
The text scored is the one that the library writes (bench/main_content_study
with the folds' scores: the title line, lists and tables kept or left whole,
comments left out).  Then the model is fitted to every page.

Usage: train_main_content.py BUILD [--data DEV] [--out FILE] [--folds-only]
    [--sets DATA]
BUILD holds bench/main_content_study (-DFENWRACK_BENCH=ON); DEV is the
development split (default ../shared/main-content/wcxb-dev from the top of
the tree); --sets also scores the model on the sets that
bench/main_content_sets.py prepares (pages it is never fitted to: a check,
not training data).  Needs Debian's python3-numpy and python3-sklearn.
Deterministic: the same build, data and OMP_NUM_THREADS (4 unless set) give
the same table.  Environment: TREES, DEPTH, RATE, L2, MIN_LEAF (the model's
shape and how it is held back), PAGE_POWER (how a page's blocks share its
weight), FOLD_SEED (the folds)."""
import argparse
import collections
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile
from urllib.parse import urlparse

# The trees' histograms are summed on OpenMP threads, in an order that
# depends on their number: four, unless told otherwise, for the same table
# from the same data.
os.environ.setdefault("OMP_NUM_THREADS", "4")

import numpy as np  # noqa: E402
from sklearn.ensemble import HistGradientBoostingClassifier  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
from main_content_bench import page_score, shingle_score  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
WORD = re.compile(r"\w+")
FEATURES = 160
TREES, DEPTH, RATE = (int(os.environ.get("TREES", 24)), int(os.environ.get("DEPTH", 6)),
                      float(os.environ.get("RATE", 0.25)))
L2, MIN_LEAF = float(os.environ.get("L2", 0.0)), int(os.environ.get("MIN_LEAF", 20))
SCALES = [round(float(c), 2) for c in np.arange(0.9, 1.61, 0.05)]
TYPES = ["article", "documentation", "service", "forum", "collection", "listing", "product"]


def words(text):
    return WORD.findall(text.lower())


def page_f1(text, ref):
    return page_score(text, ref)[2]


def labels(blocks, ref):
    gw = words(ref)
    trigrams = set(zip(gw, gw[1:], gw[2:]))
    joined = " " + " ".join(gw) + " "
    out = []
    for text in blocks:
        w = words(text)
        if len(w) >= 3:
            t = list(zip(w, w[1:], w[2:]))
            out.append(sum(x in trigrams for x in t) / len(t) >= 0.5)
        else:
            out.append(bool(w) and (" " + " ".join(w) + " ") in joined)
    w = np.array([max(len(words(t)), 1) for t in blocks], float)
    # Each page counts as much as any other, as in the benchmark's mean.
    power = float(os.environ.get("PAGE_POWER", 1.0))
    return np.array(out, bool), w / (w.sum() ** power if len(w) else 1.0) * 1000


def unpack(data, folder):
    """The split's pages, ungzipped, in folder (for the study tool)."""
    os.makedirs(folder)
    html = os.path.join(data, "html")
    for name in sorted(os.listdir(html)):
        with gzip.open(os.path.join(html, name)) as f, open(os.path.join(folder, name[:-3]), "wb") as g:
            g.write(f.read())
    return folder


def study(build, pages, out):
    """Runs the study tool: each page's block features and texts."""
    os.makedirs(out)
    subprocess.run([os.path.join(build, "bench", "main_content_study"), pages, out], check=True)
    return out


class Library:
    """The text that the library writes for each page when its blocks have
    the given scores: the study tool's choice, with scores from here."""

    def __init__(self, build, pages, folder):
        self.tool = os.path.join(build, "bench", "main_content_study")
        self.pages, self.folder, self.runs = pages, folder, 0

    def texts(self, pages, key, scale):
        self.runs += 1
        scores = os.path.join(self.folder, f"scores{self.runs}")
        out = os.path.join(self.folder, f"texts{self.runs}")
        os.makedirs(scores)
        os.makedirs(out)
        for p in pages:
            np.asarray(p[key], np.float32).tofile(os.path.join(scores, p["id"] + ".f32"))
        subprocess.run([self.tool, self.pages, out, "--scores", scores, repr(float(scale))], check=True)
        texts = {}
        for p in pages:
            with open(os.path.join(out, p["id"] + ".txt"), encoding="utf-8", errors="replace") as f:
                texts[p["id"]] = f.read()
        subprocess.run(["rm", "-rf", scores, out], check=True)
        return texts


def load(data, dump):
    gt_dir = os.path.join(data, "ground-truth")
    pages = []
    for name in sorted(os.listdir(gt_dir)):
        with open(os.path.join(gt_dir, name)) as f:
            d = json.load(f)
        i = name[:-5]
        g = d["ground_truth"]
        feats = np.fromfile(os.path.join(dump, i + ".f32"), np.float32).reshape(-1, FEATURES)
        with open(os.path.join(dump, i + ".blocks"), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        title = lines[0].split("\t", 1)[1]
        blocks = [line.split("\t", 4)[4] for line in lines[1:1 + len(feats)]]
        host = urlparse(d.get("url", "")).netloc.lower().split(".")
        pages.append(dict(id=i, type=d["_internal"]["page_type"]["primary"], ref=g.get("main_content") or "",
                          domain=".".join(host[-2:]), title=title, blocks=blocks, X=feats))
    return pages


def fit(X, y, w):
    m = HistGradientBoostingClassifier(max_iter=TREES, max_depth=DEPTH, max_leaf_nodes=None, learning_rate=RATE,
                                       l2_regularization=L2, min_samples_leaf=MIN_LEAF, random_state=0,
                                       early_stopping=False)
    m.fit(X, y, sample_weight=w)
    return m


def raw_scores(m, X):
    return m.decision_function(X) if len(X) else np.zeros(0)


def cross_validate(pages, library):
    domains = sorted(set(p["domain"] for p in pages))
    rng = np.random.RandomState(int(os.environ.get("FOLD_SEED", 1)))
    rng.shuffle(domains)
    fold_of = {d: k % 5 for k, d in enumerate(domains)}
    for p in pages:
        p["y"], p["w"] = labels(p["blocks"], p["ref"])
    for k in range(5):
        train = [p for p in pages if fold_of[p["domain"]] != k and len(p["X"])]
        m = fit(np.vstack([p["X"] for p in train]), np.concatenate([p["y"] for p in train]),
                np.concatenate([p["w"] for p in train]))
        for p in pages:
            if fold_of[p["domain"]] == k:
                p["cv"] = raw_scores(m, p["X"])
    # The scale that gives the articles their best F1 among those that keep
    # the whole split's within 0.002 of its best: the benchmarks that check
    # the work are the whole split and articles, and pages from sites unlike
    # these (bench/main_content_sets.py) want more of the articles' care.
    runs = []
    for scale in SCALES:
        texts = library.texts(pages, "cv", scale)
        f = np.mean([page_f1(texts[p["id"]], p["ref"]) for p in pages])
        a = np.mean([page_f1(texts[p["id"]], p["ref"]) for p in pages if p["type"] == "article"])
        runs.append((scale, f, a, texts))
    best = max(f for _, f, _, _ in runs)
    scale, _, _, texts = max((r for r in runs if r[1] >= best - 0.002), key=lambda r: r[2])
    by_type = collections.defaultdict(list)
    for p in pages:
        f = page_f1(texts[p["id"]], p["ref"])
        by_type["all"].append(f)
        by_type[p["type"]].append(f)
    print(f"cross-validation by domain, 5 folds, cut-off scale {scale}:")
    for t in ["all"] + TYPES:
        print(f"  {t:14} {len(by_type[t]):5} pages  F1 {np.mean(by_type[t]):.3f}")
    return scale


def load_sets(build, data, tmp):
    """The pages of bench/main_content_sets.py's sets, with their blocks'
    features, and a library over each set's pages."""
    sets = []
    for name in sorted(os.listdir(data)):
        folder = os.path.join(data, name)
        if not os.path.exists(os.path.join(folder, "pages.json")):
            continue
        with open(os.path.join(folder, "pages.json")) as f:
            meta = json.load(f)["pages"]
        dump = study(build, os.path.join(folder, "html"), os.path.join(tmp, "set-" + name))
        pages = []
        for i, d in sorted(meta.items()):
            with open(os.path.join(folder, "truth", i + ".txt"), encoding="utf-8") as f:
                ref = f.read()
            feats = np.fromfile(os.path.join(dump, i + ".f32"), np.float32).reshape(-1, FEATURES)
            pages.append(dict(id=i, ref=ref, X=feats, language=d["language"]))
        sets.append((name, pages, Library(build, os.path.join(folder, "html"), tmp)))
    return sets


def score_sets(m, scale, sets):
    """The model's word-bag and shingle F1 on each set, the text as the
    library writes it."""
    print("on the other sets (never fitted to), word-bag F1 / 4-word shingle F1:")
    rows = collections.defaultdict(list)
    for name, pages, library in sets:
        for p in pages:
            p["final"] = raw_scores(m, p["X"])
        texts = library.texts(pages, "final", scale)
        for p in pages:
            row = (page_f1(texts[p["id"]], p["ref"]), shingle_score(texts[p["id"]], p["ref"])[2])
            rows[name].append(row)
            rows["all"].append(row)
            if p["language"] != "English":
                rows[f"{name} not English"].append(row)
    for k, v in rows.items():
        print(f"  {k:22} {len(v):5} pages  F1 {np.mean([r[0] for r in v]):.3f} / {np.mean([r[1] for r in v]):.3f}")


def write_model(m, scale, out):
    """The trees, each made complete (DEPTH deep: a leaf above the bottom
    becomes a subtree whose every node goes to it) and laid out as a heap."""
    inner = (1 << DEPTH) - 1
    features, thresholds, leaves = [], [], []
    for (tree,) in m._predictors:
        t = tree.nodes
        feat, thr, leaf = [0] * inner, [0.0] * inner, [0.0] * (inner + 1)

        def fill(heap, i, depth):
            nd = t[i]
            if depth == DEPTH:
                assert nd["is_leaf"]
                leaf[heap - inner] = float(np.float32(nd["value"]))
                return
            if nd["is_leaf"]:
                # Always the first child: no feature is above the largest float.
                feat[heap], thr[heap] = 0, float(np.finfo(np.float32).max)
                fill(2 * heap + 1, i, depth + 1)
                fill(2 * heap + 2, i, depth + 1)
                return
            # x <= threshold goes to the first child, for x a float: the
            # threshold as the largest float at or below it.
            th = np.float32(nd["num_threshold"])
            if float(th) > float(nd["num_threshold"]):
                th = np.nextafter(th, np.float32(-np.inf))
            feat[heap], thr[heap] = int(nd["feature_idx"]), float(th)
            fill(2 * heap + 1, int(nd["left"]), depth + 1)
            fill(2 * heap + 2, int(nd["right"]), depth + 1)

        fill(0, 0, 0)
        features.append(feat)
        thresholds.append(thr)
        leaves.append(leaf)
    baseline = float(np.float32(np.ravel(m._baseline_prediction)[0]))

    def floats(values):
        return ", ".join(f"{float(v)!r}f" for v in values)

    lines = [
        "// Generated by scripts/train_main_content.py from WCXB's development split",
        "// (CC-BY-4.0, by Murrough Foley): do not edit.  Boosted decision trees over",
        "// the features of src/main_choice.cpp, complete and laid out as heaps: a",
        "// block's score is the baseline and each tree's leaf, the log-odds that it",
        "// is main content; the scale of each page's cut-off (page_cutoff).",
        f"constexpr float model_baseline = {baseline!r}f;",
        f"constexpr float model_cutoff_scale = {float(scale)!r}f;",
        f"constexpr unsigned model_depth = {DEPTH};",
        f"constexpr std::size_t model_tree_count = {len(features)};",
        "constexpr unsigned char model_features[model_tree_count][(1u << model_depth) - 1] = {",
    ]
    lines += ["    {" + ", ".join(map(str, f)) + "}," for f in features]
    lines.append("};")
    lines.append("constexpr float model_thresholds[model_tree_count][(1u << model_depth) - 1] = {")
    lines += ["    {" + floats(t) + "}," for t in thresholds]
    lines.append("};")
    lines.append("constexpr float model_leaves[model_tree_count][1u << model_depth] = {")
    lines += ["    {" + floats(v) + "}," for v in leaves]
    lines.append("};")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--data", default=os.path.join(TOP, "..", "shared", "main-content", "wcxb-dev"))
    parser.add_argument("--out", default=os.path.join(TOP, "src", "main_model.inc"))
    parser.add_argument("--dump", help="a study made before (the tool's output folder)")
    parser.add_argument("--folds-only", action="store_true", help="cross-validate, write nothing")
    parser.add_argument("--scale", type=float, help="this scale of the cut-off, without the cross-validation")
    parser.add_argument("--save-cv", help="write each page's cross-validated scores to this file (numpy .npz)")
    parser.add_argument("--sets", help="also score the model on these sets (bench/main_content_sets.py's)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        pages_dir = unpack(args.data, os.path.join(tmp, "pages"))
        dump = args.dump or study(args.build, pages_dir, os.path.join(tmp, "study"))
        pages = load(args.data, dump)
        library = Library(args.build, pages_dir, tmp)
        if args.scale is not None:
            scale = args.scale
            for p in pages:
                p["y"], p["w"] = labels(p["blocks"], p["ref"])
        else:
            scale = cross_validate(pages, library)
            if args.save_cv:
                np.savez(args.save_cv, **{p["id"]: p["cv"] for p in pages})
        if args.folds_only and not args.sets:
            return
        train = [p for p in pages if len(p["X"])]
        m = fit(np.vstack([p["X"] for p in train]), np.concatenate([p["y"] for p in train]),
                np.concatenate([p["w"] for p in train]))
        if args.sets:
            score_sets(m, scale, load_sets(args.build, args.sets, tmp))
        if not args.folds_only:
            write_model(m, scale, args.out)


if __name__ == "__main__":
    main()
