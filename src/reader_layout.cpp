// Reader text's layout (reader_layout.h): the text that a browser shows for
// what the tokenizer reads, its line breaks, white space and tables, and the
// nesting of elements whose content is hidden or shown by a rule of its own.
#include "reader_layout.h"

#include <cstdint>
#include <cstring>

#include "byte_classes.h"
#include "case_map.h"
#include "elements.h"
#include "scan.h"

namespace reader {

constexpr std::size_t most_tables = 32;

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

// What the elements around hand the text written now: nothing to the
// title's, which the browser's title bar shows as it stands.
unsigned text_properties(const fenwrack_state *s)
{
    return (s->layout & title_open) ? 0u : inherited_here(s);
}

bool invisible_here(const fenwrack_state *s)
{
    return (inherited_here(s) & inherited_invisible) != 0;
}

// Line breaks that a shown element asks for: none where visibility hides it.
void ask_shown_breaks(fenwrack_state *s, unsigned breaks)
{
    if (!invisible_here(s))
        ask_breaks(s, breaks);
}

// The text n bytes at text, as the elements around show it: in their
// letter case, or, where visibility hides it, as a box that writes nothing
// but keeps its place on the line.
// Text between two cells or rows that styles made: they are not one row's.
void text_written(fenwrack_state *s)
{
    s->layout_more &= static_cast<unsigned char>(~(after_styled_cell | after_styled_row));
}

unsigned char *put_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    // Text that the tokenizer held (a reference, a '<' that began no tag): in
    // a table, outside its cells, it stands where other text would.
    if (s->table_depth != 0 && s->element == 0 && s->pre_depth == 0)
        foster(s);
    text_written(s);
    unsigned inherited = text_properties(s);
    if (inherited & inherited_invisible)
        return put_box(s, o);
    unsigned transform = inherited & inherited_transform_bits;
    if (transform != 0) {
        if (s->layout & (owed_breaks | owed_space))
            o = text_case::end_transformed(s->case_carry, true, o);
        o = put_owed(s, o);
        return text_case::write_transformed(s->case_carry, transform, output_mode_of(s->mode), text, n, o);
    }
    o = put_owed(s, o);
    std::memcpy(o, text, n);
    return o + n;
}

// A line end of <br> or a table row, or a tab between cells: text of its
// own, after which a line starts.
unsigned char *put_string(fenwrack_state *s, unsigned char c, unsigned char *o)
{
    if (invisible_here(s))
        return o;
    s->layout &= static_cast<unsigned short>(~owed_space);
    o = put_owed(s, o);
    *o++ = c;
    s->layout &= static_cast<unsigned short>(~after_text);
    return o;
}

// Between two cells of a row: a tab, or where boxes are spaces a space.
unsigned char *put_cell_gap(fenwrack_state *s, unsigned char *o)
{
    if (!boxes_are_spaces(s))
        return put_string(s, '\t', o);
    if (!invisible_here(s))
        owe_space_at_box(s);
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

void white_space(fenwrack_state *s)
{
    if (s->layout & after_text)
        s->layout |= owed_space;
}

// The nesting of elements whose content is hidden or shown by its own rule.
// Each entry hands its content what the one below it hands, unless its
// element's style changes that.

void push_nested(fenwrack_state *s, unsigned code, unsigned kind)
{
    // Deeper than the state can follow, the content is shown.
    if (s->nested_count == FENWRACK_NESTED_ELEMENTS)
        return;
    unsigned char inherited = static_cast<unsigned char>(inherited_here(s));
    auto &n = s->nested[s->nested_count++];
    n.element = static_cast<unsigned short>(code);
    n.kind = static_cast<unsigned char>(kind);
    n.inherited = inherited;
    n.depth = 0;
    n.blocks = 0;
    n.items = 0;
    n.flags = 0;
}

void pop_nested(fenwrack_state *s)
{
    --s->nested_count;
}

void count_down(unsigned char &count)
{
    count = static_cast<unsigned char>(count - (count != 0 && count != 0xff));
}

// The end of an svg: a block's line break where a style made it one.
void end_svg(fenwrack_state *s)
{
    bool block = (s->nested[s->nested_count - 1].flags & nested_block_svg) != 0;
    pop_nested(s);
    if (block)
        ask_shown_breaks(s, 1);
}

// svg's content is foreign to HTML: no element in it is raw text, a start
// tag that HTML lists (b, div, p, span, ...) ends it, and so does an end tag
// that no element open inside it (counted in items) matches.
bool in_foreign_content(const fenwrack_state *s)
{
    if (s->nested_count == 0)
        return false;
    const auto &top = s->nested[s->nested_count - 1];
    return top.kind == nested_svg || (top.kind == nested_svg_shown && (elements[row_of(top.element)].flags & svg_text_flag));
}

// Where a start tag of code ends a hidden element at the top of the nesting
// (by the parser's rules for end tags that may be left out, or as HTML in
// svg), false; else true, having counted it.
bool start_inside_skipped(fenwrack_state *s, unsigned code, const element_info &e)
{
    auto &top = s->nested[s->nested_count - 1];
    const element_info &outer = elements[row_of(top.element)];
    // An li ends a hidden li only outside the lists inside it.
    if (top.kind == nested_hidden && top.depth == 0 && top.blocks == 0 && (e.starts_end & outer.group)) {
        pop_nested(s);
        return false;
    }
    if (top.kind == nested_svg) {
        unsigned integration = (top.flags & nested_integration_bits) >> nested_integration_shift;
        if ((e.flags & foreign_breakout_flag) && integration == 0) {
            end_svg(s);
            return false;
        }
        if (!(s->tag_flags & self_closing)) {
            if (code == top.element)
                count_up(top.depth);
            else
                count_up(top.items);
            if ((e.flags & svg_integration_flag) && integration != 7)
                top.flags = static_cast<unsigned char>(top.flags + (1u << nested_integration_shift));
        }
        if ((e.flags & (svg_text_flag | foreign_object_flag)) && code != top.element && !(s->tag_flags & self_closing)) {
            count_down(top.items);
            push_nested(s, code, nested_svg_shown);
            if (e.flags & svg_text_flag)
                ask_breaks(s, 1);
        }
        return true;
    }
    if (e.flags & void_flag)
        return true;
    if (e.flags & form_flag)
        s->paragraph_table_depth |= form_open;
    // An element whose end tag may be left out (li, dd, p, ...) meets its
    // own name inside the blocks inside it (a nested list's items) as
    // another's.
    if (code == top.element && !(outer.group != 0 && top.blocks != 0))
        count_up(top.depth);
    else if (counts_as_block(e))
        count_up(top.blocks);
    if (top.kind == nested_closed_details && (e.flags & summary_flag) && top.depth == 0 && top.blocks == 1) {
        // The details' first summary is shown.
        top.kind = nested_summary;
        top.blocks = 0;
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
    if (top.kind == nested_svg) {
        if (code == top.element) {
            if (top.depth == 0)
                return end_seen::own;
            count_down(top.depth);
            return end_seen::counted;
        }
        // In a desc or title, HTML's end tags close what they hold.  Else
        // </p> and </br> are HTML's, and any other end tag closes what is
        // open in the svg, or, where nothing is, the HTML element around it.
        unsigned integration = (top.flags & nested_integration_bits) >> nested_integration_shift;
        if (integration != 0) {
            if (e.flags & svg_integration_flag)
                top.flags = static_cast<unsigned char>(top.flags - (1u << nested_integration_shift));
            count_down(top.items);
            return end_seen::counted;
        }
        if ((e.flags & (paragraph_flag | line_end_flag)) || top.items == 0)
            return end_seen::around;
        count_down(top.items);
        return end_seen::counted;
    }
    if (code == top.element && !(outer.group != 0 && top.blocks != 0)) {
        if (top.depth == 0)
            return end_seen::own;
        count_down(top.depth);
        return end_seen::counted;
    }
    if (top.depth == 0 && top.blocks == 0 && (e.ends_end & outer.group))
        return end_seen::around;
    if (e.flags & form_flag) {
        // No form open: nothing to end.
        if (!(s->paragraph_table_depth & form_open))
            return end_seen::counted;
        s->paragraph_table_depth &= static_cast<unsigned char>(~form_open);
    }
    if (counts_as_block(e)) {
        if (top.blocks != 0)
            count_down(top.blocks);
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
    if (seen == end_seen::counted || (seen == end_seen::around && kind != nested_hidden && kind != nested_svg))
        return true;
    if (kind == nested_svg) {
        end_svg(s);
        return seen == end_seen::own;
    }
    pop_nested(s);
    if (kind == nested_closed_details || kind == nested_details_rest)
        ask_breaks(s, 1);
    return seen == end_seen::own;
}

// The end of an element that its style made a block, an inline element, an
// inline block, a cell or a row of a table, or took out of the line.
void end_styled(fenwrack_state *s, unsigned kind, bool invisible_element)
{
    if (kind == nested_styled_block || kind == nested_out_of_flow) {
        if (!invisible_element)
            ask_breaks(s, 1);
    } else if (kind == nested_styled_box) {
        end_box(s);
    } else if (kind == nested_styled_cell) {
        s->layout_more |= after_styled_cell;
    } else if (kind == nested_styled_row) {
        s->layout_more |= after_styled_row;
    }
}

void start_shown_element(fenwrack_state *s, unsigned code, const element_info &e, unsigned char *&o);

// Where the style attribute makes an element other than the default style
// sheet does (a span a block, a list item inline, a div a table's cell), or
// takes it out of the line (float, position), the nesting that follows it to
// its end tag; 0 elsewhere.  Tables and their parts, boxes and svg keep their
// own display, but not out of the line.
unsigned styled_kind(const element_info &e, unsigned flags, unsigned style)
{
    if ((style & (out_of_flow | positioned_out)) && !(e.flags & (table_row_flag | table_cell_flag)))
        return nested_out_of_flow;
    unsigned shape = flags & display_shape_bits;
    // An image, a control or a button as a block: a line of its own.
    if ((shape == display_block || shape == display_flex) && (e.flags & (atomic_flag | inline_block_flag)) &&
        !(e.flags & (svg_flag | table_flag)))
        return nested_styled_block;
    constexpr std::uint32_t own_display = table_flag | table_row_flag | table_cell_flag | void_flag | atomic_flag |
                                          inline_block_flag | svg_flag | details_flag;
    if (shape == 0 || (e.flags & own_display))
        return 0;
    bool block = (e.flags & block_flag) != 0;
    switch (shape) {
    case display_block:
    case display_flex:
        return block ? 0 : nested_styled_block;
    case display_inline:
        return block ? nested_styled_inline : 0;
    case display_table_cell:
        return nested_styled_cell;
    case display_table_row:
        return nested_styled_row;
    default: // display_inline_block, display_inline_flex
        return nested_styled_box;
    }
}

// What the element hands its content, from what it was handed (inherited)
// and its style.
unsigned inherited_by(const fenwrack_state *s, unsigned inherited, unsigned flags, unsigned style)
{
    unsigned transform = (style & transform_bits) >> transform_shift;
    if (transform != 0)
        inherited = (inherited & ~inherited_transform_bits) | (transform - 1);
    // A white-space that is what the text has anyway (nowrap outside <pre>)
    // hands nothing on.
    unsigned white = (style & white_space_bits) >> white_space_shift;
    unsigned white_now = (inherited & inherited_white_space_bits) >> inherited_white_space_shift;
    if (white_now == 0)
        white_now = s->pre_depth != 0 ? white_space_preserve : white_space_collapse;
    if (white != 0 && white != white_now)
        inherited = (inherited & ~inherited_white_space_bits) | white << inherited_white_space_shift;
    if (flags & invisible)
        inherited |= inherited_invisible;
    else if (flags & visible)
        inherited &= ~inherited_invisible;
    return inherited;
}

// The innermost flex or grid container whose content holds the tags read
// now (below the entry at index limit), or nullptr.
FENWRACK_INLINE nested_entry *innermost_flex(fenwrack_state *s, unsigned limit)
{
    if (limit == 0)
        return nullptr;
    for (unsigned i = limit; i-- != 0;) {
        if (s->nested[i].flags & nested_flex_container)
            return &s->nested[i];
        if (kind_skips(s->nested[i].kind))
            return nullptr;
    }
    return nullptr;
}

void start_element(fenwrack_state *s, unsigned code, unsigned char *&o)
{
    unsigned row = row_of(code);
    const element_info &e = elements[row];
    while (skipping(s))
        if (start_inside_skipped(s, code, e))
            return;
    if (e.flags & document_flag)
        return;
    // A styled element whose end tag may be left out, ended by this one
    // (outside the blocks inside it, as a nested list's items do not end the
    // item it stands in).
    while (s->nested_count != 0) {
        auto &top = s->nested[s->nested_count - 1];
        if (!kind_is_styled(top.kind) || top.depth != 0 || top.blocks != 0 ||
            !(e.starts_end & elements[row_of(top.element)].group))
            break;
        unsigned kind = top.kind;
        bool was_invisible = invisible_here(s);
        pop_nested(s);
        end_styled(s, kind, was_invisible);
    }
    // A flex container's children are blocks, each its own line.
    unsigned nested_before = s->nested_count;
    auto *flex = innermost_flex(s, nested_before);
    bool item = flex != nullptr && flex->items == 0;
    if (item)
        ask_shown_breaks(s, 1);
    // Inside a shown part of a nested element, its own name is counted, and
    // inside a styled one the blocks, unless this element starts a nesting of
    // its own.
    start_shown_element(s, code, e, o);
    bool hidden_now = s->nested_count > nested_before && kind_skips(s->nested[s->nested_count - 1].kind);
    if (nested_before != 0 && s->nested_count == nested_before && !(e.flags & void_flag)) {
        auto &top = s->nested[nested_before - 1];
        if (code == top.element)
            count_up(top.depth);
        else if (kind_is_styled(top.kind) && counts_as_block(e))
            count_up(top.blocks);
    }
    if (flex != nullptr && !hidden_now) {
        if (!(e.flags & void_flag) && !(s->tag_flags & self_closing))
            count_up(flex->items);
        else if (item)
            ask_shown_breaks(s, 1);
    }
}

void start_shown_element(fenwrack_state *s, unsigned code, const element_info &e, unsigned char *&o)
{
    unsigned flags = s->tag_flags;
    unsigned style = s->tag_style;
    bool raw = (e.flags & (raw_text_flag | escapable_raw_text_flag | plaintext_flag)) != 0;
    start_paragraph_closer(s, e, true);
    // An option is listed even when hidden.  The hidden and popover
    // attributes are the default style sheet's display: none, which a style's
    // display overrides.
    bool hidden = !(e.group == option_group) &&
                  (((flags & (hidden_attribute | popover_attribute)) && !(flags & display_shape_bits)) ||
                   (flags & display_none) || (style & content_hidden) ||
                   ((e.flags & needs_open_flag) && !(flags & open_attribute)) ||
                   ((e.flags & typed_flag) && (flags & type_hidden)));
    if (hidden) {
        if (!(e.flags & void_flag) && !(raw && (e.flags & hidden_flag)))
            push_nested(s, code, nested_hidden);
        return;
    }
    // img's align=left or right floats it, as the default style sheet says.
    if ((style & align_float) && (e.flags & atomic_flag))
        style |= out_of_flow;
    unsigned inherited = inherited_here(s);
    if ((flags & (invisible | visible)) || (style & (transform_bits | white_space_bits)))
        inherited = inherited_by(s, inherited, flags, style);
    bool own_invisible = (inherited & inherited_invisible) != 0;
    auto ask_own_breaks = [&](unsigned breaks) {
        if (!own_invisible)
            ask_breaks(s, breaks);
    };
    unsigned styled = styled_kind(e, flags, style);
    bool block_svg = (e.flags & svg_flag) && ((flags & display_shape_bits) == display_block ||
                                              (flags & display_shape_bits) == display_flex);
    bool block_level = styled == nested_out_of_flow || styled == nested_styled_block || block_svg;
    if (block_level && (e.flags & void_flag)) {
        // A block and void: a line of its own, at once.
        ask_own_breaks(1);
        return;
    }
    if ((e.flags & (atomic_flag | inline_block_flag)) && !block_level)
        o = put_box(s, o);
    if ((e.flags & inline_block_flag) && !block_level)
        s->layout &= static_cast<unsigned short>(~(after_text | after_box));
    if (e.flags & hidden_flag) {
        if (!raw)
            push_nested(s, code, nested_hidden);
        return;
    }
    if (e.flags & svg_flag) {
        // A style can make it a block, a line of its own.
        bool block = (flags & display_shape_bits) == display_block || (flags & display_shape_bits) == display_flex;
        if (block)
            ask_own_breaks(1);
        if (!(flags & self_closing)) {
            push_nested(s, code, nested_svg);
            if (block && s->nested_count != 0 && s->nested[s->nested_count - 1].kind == nested_svg)
                s->nested[s->nested_count - 1].flags |= nested_block_svg;
        } else if (block) {
            ask_own_breaks(1);
        }
        return;
    }
    if (e.flags & title_flag) {
        if (!(s->layout & (title_open | title_done | has_content))) {
            // A box before the title (an image in the head's noscript
            // starts the body) keeps its space in the body's text.
            if (s->layout & (owed_space | after_box))
                s->layout_more |= box_before_title;
            s->layout = static_cast<unsigned short>((s->layout & ~(owed_space | after_text | after_box)) | title_open);
        }
        return;
    }
    if (styled == nested_styled_block || styled == nested_out_of_flow)
        ask_own_breaks(1);
    else if (styled == nested_styled_box)
        o = put_box(s, o);
    if (styled == nested_styled_box)
        s->layout &= static_cast<unsigned short>(~(after_text | after_box));
    if (styled == nested_styled_row) {
        if ((s->layout_more & after_styled_row) && !own_invisible)
            o = put_string(s, '\n', o);
        s->layout_more &= static_cast<unsigned char>(~(after_styled_row | after_styled_cell));
    } else if (styled == nested_styled_cell) {
        if ((s->layout_more & after_styled_cell) && !own_invisible)
            o = put_cell_gap(s, o);
        s->layout_more &= static_cast<unsigned char>(~after_styled_cell);
    }
    bool flex = (flags & display_shape_bits) == display_flex || (flags & display_shape_bits) == display_inline_flex;
    if (styled == 0 && (inherited != inherited_here(s) || flex) && !(e.flags & void_flag))
        styled = nested_styled;
    unsigned nested_before = s->nested_count;
    if (styled != 0)
        push_nested(s, code, styled);
    if (s->nested_count > nested_before) {
        auto &top = s->nested[s->nested_count - 1];
        top.inherited = static_cast<unsigned char>(inherited);
        if (flex)
            top.flags |= nested_flex_container;
    }
    bool shown_as_block = (e.flags & block_flag) &&
                          (styled == 0 || styled == nested_styled_block || styled == nested_out_of_flow ||
                           styled == nested_styled);
    if (shown_as_block)
        ask_own_breaks((e.flags & paragraph_flag) ? 2 : 1);
    if (counts_as_block(e) && s->open_blocks != 0xffff)
        ++s->open_blocks;
    if (e.flags & details_flag) {
        if (!(flags & open_attribute))
            push_nested(s, code, nested_closed_details);
        return;
    }
    if ((e.flags & paragraph_flag) && shown_as_block) {
        s->layout |= paragraph_open;
        set_paragraph_table_depth(s);
    }
    if (e.flags & form_flag)
        s->paragraph_table_depth |= form_open;
    if (e.flags & list_item_flag)
        s->layout_more |= list_item_open;
    if (e.group == option_group)
        s->layout |= option_open;
    if (e.flags & select_flag)
        s->layout_more |= in_select;
    if (e.flags & preformatted_flag) {
        if (s->pre_depth != 0xff)
            ++s->pre_depth;
        if (e.flags & drops_first_line_end_flag)
            s->layout |= drop_line_end;
    }
    if (e.flags & line_end_flag) {
        // A <br> that is a flex item is a block, with no line end of its own.
        auto *flex_around = innermost_flex(s, s->nested_count);
        if (flex_around == nullptr || flex_around->items != 0)
            o = put_string(s, '\n', o);
    }
    if ((e.flags & break_opportunity_flag) && !(s->layout & owed_space))
        s->layout |= after_break_opportunity;
    if ((e.flags & inline_block_flag) && (flags & self_closing) && !(e.flags & void_flag)) {
        // <math/>: a box with nothing in it.
        end_box(s);
    }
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
        if (s->table_cells & table_bit(s))
            o = put_cell_gap(s, o);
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
    unsigned box = (s->layout_more & box_before_title) ? after_text | after_box | owed_space : 0;
    s->layout_more &= static_cast<unsigned char>(~box_before_title);
    s->layout = static_cast<unsigned short>((s->layout & paragraph_open) | title_done | box);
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
                    count_down(top.depth);
                    return;
                }
                pop_nested(s);
                if (e.flags & svg_text_flag)
                    ask_breaks(s, 1);
                return;
            }
            if (e.flags & svg_flag) {
                pop_nested(s);
                end_svg(s);
                return;
            }
        }
    }
    if (e.flags & document_flag)
        return;
    // Visibility: hidden is the element's own (its entry's) or what it was
    // handed: its line breaks are then not asked for.
    bool own_invisible = invisible_here(s);
    // The end of a flex container's child ends its line.
    auto *flex = innermost_flex(s, s->nested_count);
    bool item_ends = false;
    if (flex != nullptr && flex->items != 0 && !(flex == &s->nested[s->nested_count - 1] && code == flex->element &&
                                                  flex->depth == 0)) {
        count_down(flex->items);
        item_ends = flex->items == 0;
    }
    // Styled elements that this end tag ends; when it is the element's own,
    // its style, not the default, decides its line breaks.
    unsigned own_kind = 0;
    while (s->nested_count != 0 && kind_is_styled(s->nested[s->nested_count - 1].kind)) {
        unsigned kind = s->nested[s->nested_count - 1].kind;
        end_seen seen = end_of_nested(s, code, e);
        if (seen == end_seen::counted)
            break;
        bool was_invisible = invisible_here(s);
        pop_nested(s);
        end_styled(s, kind, was_invisible);
        if (seen == end_seen::own) {
            own_kind = kind;
            break;
        }
    }
    bool inline_now = own_kind != 0 && own_kind != nested_styled_block && own_kind != nested_out_of_flow &&
                      own_kind != nested_styled;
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
        if (!own_invisible)
            ask_breaks(s, 1);
        s->layout &= static_cast<unsigned short>(~option_open);
    }
    if ((e.flags & inline_block_flag) && (own_kind == 0 || own_kind == nested_styled || own_kind == nested_styled_box))
        end_box(s);
    if (e.group == option_group)
        s->layout &= static_cast<unsigned short>(~option_open);
    if (e.flags & select_flag)
        s->layout_more &= static_cast<unsigned char>(~in_select);
    end_block_lines(s, e, !inline_now && !own_invisible);
    if ((e.flags & preformatted_flag) && s->pre_depth != 0)
        --s->pre_depth;
    if ((e.flags & (table_row_flag | table_cell_flag)) && s->table_depth != 0)
        s->table_open_cells &= ~table_bit(s);
    if ((e.flags & table_flag) && s->table_depth != 0) {
        --s->table_depth;
        s->layout &= static_cast<unsigned short>(~fostered_text);
    }
    if (item_ends)
        ask_shown_breaks(s, 1);
}

// Text.

// Whether white space is kept here: by the elements' white-space, else in
// <pre> and its kin.
bool preformatted(const fenwrack_state *s)
{
    unsigned white = (inherited_here(s) & inherited_white_space_bits) >> inherited_white_space_shift;
    return white != 0 ? white == white_space_preserve : s->pre_depth != 0;
}

unsigned char *put_reference(fenwrack_state *s, const unsigned char *bytes, std::size_t n, bool in_raw_text,
                             unsigned char *o)
{
    unsigned layout = s->layout;
    // Whatever it gives, a reference ends the first line end's drop.
    s->layout = static_cast<unsigned short>(layout & ~drop_line_end);
    if (n == 1 && bytes[0] == '\n' && (layout & drop_line_end))
        return o;
    // A reference to white space is white space, which collapses.
    if (n == 1 && in(text_space, bytes[0]) && !(preformatted(s) && !in_raw_text)) {
        white_space(s);
        return o;
    }
    return put_text(s, bytes, n, o);
}

unsigned char *put_not_a_reference(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    static constexpr unsigned char ampersand = '&';
    o = put_text(s, &ampersand, 1, o);
    o = put_text_dropping_nul(s, text, n, o);
    s->layout &= static_cast<unsigned short>(~drop_line_end);
    return o;
}

unsigned char *put_text_dropping_nul(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    bool first = true;
    unsigned inherited = text_properties(s);
    for (const unsigned char *end = text + n; text != end;) {
        const unsigned char *run = text;
        while (text != end && *text != '\0')
            ++text;
        std::size_t length = static_cast<std::size_t>(text - run);
        if (length != 0 && first) {
            o = put_text(s, run, length, o);
            first = false;
        } else if (length != 0 && !(inherited & inherited_invisible)) {
            if (inherited & inherited_transform_bits) {
                o = text_case::write_transformed(s->case_carry, inherited & inherited_transform_bits,
                                                 output_mode_of(s->mode), run, length, o);
            } else {
                std::memcpy(o, run, length);
                o += length;
            }
        }
        while (text != end && *text == '\0')
            ++text;
    }
    return o;
}

unsigned char *put_markup_as_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    return skipping(s) ? o : put_text(s, text, n, o);
}

void doctype_seen(fenwrack_state *s)
{
    if (!(s->layout & (has_content | title_done | title_open)))
        s->layout |= standards_mode;
}

// The bytes of [p, end) up to the first of stops, written as text (in the
// elements' letter case, where they give one): returns where it stopped.
template <unsigned char... Stops>
const unsigned char *put_run(fenwrack_state *s, byte_set<Stops...> stops, const unsigned char *p,
                             const unsigned char *end, unsigned char *&o)
{
    text_written(s);
    unsigned transform = text_properties(s) & inherited_transform_bits;
    if (transform == 0) {
        o = put_owed(s, o);
        return copy_until_any(stops, p, end, o);
    }
    if (s->layout & (owed_breaks | owed_space))
        o = text_case::end_transformed(s->case_carry, true, o);
    o = put_owed(s, o);
    const unsigned char *q = find_any(stops, p, end);
    o = text_case::write_transformed(s->case_carry, transform, output_mode_of(s->mode), p,
                                     static_cast<std::size_t>(q - p), o);
    return q;
}

// Preformatted text (in <pre>, <xmp> and <plaintext>, or where white-space
// keeps it): every byte is text, but CR LF and CR are read as LF and NUL is
// dropped, as the parser does.  Stops at a '<' (unless the text is
// plaintext), and at a '&' where the text has references.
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
        if (references && tags)
            p = put_run(s, markup_start | preformatted_change, p, end, o);
        else if (tags)
            p = put_run(s, byte_set<'<'>{} | preformatted_change, p, end, o);
        else
            p = put_run(s, preformatted_change, p, end, o);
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

// Text whose white space collapses, up to a '<' or '&', not taken, in the
// elements' letter case; with white-space: pre-line its line ends are kept.
const unsigned char *read_styled_flowing(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, bool line_ends)
{
    unsigned transform = text_properties(s) & inherited_transform_bits;
    while (p != end) {
        unsigned char c = *p;
        if (in(text_space, c)) {
            if (transform != 0)
                o = text_case::end_transformed(s->case_carry, true, o);
            if (line_ends && (c == '\n' || c == '\r')) {
                bool after_return = (s->layout & after_cr) != 0;
                s->layout &= static_cast<unsigned short>(~after_cr);
                if (!(c == '\n' && after_return))
                    o = put_string(s, '\n', o);
                if (c == '\r')
                    s->layout |= after_cr;
                ++p;
                continue;
            }
            white_space(s);
            if ((c == '\n' || c == '\r') && (s->layout & after_break_opportunity))
                s->layout |= line_end_after_break_opportunity;
            ++p;
            continue;
        }
        if (line_ends)
            s->layout &= static_cast<unsigned short>(~after_cr);
        if (c == '<' || c == '&')
            return p;
        if (c == '\0') {
            ++p;
            continue;
        }
        if (s->table_depth != 0)
            foster(s);
        p = put_run(s, flowing_text_stop, p, end, o);
    }
    return p;
}

// The same where no element hands the text a letter case or line ends: the
// common case, each word copied as it stands.
FENWRACK_INLINE const unsigned char *read_plain_flowing(fenwrack_state *s, const unsigned char *p,
                                                        const unsigned char *end, unsigned char *&o)
{
    while (p != end) {
        unsigned char c = *p;
        if (in(text_space, c)) {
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
        text_written(s);
        o = put_owed(s, o);
        p = copy_until_any(flowing_text_stop, p, end, o);
    }
    return p;
}

const unsigned char *read_flowing(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o, bool line_ends = false)
{
    if (line_ends || (text_properties(s) & inherited_transform_bits) != 0)
        return read_styled_flowing(s, p, end, o, line_ends);
    return read_plain_flowing(s, p, end, o);
}

// Text that visibility: hidden hides: each run of it keeps its place on the
// line, as a box does, and its white space is as hidden as its letters.
const unsigned char *read_invisible(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o)
{
    while (p != end) {
        unsigned char c = *p;
        if (c == '<' || c == '&')
            return p;
        if (!in(text_space, c) && c != '\0') {
            o = put_box(s, o);
            p = find_any(flowing_text_stop, p, end);
            continue;
        }
        ++p;
    }
    return p;
}

const unsigned char *lay_out_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o)
{
    // Outside every nesting, <pre> and select (most text): flowing, as it
    // stands.
    if ((s->nested_count | s->pre_depth | (s->layout_more & in_select)) == 0) {
        p = read_plain_flowing(s, p, end, o);
        if (p != end && *p == '<')
            markup_after_text(s);
        return p;
    }
    unsigned inherited = inherited_here(s);
    unsigned white = (inherited & inherited_white_space_bits) >> inherited_white_space_shift;
    if (skipping(s) || ((s->layout_more & in_select) && !(s->layout & option_open))) {
        // Hidden, or in a select outside its options.
        p = find_any<'<'>(p, end);
    } else if (inherited & inherited_invisible) {
        p = read_invisible(s, p, end, o);
    } else if (white == white_space_pre_line) {
        p = read_flowing(s, p, end, o, true);
    } else if (preformatted(s) && !(s->table_depth != 0 && !(s->table_open_cells & table_bit(s)))) {
        // In a table outside its cells, white space is no text, even in <pre>.
        p = read_preformatted(s, p, end, o, true, true);
    } else {
        p = read_flowing(s, p, end, o);
    }
    if (p != end && (inherited & inherited_transform_bits))
        o = text_case::end_transformed(s->case_carry, false, o);
    if (p != end && *p == '<')
        markup_after_text(s);
    return p;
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

// What the raw text of element row is: hidden, the title, text as it
// stands (xmp, and script and style where they are kept), or all the rest
// of the input (plaintext).
enum class raw_kind { hidden, title, literal, plaintext };

raw_kind raw_kind_of(const fenwrack_state *s, unsigned row)
{
    std::uint32_t flags = elements[row].flags;
    if (skipping(s))
        return raw_kind::hidden;
    if (flags & plaintext_flag)
        return raw_kind::plaintext;
    if (flags & title_flag)
        return (s->layout & title_open) ? raw_kind::title : raw_kind::hidden;
    if ((flags & hidden_flag) && !((s->mode & keep_scripts_flag) && is_script_or_style(elements[row])))
        return raw_kind::hidden;
    return raw_kind::literal;
}

bool raw_text_shown(const fenwrack_state *s, unsigned row)
{
    return raw_kind_of(s, row) != raw_kind::hidden;
}

const unsigned char *lay_out_raw_text(fenwrack_state *s, unsigned row, const unsigned char *p,
                                      const unsigned char *end, unsigned char *&o)
{
    raw_kind kind = raw_kind_of(s, row);
    if (kind == raw_kind::hidden)
        return find_any<'<'>(p, end);
    if (kind == raw_kind::title)
        return read_flowing(s, p, end, o);
    return read_preformatted(s, p, end, o, false, kind == raw_kind::literal);
}

unsigned char *put_raw_text_bytes(fenwrack_state *s, unsigned row, const unsigned char *bytes, std::size_t n,
                                  unsigned char *o)
{
    if (n == 0 || raw_kind_of(s, row) == raw_kind::hidden)
        return o;
    return put_text(s, bytes, n, o);
}

bool layout_state_is_sound(const fenwrack_state *s)
{
    unsigned matched_mark = s->layout_more & byte_order_mark_matched;
    if ((s->layout & ~layout_bits) != 0 || (s->layout & owed_breaks) == 3 ||
        (s->layout & (title_open | title_done)) == (title_open | title_done) || s->table_depth > most_tables ||
        s->nested_count > FENWRACK_NESTED_ELEMENTS || matched_mark == byte_order_mark_length ||
        (matched_mark != 0 && (s->layout_more & past_start)) ||
        (s->paragraph_table_depth & paragraph_table_bits) > most_tables ||
        (s->paragraph_table_depth & ~(paragraph_table_bits | form_open)) != 0 ||
        !text_case::carry_is_sound(s->case_carry))
        return false;
    for (unsigned i = 0; i < s->nested_count; ++i) {
        const auto &n = s->nested[i];
        unsigned code = n.element;
        if (n.kind == 0 || n.kind > last_nested_kind || (code < unnamed_element && (code == 0 || code >= element_count)) ||
            (n.inherited & ~inherited_bits) != 0 ||
            (n.flags & ~(nested_flex_container | nested_block_svg | nested_integration_bits)) != 0 ||
            // The shown part of an svg stands right above it.
            (n.kind == nested_svg_shown && (i == 0 || s->nested[i - 1].kind != nested_svg)))
            return false;
    }
    return true;
}

} // namespace reader
