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
#include <type_traits>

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

// state->layout_more: where the text stands, beyond layout.  The input's
// first bytes, as far as they are a UTF-8 byte-order mark (dropped), and
// past them; in a select outside its options; whether a list item is open
// (an </li> with none open changes nothing); right after a cell or a row
// that a style made one (the next one's tab or line end).
constexpr unsigned byte_order_mark_length = 3;
constexpr unsigned byte_order_mark_matched = 3u;
constexpr unsigned past_start = 1u << 2;
constexpr unsigned in_select = 1u << 3;
constexpr unsigned list_item_open = 1u << 4;
constexpr unsigned after_styled_cell = 1u << 5;
constexpr unsigned after_styled_row = 1u << 6;
// A box stood before the title (an image in the head's noscript, which
// starts the body): the body's text keeps the space after it.
constexpr unsigned box_before_title = 1u << 7;
constexpr unsigned layout_more_bits = 0xff;

// state->paragraph_table_depth: the depth of tables where the open <p>
// stands, and, in its top bit, whether a form is open (the parser has one at
// a time, and ignores the end tag of none).
constexpr unsigned form_open = 1u << 7;
constexpr unsigned paragraph_table_bits = 0x3f;

// state->raw_step: script data's escaped states (after "<!--"), how much of
// "<!--" or "<script" follows a '<', and the dashes in a row (for "-->").
constexpr unsigned script_escaped = 1u << 0;
constexpr unsigned script_double_escaped = 1u << 1;
constexpr unsigned script_progress_shift = 2;
constexpr unsigned script_progress_bits = 7u << script_progress_shift;
constexpr unsigned script_dashes_shift = 5;
constexpr unsigned script_dashes_bits = 3u << script_dashes_shift;
constexpr unsigned raw_step_bits = script_escaped | script_double_escaped | script_progress_bits | script_dashes_bits;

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
// What the style attribute's display says, other than none: a block, inline,
// an inline block, a table's cell or row, or a flex or grid container (a
// block or an inline block) whose children are blocks.
constexpr unsigned display_shift = 9;
constexpr unsigned display_block = 1u << display_shift;
constexpr unsigned display_inline = 2u << display_shift;
constexpr unsigned display_inline_block = 3u << display_shift;
constexpr unsigned display_table_cell = 4u << display_shift;
constexpr unsigned display_table_row = 5u << display_shift;
constexpr unsigned display_flex = 6u << display_shift;
constexpr unsigned display_inline_flex = 7u << display_shift;
constexpr unsigned display_shape_bits = 7u << display_shift;
constexpr unsigned display_bits = display_shape_bits | display_none;
// visibility: hidden (or collapse), and visibility: visible.
constexpr unsigned invisible = 1u << 12;
constexpr unsigned visible = 1u << 13;
// The popover attribute, and a start tag that ends in "/>".
constexpr unsigned popover_attribute = 1u << 14;
constexpr unsigned self_closing = 1u << 15;
constexpr unsigned tag_flag_bits = 0xffff;

// state->tag_style: the rest of what a tag's attributes say.  The style
// declaration whose value is being read; float (or img's align) and
// position taking the element out of the line; text-transform (its value + 1,
// none included); white-space (collapse, preserve, or preserve line ends);
// content-visibility: hidden; img's align value being read.
constexpr unsigned style_property_bits = 7u;
enum : unsigned {
    style_display = 1,
    style_visibility,
    style_float,
    style_position,
    style_text_transform,
    style_white_space,
    style_content_visibility,
};
constexpr unsigned out_of_flow = 1u << 3;
constexpr unsigned positioned_out = 1u << 11;
constexpr unsigned transform_shift = 4;
constexpr unsigned transform_bits = 7u << transform_shift;
constexpr unsigned white_space_shift = 7;
constexpr unsigned white_space_bits = 3u << white_space_shift;
enum : unsigned { white_space_collapse = 1, white_space_preserve, white_space_pre_line };
constexpr unsigned content_hidden = 1u << 9;
constexpr unsigned in_align_value = 1u << 10;
constexpr unsigned align_float = 1u << 12;
constexpr unsigned tag_style_bits = (1u << 13) - 1;
// The bits that change how an element is shown (out_of_flow is float's,
// positioned_out position's; align_float changes only boxes, which are never
// plain tags).
constexpr unsigned tag_style_effects = out_of_flow | positioned_out | transform_bits | white_space_bits | content_hidden;

// state->nested[].inherited: what the element hands its content (the
// properties that children inherit): its text-transform (text_case's
// values), white-space (as in tag_style, 0 where pre and the default
// style sheet decide), and visibility.
constexpr unsigned inherited_transform_bits = 3u;
constexpr unsigned inherited_white_space_shift = 2;
constexpr unsigned inherited_white_space_bits = 3u << inherited_white_space_shift;
constexpr unsigned inherited_invisible = 1u << 4;
constexpr unsigned inherited_bits = inherited_transform_bits | inherited_white_space_bits | inherited_invisible;

// An entry of the nesting.
using nested_entry = std::remove_extent_t<decltype(fenwrack_state::nested)>;

// state->nested[].flags: the element is a flex or grid container, whose
// children (counted in items) are blocks; an svg that a style makes a block;
// for svg, how many of its desc and title elements (which hold HTML) are open.
constexpr unsigned nested_flex_container = 1u << 0;
constexpr unsigned nested_block_svg = 1u << 1;
constexpr unsigned nested_integration_shift = 2;
constexpr unsigned nested_integration_bits = 7u << nested_integration_shift;

// state->nested[].kind
enum : unsigned char {
    nested_hidden = 1,
    nested_closed_details,
    nested_summary,
    nested_details_rest,
    nested_svg,
    nested_svg_shown,
    // An element whose style attribute makes it a block, an inline element
    // or an inline block, unlike the default style sheet; takes it out of the
    // line (float, position); makes it a cell or a row of a table; or only
    // changes what its content inherits.
    nested_styled_block,
    nested_styled_inline,
    nested_styled_box,
    nested_out_of_flow,
    nested_styled_cell,
    nested_styled_row,
    nested_styled,
    last_nested_kind = nested_styled,
};

constexpr bool kind_is_styled(unsigned kind)
{
    return kind >= nested_styled_block && kind <= nested_styled;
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
