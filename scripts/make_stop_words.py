#!/usr/bin/env python3
"""Writes src/stop_words.inc: main content's table of stop words, the most
frequent words of 32 languages, each word with the set of languages whose
list holds it, found by a hash of its lower-case UTF-8 bytes.

The words are jusText's stop lists (BSD licence, scripts/stop_words/LICENSE),
which list each language's words by their frequency in Wikipedia; the first
WORDS_PER_LANGUAGE words of each list that are words as main content reads
them are kept in scripts/stop_words/LANGUAGE.txt.  Chinese, Japanese and Thai
have no list: their text has no spaces between words, and main content
judges it by its length.

Usage: make_stop_words.py [OUT]  (default src/stop_words.inc)
       make_stop_words.py --lists JUSTEXT_STOPLISTS  (renews scripts/stop_words/
       from the folder justext/stoplists/ of a copy of jusText)"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEPT = os.path.join(HERE, "stop_words")

# The 32 languages, in the order of their bits: the most used languages of
# the web that jusText has a list for.
LANGUAGES = [
    "English", "Spanish", "German", "French", "Russian", "Portuguese", "Italian", "Dutch",
    "Polish", "Turkish", "Persian", "Vietnamese", "Indonesian", "Czech", "Korean", "Ukrainian",
    "Arabic", "Hungarian", "Swedish", "Greek", "Romanian", "Danish", "Hebrew", "Finnish",
    "Slovak", "Norwegian_Bokmal", "Bulgarian", "Catalan", "Croatian", "Hindi", "Lithuanian", "Slovenian",
]
# Their ISO 639-1 codes, as a page's lang attribute names them.
CODES = [
    "en", "es", "de", "fr", "ru", "pt", "it", "nl", "pl", "tr", "fa", "vi", "id", "cs", "ko", "uk",
    "ar", "hu", "sv", "el", "ro", "da", "he", "fi", "sk", "nb", "bg", "ca", "hr", "hi", "lt", "sl",
]
WORDS_PER_LANGUAGE = 300
SLOT_BITS = 14
LANGUAGE_SLOT_BITS = 9


def is_word(word):
    """Whether the whole of word is one word as main content reads text:
    ASCII letters and digits, and code points from U+00C0 up that are not
    punctuation or symbols (src/main_content.cpp, is_word_code_point)."""
    for ch in word:
        c = ord(ch)
        if c < 0x80:
            if not ch.isalnum():
                return False
        elif not word_code_point(c):
            return False
    return bool(word)


def word_code_point(c):
    if c < 0xC0 or c in (0xD7, 0xF7):
        return False
    if 0x2000 <= c <= 0x2BFF or 0x3000 <= c <= 0x303F or 0xFE30 <= c <= 0xFE4F:
        return False
    if 0xFF00 <= c <= 0xFF0F or 0xFF1A <= c <= 0xFF20 or 0xFF3B <= c <= 0xFF40 or 0xFF5B <= c <= 0xFF65:
        return False
    return c < 0x1F000


def lower(word):
    """Lower case as main content makes it: ASCII, Latin-1, Latin
    Extended-A, Greek and Cyrillic capitals (src/main_content.cpp,
    lower_code_point)."""
    out = []
    for ch in word:
        c = ord(ch)
        if 0x41 <= c <= 0x5A or (0xC0 <= c <= 0xDE and c != 0xD7) or 0x391 <= c <= 0x3AB and c != 0x3A2 \
                or 0x410 <= c <= 0x42F:
            c += 0x20
        elif 0x400 <= c <= 0x40F:
            c += 0x50
        elif 0x100 <= c <= 0x137 or 0x14A <= c <= 0x177:
            c |= 1
        elif 0x139 <= c <= 0x148 or 0x179 <= c <= 0x17E:
            c += c & 1
        out.append(chr(c))
    return "".join(out)


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def renew_lists(folder):
    for name in LANGUAGES:
        with open(os.path.join(folder, name + ".txt"), encoding="utf-8") as f:
            words = []
            seen = set()
            for line in f:
                w = lower(line.strip())
                if w and is_word(w) and w not in seen:
                    seen.add(w)
                    words.append(w)
                if len(words) == WORDS_PER_LANGUAGE:
                    break
        with open(os.path.join(KEPT, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(w + "\n" for w in words))


def table():
    masks = {}
    for bit, name in enumerate(LANGUAGES):
        with open(os.path.join(KEPT, name + ".txt"), encoding="utf-8") as f:
            for line in f:
                w = line.rstrip("\n")
                if w:
                    masks[w] = masks.get(w, 0) | 1 << bit
    slots = [None] * (1 << SLOT_BITS)
    for w in sorted(masks, key=lambda w: w.encode("utf-8")):
        h = fnv1a(w.encode("utf-8"))
        print_hash = h & 0xFFFFFFFF or 1
        at = h >> (64 - SLOT_BITS)
        while slots[at] is not None:
            if slots[at][0] == print_hash:
                sys.exit(f"two words with one fingerprint: {w}")
            at = (at + 1) % len(slots)
        slots[at] = (print_hash, masks[w], w)
    return masks, slots


def word_list(masks):
    """The lines of stop_word_list: the words in the order the tables took
    them, for a build that makes the tables when it starts."""
    packed = bytearray()
    before = b""
    for w in sorted(masks, key=lambda w: w.encode("utf-8")):
        b = w.encode("utf-8")
        if min(b) < 0x30 or len(b) > 63:
            sys.exit(f"a word the list cannot hold: {w}")
        shared = 0
        while shared < min(len(b), len(before), 15) and b[shared] == before[shared]:
            shared += 1
        packed.append(0x20 + shared)
        packed += b[shared:]
        packed += bytes(bit for bit in range(len(LANGUAGES)) if masks[w] >> bit & 1)
        before = b
    pieces = [chr(c) if 0x30 <= c < 0x7F else f"\\{c:03o}" for c in packed]
    lines = [
        "// The same words, for a build that makes the tables when it starts: in the",
        "// order the tables took them, each as the byte 0x20 + the number of first",
        "// bytes it shares with the word before (at most 15), its other bytes (all",
        "// from 0x30), and the numbers of its languages, as bytes below 0x20.",
        "constexpr char stop_word_list[] =",
    ]
    line = ""
    for piece in pieces:
        if len(line) + len(piece) > 96:
            lines.append(f'    "{line}"')
            line = ""
        line += piece
    lines.append(f'    "{line}"')
    lines[-1] += ";"
    return lines


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--lists":
        renew_lists(sys.argv[2])
        return
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "src", "stop_words.inc")
    masks, slots = table()
    lines = [
        "// Generated by scripts/make_stop_words.py from jusText's stop lists",
        "// (scripts/stop_words/): do not edit.  Each slot holds a word's fingerprint",
        "// (the low 32 bits of the FNV-1a hash of its lower-case UTF-8 bytes, 0 for",
        "// an empty slot) and the languages whose list holds it, one bit each; a word",
        "// is looked for from the slot of its hash's top bits on, to an empty slot.",
        f"constexpr int stop_word_language_count = {len(LANGUAGES)};",
        f"constexpr unsigned stop_word_slot_bits = {SLOT_BITS};",
        f"constexpr unsigned stop_word_count = {len(masks)};",
        "constexpr const char *stop_word_languages[stop_word_language_count] = {",
    ]
    lines += [f'    "{name}",' for name in LANGUAGES]
    lines.append("};")
    lines.append("constexpr char stop_word_language_codes[stop_word_language_count][3] = {")
    lines += [f'    "{code}",' for code in CODES]
    lines.append("};")
    lines.append("constexpr stop_word_slot stop_word_slots[1u << stop_word_slot_bits] = {")
    for s in slots:
        lines.append("    {0, 0}," if s is None else f"    {{0x{s[0]:08x}u, 0x{s[1]:08x}u}},")
    lines.append("};")
    lines.append("// Each language's words alone, for a page whose language is known:")
    lines.append("// fingerprints, from the slot of the hash's top LANGUAGE_SLOT_BITS bits on.")
    lines.append(f"constexpr unsigned stop_word_language_slot_bits = {LANGUAGE_SLOT_BITS};")
    lines.append("constexpr std::uint32_t stop_word_language_slots[stop_word_language_count]"
                 "[1u << stop_word_language_slot_bits] = {")
    for bit, name in enumerate(LANGUAGES):
        own = [None] * (1 << LANGUAGE_SLOT_BITS)
        for w in sorted((w for w, m in masks.items() if m >> bit & 1), key=lambda w: w.encode("utf-8")):
            h = fnv1a(w.encode("utf-8"))
            at = h >> (64 - LANGUAGE_SLOT_BITS)
            while own[at] is not None:
                at = (at + 1) % len(own)
            own[at] = h & 0xFFFFFFFF or 1
        lines.append(f"    {{ // {name}")
        values = [f"0x{v:08x}u" if v is not None else "0" for v in own]
        lines += ["        " + ", ".join(values[i:i + 8]) + "," for i in range(0, len(values), 8)]
        lines.append("    },")
    lines.append("};")
    lines += word_list(masks)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
