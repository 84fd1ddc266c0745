"""fenwrack.warc_to_wet against fenwrack-warc, byte for byte, and the Dask
crawl module over several files, one of them broken."""
import errno
import gzip
import os
import re
import subprocess
import sys

import pytest

import fenwrack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "warc"))
import warctest  # noqa: E402

pytestmark = pytest.mark.skipif(not hasattr(fenwrack, "warc_to_wet"),
                                reason="this build of the module has no WARC support (FENWRACK_WARC=0)")

LATIN_1 = ((b"Content-Type", b"text/html; charset=iso-8859-1"),)
GZIPPED = ((b"Content-Type", b"text/html"), (b"Content-Encoding", b"gzip"))


def crawl(n, first=0):
    """A crawl of n pages: HTML in UTF-8 and in Latin-1, gzip-encoded bodies,
    script and style bodies, and a record of another kind between pages."""
    records = []
    for i in range(first, first + n):
        page = b"<p>page %d caf\xc3\xa9 &amp; cr&egrave;me</p><script>var s = '&lt;';</script><!-- x > y -->" % i
        if i % 3 == 1:
            records.append(warctest.response(i, page.replace(b"\xc3\xa9", b"\xe9"), LATIN_1))
        elif i % 3 == 2:
            records.append(warctest.response(i, gzip.compress(page, mtime=0), GZIPPED))
        else:
            records.append(warctest.response(i, page))
        records.append(warctest.record(b"metadata", b"fetchTimeMs: 1\r\n", warctest.record_id(100000 + i),
                                       [(b"Content-Type", b"application/warc-fields")]))
    return warctest.gzip_each(records)


def without_name(data):
    """A WET file's bytes without the name its warcinfo record gives it."""
    if data[:2] == b"\x1f\x8b":
        return b"".join(without_name(m) for m in warctest.gunzip_members(data))
    return re.sub(rb"\A(WARC/1.0\r\nWARC-Type: warcinfo\r\nWARC-Date: [^\r]*\r\n)WARC-Filename: [^\r]*\r\n", rb"\1", data)


def counts_of_summary(line):
    """The counts in fenwrack-warc's summary line, as warc_to_wet gives them."""
    words = line.replace(",", "").replace("(", "").replace(")", "").split()
    return {"records": int(words[words.index("records") + 1]), "converted": int(words[words.index("converted") - 1]),
            "broken": int(words[words.index("broken") - 1]),
            "skipped": {name: int(words[words.index(name) + 1])
                        for name in ("not-response", "not-http", "not-html", "encoding", "empty")}}


@pytest.mark.parametrize("options", [[], ["--keep-scripts"], ["--mode", "ansi"], ["--mode", "ascii", "--keep-scripts"]])
@pytest.mark.parametrize("suffix", [".wet.gz", ".wet"])
def test_same_bytes_and_counts_as_the_command(tmp_path, warc_tool, options, suffix):
    source = tmp_path / "crawl.warc.gz"
    source.write_bytes(crawl(12))
    # The same name in two folders: a WET file's warcinfo record names it.
    (tmp_path / "command").mkdir()
    (tmp_path / "module").mkdir()
    by_command, by_module = tmp_path / "command" / ("out" + suffix), tmp_path / "module" / ("out" + suffix)
    p = subprocess.run([warc_tool, *options, str(source), "-o", str(by_command)], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    mode = options[options.index("--mode") + 1] if "--mode" in options else "utf8"
    counts = fenwrack.warc_to_wet(source, by_module, mode=mode, keep_scripts="--keep-scripts" in options)
    assert by_module.read_bytes() == by_command.read_bytes()
    assert {key: counts[key] for key in ("records", "converted", "broken", "skipped")} == \
        counts_of_summary(p.stderr.strip().splitlines()[-1])
    assert counts["converted"] == 12 and counts["input_bytes"] == source.stat().st_size
    assert counts["output_bytes"] == by_module.stat().st_size


def test_paths_as_str_bytes_and_pathlike(tmp_path):
    source = tmp_path / "crawl.warc"
    source.write_bytes(gzip.decompress(crawl(2)))
    outputs = []
    for src, dst in ((str(source), str(tmp_path / "a.wet")), (os.fsencode(source), os.fsencode(tmp_path / "b.wet")),
                     (source, tmp_path / "c.wet")):
        fenwrack.warc_to_wet(src, dst)
        outputs.append(open(dst, "rb").read())
    assert without_name(outputs[0]) == without_name(outputs[1]) == without_name(outputs[2])
    assert outputs[0].startswith(b"WARC/1.0")


def test_a_broken_file_raises_after_writing_every_record_before_the_fault(tmp_path, warc_tool):
    good = crawl(5)
    source = tmp_path / "broken.warc.gz"
    cut_short = gzip.compress(warctest.response(5, b"<p>cut short</p>"), mtime=0)[:-20]
    source.write_bytes(good + cut_short)
    with pytest.raises(fenwrack.WarcError) as caught:
        fenwrack.warc_to_wet(source, tmp_path / "module.wet")
    assert str(source) in str(caught.value) and "offset %d" % len(good) in str(caught.value)
    assert caught.value.counts["converted"] == 5 and caught.value.counts["broken"] == 1
    p = subprocess.run([warc_tool, str(source), "-o", str(tmp_path / "command.wet")], capture_output=True)
    assert p.returncode == 3
    assert without_name((tmp_path / "module.wet").read_bytes()) == without_name((tmp_path / "command.wet").read_bytes())


@pytest.mark.parametrize("call, error", [
    (lambda tmp: fenwrack.warc_to_wet(tmp / "missing.warc", tmp / "out.wet"), FileNotFoundError),
    (lambda tmp: fenwrack.warc_to_wet(tmp / "in.warc", tmp / "no-such-folder" / "out.wet"), FileNotFoundError),
    (lambda tmp: fenwrack.warc_to_wet(tmp, tmp / "out.wet"), IsADirectoryError),
    (lambda tmp: fenwrack.warc_to_wet(tmp / "in.warc", tmp / "out.wet", mode="utf-8"), ValueError),
    (lambda tmp: fenwrack.warc_to_wet(tmp / "in.warc", tmp / "in.warc"), ValueError),
    (lambda tmp: fenwrack.warc_to_wet(b"in\0.warc", tmp / "out.wet"), ValueError),
    (lambda tmp: fenwrack.warc_to_wet(3, tmp / "out.wet"), TypeError),
])
def test_bad_arguments(tmp_path, call, error):
    (tmp_path / "in.warc").write_bytes(gzip.decompress(crawl(1)))
    with pytest.raises(error):
        call(tmp_path)


def test_a_failed_file_s_error_has_its_errno_and_name_as_given(tmp_path):
    missing = tmp_path / "missing.warc"
    with pytest.raises(FileNotFoundError) as caught:
        fenwrack.warc_to_wet(missing, tmp_path / "out.wet")
    assert (caught.value.errno, caught.value.filename) == (errno.ENOENT, missing)
    assert caught.value.strerror == os.strerror(errno.ENOENT) and caught.value.counts["records"] == 0


def test_names_that_are_not_utf8(tmp_path):
    """A file name is bytes: one that is not UTF-8 is named in the error as
    Python names such files (surrogate escapes), and raises the error that
    any other name would."""
    folder = os.fsencode(tmp_path)
    broken = folder + b"/broken-\xff.warc"
    with open(broken, "wb") as f:
        f.write(b"not a WARC file")
    with pytest.raises(fenwrack.WarcError, match="offset 0: not a WARC file") as caught:
        fenwrack.warc_to_wet(broken, folder + b"/out-\xfe.wet")
    assert os.fsencode(str(caught.value)).startswith(broken + b": ")
    with pytest.raises(FileNotFoundError) as caught:
        fenwrack.warc_to_wet(folder + b"/missing-\xff.warc", folder + b"/out.wet")
    assert caught.value.filename == folder + b"/missing-\xff.warc"
    good = folder + b"/good-\xff.warc"
    with open(good, "wb") as f:
        f.write(gzip.decompress(crawl(2)))
    assert fenwrack.warc_to_wet(good, folder + b"/good-\xfe.wet")["converted"] == 2


def test_dask_crawl_gives_the_command_s_files_and_a_broken_file_fails_alone(tmp_path, warc_tool):
    crawl_folder, out = tmp_path / "crawl", tmp_path / "out"
    crawl_folder.mkdir()
    for k in range(3):
        (crawl_folder / f"part-{k}.warc.gz").write_bytes(crawl(4, first=10 * k))
    (crawl_folder / "plain.warc").write_bytes(gzip.decompress(crawl(3, first=50)))
    broken = crawl_folder / "zz-broken.warc.gz"
    broken.write_bytes(crawl(2, first=90) + b"garbage between records\r\n")
    p = subprocess.run([sys.executable, "-m", "fenwrack.crawl", str(crawl_folder / "*.warc*"), "-o", str(out),
                        "--workers", "2"], capture_output=True, text=True, timeout=300)
    assert p.returncode == 3, p.stderr
    assert f"fenwrack.crawl: failed: {broken}: offset" in p.stderr
    # The broken file's records count too: two pages before its fault.
    assert "5 files, 1 failed; records 34 read, 17 converted" in p.stderr.splitlines()[-1], p.stderr
    names = sorted(os.listdir(out))
    assert names == ["part-0.wet.gz", "part-1.wet.gz", "part-2.wet.gz", "plain.wet.gz", "zz-broken.wet.gz"]
    for name in names:
        source = crawl_folder / name.replace(".wet.gz", ".warc.gz" if name != "plain.wet.gz" else ".warc")
        expected = tmp_path / "expected.wet.gz"
        subprocess.run([warc_tool, str(source), "-o", str(expected)], capture_output=True)
        assert without_name((out / name).read_bytes()) == without_name(expected.read_bytes()), name


def test_crawl_refuses_names_that_match_nothing_and_outputs_that_collide(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    for folder in ("a", "b"):
        (tmp_path / folder / "same.warc").write_bytes(b"")
    for args in ([str(tmp_path / "nothing-*.warc")], [str(tmp_path / "a" / "same.warc"), str(tmp_path / "b" / "same.warc")]):
        p = subprocess.run([sys.executable, "-m", "fenwrack.crawl", *args, "-o", str(tmp_path / "out")],
                           capture_output=True, text=True, timeout=60)
        assert p.returncode == 1 and p.stderr.startswith("fenwrack.crawl: "), p.stderr
