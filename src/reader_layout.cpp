// Reader text's layout (reader_layout.h): the text that a browser shows for
// what the tokenizer reads, its line breaks, white space and tables, and the
// nesting of elements whose content is hidden or shown by a rule of its own.
#include "reader_layout.h"

#include <cstdint>
#include <cstring>

#include "byte_classes.h"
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

unsigned char *put_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    o = put_owed(s, o);
    std::memcpy(o, text, n);
    return o + n;
}

// Text that the tokenizer held (a reference, a '<' that began no tag): in a
// table, outside its cells, it stands where other text would, as it does in
// neither raw text nor preformatted text.
unsigned char *put_held_text(fenwrack_state *s, const unsigned char *text, std::size_t n, bool in_raw_text,
                             unsigned char *o)
{
    if (s->table_depth != 0 && !in_raw_text && s->pre_depth == 0)
        foster(s);
    return put_text(s, text, n, o);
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
    while (skipping(s))
        if (start_inside_skipped(s, code, e))
            return;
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
    bool raw = (e.flags & (raw_text_flag | escapable_raw_text_flag | plaintext_flag)) != 0;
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

// Text.

bool preformatted(const fenwrack_state *s)
{
    return s->pre_depth != 0;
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
    return put_held_text(s, bytes, n, in_raw_text, o);
}

unsigned char *put_not_a_reference(fenwrack_state *s, const unsigned char *text, std::size_t n, bool in_raw_text,
                                   unsigned char *o)
{
    static constexpr unsigned char ampersand = '&';
    o = put_held_text(s, &ampersand, 1, in_raw_text, o);
    std::memcpy(o, text, n);
    s->layout &= static_cast<unsigned short>(~drop_line_end);
    return o + n;
}

unsigned char *put_markup_as_text(fenwrack_state *s, const unsigned char *text, std::size_t n, unsigned char *o)
{
    return skipping(s) ? o : put_held_text(s, text, n, false, o);
}

void doctype_seen(fenwrack_state *s)
{
    if (!(s->layout & (has_content | title_done | title_open)))
        s->layout |= standards_mode;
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
            p = copy_until_any(markup_start | preformatted_change, p, end, o);
        else if (tags)
            p = copy_until_any(byte_set<'<'>{} | preformatted_change, p, end, o);
        else
            p = copy_until_any(preformatted_change, p, end, o);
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
        o = put_owed(s, o);
        p = copy_until_any(flowing_text_stop, p, end, o);
    }
    return p;
}

const unsigned char *lay_out_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o)
{
    if (skipping(s))
        p = find_any<'<'>(p, end);
    else if (preformatted(s))
        p = read_preformatted(s, p, end, o, true, true);
    else
        p = read_flowing(s, p, end, o);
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
    if ((s->layout & ~layout_bits) != 0 || (s->layout & owed_breaks) == 3 ||
        (s->layout & (title_open | title_done)) == (title_open | title_done) || s->table_depth > most_tables ||
        s->nested_count > FENWRACK_NESTED_ELEMENTS)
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
    return true;
}

} // namespace reader
