// Reader text's layout: what the tokenizer hands it (text, references, the
// tags of elements, raw text) turned into text as a browser's innerText gives
// it, with no tree.  Line breaks that elements ask for are owed and written
// only before the next text (so none is written at the start or the end),
// and white space is owed as one space, dropped at the start and end of a
// line.  Elements whose content is not shown are passed over by counting
// their own name's start and end tags (state->nested).  The layout writes
// the state's layout, table and nesting members and nothing of the
// tokenizer's; the inline helpers here are also the chunk code's.
#ifndef FENWRACK_READER_LAYOUT_H
#define FENWRACK_READER_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "defs.h"
#include "elements.h"
#include "reader.h"

namespace reader {

// Whether the text is hidden here.
inline bool skipping(const fenwrack_state *s)
{
    return s->nested_count != 0 && kind_skips(s->nested[s->nested_count - 1].kind);
}

// Before text or a line's own string: the line breaks owed (after earlier
// text), and the space owed.  A space is owed after line breaks only where
// a box stands after them.
inline unsigned char *put_owed(fenwrack_state *s, unsigned char *o)
{
    unsigned layout = s->layout;
    o[0] = '\n';
    o[1] = '\n';
    o += (layout & has_content) ? layout & owed_breaks : 0;
    // Written whole, moved by what is owed: no branch.
    *o = ' ';
    o += (layout & owed_space) && !(layout & line_end_after_break_opportunity);
    s->layout = static_cast<unsigned short>(
        (layout & ~(owed_breaks | owed_space | after_box | after_break_opportunity | line_end_after_break_opportunity)) |
        has_content | after_text);
    return o;
}

inline void ask_breaks(fenwrack_state *s, unsigned breaks)
{
    unsigned layout = s->layout;
    unsigned owed = layout & owed_breaks;
    s->layout = static_cast<unsigned short>(
        (layout & ~(owed_breaks | owed_space | after_text | after_box | after_break_opportunity |
                    line_end_after_break_opportunity)) |
        (breaks > owed ? breaks : owed));
}

// Block elements that need their end tag, counted (inside a hidden element
// too, so that the end tag of one around it can end it): preformatted text
// and tables, which stray end tags are often found in, count their own.
inline bool counts_as_block(const element_info &e)
{
    return (e.flags & block_flag) && !(e.flags & (void_flag | preformatted_flag | table_flag)) && e.group == 0;
}

// Tables: for each table being read (up to most_tables), whether it has had
// a row, and whether that row has had a cell.
inline std::uint32_t table_bit(const fenwrack_state *s)
{
    return std::uint32_t{1} << (s->table_depth - 1);
}

inline void start_paragraph_closer(fenwrack_state *s, const element_info &e, bool start)
{
    // In quirks mode a table may stand inside a paragraph, whose cells and
    // rows then leave it open.
    if (start && (e.flags & table_flag) && !(s->layout & standards_mode))
        return;
    if ((e.flags & (table_row_flag | table_cell_flag)) && s->paragraph_table_depth != s->table_depth)
        return;
    if (!start && (e.flags & table_flag) && s->paragraph_table_depth != s->table_depth)
        return;
    if ((s->layout & paragraph_open) && ((start ? e.starts_end : e.ends_end) & paragraph_group)) {
        ask_breaks(s, 2);
        s->layout &= static_cast<unsigned short>(~paragraph_open);
    }
}

// A block and nothing else, outside every nesting and with no attribute
// that changes it, as start_element and end_element would do it: its line
// breaks, and what it ends.
inline void start_plain_block(fenwrack_state *s, const element_info &e)
{
    start_paragraph_closer(s, e, true);
    ask_breaks(s, (e.flags & paragraph_flag) ? 2 : 1);
    if (e.flags & paragraph_flag) {
        s->layout |= paragraph_open;
        s->paragraph_table_depth = s->table_depth;
    } else if (counts_as_block(e) && s->open_blocks != 0xffff) {
        ++s->open_blocks;
    }
}

// The line breaks at the end of a block: a paragraph's two, or one for a
// block that is open (the end tag of one that is not open changes nothing),
// unless a style made it inline.
inline void end_block_lines(fenwrack_state *s, const element_info &e, bool as_block)
{
    if (e.flags & paragraph_flag) {
        if (as_block)
            ask_breaks(s, 2);
        s->layout &= static_cast<unsigned short>(~paragraph_open);
        return;
    }
    bool open = true;
    if (counts_as_block(e)) {
        open = s->open_blocks != 0;
        if (open && s->open_blocks != 0xffff)
            --s->open_blocks;
    } else if (e.flags & preformatted_flag) {
        open = s->pre_depth != 0;
    } else if (e.flags & table_flag) {
        open = s->table_depth != 0;
    }
    if (open && as_block && (e.flags & block_flag))
        ask_breaks(s, 1);
}

inline void end_plain_block(fenwrack_state *s, const element_info &e)
{
    start_paragraph_closer(s, e, false);
    end_block_lines(s, e, true);
}

// A tag outside every nesting, with no attribute that hides its element or
// changes its display, whose element changes nothing (a, span, any name
// without a row) or is a block and nothing else (div, p, li, ...): taken
// here, with its line breaks, and true; false for every other tag.
inline bool take_plain_tag(fenwrack_state *s, std::size_t row, bool end)
{
    constexpr unsigned changes_blocks = hidden_attribute | display_bits | invisible;
    if (s->nested_count != 0 || (s->tag_flags & changes_blocks))
        return false;
    if (element_is_inert(row))
        return true;
    if (!element_is_plain_block(row))
        return false;
    if (end)
        end_plain_block(s, elements[row]);
    else
        start_plain_block(s, elements[row]);
    return true;
}

// Markup after text ends what the first bytes of preformatted text drop (a
// line end right after the start tag, a LF after a CR).
inline void markup_after_text(fenwrack_state *s)
{
    s->layout &= static_cast<unsigned short>(~(drop_line_end | after_cr));
}

// Text in a table outside its cells (inside one, nothing happens).
void foster(fenwrack_state *s);

// Text between tags from p, up to a '<' or '&' (not taken) or end: laid
// out as the element it stands in shows it (hidden, preformatted, or
// flowing, its white space collapsed).  Returns where it stopped.
const unsigned char *lay_out_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o);

// The raw text of element row (its body up to a '<', or a '&' where it has
// references): hidden, the title's, as it stands (xmp), or the rest of the
// input (plaintext).  Returns where it stopped.
const unsigned char *lay_out_raw_text(fenwrack_state *s, unsigned row, const unsigned char *p,
                                      const unsigned char *end, unsigned char *&o);

// The n bytes of what began an end tag in the raw text of element row and
// turned out to be text.
unsigned char *put_raw_text_bytes(fenwrack_state *s, unsigned row, const unsigned char *bytes, std::size_t n,
                                  unsigned char *o);

// The n bytes of a reference (in the raw text of an element, or not), and
// the text after a '&' that turned out to be none ("&" and n bytes).
unsigned char *put_reference(fenwrack_state *s, const unsigned char *bytes, std::size_t n, bool in_raw_text,
                             unsigned char *o);
unsigned char *put_not_a_reference(fenwrack_state *s, const unsigned char *text, std::size_t n, bool in_raw_text,
                                   unsigned char *o);

// A '<' or "</" that began no markup: text, unless hidden.
unsigned char *put_markup_as_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o);

// A doctype: before any text it takes the parser out of quirks mode.
void doctype_seen(fenwrack_state *s);

// The start and end tag of element code, with state->tag_flags.
void start_element(fenwrack_state *s, unsigned code, unsigned char *&o);
void end_element(fenwrack_state *s, unsigned code, unsigned char *&o);

// Whether the layout's members of a state are within their ranges.
bool layout_state_is_sound(const fenwrack_state *s);

} // namespace reader

#endif
