// Reader text's grammar of a start or end tag, written once: its name, then
// attributes with values quoted, unquoted or none, as HTML's tokenizer reads
// them.  The reader is parameterised by how it finds bytes: from the masks
// of the chunk code's window (reader_chunks.h), or by a byte search over
// the piece (the tokenizer, and the chunk code for a tag longer than its
// window).  The tokenizer's resumable reader (read_tag) takes a tag that the
// end of a piece cuts, byte by byte, over the same classes.
#ifndef FENWRACK_READER_TAG_H
#define FENWRACK_READER_TAG_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_classes.h"
#include "defs.h"
#include "elements.h"
#include "main_content.h"
#include "reader.h"
#include "reader_layout.h"
#include "reader_style.h"

namespace reader {

// How a tag reader finds bytes: offsets (of type offset) from a base, and
// the number of bytes there are (valid).  first(set, k) is the offset of the
// first byte of set at or after k, or valid or more where there is none;
// first_not the same for a byte not in set; first_one_of(which, a, b, c, k)
// first() in the set that which (0, 1 or 2) picks; is(set, k) whether byte
// k is one of set; at(k) the byte's address.
//
// A byte search over [p, p + valid): Search::find(set, q, limit) gives the
// first byte of set in [q, limit), or limit.
template <typename Search>
struct searched_bytes {
    using offset = std::size_t;
    const unsigned char *p;
    std::size_t valid;

    template <unsigned char... Set>
    std::size_t first(byte_set<Set...> set, std::size_t k) const
    {
        return static_cast<std::size_t>(Search::find(set, p + k, p + valid) - p);
    }

    template <unsigned char... Set>
    std::size_t first_not(byte_set<Set...> set, std::size_t k) const
    {
        while (k < valid && in(set, p[k]))
            ++k;
        return k;
    }

    template <unsigned char... Set>
    bool is(byte_set<Set...> set, std::size_t k) const
    {
        return in(set, p[k]);
    }

    const unsigned char *at(std::size_t k) const
    {
        return p + k;
    }
    template <typename A, typename B, typename C>
    std::size_t first_one_of(unsigned which, A a, B b, C c, std::size_t k) const
    {
        return which == 0 ? first(a, k) : which == 1 ? first(b, k) : first(c, k);
    }
};

// The bytes of 8 that are the letters A to Z, made lower case.
FENWRACK_INLINE_CONSTEXPR std::uint64_t lower_case_word(std::uint64_t x)
{
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101u;
    std::uint64_t seven_bits = x & (0x7f * ones);
    std::uint64_t above_z = seven_bits + (0x80 - 'Z' - 1) * ones;
    std::uint64_t from_a = seven_bits + (0x80 - 'A') * ones;
    std::uint64_t upper = ~x & (from_a ^ above_z) & (0x80 * ones);
    return x | upper >> 2;
}

// The 8 bytes at p, the first lowest, as the element table's keys hold them.
inline std::uint64_t little_endian_word(const unsigned char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The row of a name of n bytes (at least 1) at name, which has 16 bytes to
// read: 0 for a name without a row.
FENWRACK_INLINE std::size_t element_row_of(const unsigned char *name, std::size_t n)
{
    if (n > longest_element_name)
        return 0;
    element_key key{little_endian_word(name), little_endian_word(name + 8)};
    key.low = lower_case_word(key.low & (n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1));
    key.high = n <= 8 ? 0 : lower_case_word(key.high & (n == 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (n - 8))) - 1));
    return element_row(key);
}

// The attribute names that the style may read, by length (4 to 7) and
// first letter: open and type, style and align, hidden, popover.
constexpr std::uint32_t letter_bit(char c)
{
    return std::uint32_t{1} << (c & 31);
}

constexpr std::uint32_t read_names_by_length[8] = {0, 0, 0, 0, letter_bit('o') | letter_bit('t'),
                                                   letter_bit('s') | letter_bit('a'), letter_bit('h'), letter_bit('p')};

// An attribute name that the style may read, n bytes at name, to the style.
inline void give_attribute_name(fenwrack_state *s, const unsigned char *name, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        s->attribute_name[i] = lower_case(name[i]);
    s->attribute_name_length = static_cast<unsigned char>(n);
    attribute_named(s);
}

// An attribute name of n bytes at name: hidden, popover, open, style, type
// and align go to the style (the others are only read past).
FENWRACK_INLINE void name_attribute(fenwrack_state *s, const unsigned char *name, std::size_t n)
{
    no_value(s);
    if (n - 4 < 4 && ((read_names_by_length[n] >> (name[0] & 31)) & 1) != 0 && is_letter(name[0]))
        give_attribute_name(s, name, n);
}

inline void read_value(fenwrack_state *s, const unsigned char *value, const unsigned char *value_end)
{
    start_value(s);
    if (s->tag_flags & in_style_value) {
        read_style_value(s, value, value_end);
    } else {
        for (const unsigned char *v = value; v != value_end; ++v)
            value_byte(s, *v);
    }
    end_value(s);
}

// Where read_whole_tag finds that the tag runs past the bytes there are.
constexpr std::size_t tag_runs_past = 0;

// The attributes of a tag whose name ends at offset k (which is no '>'),
// read, to the style and, where main content watches, to its scan: returns
// the offset of the tag's '>', or tag_runs_past, having done nothing that
// counts, where it runs past the bytes there are.
template <typename Bytes>
FENWRACK_INLINE typename Bytes::offset read_attributes(fenwrack_state *s, const Bytes &bytes,
                                                      typename Bytes::offset k, bool watched)
{
    using offset = typename Bytes::offset;
    const offset valid = bytes.valid;
    for (;;) {
        offset before = k;
        k = bytes.first_not(tag_space | byte_set<'/'>{}, k);
        if (k >= valid)
            return tag_runs_past;
        if (bytes.is(byte_set<'>'>{}, k)) {
            // A '/' right before the '>' makes the tag self-closing.
            if (k != before && *bytes.at(k - 1) == '/')
                s->tag_flags |= self_closing;
            break;
        }
        // An attribute's name: its first byte may be anything (an '=' too).
        offset attribute_end = bytes.first(attribute_name_end, k + 1);
        if (attribute_end >= valid)
            return tag_runs_past;
        if (watched)
            observe_attribute_name(s, bytes.at(k), attribute_end - k);
        name_attribute(s, bytes.at(k), attribute_end - k);
        k = bytes.first_not(tag_space, attribute_end);
        if (k >= valid)
            return tag_runs_past;
        if (!bytes.is(byte_set<'='>{}, k))
            continue;
        k = bytes.first_not(tag_space, k + 1);
        if (k >= valid)
            return tag_runs_past;
        if (bytes.is(byte_set<'>'>{}, k))
            break;
        unsigned char c = *bytes.at(k);
        bool quoted = c == '"' || c == '\'';
        offset value_end = bytes.first_one_of(c == '"' ? 0u : c == '\'' ? 1u : 2u, byte_set<'"'>{}, byte_set<'\''>{},
                                              unquoted_value_end, k + 1);
        if (value_end >= valid)
            return tag_runs_past;
        if (reads_value(s))
            read_value(s, bytes.at(k + quoted), bytes.at(value_end));
        if (watched)
            observe_value(s, bytes.at(k + quoted), bytes.at(value_end));
        k = quoted ? value_end + 1 : value_end;
    }
    // What the attributes left in the state is cleared, as at the '>' of a
    // tag read byte by byte (a tag read whole writes no name of its own).
    if (s->attribute_name_length != 0)
        clear_tag_bytes(s);
    return k;
}

// The tag whose name (its first byte a letter) is at offset name, an end tag
// where flags is end_tag, read whole: its attributes go to the style, and
// the layout does what its element does (in the element's raw text, the
// state's phase says so).  Returns the offset after its '>', or
// tag_runs_past, having done nothing that counts, where it runs past the
// bytes there are.  Needs 16 readable bytes after the name's start.
template <typename Bytes>
FENWRACK_INLINE typename Bytes::offset read_whole_tag(fenwrack_state *s, const Bytes &bytes,
                                                     typename Bytes::offset name, unsigned flags, unsigned char *&o)
{
    using offset = typename Bytes::offset;
    const offset name_end = bytes.first(tag_name_end, name);
    if (name_end >= bytes.valid)
        return tag_runs_past;
    start_tag_flags(s, flags);
    // Main content's scan, which sees every attribute and applies every tag
    // itself, or not: the same for the whole conversion.
    const bool watched = observed(s);
    offset k = name_end;
    // Most tags have no attributes: their name ends at the '>'.
    if (!bytes.is(byte_set<'>'>{}, k)) {
        k = read_attributes(s, bytes, k, watched);
        if (k == tag_runs_past)
            return tag_runs_past;
    }
    offset n = name_end - name;
    std::size_t row = element_row_of(bytes.at(name), n);
    if (watched) {
        // Main content's scan applies the tag itself.
        s->element = row != 0 ? static_cast<unsigned>(row) : element_code(bytes.at(name), n);
        observe_tag(s, o);
    } else if (!take_plain_tag(s, row, flags != 0)) {
        lay_out_tag(s, row != 0 ? static_cast<unsigned>(row) : element_code(bytes.at(name), n), o);
    }
    return k + 1;
}

} // namespace reader

#endif
