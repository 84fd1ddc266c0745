// Reader text.  Two layers in one pass: a tokenizer that reads text, tags
// and their attributes, comments and raw text as the HTML parser does, and a
// layout that turns what it reads into text as a browser's innerText gives
// it, with no tree: line breaks that elements ask for are owed and written
// only before the next text (so none is written at the start or the end),
// and white space is owed as one space, dropped at the start and end of a
// line.  Elements whose content is not shown are passed over by counting
// their own name's start and end tags.
#include "reader.h"

#include <cstdint>
#include <cstring>

#include "chunk_paths.h"
#include "convert.h"
#include "elements.h"
#include "entity.h"
#include "main_content.h"
#include "scan.h"

namespace reader {

constexpr std::size_t tag_name_room = sizeof(fenwrack_state::tag_name);
constexpr std::size_t attribute_name_room = sizeof(fenwrack_state::attribute_name);

constexpr std::size_t most_tables = 32;

constexpr bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// White space, '/' or '>': what ends a tag's name.
constexpr bool ends_tag_name(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

std::size_t name_length(const element_info &e)
{
    std::size_t n = 0;
    while (e.name[n] != '\0')
        ++n;
    return n;
}

// The layout.

// In the index layout, and for main content, a box stands between words as
// a space would, on each side; the lines then trim what lands at a line's
// ends.
bool boxes_are_spaces(const fenwrack_state *s)
{
    return (s->mode & index_layout_flag) != 0 || observed(s);
}

void owe_space_at_box(fenwrack_state *s)
{
    s->layout |= owed_space | after_text;
}

// A box on the line: the space before it is written at once, and white
// space after it owes one.
unsigned char *put_box(fenwrack_state *s, unsigned char *o)
{
    if (boxes_are_spaces(s)) {
        owe_space_at_box(s);
        return o;
    }
    if (s->layout & owed_space)
        o = put_owed(s, o);
    s->layout |= after_text | after_box;
    return o;
}

// The end of an inline block (a button, a select, an element styled so).
void end_box(fenwrack_state *s)
{
    if (boxes_are_spaces(s)) {
        owe_space_at_box(s);
        return;
    }
    s->layout &= static_cast<unsigned short>(~owed_space);
    s->layout |= after_text | after_box;
}

// Text that the tokenizer held (a reference, a '<' that began no tag): in a
// table, outside its cells, it stands where other text would.
unsigned char *put_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    if (s->table_depth != 0 && s->element == 0 && s->pre_depth == 0)
        foster(s);
    o = put_owed(s, o);
    std::memcpy(o, text, n);
    return o + n;
}

// A line end of <br> or a table row, or a tab between cells: text of its
// own, after which a line starts.
unsigned char *put_string(fenwrack_state *s, unsigned char c, unsigned char *o)
{
    s->layout &= static_cast<unsigned short>(~owed_space);
    o = put_owed(s, o);
    *o++ = c;
    s->layout &= static_cast<unsigned short>(~after_text);
    return o;
}

void white_space(fenwrack_state *s)
{
    if (s->layout & after_text)
        s->layout |= owed_space;
}

// The nesting of elements whose content is hidden or shown by its own rule.

void push_nested(fenwrack_state *s, unsigned code, unsigned kind)
{
    // Deeper than the state can follow, the content is shown.
    if (s->nested_count == FENWRACK_NESTED_ELEMENTS)
        return;
    auto &n = s->nested[s->nested_count++];
    n.element = static_cast<unsigned short>(code);
    n.kind = static_cast<unsigned char>(kind);
    n.reserved = 0;
    n.depth = 0;
    n.blocks = 0;
}

void pop_nested(fenwrack_state *s)
{
    --s->nested_count;
}

// Where a start tag of code ends a hidden element at the top of the nesting
// (by the parser's rules for end tags that may be left out), false; else
// true, having counted it.
bool start_inside_skipped(fenwrack_state *s, unsigned code, const element_info &e)
{
    auto &top = s->nested[s->nested_count - 1];
    const element_info &outer = elements[row_of(top.element)];
    if (top.kind == nested_hidden && top.depth == 0 && (e.starts_end & outer.group)) {
        pop_nested(s);
        return false;
    }
    if (e.flags & void_flag)
        return true;
    if (code == top.element)
        ++top.depth;
    else if (counts_as_block(e))
        ++top.blocks;
    if (top.kind == nested_closed_details && (e.flags & summary_flag) && top.depth == 0 && top.blocks == 1) {
        // The details' first summary is shown.
        top.kind = nested_summary;
        top.blocks = 0;
        ask_breaks(s, 1);
    } else if (top.kind == nested_svg && (e.flags & (svg_text_flag | foreign_object_flag)) &&
               code != top.element) {
        push_nested(s, code, nested_svg_shown);
        if (e.flags & svg_text_flag)
            ask_breaks(s, 1);
    }
    return true;
}

// How an end tag meets the element at the top of the nesting: inside it
// (counted), its own end tag, or the end of an element around it, which
// ends it first and is then read again.
enum class end_seen { counted, own, around };

end_seen end_of_nested(fenwrack_state *s, unsigned code, const element_info &e)
{
    auto &top = s->nested[s->nested_count - 1];
    const element_info &outer = elements[row_of(top.element)];
    if (code == top.element) {
        if (top.depth == 0)
            return end_seen::own;
        --top.depth;
        return end_seen::counted;
    }
    if (top.depth == 0 && (e.ends_end & outer.group))
        return end_seen::around;
    if (counts_as_block(e)) {
        if (top.blocks != 0)
            --top.blocks;
        else if (s->open_blocks != 0)
            return end_seen::around;
    }
    return end_seen::counted;
}

// An end tag while the content is hidden; false when it ended the hidden
// element as the end of one around it, and must be read again.
bool end_inside_skipped(fenwrack_state *s, unsigned code, const element_info &e)
{
    unsigned kind = s->nested[s->nested_count - 1].kind;
    end_seen seen = end_of_nested(s, code, e);
    if (seen == end_seen::counted || (seen == end_seen::around && kind != nested_hidden))
        return true;
    pop_nested(s);
    if (kind == nested_closed_details || kind == nested_details_rest)
        ask_breaks(s, 1);
    return seen == end_seen::own;
}

// The end of an element that its style made a block, an inline element or
// an inline block.
void end_styled(fenwrack_state *s, unsigned kind)
{
    if (kind == nested_styled_block)
        ask_breaks(s, 1);
    else if (kind == nested_styled_box)
        end_box(s);
}

void start_shown_element(fenwrack_state *s, unsigned code, const element_info &e, unsigned char *&o);

// Where the style attribute makes an element other than the default style
// sheet does (a span a block, a list item inline), the nesting that follows
// it to its end tag; 0 elsewhere.  Tables and their parts, void elements and
// boxes keep their own display.
unsigned styled_kind(const element_info &e, unsigned flags)
{
    unsigned shape = flags & display_shape_bits;
    constexpr std::uint32_t own_display = table_flag | table_row_flag | table_cell_flag | void_flag | atomic_flag |
                                          inline_block_flag | svg_flag | details_flag;
    if (shape == 0 || (e.flags & own_display))
        return 0;
    bool block = (e.flags & block_flag) != 0;
    if (shape == display_block)
        return block ? 0 : nested_styled_block;
    if (shape == display_inline)
        return block ? nested_styled_inline : 0;
    return nested_styled_box;
}

void start_element(fenwrack_state *s, unsigned code, unsigned char *&o)
{
    unsigned row = row_of(code);
    const element_info &e = elements[row];
    while (skipping(s)) {
        if (start_inside_skipped(s, code, e)) {
            if (e.flags & (raw_text_flag | escapable_raw_text_flag | plaintext_flag)) {
                s->phase = phase_raw_text;
                s->element = row;
                s->matched = 0;
            }
            return;
        }
    }
    if (e.flags & document_flag)
        return;
    // A styled element whose end tag may be left out, ended by this one.
    while (s->nested_count != 0) {
        auto &top = s->nested[s->nested_count - 1];
        if (!kind_is_styled(top.kind) || top.depth != 0 || !(e.starts_end & elements[row_of(top.element)].group))
            break;
        unsigned kind = top.kind;
        pop_nested(s);
        end_styled(s, kind);
    }
    // Inside a shown part of a nested element, its own name is counted, and
    // inside a styled one the blocks, unless this element starts a nesting of
    // its own.
    unsigned nested_before = s->nested_count;
    start_shown_element(s, code, e, o);
    if (nested_before != 0 && s->nested_count == nested_before && !(e.flags & void_flag)) {
        auto &top = s->nested[nested_before - 1];
        if (code == top.element)
            ++top.depth;
        else if (kind_is_styled(top.kind) && counts_as_block(e))
            ++top.blocks;
    }
}

void start_shown_element(fenwrack_state *s, unsigned code, const element_info &e, unsigned char *&o)
{
    unsigned flags = s->tag_flags;
    unsigned row = row_of(code);
    bool raw = (e.flags & (raw_text_flag | escapable_raw_text_flag | plaintext_flag)) != 0;
    if (raw) {
        s->phase = phase_raw_text;
        s->element = row;
        s->matched = 0;
    }
    start_paragraph_closer(s, e, true);
    // An option is listed even when hidden.
    bool hidden = !(e.group == option_group) &&
                  ((flags & (hidden_attribute | display_none | invisible)) ||
                   ((e.flags & needs_open_flag) && !(flags & open_attribute)) ||
                   ((e.flags & typed_flag) && (flags & type_hidden)));
    if (hidden) {
        if (!(e.flags & void_flag) && !(raw && (e.flags & hidden_flag)))
            push_nested(s, code, nested_hidden);
        return;
    }
    if (e.flags & (atomic_flag | inline_block_flag))
        o = put_box(s, o);
    if (e.flags & inline_block_flag)
        s->layout &= static_cast<unsigned short>(~(after_text | after_box));
    if (e.flags & hidden_flag) {
        if (!raw)
            push_nested(s, code, nested_hidden);
        return;
    }
    if (e.flags & svg_flag) {
        push_nested(s, code, nested_svg);
        return;
    }
    if (e.flags & title_flag) {
        if (!(s->layout & (title_open | title_done | has_content)))
            s->layout |= title_open;
        return;
    }
    unsigned styled = styled_kind(e, flags);
    if (styled == nested_styled_block)
        ask_breaks(s, 1);
    else if (styled == nested_styled_box)
        o = put_box(s, o);
    if (styled == nested_styled_box)
        s->layout &= static_cast<unsigned short>(~(after_text | after_box));
    if (styled != 0)
        push_nested(s, code, styled);
    bool shown_as_block = (e.flags & block_flag) && (styled == 0 || styled == nested_styled_block);
    if (shown_as_block)
        ask_breaks(s, (e.flags & paragraph_flag) ? 2 : 1);
    if (counts_as_block(e) && s->open_blocks != 0xffff)
        ++s->open_blocks;
    if (e.flags & details_flag) {
        if (!(flags & open_attribute))
            push_nested(s, code, nested_closed_details);
        return;
    }
    if ((e.flags & paragraph_flag) && shown_as_block) {
        s->layout |= paragraph_open;
        s->paragraph_table_depth = s->table_depth;
    }
    if (e.group == option_group)
        s->layout |= option_open;
    if (e.flags & preformatted_flag) {
        if (s->pre_depth != 0xffff)
            ++s->pre_depth;
        if (e.flags & drops_first_line_end_flag)
            s->layout |= drop_line_end;
    }
    if (e.flags & line_end_flag)
        o = put_string(s, '\n', o);
    if ((e.flags & break_opportunity_flag) && !(s->layout & owed_space))
        s->layout |= after_break_opportunity;
    if (e.flags & table_flag) {
        if (s->table_depth < most_tables)
            ++s->table_depth;
        s->table_rows &= ~table_bit(s);
        s->table_cells &= ~table_bit(s);
        s->table_open_cells &= ~table_bit(s);
    }
    if ((e.flags & (table_row_flag | table_cell_flag)) && s->table_depth != 0) {
        if (s->layout & fostered_text) {
            ask_breaks(s, 1);
            s->layout &= static_cast<unsigned short>(~fostered_text);
        }
    }
    if ((e.flags & table_row_flag) && s->table_depth != 0) {
        if (s->table_rows & table_bit(s))
            o = put_string(s, '\n', o);
        s->table_rows |= table_bit(s);
        s->table_cells &= ~table_bit(s);
        s->table_open_cells &= ~table_bit(s);
    }
    if ((e.flags & table_cell_flag) && s->table_depth != 0) {
        s->table_rows |= table_bit(s);
        if ((s->table_cells & table_bit(s)) && boxes_are_spaces(s))
            owe_space_at_box(s);
        else if (s->table_cells & table_bit(s))
            o = put_string(s, '\t', o);
        else
            s->layout &= static_cast<unsigned short>(~(owed_space | after_text));
        s->table_cells |= table_bit(s);
        s->table_open_cells |= table_bit(s);
    }
}

void end_title(fenwrack_state *s, unsigned char *&o)
{
    if (s->layout & has_content)
        *o++ = '\n';
    s->layout = static_cast<unsigned short>((s->layout & paragraph_open) | title_done);
}

void end_element(fenwrack_state *s, unsigned code, unsigned char *&o)
{
    unsigned row = row_of(code);
    const element_info &e = elements[row];
    while (skipping(s))
        if (end_inside_skipped(s, code, e))
            return;
    if (s->nested_count != 0) {
        auto &top = s->nested[s->nested_count - 1];
        if (top.kind == nested_summary) {
            if (e.flags & summary_flag) {
                top.kind = nested_details_rest;
                ask_breaks(s, 1);
                return;
            }
            if (code == top.element) {
                pop_nested(s);
                ask_breaks(s, 1);
                return;
            }
        } else if (top.kind == nested_svg_shown) {
            if (code == top.element) {
                if (top.depth != 0) {
                    --top.depth;
                    return;
                }
                pop_nested(s);
                if (e.flags & svg_text_flag)
                    ask_breaks(s, 1);
                return;
            }
            if (e.flags & svg_flag) {
                pop_nested(s);
                pop_nested(s);
                return;
            }
        }
    }
    if (e.flags & document_flag)
        return;
    // Styled elements that this end tag ends; when it is the element's own,
    // its style, not the default, decides its line breaks.
    bool inline_now = false;
    while (s->nested_count != 0 && kind_is_styled(s->nested[s->nested_count - 1].kind)) {
        unsigned kind = s->nested[s->nested_count - 1].kind;
        end_seen seen = end_of_nested(s, code, e);
        if (seen == end_seen::counted)
            break;
        pop_nested(s);
        end_styled(s, kind);
        if (seen == end_seen::own) {
            inline_now = kind != nested_styled_block;
            break;
        }
    }
    if (e.flags & title_flag) {
        if (s->layout & title_open)
            end_title(s, o);
        return;
    }
    if (e.flags & line_end_flag) {
        // </br> is read as <br>.
        o = put_string(s, '\n', o);
        return;
    }
    start_paragraph_closer(s, e, false);
    // An option ended by the end of its list still ends its line.
    if ((s->layout & option_open) && (e.ends_end & option_group)) {
        ask_breaks(s, 1);
        s->layout &= static_cast<unsigned short>(~option_open);
    }
    if (e.flags & inline_block_flag)
        end_box(s);
    if (e.group == option_group)
        s->layout &= static_cast<unsigned short>(~option_open);
    end_block_lines(s, e, !inline_now);
    if ((e.flags & preformatted_flag) && s->pre_depth != 0)
        --s->pre_depth;
    if ((e.flags & (table_row_flag | table_cell_flag)) && s->table_depth != 0)
        s->table_open_cells &= ~table_bit(s);
    if ((e.flags & table_flag) && s->table_depth != 0) {
        --s->table_depth;
        s->layout &= static_cast<unsigned short>(~fostered_text);
    }
}

// The tokenizer.

// The style attribute, read as CSS declarations one byte at a time: the
// last display and visibility declarations count.  Names and the first word
// of each value are told by a hash of their bytes (FNV-1a, lower case).
enum : unsigned char {
    style_before_name,
    style_name,
    style_after_name,
    style_before_value,
    style_value,
    style_rest,
    last_style_step = style_rest,
};

constexpr std::uint32_t hash_start = 2166136261u;

constexpr std::uint32_t hash_byte(std::uint32_t hash, unsigned char c)
{
    return (hash ^ c) * 16777619u;
}

constexpr std::uint32_t hash_of(const char *word)
{
    std::uint32_t hash = hash_start;
    while (*word != '\0')
        hash = hash_byte(hash, static_cast<unsigned char>(*word++));
    return hash;
}

struct style_word {
    std::uint32_t hash;
    unsigned flags;
};

// What each value of display and visibility makes of an element.
constexpr style_word display_values[] = {
    {hash_of("none"), display_none},
    {hash_of("block"), display_block},
    {hash_of("flex"), display_block},
    {hash_of("grid"), display_block},
    {hash_of("table"), display_block},
    {hash_of("list-item"), display_block},
    {hash_of("flow-root"), display_block},
    {hash_of("inline"), display_inline},
    {hash_of("inline-block"), display_inline_block},
    {hash_of("inline-flex"), display_inline_block},
    {hash_of("inline-grid"), display_inline_block},
    {hash_of("inline-table"), display_inline_block},
};

constexpr style_word visibility_values[] = {
    {hash_of("hidden"), invisible},
    {hash_of("collapse"), invisible},
};

void end_style_value(fenwrack_state *s)
{
    unsigned property = s->tag_flags & style_property_bits;
    std::uint32_t hash = s->style_token;
    if (property == style_display) {
        unsigned display = 0;
        for (const style_word &w : display_values)
            if (w.hash == hash)
                display = w.flags;
        s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~display_bits) | display);
    } else if (property == style_visibility) {
        unsigned visibility = 0;
        for (const style_word &w : visibility_values)
            if (w.hash == hash)
                visibility = w.flags;
        s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~invisible) | visibility);
    }
    s->style_step = style_rest;
}

void end_style_name(fenwrack_state *s)
{
    unsigned property = s->style_token == hash_of("display")      ? style_display
                        : s->style_token == hash_of("visibility") ? style_visibility
                                                                  : 0;
    s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~style_property_bits) | property);
}

void style_byte(fenwrack_state *s, unsigned char c)
{
    c = lower_case(c);
    bool space = is_tag_space(c);
    unsigned step = s->style_step;
    if (c == ';') {
        if (step == style_value)
            end_style_value(s);
        s->style_step = style_before_name;
        return;
    }
    switch (step) {
    case style_before_name:
    case style_before_value:
        if (space)
            break;
        s->style_token = hash_byte(hash_start, c);
        s->style_step = static_cast<unsigned char>(step + 1);
        break;
    case style_name:
        if (space || c == ':') {
            end_style_name(s);
            s->style_step = c == ':' ? style_before_value : style_after_name;
        } else {
            s->style_token = hash_byte(s->style_token, c);
        }
        break;
    case style_after_name:
        if (!space)
            s->style_step = c == ':' ? style_before_value : style_rest;
        break;
    case style_value:
        if (space || c == '!')
            end_style_value(s);
        else
            s->style_token = hash_byte(s->style_token, c);
        break;
    default:
        break;
    }
}

void end_style(fenwrack_state *s)
{
    if (s->style_step == style_value)
        end_style_value(s);
}

// The type attribute: whether its value is "hidden", in any case (the
// bytes matched so far in style_step, one more when any other byte came).
constexpr char hidden_type[] = "hidden";
constexpr unsigned type_mismatch = sizeof hidden_type;

void type_byte(fenwrack_state *s, unsigned char c)
{
    unsigned k = s->style_step;
    if (k < sizeof hidden_type - 1 && lower_case(c) == static_cast<unsigned char>(hidden_type[k]))
        ++s->style_step;
    else
        s->style_step = type_mismatch;
}

// A value that the tag's rules read: style's declarations, input's type.
void value_byte(fenwrack_state *s, unsigned char c)
{
    if (s->tag_flags & in_style_value)
        style_byte(s, c);
    else
        type_byte(s, c);
}

void end_value(fenwrack_state *s)
{
    if (s->tag_flags & in_style_value)
        end_style(s);
    else if ((s->tag_flags & in_type_value) && s->style_step == sizeof hidden_type - 1)
        s->tag_flags |= type_hidden;
    s->tag_flags &= static_cast<unsigned short>(~(in_style_value | in_type_value));
}

// Whether the n bytes at a are the word's (the library needs no C library,
// so no memcmp).
bool same_bytes(const unsigned char *a, const char *word, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

void attribute_named(fenwrack_state *s)
{
    const unsigned char *name = s->attribute_name;
    if (observed(s))
        observe_attribute(s);
    switch (s->attribute_name_length) {
    case 6:
        if (same_bytes(name, "hidden", 6))
            s->tag_flags |= hidden_attribute;
        break;
    case 4:
        if (same_bytes(name, "open", 4))
            s->tag_flags |= open_attribute;
        else if (same_bytes(name, "type", 4))
            s->tag_flags |= in_type_value;
        break;
    case 5:
        // Of two style attributes, the first counts.
        if (same_bytes(name, "style", 5) && !(s->tag_flags & seen_style))
            s->tag_flags |= seen_style | in_style_value;
        break;
    default:
        break;
    }
}

void add_attribute_byte(fenwrack_state *s, unsigned char c)
{
    if (s->attribute_name_length < attribute_name_room)
        s->attribute_name[s->attribute_name_length] = lower_case(c);
    if (s->attribute_name_length <= attribute_name_room)
        ++s->attribute_name_length;
}

void start_attribute(fenwrack_state *s, unsigned char c)
{
    s->tag_flags &= static_cast<unsigned short>(~(in_style_value | in_type_value));
    s->attribute_name_length = 0;
    add_attribute_byte(s, c);
    s->tag_step = step_attribute_name;
}

void start_tag_name(fenwrack_state *s, unsigned char c, unsigned flags)
{
    s->phase = phase_tag;
    s->tag_step = step_name;
    s->tag_flags = static_cast<unsigned short>(flags);
    s->tag_name[0] = lower_case(c);
    s->tag_name_length = 1;
    s->tag_name_hash = lower_case(c);
    s->attribute_name_length = 0;
    s->style_step = style_before_name;
}

constexpr unsigned short name_hash_step(unsigned short hash, unsigned char c)
{
    return static_cast<unsigned short>(hash * 31u + c);
}

unsigned element_code(const unsigned char *name, std::size_t n)
{
    unsigned char lower[tag_name_room];
    if (n <= tag_name_room) {
        for (std::size_t i = 0; i < n; ++i)
            lower[i] = lower_case(name[i]);
        if (std::size_t row = element_named(lower, n))
            return static_cast<unsigned>(row);
    }
    unsigned short hash = lower_case(name[0]);
    for (std::size_t i = 1; i < n; ++i)
        hash = name_hash_step(hash, lower_case(name[i]));
    return unnamed_element | (hash & 0x7fffu);
}

void end_tag_name(fenwrack_state *s)
{
    std::size_t row = (s->tag_flags & long_name) ? 0 : element_named(s->tag_name, s->tag_name_length);
    s->element = row != 0 ? static_cast<unsigned>(row) : unnamed_element | (s->tag_name_hash & 0x7fffu);
}

// The tag is whole: what its element does, and then text, or the element's
// raw text.  Main content's scan, where it observes the conversion, applies
// the tag itself.
void emit_tag(fenwrack_state *s, unsigned char *&o)
{
    if (observed(s))
        observe_tag(s, o);
    else
        apply_tag(s, o);
}

void apply_tag(fenwrack_state *s, unsigned char *&o)
{
    unsigned code = s->element;
    s->phase = phase_text;
    s->element = 0;
    constexpr unsigned changes_blocks = hidden_attribute | display_bits | invisible;
    if (s->nested_count == 0 && code < unnamed_element && element_is_plain_block(code) &&
        !(s->tag_flags & changes_blocks)) {
        if (s->tag_flags & end_tag)
            end_plain_block(s, elements[code]);
        else
            start_plain_block(s, elements[code]);
        return;
    }
    if (s->tag_flags & end_tag)
        end_element(s, code, o);
    else
        start_element(s, code, o);
}

const unsigned char *read_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                              unsigned char *&o)
{
    while (p != end) {
        unsigned char c = *p;
        switch (s->tag_step) {
        case step_name:
            if (ends_tag_name(c)) {
                end_tag_name(s);
                s->tag_step = step_before_attribute;
                continue;
            }
            if (s->tag_name_length < tag_name_room)
                s->tag_name[s->tag_name_length++] = lower_case(c);
            else
                s->tag_flags |= long_name;
            s->tag_name_hash = name_hash_step(s->tag_name_hash, lower_case(c));
            ++p;
            break;
        case step_before_attribute:
            ++p;
            if (c == '>') {
                emit_tag(s, o);
                return p;
            }
            if (!is_tag_space(c) && c != '/')
                start_attribute(s, c);
            break;
        case step_attribute_name:
        case step_after_attribute_name:
            if (c == '>' || c == '/' || c == '=' || is_tag_space(c)) {
                if (s->tag_step == step_attribute_name)
                    attribute_named(s);
                ++p;
                if (c == '>') {
                    emit_tag(s, o);
                    return p;
                }
                s->tag_step = c == '=' ? step_before_value : c == '/' ? step_before_attribute : step_after_attribute_name;
            } else if (s->tag_step == step_after_attribute_name) {
                start_attribute(s, c);
                ++p;
            } else {
                add_attribute_byte(s, c);
                ++p;
            }
            break;
        case step_before_value:
            if (is_tag_space(c)) {
                ++p;
            } else if (c == '"' || c == '\'') {
                s->tag_step = c == '"' ? step_double_quoted : step_single_quoted;
                s->style_step = style_before_name;
                ++p;
            } else if (c == '>') {
                s->tag_flags &= static_cast<unsigned short>(~(in_style_value | in_type_value));
                ++p;
                emit_tag(s, o);
                return p;
            } else {
                s->tag_step = step_unquoted;
                s->style_step = style_before_name;
            }
            if (observed(s) && s->tag_step != step_before_value)
                observe_value_start(s, p);
            break;
        case step_double_quoted:
        case step_single_quoted: {
            unsigned char quote = s->tag_step == step_double_quoted ? '"' : '\'';
            if (!(s->tag_flags & (in_style_value | in_type_value))) {
                p = quote == '"' ? find_any<'"'>(p, end) : find_any<'\''>(p, end);
                if (p == end)
                    return p;
                if (observed(s))
                    observe_value_end(s, p);
                ++p;
                s->tag_step = step_after_quoted;
                break;
            }
            ++p;
            if (c == quote) {
                end_value(s);
                s->tag_step = step_after_quoted;
            } else {
                value_byte(s, c);
            }
            break;
        }
        case step_unquoted:
            if (is_tag_space(c) || c == '>') {
                if (observed(s))
                    observe_value_end(s, p);
                end_value(s);
                ++p;
                if (c == '>') {
                    emit_tag(s, o);
                    return p;
                }
                s->tag_step = step_before_attribute;
            } else {
                if (s->tag_flags & (in_style_value | in_type_value))
                    value_byte(s, c);
                ++p;
            }
            break;
        default: // step_after_quoted
            if (c == '>') {
                ++p;
                emit_tag(s, o);
                return p;
            }
            if (is_tag_space(c) || c == '/')
                ++p;
            s->tag_step = step_before_attribute;
            break;
        }
    }
    return p;
}

// How a comment's bytes end, for its close: "--" before a '>' ends it, and
// so does "--!".
enum : unsigned { comment_open, comment_dash, comment_dashes, comment_dashes_bang };

// After a '<' of the text: a tag, an end tag, a comment or declaration, or
// else the '<' was text.
const unsigned char *open_markup(fenwrack_state *s, const unsigned char *p, unsigned char *&o)
{
    unsigned char c = *p;
    if (is_letter(c)) {
        start_tag_name(s, c, 0);
        return p + 1;
    }
    if (c == '/') {
        s->phase = phase_end_tag_open;
        return p + 1;
    }
    if (c == '!') {
        s->phase = phase_markup_declaration;
        s->matched = 0;
        return p + 1;
    }
    if (c == '?') {
        s->phase = phase_bogus_comment;
        return p + 1;
    }
    s->phase = phase_text;
    if (!skipping(s)) {
        static constexpr unsigned char less_than = '<';
        o = put_text(s, &less_than, 1, o);
    }
    return p;
}

const unsigned char *open_end_tag(fenwrack_state *s, const unsigned char *p)
{
    unsigned char c = *p;
    if (is_letter(c)) {
        start_tag_name(s, c, end_tag);
        return p + 1;
    }
    if (c == '>') {
        s->phase = phase_text;
        return p + 1;
    }
    s->phase = phase_bogus_comment;
    return p;
}

// After "<!": "--" opens a comment (matched counts its dashes); a doctype
// before any text takes the parser out of quirks mode (matched counts the
// letters of "doctype" from doctype_letters); anything else is read to the
// next '>'.
constexpr char doctype[] = "doctype";

const unsigned char *open_bogus_comment(fenwrack_state *s, const unsigned char *p)
{
    s->phase = phase_bogus_comment;
    s->matched = 0;
    return p;
}
constexpr unsigned doctype_letters = 2;
constexpr unsigned doctype_matched = doctype_letters + sizeof doctype - 1;

const unsigned char *open_declaration(fenwrack_state *s, const unsigned char *p)
{
    unsigned char c = *p;
    unsigned k = s->matched;
    if (k >= doctype_letters || (k == 0 && (c | 0x20) == 'd')) {
        k = k == 0 ? doctype_letters : k;
        if (lower_case(c) != static_cast<unsigned char>(doctype[k - doctype_letters]))
            return open_bogus_comment(s, p);
        if (++k < doctype_matched) {
            s->matched = k;
            return p + 1;
        }
        if (!(s->layout & (has_content | title_done | title_open)))
            s->layout |= standards_mode;
        return open_bogus_comment(s, p + 1);
    }
    if (c != '-')
        return open_bogus_comment(s, p);
    if (k == 0) {
        s->matched = 1;
        return p + 1;
    }
    // The opening's own dashes count towards the "-->" that ends it, so
    // "<!-->" and "<!--->" are whole comments.
    s->phase = phase_comment;
    s->matched = comment_dashes;
    return p + 1;
}

constexpr unsigned after_comment_byte(unsigned tail, unsigned char c)
{
    if (c == '-')
        return tail == comment_dash || tail == comment_dashes ? comment_dashes : comment_dash;
    if (c == '!' && tail == comment_dashes)
        return comment_dashes_bang;
    return comment_open;
}

// The tail after [p, q), given the tail before p: the last three bytes
// decide it whatever came before them.
unsigned comment_tail(const unsigned char *p, const unsigned char *q, unsigned tail)
{
    if (q - p > 3) {
        p = q - 3;
        tail = comment_open;
    }
    for (; p != q; ++p)
        tail = after_comment_byte(tail, *p);
    return tail;
}

// A comment, up to the first '>' after "--" or "--!".
const unsigned char *skip_comment(fenwrack_state *s, const unsigned char *p, const unsigned char *end)
{
    unsigned tail = s->matched;
    for (;;) {
        const unsigned char *close = find_any<'>'>(p, end);
        tail = comment_tail(p, close, tail);
        if (close == end)
            break;
        p = close + 1;
        if (tail == comment_dashes || tail == comment_dashes_bang) {
            s->phase = phase_text;
            s->matched = 0;
            return p;
        }
        tail = comment_open;
    }
    s->matched = tail;
    return end;
}

const unsigned char *skip_bogus_comment(fenwrack_state *s, const unsigned char *p, const unsigned char *end)
{
    p = find_any<'>'>(p, end);
    if (p == end)
        return p;
    s->phase = phase_text;
    return p + 1;
}

void start_reference(fenwrack_state *s)
{
    s->phase = phase_reference;
    s->collected = 0;
}

bool preformatted(const fenwrack_state *s)
{
    return s->pre_depth != 0;
}

void end_reference(fenwrack_state *s)
{
    s->collected = 0;
    s->layout &= static_cast<unsigned short>(~drop_line_end);
    s->phase = s->element != 0 ? phase_raw_text : phase_text;
}

unsigned char *put_reference_bytes(fenwrack_state *s, const unsigned char *bytes, std::size_t n,
                                   unsigned char *o)
{
    if (n == 1 && bytes[0] == '\n' && (s->layout & drop_line_end))
        return o;
    // A reference to white space is white space, which collapses.
    if (n == 1 && is_space(bytes[0]) && !(preformatted(s) && s->element == 0)) {
        white_space(s);
        return o;
    }
    return put_text(s, bytes, n, o);
}

std::size_t entity_capacity_of(const fenwrack_state *s)
{
    return (s->mode & index_layout_flag) ? index_entity_capacity : reader_entity_capacity;
}

unsigned char *put_released_reference(fenwrack_state *s, unsigned char *o)
{
    static constexpr unsigned char ampersand = '&';
    o = put_text(s, &ampersand, 1, o);
    std::memcpy(o, s->entity_name, s->collected);
    return o + s->collected;
}

// The text after '&', up to its ';': a reference, whose bytes are text; what
// ends otherwise (or grows too long) is text as it came.
const unsigned char *read_reference(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o)
{
    std::size_t len = s->collected;
    // Room for what the state may hold and one byte more: a byte that lands
    // there and ends nothing makes the text too long for a reference, and it
    // is written at once with the rest, not held.
    const std::size_t capacity = entity_capacity_of(s);
    std::size_t room = capacity + 1 - len;
    std::size_t ready = static_cast<std::size_t>(end - p);
    const unsigned char *window_end = p + (ready < room ? ready : room);
    // Text after '&' holds no white space, no '<' (a tag is never part of a
    // reference) and no other '&'.
    const unsigned char *hit = find_any<';', ' ', '\t', '\n', '\r', '<', '&'>(p, window_end);
    std::size_t taken = static_cast<std::size_t>(hit - p);
    std::memcpy(s->entity_name + len, p, taken);
    len += taken;
    s->collected = static_cast<unsigned>(len);
    if (hit == window_end && len <= capacity)
        return hit;
    if (hit != window_end && *hit == ';') {
        s->entity_name[len] = ';';
        s->entity_name[len + 1] = '\0';
        unsigned char bytes[most_reference_bytes + entity_utf8_padding];
        unsigned char *made = bytes;
        int ansi_mode = output_mode_of(s->mode);
        if (len + 1 + entity_utf8_padding <= entity_name_size)
            made += write_entity_padded(s->entity_name, len + 1, ansi_mode, made);
        else if (ansi_mode == mode_utf8)
            made += entity_utf8(s->entity_name, len + 1, made);
        else
            *made++ = entity_byte(s->entity_name, len + 1, ansi_mode);
        o = put_reference_bytes(s, bytes, static_cast<std::size_t>(made - bytes), o);
        end_reference(s);
        return hit + 1;
    }
    o = put_released_reference(s, o);
    end_reference(s);
    return hit;
}

// Preformatted text (in <pre>, <xmp> and <plaintext>): every byte is text,
// but CR LF and CR are read as LF and NUL is dropped, as the parser does.
// Stops at a '<' (unless the text is plaintext), and at a '&' where the
// text has references.
const unsigned char *read_preformatted(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                       unsigned char *&o, bool references, bool tags)
{
    while (p != end) {
        unsigned char c = *p;
        unsigned layout = s->layout;
        // A reference to a line end may be the one to drop.
        if (c == '&' && references) {
            s->layout &= static_cast<unsigned short>(~after_cr);
            return p;
        }
        if (layout & (drop_line_end | after_cr)) {
            s->layout = static_cast<unsigned short>(layout & ~(drop_line_end | after_cr));
            if (c == '\n') {
                ++p;
                continue;
            }
            if ((layout & drop_line_end) && c == '\r') {
                s->layout |= after_cr;
                ++p;
                continue;
            }
        }
        if ((c == '<' && tags) || (c == '&' && references))
            return p;
        if (c == '\0') {
            ++p;
            continue;
        }
        if (c == '\r') {
            o = put_string(s, '\n', o);
            s->layout |= after_cr;
            ++p;
            continue;
        }
        o = put_owed(s, o);
        if (references && tags)
            p = copy_until_any<'<', '&', '\r', '\0'>(p, end, o);
        else if (tags)
            p = copy_until_any<'<', '\r', '\0'>(p, end, o);
        else
            p = copy_until_any<'\r', '\0'>(p, end, o);
    }
    return p;
}

// Text in a table outside its cells goes before the table: on a line of
// its own when the table has had rows.
void foster(fenwrack_state *s)
{
    if ((s->table_open_cells & table_bit(s)) || (s->layout & (fostered_text | title_open)))
        return;
    if (s->table_rows & table_bit(s))
        ask_breaks(s, 1);
    s->layout |= fostered_text;
}

// Text whose white space collapses, up to a '<' or '&', not taken.
const unsigned char *read_flowing(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o)
{
    while (p != end) {
        unsigned char c = *p;
        if (is_space(c)) {
            white_space(s);
            if ((c == '\n' || c == '\r') && (s->layout & after_break_opportunity))
                s->layout |= line_end_after_break_opportunity;
            ++p;
            continue;
        }
        if (c == '<' || c == '&')
            return p;
        if (c == '\0') {
            ++p;
            continue;
        }
        if (s->table_depth != 0)
            foster(s);
        o = put_owed(s, o);
        p = copy_until_any<'<', '&', ' ', '\t', '\n', '\r', '\0'>(p, end, o);
    }
    return p;
}

// The text between tags.
const unsigned char *read_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                               unsigned char *&o)
{
    if (skipping(s)) {
        p = find_any<'<'>(p, end);
    } else if (preformatted(s)) {
        p = read_preformatted(s, p, end, o, true, true);
    } else {
        p = read_flowing(s, p, end, o);
    }
    if (p == end)
        return p;
    if (*p == '&') {
        start_reference(s);
    } else {
        s->phase = phase_markup;
        s->layout &= static_cast<unsigned short>(~(drop_line_end | after_cr));
    }
    return p + 1;
}

bool is_script_or_style(const element_info &e)
{
    auto named = [&](const char *name) {
        std::size_t i = 0;
        while (e.name[i] != '\0' && e.name[i] == name[i])
            ++i;
        return e.name[i] == name[i];
    };
    return named("script") || named("style");
}

// What the raw text of state->element is: hidden, the title, text as it
// stands (xmp, and script and style where they are kept), or all the rest
// of the input (plaintext).
enum class raw_kind { hidden, title, literal, plaintext };

raw_kind raw_kind_of(const fenwrack_state *s)
{
    std::uint32_t flags = elements[s->element].flags;
    if (skipping(s))
        return raw_kind::hidden;
    if (flags & plaintext_flag)
        return raw_kind::plaintext;
    if (flags & title_flag)
        return (s->layout & title_open) ? raw_kind::title : raw_kind::hidden;
    if ((flags & hidden_flag) && !((s->mode & keep_scripts_flag) && is_script_or_style(elements[s->element])))
        return raw_kind::hidden;
    return raw_kind::literal;
}

// The bytes of a shown raw text's end tag matched so far, which turned out
// to be text.
unsigned char *put_end_tag_bytes(fenwrack_state *s, raw_kind kind, unsigned char *o)
{
    if (kind == raw_kind::hidden || s->matched == 0)
        return o;
    return put_text(s, s->entity_name, s->matched, o);
}

// The body of a raw-text element, up to its end tag: "</", its name in any
// case and white space, '/' or '>'.
const unsigned char *read_raw_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o)
{
    raw_kind kind = raw_kind_of(s);
    const element_info &e = elements[s->element];
    std::size_t length = name_length(e);
    while (p != end) {
        std::size_t k = s->matched;
        if (k == 0) {
            if (kind == raw_kind::hidden)
                p = find_any<'<'>(p, end);
            else if (kind == raw_kind::title)
                p = read_flowing(s, p, end, o);
            else
                p = read_preformatted(s, p, end, o, false, kind == raw_kind::literal);
            if (p == end)
                return p;
            if (*p == '&') {
                start_reference(s);
                return p + 1;
            }
            s->entity_name[0] = '<';
            s->matched = 1;
            ++p;
            continue;
        }
        unsigned char c = *p;
        bool matches;
        if (k == 1)
            matches = c == '/';
        else if (k < 2 + length)
            matches = lower_case(c) == static_cast<unsigned char>(e.name[k - 2]);
        else if (ends_tag_name(c))
            break;
        else
            matches = false;
        if (matches) {
            s->entity_name[k] = c;
            s->matched = static_cast<unsigned>(k + 1);
            ++p;
            continue;
        }
        o = put_end_tag_bytes(s, kind, o);
        s->matched = 0;
    }
    if (p == end)
        return p;
    // The end tag: its attributes, if any, are read and left.
    s->matched = 0;
    s->phase = phase_tag;
    s->tag_step = step_before_attribute;
    s->tag_flags = end_tag;
    s->attribute_name_length = 0;
    s->style_step = style_before_name;
    return p;
}

} // namespace reader

using namespace reader;

unsigned char *convert_reader_text(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                   unsigned char *o)
{
    const reader_chunk_converter convert_chunks = chunk_paths[state->path].convert_reader_text;
    while (p != end) {
        if (convert_chunks != nullptr && state->phase == phase_text) {
            p = convert_chunks(state, p, end, o);
            if (p == end)
                break;
        }
        switch (state->phase) {
        case phase_text:
            p = read_text(state, p, end, o);
            break;
        case phase_markup:
            p = open_markup(state, p, o);
            break;
        case phase_end_tag_open:
            p = open_end_tag(state, p);
            break;
        case phase_tag:
            p = read_tag(state, p, end, o);
            break;
        case phase_markup_declaration:
            p = open_declaration(state, p);
            break;
        case phase_comment:
            p = skip_comment(state, p, end);
            break;
        case phase_bogus_comment:
            p = skip_bogus_comment(state, p, end);
            break;
        case phase_raw_text:
            p = read_raw_text(state, p, end, o);
            break;
        default: // phase_reference
            p = read_reference(state, p, end, o);
            break;
        }
    }
    return o;
}

unsigned char *finish_reader_text(fenwrack_state *state, unsigned char *o)
{
    static constexpr unsigned char end_tag_open[] = {'<', '/'};
    switch (state->phase) {
    case phase_reference:
        o = put_released_reference(state, o);
        break;
    case phase_markup:
    case phase_end_tag_open:
        if (!skipping(state))
            o = put_text(state, end_tag_open, state->phase == phase_markup ? 1 : 2, o);
        break;
    case phase_raw_text:
        o = put_end_tag_bytes(state, raw_kind_of(state), o);
        break;
    default:
        break;
    }
    return o;
}

bool reader_state_is_sound(const fenwrack_state *s)
{
    if ((s->layout & ~layout_bits) != 0 || (s->layout & owed_breaks) == 3 ||
        (s->layout & (title_open | title_done)) == (title_open | title_done) || s->tag_step > last_step ||
        s->tag_name_length > tag_name_room || s->attribute_name_length > attribute_name_room + 1 ||
        s->style_step > (unsigned{last_style_step} > type_mismatch ? unsigned{last_style_step} : type_mismatch) ||
        (s->tag_flags & style_property_bits) == style_property_bits || (s->tag_flags & ~tag_flag_bits) != 0 ||
        s->table_depth > most_tables || s->nested_count > FENWRACK_NESTED_ELEMENTS)
        return false;
    for (unsigned i = 0; i < s->nested_count; ++i) {
        unsigned code = s->nested[i].element;
        if (s->nested[i].kind == 0 || s->nested[i].kind > last_nested_kind ||
            (code < unnamed_element && (code == 0 || code >= element_count)))
            return false;
        // A shown part of an SVG stands right above the SVG, which its end
        // tag ends too.
        if (s->nested[i].kind == nested_svg_shown && (i == 0 || s->nested[i - 1].kind != nested_svg))
            return false;
    }
    // Each phase's own counters within their ranges, the others zero.
    unsigned element = s->element;
    bool raw_row = element != 0 && element < element_count &&
                   (elements[element].flags & (raw_text_flag | escapable_raw_text_flag | plaintext_flag));
    switch (s->phase) {
    case phase_raw_text:
        return raw_row && s->collected == 0 && s->matched <= 2 + name_length(elements[element]);
    case phase_reference:
        return s->matched == 0 && s->collected <= entity_capacity_of(s) &&
               (element == 0 || (raw_row && (elements[element].flags & escapable_raw_text_flag)));
    case phase_tag:
        return s->matched == 0 && s->collected == 0 &&
               (s->tag_step == step_name
                    ? element == 0
                    : element != 0 && element <= 0xffff && (element >= unnamed_element || element < element_count));
    case phase_comment:
        return s->collected == 0 && element == 0 && s->matched <= comment_dashes_bang;
    case phase_markup_declaration:
        return s->collected == 0 && element == 0 && s->matched < doctype_matched;
    case phase_text:
    case phase_markup:
    case phase_end_tag_open:
    case phase_bogus_comment:
    case phase_finished:
        return s->collected == 0 && element == 0 && s->matched == 0;
    default:
        return false;
    }
}
