// Reader text's tokenizer: text, tags and their attributes, comments,
// references and raw text read as HTML's tokenizer reads them, each step
// resumable at any byte (the state's phase, tag_* members, matched, element
// and entity_name).  What it reads goes one way: a tag's attributes to the
// style (reader_style.h), and text, references and whole tags to the layout
// (reader_layout.h), which never reaches back into the tokenizer's members.
#include "reader.h"

#include <cstdint>
#include <cstring>

#include "byte_classes.h"
#include "chunk_paths.h"
#include "convert.h"
#include "elements.h"
#include "entity.h"
#include "main_content.h"
#include "reader_layout.h"
#include "reader_style.h"
#include "reader_tag.h"
#include "scan.h"

namespace reader {

constexpr std::size_t tag_name_room = sizeof(fenwrack_state::tag_name);
constexpr std::size_t attribute_name_room = sizeof(fenwrack_state::attribute_name);

std::size_t name_length(const element_info &e)
{
    std::size_t n = 0;
    while (e.name[n] != '\0')
        ++n;
    return n;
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
    no_value(s);
    s->attribute_name_length = 0;
    add_attribute_byte(s, c);
    s->tag_step = step_attribute_name;
}

void start_tag_name(fenwrack_state *s, unsigned char c, unsigned flags)
{
    s->phase = phase_tag;
    s->tag_step = step_name;
    start_tag_flags(s, flags);
    s->tag_name[0] = lower_case(c);
    s->tag_name_length = 1;
    s->tag_name_hash = lower_case(c);
    s->attribute_name_length = 0;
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

constexpr std::uint32_t raw_text_flags = raw_text_flag | escapable_raw_text_flag | plaintext_flag;

void start_raw_text(fenwrack_state *s, unsigned row)
{
    s->phase = phase_raw_text;
    s->element = row;
    s->matched = 0;
}

void lay_out_tag(fenwrack_state *s, unsigned code, unsigned char *&o)
{
    if (s->tag_flags & end_tag) {
        end_element(s, code, o);
        return;
    }
    start_element(s, code, o);
    unsigned row = row_of(code);
    if (elements[row].flags & raw_text_flags)
        start_raw_text(s, row);
}

// After a tag that the tokenizer read, its members as they start, whichever
// way it was read: so that any split of the input leaves the same state.
void clear_tag(fenwrack_state *s)
{
    std::memset(s->tag_name, 0, sizeof s->tag_name);
    std::memset(s->attribute_name, 0, sizeof s->attribute_name);
    s->tag_step = 0;
    s->tag_name_length = 0;
    s->attribute_name_length = 0;
    s->style_step = 0;
    s->tag_name_hash = 0;
    s->tag_flags = 0;
    s->style_token = 0;
}

void apply_tag(fenwrack_state *s, unsigned char *&o)
{
    unsigned code = s->element;
    s->phase = phase_text;
    s->element = 0;
    if (!take_plain_tag(s, row_of(code), (s->tag_flags & end_tag) != 0))
        lay_out_tag(s, code, o);
}

// The tag that read_tag has read to its '>', its element in state->element.
void emit_tag(fenwrack_state *s, unsigned char *&o)
{
    if (observed(s))
        observe_tag(s, o);
    else
        apply_tag(s, o);
    clear_tag(s);
}

// The byte searches of scan.h, for the tag reader.
struct byte_search {
    template <unsigned char... Set>
    static const unsigned char *find(byte_set<Set...> set, const unsigned char *q, const unsigned char *limit)
    {
        return find_any(set, q, limit);
    }
};

} // namespace reader

const unsigned char *read_searched_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                       unsigned flags, unsigned char *&o)
{
    using namespace reader;
    unsigned phase = s->phase;
    s->phase = phase_text;
    std::size_t after = read_whole_tag(s, searched_bytes<byte_search>{p, static_cast<std::size_t>(end - p)}, 0,
                                       flags, o);
    if (after == tag_runs_past) {
        s->phase = phase;
        return nullptr;
    }
    clear_tag(s);
    return p + after;
}

namespace reader {

// A tag whose name's first letter is at p: read whole where the piece holds
// it, else byte by byte (read_tag), resumable at the piece's end.
const unsigned char *open_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end, unsigned flags,
                              unsigned char *&o)
{
    if (const unsigned char *past = read_searched_tag(s, p, end, flags, o))
        return past;
    start_tag_name(s, *p, flags);
    return p + 1;
}

// A tag that the end of a piece cut, read on byte by byte from where it
// stands (state->tag_step, as the HTML tokenizer's states name it).
const unsigned char *read_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                              unsigned char *&o)
{
    while (p != end) {
        unsigned char c = *p;
        switch (s->tag_step) {
        case step_name:
            if (in(tag_name_end, c)) {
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
            if (!in(tag_space | byte_set<'/'>{}, c))
                start_attribute(s, c);
            break;
        case step_attribute_name:
        case step_after_attribute_name:
            if (in(attribute_name_end, c)) {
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
            if (in(tag_space, c)) {
                ++p;
            } else if (c == '"' || c == '\'') {
                s->tag_step = c == '"' ? step_double_quoted : step_single_quoted;
                start_value(s);
                ++p;
            } else if (c == '>') {
                no_value(s);
                ++p;
                emit_tag(s, o);
                return p;
            } else {
                s->tag_step = step_unquoted;
                start_value(s);
            }
            if (observed(s) && s->tag_step != step_before_value)
                observe_value_start(s, p);
            break;
        case step_double_quoted:
        case step_single_quoted: {
            unsigned char quote = s->tag_step == step_double_quoted ? '"' : '\'';
            if (!reads_value(s)) {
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
            if (in(unquoted_value_end, c)) {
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
                if (reads_value(s))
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
            if (in(tag_space | byte_set<'/'>{}, c))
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
const unsigned char *open_markup(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                 unsigned char *&o)
{
    unsigned char c = *p;
    if (is_letter(c))
        return open_tag(s, p, end, 0, o);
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
    static constexpr unsigned char less_than = '<';
    o = put_markup_as_text(s, &less_than, 1, o);
    return p;
}

const unsigned char *open_end_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                  unsigned char *&o)
{
    unsigned char c = *p;
    if (is_letter(c))
        return open_tag(s, p, end, end_tag, o);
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
        doctype_seen(s);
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

// How much of the text after '&' the state may hold.
std::size_t entity_capacity_of(const fenwrack_state *s)
{
    return (s->mode & index_layout_flag) ? index_entity_capacity : reader_entity_capacity;
}

void end_reference(fenwrack_state *s)
{
    s->collected = 0;
    s->phase = s->element != 0 ? phase_raw_text : phase_text;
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
    const unsigned char *hit = find_any(reader_reference_end, p, window_end);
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
        std::size_t n = write_collected_entity(s->entity_name, len + 1, output_mode_of(s->mode), bytes);
        o = put_reference(s, bytes, n, s->element != 0, o);
        end_reference(s);
        return hit + 1;
    }
    o = put_not_a_reference(s, s->entity_name, s->collected, s->element != 0, o);
    end_reference(s);
    return hit;
}

// The text between tags, to the layout; then a reference or markup.
const unsigned char *read_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                               unsigned char *&o)
{
    p = lay_out_text(s, p, end, o);
    if (p == end)
        return p;
    if (*p == '&')
        start_reference(s);
    else
        s->phase = phase_markup;
    return p + 1;
}

// The body of a raw-text element, up to its end tag: "</", its name in any
// case and white space, '/' or '>'.
const unsigned char *read_raw_text(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o)
{
    unsigned row = s->element;
    const element_info &e = elements[row];
    std::size_t length = name_length(e);
    while (p != end) {
        std::size_t k = s->matched;
        if (k == 0) {
            p = lay_out_raw_text(s, row, p, end, o);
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
        else if (in(tag_name_end, c))
            break;
        else
            matches = false;
        if (matches) {
            s->entity_name[k] = c;
            s->matched = static_cast<unsigned>(k + 1);
            ++p;
            continue;
        }
        o = put_raw_text_bytes(s, row, s->entity_name, s->matched, o);
        s->matched = 0;
    }
    if (p == end)
        return p;
    // The end tag: its attributes, if any, are read and left.
    s->matched = 0;
    s->phase = phase_tag;
    s->tag_step = step_before_attribute;
    start_tag_flags(s, end_tag);
    s->attribute_name_length = 0;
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
            p = open_markup(state, p, end, o);
            break;
        case phase_end_tag_open:
            p = open_end_tag(state, p, end, o);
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
        o = put_not_a_reference(state, state->entity_name, state->collected, state->element != 0, o);
        break;
    case phase_markup:
    case phase_end_tag_open:
        o = put_markup_as_text(state, end_tag_open, state->phase == phase_markup ? 1 : 2, o);
        break;
    case phase_raw_text:
        o = put_raw_text_bytes(state, state->element, state->entity_name, state->matched, o);
        break;
    default:
        break;
    }
    return o;
}

bool reader_state_is_sound(const fenwrack_state *s)
{
    if (!layout_state_is_sound(s) || !style_state_is_sound(s) || s->tag_step > last_step ||
        s->tag_name_length > tag_name_room || s->attribute_name_length > attribute_name_room + 1 ||
        (s->tag_flags & ~tag_flag_bits) != 0)
        return false;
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
