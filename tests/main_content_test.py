#!/usr/bin/env python3
"""fenwrack --main: the text of the test pages of tests/main_content/ (five
pages of WCXB's development split, CC-BY-4.0) exactly as kept, and at least
the F1 against their ground truth that they had when kept (the benchmark's
metric); the line rules (trimmed lines, none empty, a line end after each)
and valid UTF-8 on those pages and on every eighth page of the real pages;
the same text twice; and small pages of the cases that matter.
Usage: main_content_test.py FENWRACK PAGES_ARCHIVE [--renew] (an empty
PAGES_ARCHIVE leaves the real pages out; a missing one skips them, status
77, after the rest has passed)."""
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checks import extract_pages, real_pages_archive, tool_command  # noqa: E402

FIXTURES = os.path.join(HERE, "main_content")
# The F1 that each test page had when kept, to two places: a page that falls
# below it shows a change that chooses worse.
FLOORS = {"0488": 0.97, "0541": 0.86, "2864": 0.89, "2911": 0.98, "4169": 0.87}
WORD = re.compile(r"\w+")

# Small pages: (what, page, lines that must be there, lines or words that
# must not).
PARAGRAPH = ("The river rose for three days in a row, and the people of the valley moved their animals to the "
             "hills before the water reached the lower fields, as their parents had done before them.")
CASES = [
    ("an empty page", b"", [], []),
    ("a title alone", b"<title> A  title </title>", ["A title"], []),
    ("the article without menus, side bars and footers",
     b"<title>T</title><nav><ul><li><a href=/>Home</a><li><a href=/news>News</a></ul></nav>"
     b"<header><a href=/>Site</a></header><article><h1>Flood</h1><p>" + PARAGRAPH.encode() + b"</p><p>" +
     PARAGRAPH.encode() + b"</p></article><aside><a href=/a>Most read</a></aside>"
     b"<footer>&copy; Site 2026 <a href=/privacy>Privacy</a></footer>",
     ["T", PARAGRAPH], ["Home", "Most read", "Privacy"]),
    ("the parts that React's streaming sends hidden are shown; other hidden elements are not",
     b"<title>T</title><body><div hidden><template id=B:0></template></div><header><a href=/>Home</a></header>"
     b"<div hidden id=S:0><article><p>" + PARAGRAPH.encode() + b"</p><p>" + PARAGRAPH.encode() +
     b"</p></article></div><div hidden id=draft><p>A draft that is never shown to any reader.</p></div>",
     [PARAGRAPH], ["never shown"]),
    ("a box between two words is a space",
     b"<article><p>" + PARAGRAPH.encode() + b" one<img src=x>two</p></article>", ["one two"], ["onetwo"]),
    ("Chinese, written without spaces",
     "<title>长江</title><nav><a href=/>首页</a> <a href=/news>新闻</a></nav><article><p>".encode() +
     ("长江是亚洲最长的河流，全长六千三百多公里，流经中国的十一个省份，最后在上海附近流入东海。" * 3).encode() +
     "</p></article><footer><a href=/about>关于我们</a></footer>".encode(),
     ["长江", "长江是亚洲最长的河流"], ["关于我们"]),
    ("Japanese, written without spaces",
     "<title>富士山</title><article><p>".encode() +
     ("富士山は日本で最も高い山で、静岡県と山梨県にまたがり、多くの人が毎年夏に登山を楽しんでいる。" * 3).encode() +
     "</p></article><footer><a href=/contact>お問い合わせ</a></footer>".encode(),
     ["富士山は日本で最も高い山で"], ["お問い合わせ"]),
    ("Thai, written without spaces",
     "<article><p>".encode() +
     ("แม่น้ำเจ้าพระยาเป็นแม่น้ำสายสำคัญของประเทศไทยไหลผ่านกรุงเทพมหานครก่อนลงสู่อ่าวไทย " * 3).encode() +
     "</p></article>".encode(),
     ["แม่น้ำเจ้าพระยาเป็นแม่น้ำสายสำคัญ"], []),
]


def main_content(fenwrack, page):
    done = subprocess.run([*tool_command(fenwrack), "--main"], input=page, capture_output=True)
    if done.returncode != 0:
        raise AssertionError(f"exit status {done.returncode}: {done.stderr!r}")
    return done.stdout


def f1(text, ref):
    rb = collections.Counter(WORD.findall(ref.lower()))
    tb = collections.Counter(WORD.findall(text.lower()))
    shared = sum((rb & tb).values())
    if not shared:
        return 0.0
    p, r = shared / sum(tb.values()), shared / sum(rb.values())
    return 2 * p * r / (p + r)


def line_faults(text):
    faults = []
    try:
        text.decode("utf-8")
    except UnicodeDecodeError:
        faults.append("not UTF-8")
    if text and not text.endswith(b"\n"):
        faults.append("no line end at the end")
    for line in text.split(b"\n")[:-1]:
        if not line:
            faults.append("an empty line")
        elif line != line.strip(b" \t"):
            faults.append(f"a line not trimmed: {line[:40]!r}")
    return faults


def main():
    fenwrack = sys.argv[1]
    renew = "--renew" in sys.argv
    failed = passed = 0

    def check(ok, what):
        nonlocal failed, passed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL", what)

    for name in sorted(FLOORS):
        with open(os.path.join(FIXTURES, name + ".html"), "rb") as f:
            page = f.read()
        text = main_content(fenwrack, page)
        kept_path = os.path.join(FIXTURES, name + ".txt")
        if renew:
            with open(kept_path, "wb") as f:
                f.write(text)
        with open(kept_path, "rb") as f:
            kept = f.read()
        with open(os.path.join(FIXTURES, name + ".truth.json"), encoding="utf-8") as f:
            truth = json.load(f)
        score = f1(text.decode("utf-8", "replace"), truth["main_content"])
        check(text == kept, f"{name}: the text differs from {name}.txt")
        check(score >= FLOORS[name], f"{name} ({truth['page_type']}): F1 {score:.3f} below {FLOORS[name]}")
        check(main_content(fenwrack, page) == text, f"{name}: a second run gave another text")
        for fault in line_faults(text):
            check(False, f"{name}: {fault}")
    for what, page, present, absent in CASES:
        text = main_content(fenwrack, page).decode("utf-8")
        lines = text.split("\n")
        for fault in line_faults(text.encode()):
            check(False, f"{what}: {fault}")
        for line in present:
            check(any(line in x for x in lines), f"{what}: {line!r} is missing from {text!r}")
        for word in absent:
            check(word not in text, f"{what}: {word!r} is there: {text!r}")
        check(what != "an empty page" or text == "", f"{what}: {text!r}")
    if failed:
        print(f"{passed} passed, {failed} failed")
        return 1
    pages_archive = real_pages_archive(sys.argv[2])
    if pages_archive:
        with tempfile.TemporaryDirectory() as tmp:
            extract_pages(pages_archive, tmp)
            paths = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files)
            for path in paths[::8]:
                with open(path, "rb") as f:
                    page = f.read()
                text = main_content(fenwrack, page)
                faults = line_faults(text)
                try:
                    page.decode("utf-8")
                except UnicodeDecodeError:
                    faults = [x for x in faults if x != "not UTF-8"]
                for fault in faults:
                    check(False, f"{os.path.basename(path)}: {fault}")
                passed += not faults
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
