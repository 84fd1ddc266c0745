// Main content: the text a reader came for, out of a whole page.  One pass
// of the reader text's tokenizer and layout (reader.h), which the scan
// observes: each block's text, where it stands among the page's block
// elements, its links and what the class and id of its elements hint at.
// Then a choice over those records, and the chosen blocks' lines.
#ifndef FENWRACK_MAIN_CONTENT_H
#define FENWRACK_MAIN_CONTENT_H

#include <cstddef>
#include <cstdint>

#include "fenwrack.h"

#if defined(FENWRACK_HAVE_MAIN_CONTENT)
// What the reader tells the scan (only where observed(state): the state is
// then the first member of a main content scan).
// An attribute's name is whole in state->attribute_name (the byte-by-byte
// reader), or is the n bytes at name (the chunk code).
void observe_attribute(fenwrack_state *state);
void observe_attribute_name(fenwrack_state *state, const unsigned char *name, std::size_t n);
// The value of that attribute starts at p, and ends before p; or is
// [from, to).
void observe_value_start(fenwrack_state *state, const unsigned char *p);
void observe_value_end(fenwrack_state *state, const unsigned char *p);
void observe_value(fenwrack_state *state, const unsigned char *from, const unsigned char *to);
// The tag in state->element and state->tag_flags is whole: the scan applies
// it (reader::apply_tag) and notes what it does.
void observe_tag(fenwrack_state *state, unsigned char *&o);
#else
// A build without main content (the WebAssembly modules but the main
// content one) observes nothing.
inline void observe_attribute(fenwrack_state *) {}
inline void observe_attribute_name(fenwrack_state *, const unsigned char *, std::size_t) {}
inline void observe_value_start(fenwrack_state *, const unsigned char *) {}
inline void observe_value_end(fenwrack_state *, const unsigned char *) {}
inline void observe_value(fenwrack_state *, const unsigned char *, const unsigned char *) {}
inline void observe_tag(fenwrack_state *, unsigned char *&) {}
#endif

namespace main_content {

// An element of the page that holds blocks, as the scan saw it open: the
// elements that the default style sheet makes blocks, and table rows and
// cells.  Nodes are in the order of their start tags, so that the nodes and
// blocks inside one are those from it to its ends.
struct node {
    std::uint32_t parent;
    std::uint32_t end_node;
    std::uint32_t first_block;
    std::uint32_t end_block;
    std::uint16_t element;
    std::uint16_t depth;
    std::uint32_t hints;
    // A hash of its class attribute's value (0 for none): the nodes of one
    // kind of item in a list of them share it.
    std::uint32_t class_hash;
};

// A run of text between block boundaries, in the reader's text.
struct block {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t node;
    std::uint32_t link_bytes;
    std::uint16_t boxes;
    std::uint16_t controls;
};

// What a class, id or role names, one bit a kind.
enum hint : std::uint32_t {
    hint_content = 1u << 0,
    hint_article = 1u << 1,
    hint_navigation = 1u << 2,
    hint_header = 1u << 3,
    hint_footer = 1u << 4,
    hint_sidebar = 1u << 5,
    hint_share = 1u << 6,
    hint_related = 1u << 7,
    hint_comment = 1u << 8,
    hint_hidden = 1u << 9,
    hint_meta = 1u << 10,
    hint_ad = 1u << 11,
    hint_form = 1u << 12,
    hint_dialog = 1u << 13,
    hint_title = 1u << 14,
    hint_author = 1u << 15,
    hint_breadcrumb = 1u << 16,
    hint_pagination = 1u << 17,
    hint_post = 1u << 18,
    hint_main_element = 1u << 19,
    hint_card = 1u << 20,
    hint_description = 1u << 21,
    hint_status = 1u << 22,
    hint_references = 1u << 23,
    hint_disclaimer = 1u << 24,
    hint_promotion = 1u << 25,
    hint_discussion = 1u << 26,
    hint_count = 27,
};

// The records of one page, for the tools that study the choice.
struct page_records {
    const unsigned char *text;
    std::size_t text_size;
    std::size_t title_end;
    const node *nodes;
    std::size_t node_count;
    const block *blocks;
    std::size_t block_count;
    // The first two letters of the root's lang attribute, lower case, as
    // (first << 8 | second), or 0.
    std::uint32_t lang;
    // The choice's own part of the work area, for up to block_room blocks
    // and node_room nodes.
    unsigned char *choice_work;
    std::size_t block_room;
    std::size_t node_room;
};

// Scans a page into the work area (at least fenwrack_main_work_size(n)
// bytes, aligned to 8) and gives its records; false when the area is too
// small.
bool scan_page(const unsigned char *in, std::size_t n, void *work, std::size_t work_size, page_records &records);

// The bytes of work area that a page of n bytes needs.
std::size_t work_size_for(std::size_t n);

} // namespace main_content

#endif
