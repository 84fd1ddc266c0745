// The languages of a text, as CLD2 (the detector Common Crawl uses) finds
// them, as WARC-Identified-Content-Language gives them: up to three ISO
// 639-3 codes, the most likely first, joined by commas.
#ifndef FENWRACK_WARC_LANGUAGE_H
#define FENWRACK_WARC_LANGUAGE_H

#include <cstddef>
#include <string>
#include <vector>

// The most bytes of a text that CLD2 reads.  CLD2 reads some 33 MB/s, which
// on whole texts would take four times as long as the rest of a run; the
// first KiB gives the whole text's first language for 95 % of the real
// pages, and costs a run a third more (bench/README.md, "fenwrack-warc").
constexpr std::size_t most_language_bytes = 1024;

struct language_finder {
    int mode = 0;                   // the text's: FENWRACK_UTF8, FENWRACK_ANSI or FENWRACK_ASCII
    bool table_made = false;
    char bytes_utf8[128][4] = {};   // bytes 128 to 255 of a one-byte mode in UTF-8
    std::vector<char> scratch;
};

// Sets the finder up for texts in mode; false when this system's iconv
// cannot say what code page 437's bytes are.
bool language_open(language_finder &f, int mode);

// "eng" or "deu,eng", or empty when CLD2 finds no language in the n bytes at
// text.
std::string identify_languages(language_finder &f, const unsigned char *text, std::size_t n);

#endif
