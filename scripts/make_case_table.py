#!/usr/bin/python3
"""Writes src/case_table.inc, reader text's letter case for text-transform,
from the Unicode data of the Python that runs it (Debian's, so that the
table does not change with the Python on PATH).

    scripts/make_case_table.py SRC_DIR

For each code point, three mappings (uppercase, lowercase, and the title
case that capitalize gives a word's first letter) and a class:

- uppercase and lowercase are Unicode's full mappings (SpecialCasing: ß is SS,
  ﬁ is FI), title case the simple one, as browsers apply them;
- a mapping whose UTF-8 is longer than the code point's own takes the simple
  mapping where that fits, or else leaves the code point as it is: the text
  of reader text never grows by its case (ɐ, ΐ, ŉ, և and İ keep their forms);
- the class tells a word's letters from the rest for capitalize (letters,
  marks, digits and connectors join a word; apostrophes and the middle dot
  only between letters), and the cased and case-ignorable code points that
  decide a final sigma.

Stored as two stages: code points by blocks of 128 (each distinct block
once), each entry a byte that names a row of deltas, kept column by column; a
mapping to more than one code point is a row's index into a short table of
UTF-8 strings.  The single-byte modes
get 256-byte tables of their own code pages, ISO 8859-1 (ANSI) and code
page 437 (ASCII): a byte maps to the byte of its letter's other case where
the code page has it, else to itself, each kept as what it adds to the byte
(modulo 256: mostly 0, which compresses to nearly nothing in the
WebAssembly modules)."""
import os
import sys
import unicodedata

BLOCK_BITS = 7
BLOCK = 1 << BLOCK_BITS
# Past this every code point is taken as a letter without case (the CJK
# ideographs of planes 2 and 3, and the rest is not text).
LIMIT = 0x20000

LETTER, WORD, MID_LETTER, CASED, CASE_IGNORABLE = 1, 2, 4, 8, 16
# Join a word only between two letters (Chromium's capitalize).
MID_LETTERS = {0x27, 0xB7, 0x2018, 0x2019}


def simple_upper(c):
    u = c.upper()
    if len(u) == 1:
        return u
    t = c.title()
    return t if len(t) == 1 else c


def simple_lower(c):
    lower = c.lower()
    if len(lower) == 1:
        return lower
    # The only letter whose full lowercase is longer: I with a dot above,
    # whose simple lowercase is a plain i.
    return "i" if c == "\u0130" else c


def simple_title(c):
    t = c.title()
    return t if len(t) == 1 else c


def fitting(c, full, simple):
    """The mapping of c as reader text writes it: no longer in UTF-8 than c."""
    size = len(c.encode("utf-8"))
    for candidate in (full, simple):
        if len(candidate.encode("utf-8")) <= size:
            return candidate
    return c


def class_of(c):
    cp = ord(c)
    category = unicodedata.category(c)
    bits = 0
    if category[0] == "L":
        bits |= LETTER
    if category[0] == "M" or category in ("Nd", "Pc"):
        bits |= WORD
    if cp in MID_LETTERS:
        bits |= MID_LETTER
    if category in ("Lu", "Ll", "Lt") or c.lower() != c or c.upper() != c:
        bits |= CASED
    if category in ("Mn", "Me", "Cf", "Lm", "Sk") or cp in (0x27, 0x2E, 0x3A, 0xB7, 0x2018, 0x2019, 0x2024, 0x2027):
        bits |= CASE_IGNORABLE
    return bits


def mappings(cp):
    if 0xD800 <= cp < 0xE000:
        return (chr(cp),) * 3, 0
    c = chr(cp)
    results = (fitting(c, c.upper(), simple_upper(c)), fitting(c, c.lower(), simple_lower(c)),
               fitting(c, simple_title(c), c))
    return results, class_of(c)


def utf8_of(cp):
    return chr(cp).encode("utf-8")


def single_byte_table(codec):
    """For each byte of the code page: its uppercase, lowercase and title case
    bytes, and its class."""
    rows = []
    for b in range(256):
        try:
            c = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            rows.append((b, b, b, 0))
            continue
        out = []
        for mapped in (c.upper(), c.lower(), simple_title(c)):
            try:
                encoded = mapped.encode(codec)
            except UnicodeEncodeError:
                encoded = b""
            out.append(encoded[0] if len(encoded) == 1 else b)
        rows.append((*out, class_of(c) if b >= 0x20 else 0))
    return rows


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    specials = [b""]
    special_index = {}
    rows = [((0, 0, 0), (0, 0, 0), 0)]
    row_index = {rows[0]: 0}
    blocks = []
    block_index = {}
    stage1 = []
    for start in range(0, LIMIT, BLOCK):
        entries = []
        for cp in range(start, start + BLOCK):
            results, bits = mappings(cp)
            deltas, strings = [], []
            for mapped in results:
                if len(mapped) == 1:
                    deltas.append(ord(mapped) - cp)
                    strings.append(0)
                else:
                    encoded = mapped.encode("utf-8")
                    if encoded not in special_index:
                        special_index[encoded] = len(specials)
                        specials.append(encoded)
                    deltas.append(0)
                    strings.append(special_index[encoded])
            row = (tuple(deltas), tuple(strings), bits)
            if row not in row_index:
                row_index[row] = len(rows)
                rows.append(row)
            entries.append(row_index[row])
        key = tuple(entries)
        if key not in block_index:
            block_index[key] = len(blocks)
            blocks.append(key)
        stage1.append(block_index[key])
    letter = ((0, 0, 0), (0, 0, 0), LETTER)
    if letter not in row_index:
        row_index[letter] = len(rows)
        rows.append(letter)
    letter_row = row_index[letter]
    assert len(rows) <= 256 and len(blocks) <= 256 and all(len(s) <= 4 for s in specials)

    out = []
    out.append(f"// Generated by scripts/make_case_table.py from Python's Unicode data "
               f"({unicodedata.unidata_version}): do not edit.")
    out.append("// Reader text's letter case (src/case_map.h): code points by blocks of "
               f"{BLOCK}, each block's rows, and the")
    out.append("// single-byte code pages' own tables.")
    out.append(f"constexpr unsigned case_block_bits = {BLOCK_BITS};")
    out.append(f"constexpr std::uint32_t case_table_limit = 0x{LIMIT:x};")
    out.append(f"constexpr std::uint8_t case_letter_row = {letter_row};")
    out.append(f"inline constexpr std::uint8_t case_stage1[{len(stage1)}] = {{")
    for i in range(0, len(stage1), 24):
        out.append("    " + ", ".join(str(x) for x in stage1[i:i + 24]) + ",")
    out.append("};")
    out.append(f"inline constexpr std::uint8_t case_stage2[{len(blocks)}][{BLOCK}] = {{")
    for block in blocks:
        out.append("    {")
        for i in range(0, BLOCK, 16):
            out.append("        " + ", ".join(str(x) for x in block[i:i + 16]) + ",")
        out.append("    },")
    out.append("};")
    # The rows by column, each column's values together: what they add to the
    # code point, their strings, and the class.
    out.append(f"inline constexpr case_row_columns<{len(rows)}> case_rows = {{")
    for part, values in (("delta", [[r[0][c] for r in rows] for c in range(3)]),
                         ("string", [[r[1][c] for r in rows] for c in range(3)]),
                         ("bits", [[r[2] for r in rows]])):
        out.append(f"    // {part}")
        out.append("    {")
        for column in values:
            out.append("        {")
            for i in range(0, len(column), 16):
                out.append("            " + ", ".join(str(x) for x in column[i:i + 16]) + ",")
            out.append("        },")
        out.append("    },")
    out.append("};")
    out.append(f"inline constexpr case_string case_strings[{len(specials)}] = {{")
    for s in specials:
        out.append(f"    {{{len(s)}, {{{', '.join(f'0x{b:02x}' for b in s.ljust(4, bytes(1)))}}}}},")
    out.append("};")
    for name, codec in (("latin1", "latin-1"), ("cp437", "cp437")):
        table = single_byte_table(codec)
        out.append(f"inline constexpr case_byte_row case_{name}[256] = {{")
        for i in range(0, 256, 4):
            out.append("    " + " ".join(f"{{{{{(u - b) % 256}, {(lo - b) % 256}, {(t - b) % 256}}}, {bits}}},"
                                     for b, (u, lo, t, bits) in enumerate(table[i:i + 4], i)))
        out.append("};")
    with open(os.path.join(sys.argv[1], "case_table.inc"), "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"case_table.inc: {len(stage1)} block entries, {len(blocks)} blocks, {len(rows)} rows, "
          f"{len(specials) - 1} strings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
