#!/usr/bin/env python3
"""WARC-Identified-Content-Language: CLD2's languages of texts whose language
is known, as ISO 639-3 codes (those CLD2 names otherwise among them), in
every mode; none with --no-language; the charset each mode's Content-Type
names; and the generated table of codes, made again from CLD2 and Debian's
iso-codes, as committed.

Usage: language_test.py FENWRACK_WARC SOURCE_DIR"""
import os
import subprocess
import sys
import tempfile

from warctest import Checks, parse_warc, response, run, tool_command

TOOL = tool_command(sys.argv[1])
SOURCE = sys.argv[2]

TEXTS = [
    ("eng", "The committee met on Tuesday to discuss the new budget for the public library. Most members agreed "
            "that the reading rooms should stay open later in the evening, and that the children's section "
            "needs more books and a few new computers before the summer holidays begin."),
    ("fra", "Le comité s'est réuni mardi pour discuter du nouveau budget de la bibliothèque municipale. La plupart "
            "des membres ont convenu que les salles de lecture devraient rester ouvertes plus tard le soir, et que "
            "la section des enfants a besoin de plus de livres avant le début des vacances d'été."),
    ("deu", "Der Ausschuss trat am Dienstag zusammen, um über den neuen Haushalt der Stadtbibliothek zu beraten. "
            "Die meisten Mitglieder waren sich einig, dass die Lesesäle abends länger geöffnet bleiben sollten und "
            "dass die Kinderabteilung vor den Sommerferien mehr Bücher braucht."),
    ("spa", "El comité se reunió el martes para hablar del nuevo presupuesto de la biblioteca municipal. La mayoría "
            "de los miembros estuvo de acuerdo en que las salas de lectura deberían permanecer abiertas hasta más "
            "tarde y en que la sección infantil necesita más libros antes de las vacaciones."),
    ("rus", "Комитет собрался во вторник, чтобы обсудить новый бюджет городской библиотеки. Большинство членов "
            "согласились, что читальные залы должны оставаться открытыми дольше по вечерам, а детскому отделу "
            "нужно больше книг до начала летних каникул."),
    ("jpn", "委員会は火曜日に集まり、市立図書館の新しい予算について話し合いました。ほとんどの委員は、閲覧室を夜遅くまで"
            "開けておくべきだということ、そして夏休みが始まる前に子ども向けの本をもっと増やす必要があることに賛成しました。"),
    # CLD2 names these "iw" and "zh-Hant": mapped by hand to ISO 639-3.
    ("heb", "הוועדה התכנסה ביום שלישי כדי לדון בתקציב החדש של הספרייה העירונית. רוב החברים הסכימו שאולמות הקריאה "
            "צריכים להישאר פתוחים עד מאוחר יותר בערב, ושמחלקת הילדים זקוקה לספרים נוספים לפני חופשת הקיץ."),
    ("zho", "委員會於星期二開會，討論市立圖書館的新預算。大多數委員都同意，閱覽室應該在晚上開放得更晚一些，而且兒童部在"
            "暑假開始之前需要更多的書籍和幾台新的電腦。這項計劃將在下個月的會議上再次討論。"),
]


def page(text):
    return b"<html><head><title>x</title></head><body><p>" + text.encode() + b"</p></body></html>"


def records_of(out):
    return [dict(fields) for _, fields, _ in parse_warc(out)[1:]]


def main():
    c = Checks()
    with tempfile.TemporaryDirectory(prefix="fenwrack-warc-language-") as work:
        path = os.path.join(work, "pages.warc")
        recs = [response(n, page(text), [(b"Content-Type", b"text/html; charset=utf-8")]) for n, (_, text) in
                enumerate(TEXTS, 1)]
        mixed = TEXTS[0][1] + " " + TEXTS[1][1] + " " + TEXTS[0][1]
        recs.append(response(len(TEXTS) + 1, page(mixed)))
        recs.append(response(len(TEXTS) + 2, b"<p>12345 67890</p>"))
        # Simplified and traditional Chinese: two languages to CLD2, one code.
        simplified = ("委员会于星期二开会，讨论市立图书馆的新预算。大多数委员都同意，阅览室应该在晚上开放得更晚一些，"
                      "而且儿童部在暑假开始之前需要更多的书籍和几台新的电脑。")
        recs.append(response(len(TEXTS) + 3, page(simplified + TEXTS[-1][1])))
        open(path, "wb").write(b"".join(recs))
        out, _, status = run(TOOL, ["--keep-scripts", path])
        c.check("status", status, 0)
        got = records_of(out)
        for (code, _), fields in zip(TEXTS, got):
            c.check(f"{code}: the first language", fields.get(b"WARC-Identified-Content-Language", b"").split(b",")[0],
                    code.encode())
        c.check("English and French: both, English first", got[len(TEXTS)].get(b"WARC-Identified-Content-Language"),
                b"eng,fra")
        c.check("digits alone: no language", b"WARC-Identified-Content-Language" in got[len(TEXTS) + 1], False)
        chinese = got[len(TEXTS) + 2].get(b"WARC-Identified-Content-Language", b"").split(b",")
        c.check("simplified and traditional Chinese: zho first, each code once", (chinese[0], len(set(chinese))),
                (b"zho", len(chinese)))
        c.check("the field's place, as Common Crawl's", list(got[0])[-3:],
                [b"WARC-Identified-Content-Language", b"Content-Type", b"Content-Length"])
        out, _, _ = run(TOOL, ["--keep-scripts", "--no-language", path])
        c.check("--no-language: no field", [b"WARC-Identified-Content-Language" in f for f in records_of(out)],
                [False] * len(got))

        # The one-byte modes: the text's charset in its Content-Type, and
        # its languages found all the same.
        latin = os.path.join(work, "latin.warc")
        french = TEXTS[1][1].replace("\u2019", "'")
        open(latin, "wb").write(response(1, page(french).decode().encode("latin-1"),
                                         [(b"Content-Type", b"text/html; charset=iso-8859-1")]))
        for mode, content_type in [("utf8", b"text/plain"), ("ansi", b"text/plain; charset=ISO-8859-1"),
                                   ("ascii", b"text/plain; charset=IBM437")]:
            out, _, status = run(TOOL, ["--keep-scripts", "--mode", mode, latin])
            fields = records_of(out)[0]
            c.check(f"{mode}: Content-Type", fields[b"Content-Type"], content_type)
            c.check(f"{mode}: language", fields.get(b"WARC-Identified-Content-Language", b"").split(b",")[0], b"fra")

        table = os.path.join(work, "language_codes.inc")
        r = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_language_codes.py"), table],
                           capture_output=True, text=True)
        c.check("the table is made again", (r.returncode, r.stderr), (0, ""))
        if r.returncode == 0:
            c.check("the committed table is the one made", open(table, "rb").read(),
                    open(os.path.join(SOURCE, "warc", "language_codes.inc"), "rb").read())
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
