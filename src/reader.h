// Reader text: the text of a page as a browser lays it out, with scripting
// off and its default style sheet, in one pass over the bytes with no tree.
// Three rooms, data flowing one way: the tokenizer (src/reader_tokenizer.cpp)
// reads text, tags, comments, references and raw text; the style
// (src/reader_style.h) reads a tag's attributes into its flags as the
// tokenizer goes; the layout (src/reader_layout.h) turns what the tokenizer
// hands it into text.  The phases of convert.h say where a piece ended; the
// state's tag members hold the tag being read, its layout members where the
// text stands.
#ifndef FENWRACK_READER_H
#define FENWRACK_READER_H

#include <cstddef>

#include "defs.h"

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

// A start tag (flags 0) or end tag (flags reader::end_tag) whose name's first
// letter is at p, read whole with byte searches where [p, end) holds it, and
// laid out: returns the byte after its '>', or nullptr, having done nothing
// that counts, where it runs past end.  For the tokenizer, and for the chunk
// code's tags longer than its window.  Needs read_slack readable bytes
// after end.
const unsigned char *read_searched_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                       unsigned flags, unsigned char *&o);


// What the three rooms and the chunk code that each chunk path compiles for
// its own instruction set (src/reader_chunks.h) share: the meaning of the
// state's reader members.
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

// The element of a tag name (n bytes, any case), as the nesting counts it.
unsigned element_code(const unsigned char *name, std::size_t n);

// A whole tag of element code, with state->tag_flags, that take_plain_tag
// did not take: the layout does what its element does, and the tokenizer
// reads on in the text (state->phase is phase_text) or in the element's raw
// text.
void lay_out_tag(fenwrack_state *s, unsigned code, unsigned char *&o);

// The tag in state->element and state->tag_flags is whole: what its element
// does to the text (take_plain_tag, or lay_out_tag), the phase then text or
// the element's raw text.  Main content's scan, where it observes the
// conversion (observed(state)), applies it itself (observe_tag).
void apply_tag(fenwrack_state *s, unsigned char *&o);

} // namespace reader

#endif
