// Reader text's chunk code, written once over the primitives of one
// instruction set (src/simd/), as chunks.h is: the text between tags with
// its white space collapsed a 64-byte chunk at a time, and whole tags read
// with searches over chunks.  It takes the common cases and leaves the rest,
// at the byte where it stopped, to the byte-by-byte reader, whose layout and
// tag rules it calls (reader.h).
#ifndef FENWRACK_READER_CHUNKS_H
#define FENWRACK_READER_CHUNKS_H

#include <cstdint>
#include <cstring>

#include "bits.h"
#include "convert.h"
#include "defs.h"
#include "elements.h"
#include "main_content.h"
#include "reader.h"

namespace {

// The first byte of Set in [q, limit), or limit: whole chunks are read, so
// up to a chunk past limit, which must be at most the end of the piece.
template <unsigned char... Set>
const unsigned char *first_of(const unsigned char *q, const unsigned char *limit)
{
    for (; q < limit; q += chunk_width) {
        std::uint64_t m = set_mask<Set...>(load_chunk(q));
        if (m != 0) {
            const unsigned char *hit = q + lowest_bit(m);
            return hit < limit ? hit : limit;
        }
    }
    return limit;
}

const unsigned char *skip_tag_space(const unsigned char *r, const unsigned char *end)
{
    while (r < end && reader::is_tag_space(*r))
        ++r;
    return r;
}

// An attribute name of n bytes at name: hidden, open, style and type go to
// the reader's rules (the others are only read past).
void name_attribute(fenwrack_state *s, const unsigned char *name, unsigned n)
{
    s->tag_flags &= static_cast<unsigned short>(~(reader::in_style_value | reader::in_type_value));
    if (observed(s))
        observe_attribute_name(s, name, n);
    unsigned char first = name[0] | 0x20;
    if (n < 4 || n > 6 || (first != 'h' && first != 'o' && first != 's' && first != 't'))
        return;
    for (unsigned i = 0; i < n; ++i)
        s->attribute_name[i] = reader::lower_case(name[i]);
    s->attribute_name_length = static_cast<unsigned char>(n);
    reader::attribute_named(s);
}

void read_value(fenwrack_state *s, const unsigned char *value, const unsigned char *value_end)
{
    s->style_step = 0;
    for (const unsigned char *v = value; v != value_end; ++v)
        reader::value_byte(s, *v);
    reader::end_value(s);
}

// A whole tag at p (its '<'), ending before end, read as the tokenizer
// reads it: the name, then attributes with values quoted, unquoted or none,
// of which hidden, open, style and type are given to the reader's rules.
// Returns the byte after its '>', having done what the element does, or
// nullptr, having done nothing that counts, where the byte-by-byte reader
// must read it: a tag that runs past end, or markup that is no plain tag.
const unsigned char *read_whole_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o)
{
    const unsigned char *q = p + 1;
    unsigned flags = 0;
    if (*q == '/') {
        flags = reader::end_tag;
        ++q;
    }
    if (q >= end || !reader::is_letter(*q))
        return nullptr;
    std::uint64_t name_ends = set_mask<' ', '\t', '\n', '\f', '\r', '/', '>'>(load_chunk(q));
    if (name_ends == 0)
        return nullptr;
    const unsigned char *r = q + lowest_bit(name_ends);
    if (r >= end)
        return nullptr;
    s->tag_flags = static_cast<unsigned short>(flags);
    for (;;) {
        r = skip_tag_space(r, end);
        if (r >= end)
            return nullptr;
        unsigned char c = *r;
        if (c == '>')
            break;
        if (c == '/') {
            ++r;
            continue;
        }
        // An attribute's name: its first byte may be anything (an '=' too).
        std::uint64_t attribute_ends = set_mask<' ', '\t', '\n', '\f', '\r', '/', '>', '='>(load_chunk(r + 1));
        if (attribute_ends == 0)
            return nullptr;
        unsigned n = 1 + lowest_bit(attribute_ends);
        name_attribute(s, r, n);
        r = skip_tag_space(r + n, end);
        if (r >= end)
            return nullptr;
        if (*r != '=')
            continue;
        r = skip_tag_space(r + 1, end);
        if (r >= end)
            return nullptr;
        c = *r;
        if (c == '>')
            break;
        const unsigned char *value = r;
        const unsigned char *value_end;
        if (c == '"' || c == '\'') {
            ++value;
            value_end = c == '"' ? first_of<'"'>(value, end) : first_of<'\''>(value, end);
            if (value_end == end)
                return nullptr;
            r = value_end + 1;
        } else {
            value_end = first_of<' ', '\t', '\n', '\f', '\r', '>'>(value, end);
            if (value_end == end)
                return nullptr;
            r = value_end;
        }
        if (s->tag_flags & (reader::in_style_value | reader::in_type_value))
            read_value(s, value, value_end);
        if (observed(s))
            observe_value(s, value, value_end);
    }
    s->element = reader::element_code(q, static_cast<std::size_t>(lowest_bit(name_ends)));
    reader::emit_tag(s, o);
    return r + 1;
}

// The bits below bit n, for n up to the width of a chunk, and the lowest
// set bit or the width: without a branch.
inline std::uint64_t bits_below_chunk(unsigned n)
{
    return ((std::uint64_t{1} << (n & 63)) - 1) | (std::uint64_t{0} - (n >> 6));
}

inline unsigned lowest_bit_or_width(std::uint64_t mask)
{
#if defined(__BMI__)
    return static_cast<unsigned>(__builtin_ia32_tzcnt_u64(mask));
#else
    return mask == 0 ? static_cast<unsigned>(chunk_width) : lowest_bit(mask);
#endif
}

// The bytes of 8 that are the letters A to Z, made lower case.
constexpr std::uint64_t lower_case_word(std::uint64_t x)
{
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101u;
    std::uint64_t seven_bits = x & (0x7f * ones);
    std::uint64_t above_z = seven_bits + (0x80 - 'Z' - 1) * ones;
    std::uint64_t from_a = seven_bits + (0x80 - 'A') * ones;
    std::uint64_t upper = ~x & (from_a ^ above_z) & (0x80 * ones);
    return x | upper >> 2;
}

// The row of a name of n bytes (at least 1) at name, which has 16 bytes to
// read: 0 for a name without a row.
std::size_t element_row_of(const unsigned char *name, unsigned n)
{
    if (n > longest_element_name)
        return 0;
    element_key key;
    std::memcpy(&key.low, name, 8);
    std::memcpy(&key.high, name + 8, 8);
    key.low = lower_case_word(key.low & (n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1));
    key.high = n <= 8 ? 0 : lower_case_word(key.high & (n == 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (n - 8))) - 1));
    return element_row(key);
}

// The text of the chunk at p in [from, limit) (no '<', '&' or NUL in it),
// its white space collapsed as the reader's layout does it.
void put_text_range(fenwrack_state *s, const unsigned char *p, std::uint64_t spaces, std::uint64_t space_bytes,
                    std::uint64_t line_ends, unsigned from, unsigned limit, unsigned char *&o)
{
    std::uint64_t region = bits_from(from) & bits_below_chunk(limit);
    spaces &= region;
    std::uint64_t shown = ~spaces & region;
    std::uint64_t leading = shown == 0 ? spaces : spaces & bits_below(lowest_bit(shown));
    if (leading != 0) {
        if (s->layout & reader::after_text)
            s->layout |= reader::owed_space;
        if ((leading & line_ends) && (s->layout & reader::after_break_opportunity))
            s->layout |= reader::line_end_after_break_opportunity;
    }
    if (shown == 0)
        return;
    unsigned first = lowest_bit(shown);
    unsigned last = highest_bit(shown);
    if (s->table_depth != 0)
        reader::foster(s);
    o = reader::put_owed(s, o);
    std::uint64_t inside = bits_from(first) & bits_below_chunk(last + 1);
    std::uint64_t inner_spaces = spaces & inside;
    if ((inner_spaces & ((inner_spaces >> 1) | ~space_bytes)) == 0) {
        // Single spaces only: the bytes go out as they are.
        copy_chunk(p + first, o);
        o += last + 1 - first;
    } else {
        // Each run of white space keeps its last byte, as a space.
        std::uint64_t kept = (shown | (inner_spaces & (shown >> 1))) & inside;
        unsigned char *start = o;
        o = copy_kept(p, kept, o);
        for (std::uint64_t m = kept & inner_spaces & ~space_bytes; m != 0; m &= m - 1)
            start[bit_count(kept & bits_below(lowest_bit(m)))] = ' ';
    }
    if (spaces & bits_after(last))
        s->layout |= reader::owed_space;
}

// What the text and tags of a chunk are made of, found once for all of
// them: each chunk's masks are found once, when it is the second chunk of a
// window, and used again when it is the first.
struct chunk_masks {
    std::uint64_t opens;
    std::uint64_t closes;
    std::uint64_t tag_spaces;
    std::uint64_t slashes;
    std::uint64_t equals;
    std::uint64_t double_quotes;
    std::uint64_t single_quotes;
    std::uint64_t spaces;
    std::uint64_t space_bytes;
    std::uint64_t stops;
    std::uint64_t returns;
    std::uint64_t line_ends;
};

chunk_masks masks_of(const unsigned char *q)
{
    chunk_bytes c = load_chunk(q);
    chunk_masks m;
    m.opens = byte_mask(c, '<');
    m.closes = byte_mask(c, '>');
    m.space_bytes = byte_mask(c, ' ');
    m.returns = byte_mask(c, '\r');
    std::uint64_t newlines = byte_mask(c, '\n');
    m.line_ends = m.returns | newlines;
    m.spaces = m.space_bytes | m.line_ends | byte_mask(c, '\t');
    m.tag_spaces = m.spaces | byte_mask(c, '\f');
    m.slashes = byte_mask(c, '/');
    m.equals = byte_mask(c, '=');
    m.double_quotes = byte_mask(c, '"');
    m.single_quotes = byte_mask(c, '\'');
    m.stops = m.opens | set_mask<'&', '\0'>(c);
    return m;
}

// A mask over the two chunks of a window, bits 0 to 127.
struct window_mask {
    std::uint64_t low;
    std::uint64_t high;
};

inline window_mask operator|(window_mask a, window_mask b)
{
    return {a.low | b.low, a.high | b.high};
}

inline window_mask operator~(window_mask a)
{
    return {~a.low, ~a.high};
}

// The lowest set bit at or after k, or 128.
inline unsigned first_set(window_mask m, unsigned k)
{
    if (k >= 2 * chunk_width)
        return 2 * chunk_width;
    std::uint64_t low = k < chunk_width ? m.low & bits_from(k) : 0;
    std::uint64_t high = k < chunk_width ? m.high : m.high & bits_from(k - static_cast<unsigned>(chunk_width));
    return low != 0 ? lowest_bit(low) : static_cast<unsigned>(chunk_width) + lowest_bit_or_width(high);
}

inline bool is_set(window_mask m, unsigned k)
{
    return ((k < chunk_width ? m.low >> k : m.high >> ((k - chunk_width) & 63)) & 1) != 0;
}

// Where a tag read from a window's masks ends.
constexpr unsigned tag_crosses_window = 0;
constexpr unsigned no_plain_tag = ~0u;

// The tag whose '<' is byte at of the window at p (two chunks, of which the
// first valid bytes are the input's), read from the window's masks as
// read_whole_tag reads it.  Returns the byte after its '>' (after doing what
// its element does), tag_crosses_window where it runs past the window,
// having done nothing that counts, or no_plain_tag where it is no start or
// end tag.
unsigned read_tag_in_window(fenwrack_state *s, const unsigned char *p, const chunk_masks &first,
                            const chunk_masks &second, unsigned at, unsigned valid, unsigned char *&o)
{
    const window_mask closes = {first.closes, second.closes};
    const window_mask spaces = {first.tag_spaces, second.tag_spaces};
    const window_mask slashes = {first.slashes, second.slashes};
    const window_mask equals = {first.equals, second.equals};
    const window_mask double_quotes = {first.double_quotes, second.double_quotes};
    const window_mask single_quotes = {first.single_quotes, second.single_quotes};
    unsigned k = at + 1;
    unsigned slash = p[k] == '/';
    unsigned flags = slash * reader::end_tag;
    k += slash;
    if (k >= valid)
        return tag_crosses_window;
    if (!reader::is_letter(p[k]))
        return no_plain_tag;
    const unsigned name = k;
    const unsigned name_end = first_set(spaces | slashes | closes, k);
    if (name_end >= valid)
        return tag_crosses_window;
    s->tag_flags = static_cast<unsigned short>(flags);
    k = name_end;
    for (;;) {
        k = first_set(~(spaces | slashes), k);
        if (k >= valid)
            return tag_crosses_window;
        if (is_set(closes, k))
            break;
        // An attribute's name: its first byte may be anything (an '=' too).
        unsigned attribute_end = first_set(spaces | slashes | closes | equals, k + 1);
        if (attribute_end >= valid)
            return tag_crosses_window;
        name_attribute(s, p + k, attribute_end - k);
        k = first_set(~spaces, attribute_end);
        if (k >= valid)
            return tag_crosses_window;
        if (!is_set(equals, k))
            continue;
        k = first_set(~spaces, k + 1);
        if (k >= valid)
            return tag_crosses_window;
        if (is_set(closes, k))
            break;
        unsigned value = k;
        bool quoted = p[k] == '"' || p[k] == '\'';
        window_mask ends = p[k] == '"' ? double_quotes : p[k] == '\'' ? single_quotes : spaces | closes;
        unsigned value_end = first_set(ends, k + 1);
        if (value_end >= valid)
            return tag_crosses_window;
        if (s->tag_flags & (reader::in_style_value | reader::in_type_value))
            read_value(s, p + value + (quoted ? 1 : 0), p + value_end);
        if (observed(s))
            observe_value(s, p + value + (quoted ? 1 : 0), p + value_end);
        k = quoted ? value_end + 1 : value_end;
    }
    std::size_t row = element_row_of(p + name, name_end - name);
    // Outside every nesting, a tag that changes nothing needs no more, and a
    // plain block only its line breaks (unless main content observes them).
    if (s->nested_count == 0 && !observed(s) &&
        !(s->tag_flags & (reader::hidden_attribute | reader::display_bits | reader::invisible))) {
        if (element_is_inert(row))
            return k + 1;
        if (element_is_plain_block(row)) {
            if (flags)
                reader::end_plain_block(s, elements[row]);
            else
                reader::start_plain_block(s, elements[row]);
            return k + 1;
        }
    }
    s->element = row != 0 ? static_cast<unsigned>(row) : reader::element_code(p + name, name_end - name);
    reader::emit_tag(s, o);
    return k + 1;
}

// Converts the text and tags of [p, end) in whole chunks while the reader
// is in the text between tags, and returns where the byte-by-byte reader
// goes on: at the last partial chunk, at a reference, at markup that is no
// plain tag, in preformatted text, in raw text.  It reads a window of two
// chunks, so that a tag that starts in the first may end in the second.
const unsigned char *convert_reader_chunks_here(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                                unsigned char *&o)
{
    if (s->phase != phase_text || static_cast<std::size_t>(end - p) < chunk_width)
        return p;
    chunk_masks m = masks_of(p);
    chunk_masks next = masks_of(p + chunk_width);
    unsigned at = 0;
    for (;;) {
        bool hidden = reader::skipping(s);
        unsigned limit = lowest_bit_or_width((hidden ? m.opens : m.stops) & bits_from(at));
        if (limit > at && !hidden) {
            if (s->pre_depth == 0) {
                put_text_range(s, p, m.spaces, m.space_bytes, m.line_ends, at, limit, o);
            } else {
                // Preformatted text is written as it stands, but for the
                // line end dropped after the start tag and CRs.
                if ((s->layout & (reader::drop_line_end | reader::after_cr)) ||
                    (m.returns & bits_from(at) & bits_below_chunk(limit)))
                    return p + at;
                o = reader::put_owed(s, o);
                copy_chunk(p + at, o);
                o += limit - at;
            }
        }
        at = limit;
        if (at < chunk_width) {
            if (p[at] != '<')
                return p + at;
            // Markup ends what the first bytes of preformatted text drop.
            s->layout &= static_cast<unsigned short>(~(reader::drop_line_end | reader::after_cr));
            std::size_t left = static_cast<std::size_t>(end - p);
            unsigned valid = left < 2 * chunk_width ? static_cast<unsigned>(left) : 2 * chunk_width;
            unsigned after = read_tag_in_window(s, p, m, next, at, valid, o);
            if (after == no_plain_tag || (after == tag_crosses_window && valid < 2 * chunk_width))
                return p + at;
            if (after == tag_crosses_window) {
                // Longer than the window: read with searches, then a new
                // window after it.
                const unsigned char *past = read_whole_tag(s, p + at, end, o);
                if (past == nullptr)
                    return p + at;
                p = past;
                if (s->phase != phase_text || static_cast<std::size_t>(end - p) < chunk_width)
                    return p;
                m = masks_of(p);
                next = masks_of(p + chunk_width);
                at = 0;
                continue;
            }
            at = after;
            if (s->phase != phase_text)
                return p + at;
        }
        while (at >= chunk_width) {
            p += chunk_width;
            at -= static_cast<unsigned>(chunk_width);
            if (static_cast<std::size_t>(end - p) < chunk_width)
                return p + at;
            m = next;
            next = masks_of(p + chunk_width);
        }
    }
}

} // namespace

#endif
