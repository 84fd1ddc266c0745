// Reader text: the HTML elements whose names change the text, with what a
// browser's default style sheet and its parser make of each.
#ifndef FENWRACK_ELEMENTS_H
#define FENWRACK_ELEMENTS_H

#include <cstddef>
#include <cstdint>

// What an element does to the text.
enum element_flag : std::uint32_t {
    // A line break before and after (display: block, list-item, table and
    // the like); paragraph makes it two.
    block_flag = 1u << 0,
    paragraph_flag = 1u << 1,
    // No content and no end tag.
    void_flag = 1u << 2,
    // Content that the parser reads as raw text up to the element's end tag
    // (script, style, xmp, ...), or as text with references (title,
    // textarea); plaintext runs to the end of the input.
    raw_text_flag = 1u << 3,
    escapable_raw_text_flag = 1u << 4,
    plaintext_flag = 1u << 5,
    // Content that is never shown (display: none, or fallback content).
    hidden_flag = 1u << 6,
    // White space kept; the first line end after the start tag dropped.
    preformatted_flag = 1u << 7,
    drops_first_line_end_flag = 1u << 8,
    line_end_flag = 1u << 9,
    table_flag = 1u << 10,
    table_row_flag = 1u << 11,
    table_cell_flag = 1u << 12,
    details_flag = 1u << 13,
    summary_flag = 1u << 14,
    // Shown only with the open attribute.
    needs_open_flag = 1u << 15,
    title_flag = 1u << 16,
    // SVG: nothing shown but its text elements and foreign objects.
    svg_flag = 1u << 17,
    svg_text_flag = 1u << 18,
    foreign_object_flag = 1u << 19,
    // html, head and body: the parser merges their attributes into the
    // elements it made already, so they hide nothing.
    document_flag = 1u << 20,
    // A box of its own on the line (an image, a control, a video): white
    // space on each side of it stays a space.  An inline block's content
    // starts and ends a line of its own within it.
    atomic_flag = 1u << 21,
    inline_block_flag = 1u << 22,
    // input: hidden with type=hidden.
    typed_flag = 1u << 23,
    // wbr: a line end in the white space right after it is dropped.
    break_opportunity_flag = 1u << 24,
    // Its start tag ends svg or math around it (foreign content) and is read
    // as HTML: b, div, p, span, img and the others that HTML lists.
    foreign_breakout_flag = 1u << 25,
    // li: an </li> with no list item open changes nothing.
    list_item_flag = 1u << 26,
    select_flag = 1u << 27,
    // script: its raw text has the escaped states that "<!--" opens.
    script_flag = 1u << 28,
    // svg's desc and title hold HTML: a start tag in them does not end the svg.
    svg_integration_flag = 1u << 29,
    // form: one at a time; its end tag where none is open changes nothing.
    form_flag = 1u << 30,
};

// The elements whose end tag may be left out, by the elements that end them:
// element_info::group names an element's own group, starts_end and ends_end
// the groups that its start tag and its end tag end.
enum element_group : std::uint16_t {
    paragraph_group = 1u << 0,
    list_item_group = 1u << 1,
    definition_group = 1u << 2,
    option_group = 1u << 3,
    option_list_group = 1u << 4,
    ruby_text_group = 1u << 5,
    table_row_group = 1u << 6,
    table_cell_group = 1u << 7,
    table_section_group = 1u << 8,
    caption_group = 1u << 9,
};

struct element_info {
    // In the row itself, not behind a pointer: the WebAssembly modules'
    // data compresses better so.
    char name[14];
    std::uint32_t flags;
    std::uint16_t group;
    std::uint16_t starts_end;
    std::uint16_t ends_end;
};

// Row 0 is every element without a row of its own, which changes nothing.
extern const element_info elements[];
extern const std::size_t element_count;

// The longest name with a row.
constexpr std::size_t longest_element_name = 13;

// A name as two words, its bytes lowest first, zeros after its end.
struct element_key {
    std::uint64_t low;
    std::uint64_t high;
};

// The rows by name: open addressing, a name's row in its slot or in one of
// the slots after it, before the next empty one.
constexpr std::size_t element_slot_bits = 10;
constexpr std::size_t element_slot_count = std::size_t{1} << element_slot_bits;

// Each name's row in its slot or the one after it (the table's multiplier
// is chosen so), so that a lookup reads two slots and compares without a
// loop; one slot past the end is always empty.  Row 0's key matches no name.
struct element_index {
    std::uint64_t multiplier;
    unsigned char row[element_slot_count + 1];
    element_key key[256];
};

#ifdef FENWRACK_NAME_INDEX_AT_START
// Built when the program starts, by fill_element_index, from the rows'
// names: a WebAssembly module is downloaded, and the rows are a third of
// the index's size.
extern element_index element_slots;
void fill_element_index();
#else
extern const element_index element_slots;
#endif

constexpr std::size_t element_slot_of(element_key key, std::uint64_t multiplier)
{
    std::uint64_t mixed = (key.low ^ (key.high * 0xc2b2'ae3d'27d4'eb4fu)) * multiplier;
    return static_cast<std::size_t>(mixed >> (64 - element_slot_bits));
}

// The row of a name of up to longest_element_name bytes, lower case, as its
// key; 0 for any other.
inline std::size_t element_row(element_key key)
{
    std::size_t slot = element_slot_of(key, element_slots.multiplier);
    std::size_t home = element_slots.row[slot];
    std::size_t next = element_slots.row[slot + 1];
    const element_key &home_key = element_slots.key[home];
    const element_key &next_key = element_slots.key[next];
    std::size_t row = home_key.low == key.low && home_key.high == key.high ? home : 0;
    return next_key.low == key.low && next_key.high == key.high ? next : row;
}

// The row of the name (lower case, length bytes), or 0.
std::size_t element_named(const unsigned char *name, std::size_t length);

// Whether an element's tag changes nothing, wherever it stands (a, span, b,
// and every name without a row), as long as no attribute is given: for
// each row.
extern const bool *const element_inert_rows;

inline bool element_is_inert(std::size_t row)
{
    return element_inert_rows[row];
}

// Whether an element is a block and nothing else (div, p, li, h1, ...).
extern const bool *const element_plain_block_rows;

inline bool element_is_plain_block(std::size_t row)
{
    return element_plain_block_rows[row];
}

#endif
