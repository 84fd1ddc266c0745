#!/usr/bin/env python3
"""Real pages through the tool in every mode, against a plain model of the
rules, and through the library fed 1 byte at a time, in other splits and on
every chunk path: nothing fails, nothing is lost, nothing is added; in UTF-8
mode a page that is valid UTF-8 gives valid UTF-8.  Reader text (the
library's option, and the command's --reader) the same however it is read
and on every chunk path."""
import html.entities
import os
import re
import subprocess
import sys
import tempfile

from checks import extract_pages, real_pages_archive, tool_command

SKIPPED = 77

LISTED = {}
for code in [34, 38, 60, 62, *range(160, 256)]:
    LISTED[b"%s;" % html.entities.codepoint2name[code].encode()] = code
    LISTED[b"#%d;" % code] = code

# A tag, or '&' with what follows it up to the first ';', space or LF.
TOKEN = re.compile(rb"<[^>]*(?:>|\Z)|&[^; \n]*[; \n]?")


def model(page, reference):
    """The conversion of page, with reference(text) giving the bytes for a
    ';'-terminated reference."""
    def replace(m):
        token = m.group()
        if token.startswith(b"<"):
            return b""
        text = token[1:]
        if text.endswith(b";") and len(text) <= 255:
            return reference(text)
        return token
    return TOKEN.sub(replace, page)


def model_ansi(page):
    return model(page, lambda text: bytes([LISTED.get(text, ord("~"))]))


NUMERIC = re.compile(rb"#(?:([0-9]+)|[xX]([0-9a-fA-F]+));")
WINDOWS_1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def utf8_reference(text):
    """The bytes for a ';'-terminated reference in UTF-8 mode, from Python's
    list of names and HTML's rule for numbers."""
    m = NUMERIC.fullmatch(text)
    if m is None:
        name = text.decode("latin-1")
        return html.entities.html5[name].encode() if name in html.entities.html5 else b"~"
    code = int(m.group(1)) if m.group(1) else int(m.group(2), 16)
    if code == 0 or 0xD800 <= code <= 0xDFFF or code > 0x10FFFF:
        return "\ufffd".encode()
    if 0x80 <= code <= 0x9F and code not in WINDOWS_1252_UNDEFINED:
        return bytes([code]).decode("cp1252").encode()
    return chr(code).encode()


def model_utf8(page):
    return model(page, utf8_reference)


def valid_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def main():
    TOOL, ARCHIVE, CHUNKED = tool_command(sys.argv[1]), real_pages_archive(sys.argv[2]), tool_command(sys.argv[3])
    if ARCHIVE is None:
        print("no real pages (FENWRACK_REAL_PAGES is empty): skipped")
        return SKIPPED
    failed = passed = 0
    chunk_paths = subprocess.run([*CHUNKED, "--paths"], capture_output=True, check=True,
                                 text=True).stdout.split()
    print(f"chunk paths: {' '.join(chunk_paths)}")
    with tempfile.TemporaryDirectory() as tmp:
        extract_pages(ARCHIVE, tmp)
        pages = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files]
        for path in sorted(pages):
            page = open(path, "rb").read()
            outs = []
            for args in ([], ["/ascii"], ["/utf8"]):
                with open(path, "rb") as stdin:
                    p = subprocess.run([*TOOL, *args], stdin=stdin, capture_output=True)
                outs.append(p.stdout)
                if p.returncode != 0 or p.stderr:
                    failed += 1
                    print(f"FAIL {path} {args}: status {p.returncode}, {p.stderr!r}")
            ansi, ascii_, utf8 = outs
            if utf8 != model_utf8(page):
                failed += 1
                print(f"FAIL {path}: UTF-8 output is not the model's")
            if valid_utf8(page) and not valid_utf8(utf8):
                failed += 1
                print(f"FAIL {path}: valid UTF-8 in, not valid UTF-8 out in UTF-8 mode")
            # Reader text: the same bytes however the page is read and on
            # every chunk path; valid UTF-8 stays valid.
            for mode in ("ansi", "utf8"):
                whole = subprocess.run([*CHUNKED, "--reader-text", mode], input=page, capture_output=True,
                                       env=dict(os.environ, FENWRACK_CHUNK_PATH="none"))
                if whole.returncode != 0 or (mode == "utf8" and valid_utf8(page) and not valid_utf8(whole.stdout)):
                    failed += 1
                    print(f"FAIL {path} {mode}: reader text: status {whole.returncode}, or not valid UTF-8")
                runs = [(chunks, None) for chunks in (["1"], ["3", "61", "1"], ["4093"])]
                runs += [([], chunk_path) for chunk_path in chunk_paths]
                for chunks, chunk_path in runs:
                    env = dict(os.environ, FENWRACK_CHUNK_PATH=chunk_path) if chunk_path else None
                    p = subprocess.run([*CHUNKED, "--reader-text", mode, *chunks], input=page, capture_output=True,
                                       env=env)
                    if p.stdout != whole.stdout:
                        failed += 1
                        print(f"FAIL {path} {mode}: reader text differs, read {chunks} at a time, path {chunk_path}")
            with open(path, "rb") as stdin:
                p = subprocess.run([*TOOL, "--reader"], stdin=stdin, capture_output=True)
            if p.stdout != subprocess.run([*CHUNKED, "--reader-text", "utf8"], input=page, capture_output=True).stdout:
                failed += 1
                print(f"FAIL {path}: fenwrack --reader is not the library's reader text")
            for mode, out in (("ansi", ansi), ("ascii", ascii_), ("utf8", utf8)):
                for chunks in (["1"], ["3", "61", "1"]):
                    p = subprocess.run([*CHUNKED, mode, *chunks], input=page, capture_output=True)
                    if p.stdout != out:
                        failed += 1
                        print(f"FAIL {path} {mode}: differs when read {chunks} bytes at a time")
                for chunk_path in chunk_paths:
                    p = subprocess.run([*CHUNKED, mode], input=page, capture_output=True,
                                       env=dict(os.environ, FENWRACK_CHUNK_PATH=chunk_path))
                    if p.returncode != 0 or p.stdout != out:
                        failed += 1
                        print(f"FAIL {path} {mode}: differs with chunk path {chunk_path}")
            expected = model_ansi(page)
            differ = [i for i in range(min(len(ansi), len(ascii_))) if ansi[i] != ascii_[i]]
            if ansi != expected:
                failed += 1
                print(f"FAIL {path}: ANSI output is not the model's")
            elif len(ascii_) != len(ansi) or any(ansi[i] < 160 for i in differ):
                failed += 1
                print(f"FAIL {path}: ASCII output differs beyond the decoded references")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
