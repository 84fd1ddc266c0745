// Main content's choice: which of a page's blocks are its main content, and
// their lines written out.
#ifndef FENWRACK_MAIN_CHOICE_H
#define FENWRACK_MAIN_CHOICE_H

#include <cstddef>
#include <cstdint>

#include "main_content.h"

namespace main_content {

// The work area that the choice needs for a page of at most block_room
// blocks and node_room nodes.
std::size_t choice_work_size(std::size_t block_room, std::size_t node_room);

// Writes the title's line and the chosen blocks' lines to out (room for the
// page's text and one byte more) and returns the bytes written.
std::size_t choose(const page_records &page, int options, unsigned char *out);

// What the choice found of each block, for the tools that study it.
struct block_view {
    std::uint32_t chars;
    std::uint32_t words;
    std::uint32_t stop_words;
    std::uint32_t spaceless;
    std::uint16_t sentence_ends;
    std::uint8_t kind;
    std::uint8_t chosen;
};

// The same choice, also giving each block's view (room for
// page.block_count) and the page's stop-word language (-1 for none).
std::size_t choose_and_view(const page_records &page, int options, unsigned char *out, block_view *views,
                            int &language);

} // namespace main_content

#endif
