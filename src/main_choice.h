// Main content's choice: which of a page's blocks are its main content, and
// their lines written out.
#ifndef FENWRACK_MAIN_CHOICE_H
#define FENWRACK_MAIN_CHOICE_H

#include <cstddef>
#include <cstdint>

#include "main_content.h"

namespace main_content {

// FNV-1a, 64 bits: the hash of words and class values, and of the words in
// scripts/make_stop_words.py.
constexpr std::uint64_t fnv_start = 0xcbf29ce484222325u;

constexpr std::uint64_t fnv_byte(std::uint64_t hash, unsigned char c)
{
    return (hash ^ c) * 0x100000001b3u;
}

// Whether two names are the same (the library takes no C library function
// but memcpy and memset, which WebAssembly has as instructions).
constexpr bool same_name(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// What the model reads of a block (main_choice.cpp, features_of).
constexpr std::size_t feature_count = 160;

// The work area that the choice needs for a page of at most block_room
// blocks and node_room nodes.
std::size_t choice_work_size(std::size_t block_room, std::size_t node_room);

// Writes the title's line and the chosen blocks' lines to out (room for the
// page's text and one byte more) and returns the bytes written.
std::size_t choose(const page_records &page, int options, unsigned char *out);

// For the tools that study the choice: the same, also giving each block's
// features (feature_count floats a block), its model score and whether it
// was chosen, and the page's stop-word language (-1 for none); or choosing
// by given scores, and the given scale of the page's cut-off, instead of
// the model's, as a model being trained would score the blocks.
struct block_study {
    float *features;
    float *scores;
    unsigned char *chosen;
    int language;
    const float *given_scores;
    float given_scale;
};

std::size_t choose_and_study(const page_records &page, int options, unsigned char *out, block_study &study);

#ifdef FENWRACK_STOP_WORDS_AT_START
// Makes the stop-word tables, which this build leaves out of the program's
// file, from their list: once, before the first page.
void fill_stop_word_tables();
#endif

} // namespace main_content

#endif
