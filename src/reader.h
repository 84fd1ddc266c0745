// Reader text: the text of a page as a browser lays it out, with scripting
// off and its default style sheet, in one pass over the bytes with no tree.
// The phases of convert.h say where a piece ended; the state's tag and
// layout members hold the tag being read and where the text stands.
#ifndef FENWRACK_READER_H
#define FENWRACK_READER_H

#include <cstddef>

#include "defs.h"
#include "elements.h"

// Converts the whole piece [p, end) as reader text and returns the new end
// of the output.  Needs what convert_padded needs.
unsigned char *convert_reader_text(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                   unsigned char *o);

// At the end of input: writes what is still owed to the text (a reference
// being collected, a '<' that began no tag) and returns the new end of the
// output.
unsigned char *finish_reader_text(fenwrack_state *state, unsigned char *o);

// Whether the reader-text members of a state are within their ranges.
bool reader_state_is_sound(const fenwrack_state *state);


// What the byte-by-byte reader (src/reader.cpp) shares with the chunk code
// that each chunk path compiles for its own instruction set
// (src/reader_chunks.h): the meaning of the state's reader members, and the
// layout and tag rules, which only the byte-by-byte reader implements.
namespace reader {

// state->layout
constexpr unsigned owed_breaks = 3;
constexpr unsigned owed_space = 1u << 2;
constexpr unsigned after_text = 1u << 3;
constexpr unsigned has_content = 1u << 4;
constexpr unsigned title_open = 1u << 5;
constexpr unsigned title_done = 1u << 6;
constexpr unsigned drop_line_end = 1u << 7;
constexpr unsigned after_cr = 1u << 8;
constexpr unsigned paragraph_open = 1u << 9;
constexpr unsigned option_open = 1u << 10;
// Text in a table outside its cells, which the parser moves before the
// table: a line of its own.
constexpr unsigned fostered_text = 1u << 11;
// The line holds a box (an image, a control) since the line breaks owed:
// white space after it is a space, even at the start of a line.
constexpr unsigned after_box = 1u << 12;
// A doctype came first: the parser is not in quirks mode, where a <table>
// does not end an open <p>.
constexpr unsigned standards_mode = 1u << 13;
// Right after a <wbr> (a zero-width break opportunity), and a line end in
// the white space after it: then that white space is no space.
constexpr unsigned after_break_opportunity = 1u << 14;
constexpr unsigned line_end_after_break_opportunity = 1u << 15;
constexpr unsigned layout_bits = 0xffff;

// state->tag_step: where the tag being read stands, as the HTML tokenizer's
// states name it.
enum : unsigned char {
    step_name,
    step_before_attribute,
    step_attribute_name,
    step_after_attribute_name,
    step_before_value,
    step_double_quoted,
    step_single_quoted,
    step_unquoted,
    step_after_quoted,
    last_step = step_after_quoted,
};

// state->tag_flags
constexpr unsigned end_tag = 1u << 0;
constexpr unsigned hidden_attribute = 1u << 1;
constexpr unsigned open_attribute = 1u << 2;
constexpr unsigned display_none = 1u << 3;
constexpr unsigned seen_style = 1u << 4;
constexpr unsigned in_style_value = 1u << 5;
constexpr unsigned long_name = 1u << 6;
constexpr unsigned in_type_value = 1u << 7;
constexpr unsigned type_hidden = 1u << 8;
// The property whose value the style attribute is reading.
constexpr unsigned style_display = 1u << 9;
constexpr unsigned style_visibility = 2u << 9;
constexpr unsigned style_property_bits = 3u << 9;
// What the style attribute's display says, other than none.
constexpr unsigned display_block = 1u << 11;
constexpr unsigned display_inline = 2u << 11;
constexpr unsigned display_inline_block = 3u << 11;
constexpr unsigned display_shape_bits = 3u << 11;
constexpr unsigned display_bits = display_shape_bits | display_none;
constexpr unsigned invisible = 1u << 13;
constexpr unsigned tag_flag_bits = (1u << 14) - 1;

// state->nested[].kind
enum : unsigned char {
    nested_hidden = 1,
    nested_closed_details,
    nested_summary,
    nested_details_rest,
    nested_svg,
    nested_svg_shown,
    // An element whose style attribute makes it a block, an inline element
    // or an inline block, unlike the default style sheet.
    nested_styled_block,
    nested_styled_inline,
    nested_styled_box,
    last_nested_kind = nested_styled_box,
};

constexpr bool kind_is_styled(unsigned kind)
{
    return kind >= nested_styled_block && kind <= nested_styled_box;
}

constexpr bool kind_skips(unsigned kind)
{
    return kind == nested_hidden || kind == nested_closed_details || kind == nested_details_rest ||
           kind == nested_svg;
}

// An element as the nesting counts it: its row, or for a name without one
// a hash of the name, which is enough to match start and end tags.
constexpr unsigned unnamed_element = 0x8000;

constexpr unsigned row_of(unsigned code)
{
    return code < unnamed_element ? code : 0;
}

// White space in a tag, the letters that begin a tag's name, and the case
// that names are read in.
constexpr bool is_tag_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

constexpr bool is_letter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

constexpr unsigned char lower_case(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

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

// Text in a table outside its cells (inside one, nothing happens).
void foster(fenwrack_state *s);

// The element of a tag name (n bytes, any case), as the nesting counts it.
unsigned element_code(const unsigned char *name, std::size_t n);

// An attribute whose name is in state->attribute_name, and the bytes of its
// value and the value's end.
void attribute_named(fenwrack_state *s);
void value_byte(fenwrack_state *s, unsigned char c);
void end_value(fenwrack_state *s);

// The tag in state->element and state->tag_flags is whole: what its element
// does to the text (apply_tag), or, where main content's scan observes the
// conversion (observed(state)), what the scan makes of it.
void emit_tag(fenwrack_state *s, unsigned char *&o);
void apply_tag(fenwrack_state *s, unsigned char *&o);

} // namespace reader

#endif
