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

constexpr bool is_tag_space_byte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

const unsigned char *skip_tag_space(const unsigned char *r, const unsigned char *end)
{
    while (r < end && is_tag_space_byte(*r))
        ++r;
    return r;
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
    if (q >= end || ((*q | 0x20) < 'a' || (*q | 0x20) > 'z'))
        return nullptr;
    std::uint64_t name_ends = set_mask<' ', '\t', '\n', '\f', '\r', '/', '>'>(load_chunk(q));
    if (name_ends == 0)
        return nullptr;
    const unsigned char *r = q + lowest_bit(name_ends);
    if (r >= end)
        return nullptr;
    s->tag_flags = static_cast<unsigned short>(flags);
    s->style_step = 0;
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
        std::size_t n = 1 + lowest_bit(attribute_ends);
        s->tag_flags &= static_cast<unsigned short>(~(reader::in_style_value | reader::in_type_value));
        if (n <= sizeof s->attribute_name) {
            for (std::size_t i = 0; i < n; ++i)
                s->attribute_name[i] = static_cast<unsigned char>(r[i] >= 'A' && r[i] <= 'Z' ? r[i] | 0x20 : r[i]);
            s->attribute_name_length = static_cast<unsigned char>(n);
            reader::attribute_named(s);
        }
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
        bool read_value = (s->tag_flags & (reader::in_style_value | reader::in_type_value)) != 0;
        s->style_step = 0;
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
        if (read_value) {
            for (const unsigned char *v = value; v != value_end; ++v)
                reader::value_byte(s, *v);
            reader::end_value(s);
        }
    }
    s->element = reader::element_code(q, static_cast<std::size_t>(lowest_bit(name_ends)));
    reader::emit_tag(s, o);
    return r + 1;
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
                    unsigned from, unsigned limit, unsigned char *&o)
{
    std::uint64_t region = bits_from(from) & bits_below(limit);
    spaces &= region;
    std::uint64_t shown = ~spaces & region;
    if (shown == 0) {
        if (spaces != 0 && (s->layout & reader::after_text))
            s->layout |= reader::owed_space;
        return;
    }
    unsigned first = lowest_bit(shown);
    unsigned last = highest_bit(shown);
    if ((spaces & bits_below(first)) && (s->layout & reader::after_text))
        s->layout |= reader::owed_space;
    if (s->table_depth != 0)
        reader::foster(s);
    o = reader::put_owed(s, o);
    std::uint64_t inside = bits_from(first) & bits_below(last + 1);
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

// A tag at p[at] that ends in the chunk, with no white space, quote, '=',
// '/' (but right after the '<' or before the '>'), '!', '?' or '<' in it: a
// name only.  Reads it and does what its element does; false where it is no
// such tag.
bool read_bare_tag(fenwrack_state *s, const unsigned char *p, unsigned at, unsigned close, unsigned char *&o)
{
    const unsigned char *name = p + at + 1;
    unsigned n = close - at - 1;
    unsigned flags = 0;
    if (n != 0 && *name == '/') {
        flags = reader::end_tag;
        ++name;
        --n;
    }
    if (n != 0 && name[n - 1] == '/')
        --n;
    if (n == 0 || ((*name | 0x20) < 'a' || (*name | 0x20) > 'z'))
        return false;
    std::size_t row = element_row_of(name, n);
    // Outside every nesting, a tag that changes nothing needs no more.
    if (s->nested_count == 0 && element_is_inert(row))
        return true;
    s->tag_flags = static_cast<unsigned short>(flags);
    s->element = row != 0 ? static_cast<unsigned>(row) : reader::element_code(name, n);
    reader::emit_tag(s, o);
    return true;
}

// Converts the text and tags of [p, end) in whole chunks while the reader
// is in the text between tags, and returns where the byte-by-byte reader
// goes on: at the last partial chunk, at a reference, at markup that is no
// plain tag, in preformatted text, in raw text.
const unsigned char *convert_reader_chunks_here(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                                unsigned char *&o)
{
    while (s->phase == phase_text && static_cast<std::size_t>(end - p) >= chunk_width) {
        chunk_bytes c = load_chunk(p);
        std::uint64_t opens = byte_mask(c, '<');
        std::uint64_t closes = byte_mask(c, '>');
        std::uint64_t space_bytes = byte_mask(c, ' ');
        std::uint64_t spaces = space_bytes | set_mask<'\t', '\n', '\r'>(c);
        std::uint64_t stops = opens | set_mask<'&', '\0'>(c);
        // What a tag of a name alone may not hold: a '/' only right after
        // its '<' or right before its '>'.
        std::uint64_t not_bare = spaces | opens | set_mask<'"', '\'', '=', '\f', '!', '?'>(c);
        std::uint64_t slashes = byte_mask(c, '/');
        unsigned at = 0;
        for (;;) {
            if (s->pre_depth != 0 && !reader::skipping(s))
                return p + at;
            std::uint64_t ahead = (reader::skipping(s) ? opens : stops) & bits_from(at);
            unsigned limit = ahead == 0 ? static_cast<unsigned>(chunk_width) : lowest_bit(ahead);
            if (limit > at && !reader::skipping(s))
                put_text_range(s, p, spaces, space_bytes, at, limit, o);
            if (limit == chunk_width) {
                p += chunk_width;
                break;
            }
            if (p[limit] != '<')
                return p + limit;
            std::uint64_t close = closes & bits_after(limit);
            if (close != 0) {
                unsigned g = lowest_bit(close);
                std::uint64_t inside = bits_after(limit) & bits_below(g);
                std::uint64_t ends = (std::uint64_t{1} << (limit + 1)) | (std::uint64_t{1} << (g - 1));
                if (((not_bare | (slashes & ~ends)) & inside) == 0 && read_bare_tag(s, p, limit, g, o)) {
                    at = g + 1;
                    if (s->phase != phase_text)
                        return p + at;
                    if (at == chunk_width) {
                        p += chunk_width;
                        break;
                    }
                    continue;
                }
            }
            const unsigned char *after = read_whole_tag(s, p + limit, end, o);
            if (after == nullptr)
                return p + limit;
            p = after;
            break;
        }
    }
    return p;
}

} // namespace

#endif
