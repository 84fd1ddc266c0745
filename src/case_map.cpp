/*
 * Rewrites text in upper, lower or capitalized case, piece by piece, at an output pointer that the
 * writing functions take and return advanced. What one piece leaves for the next is packed in the
 * caller's carry: the word and sigma flags, and up to three bytes of a UTF-8 sequence cut by the
 * piece's end. write_transformed() takes the pieces in order, and end_transformed() then writes
 * out what carry still holds. No function checks the room left at the output, so the caller must
 * provide enough, also for mappings longer than their input.
 */
#include "case_map.h"

namespace text_case {

namespace {

constexpr unsigned column_of(unsigned transform, bool starts_word)
{
    // Columns 0 to 2 index the case tables; 3 means the character stays as it came, so
    // capitalizing does not lower the rest of a word.
    return transform == transform_upper ? 0 : transform == transform_lower ? 1 : starts_word ? 2 : 3;
}

// Where a code point of these bits leaves the text in a word (capitalize:
// letters, marks, digits and connectors join a word, an apostrophe or middle
// dot only after a letter and before the next).
constexpr std::uint32_t next_word_state(std::uint32_t carry, unsigned bits)
{
    std::uint32_t rest = carry & ~(in_word | after_word_letter | after_mid_letter);
    if (bits & letter)
        return rest | in_word | after_word_letter;
    if (bits & word)
        return rest | in_word;
    // This drops after_word_letter, so a second mid letter in a row ends the word: in a''b the b
    // starts a new word, in a'b it does not. A digit does not set the flag either, so in 4's the s
    // starts a word.
    if ((bits & mid_letter) && (carry & after_word_letter))
        return rest | in_word | after_mid_letter;
    return rest;
}

constexpr std::uint32_t next_sigma_context(std::uint32_t carry, unsigned bits)
{
    // Tested first, so a code point that is both cased and ignorable counts as cased.
    if (bits & cased)
        return carry | after_cased;
    if (bits & case_ignorable)
        return carry;
    return carry & ~after_cased;
}

constexpr std::uint32_t capital_sigma = 0x3a3;
constexpr unsigned char small_sigma[2] = {0xcf, 0x83};
constexpr unsigned char final_sigma[2] = {0xcf, 0x82};

unsigned char *put_sigma(bool final, unsigned char *o)
{
    const unsigned char *form = final ? final_sigma : small_sigma;
    o[0] = form[0];
    o[1] = form[1];
    return o + 2;
}

// Bytes that are no UTF-8 sequence: written as they came, a word's end.
unsigned char *put_unmapped(std::uint32_t &carry, const unsigned char *p, unsigned n, unsigned char *o)
{
    // The waiting sigma stands before these bytes in the text, and they are not cased, so it goes
    // out first, in its final form.
    if (carry & sigma_waits)
        o = put_sigma(true, o);
    carry = next_word_state(carry & ~(sigma_waits | after_cased), 0);
    for (unsigned i = 0; i < n; ++i)
        o[i] = p[i];
    return o + n;
}

// One code point cp, of the n bytes at p (as they came, perhaps not the
// shortest form), written with the transform.
unsigned char *put_mapped(std::uint32_t &carry, unsigned transform, std::uint32_t cp, const unsigned char *p,
                          unsigned n, unsigned char *o)
{
    const unsigned row = row_of(cp);
    const unsigned bits = case_rows.bits[0][row];
    if (carry & sigma_waits) {
        o = put_sigma(!(bits & cased), o);
        carry &= ~sigma_waits;
    }
    // Read before carry is updated below, while in_word still describes the code point before this
    // one.
    unsigned column = column_of(transform, !(carry & in_word) && (bits & letter));
    if (transform == transform_lower && cp == capital_sigma && (carry & after_cased)) {
        // Its form waits for what follows: a final sigma ends a word.
        carry = next_sigma_context(carry | sigma_waits, bits);
        return o;
    }
    carry = next_word_state(next_sigma_context(carry, bits), bits);
    // Copying the bytes at p, rather than encoding cp again, keeps a form that is not the shortest
    // unchanged. Column 3 is tested first, so the tables are never indexed with it.
    if (column == 3 || (case_rows.delta[column][row] == 0 && case_rows.string[column][row] == 0)) {
        for (unsigned i = 0; i < n; ++i)
            o[i] = p[i];
        return o + n;
    }
    // A string wins over a delta; index 0 means that there is none.
    if (case_rows.string[column][row] != 0) {
        const case_string &s = case_strings[case_rows.string[column][row]];
        for (unsigned i = 0; i < s.length; ++i)
            o[i] = s.bytes[i];
        return o + s.length;
    }
    return put_code_point(static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + case_rows.delta[column][row]), o);
}

// The code point of a sequence of n bytes (its first byte's length), its
// continuation bytes checked; ~0 where one is not a continuation byte.
std::uint32_t decoded(const unsigned char *p, unsigned n)
{
    std::uint32_t cp = n == 2 ? p[0] & 0x1fu : n == 3 ? p[0] & 0x0fu : p[0] & 0x07u;
    for (unsigned i = 1; i < n; ++i) {
        // The failure value cannot clash with a result: four bytes give at most 0x1fffff. As an
        // example, cf 83 gives 0x0f << 6 | 0x03 = 0x3c3.
        if ((p[i] & 0xc0) != 0x80)
            return ~std::uint32_t{0};
        cp = cp << 6 | (p[i] & 0x3fu);
    }
    return cp;
}

// Writes exactly n bytes, and never makes a sigma wait. The change is added modulo 256, so one of
// 0xe0 takes 0x61 to 0x41.
unsigned char *put_single_bytes(std::uint32_t &carry, unsigned transform, int mode, const unsigned char *p,
                                std::size_t n, unsigned char *o)
{
    for (std::size_t i = 0; i < n; ++i) {
        const case_byte_row &row = byte_row_of(mode, p[i]);
        unsigned column = column_of(transform, !(carry & in_word) && (row.bits & letter));
        carry = next_word_state(carry, row.bits);
        *o++ = column == 3 ? p[i] : static_cast<unsigned char>(p[i] + row.change[column]);
    }
    return o;
}

} // namespace

unsigned char *put_code_point(std::uint32_t cp, unsigned char *o)
{
    if (cp < 0x80) {
        *o++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<unsigned char>(0xc0 | cp >> 6);
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        *o++ = static_cast<unsigned char>(0xe0 | cp >> 12);
        *o++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3f));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    } else {
        *o++ = static_cast<unsigned char>(0xf0 | cp >> 18);
        *o++ = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3f));
        *o++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3f));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    }
    return o;
}

unsigned char *write_transformed(std::uint32_t &carry, unsigned transform, int mode, const unsigned char *p,
                                 std::size_t n, unsigned char *o)
{
    if (mode != mode_utf8)
        return put_single_bytes(carry, transform, mode, p, n, o);
    const unsigned char *end = p + n;
    unsigned held = (carry & carried_count) >> carried_count_shift;
    if (held != 0) {
        // The rest of a sequence that the piece before cut.
        unsigned char sequence[4] = {static_cast<unsigned char>(carry), static_cast<unsigned char>(carry >> 8),
                                     static_cast<unsigned char>(carry >> 16), 0};
        unsigned length = sequence_length(sequence[0]);
        // Stops at a byte that is no continuation byte and leaves it for the main loop, since it
        // may start a character of its own.
        while (held < length && p != end && (*p & 0xc0) == 0x80)
            sequence[held++] = *p++;
        carry &= ~(carried_count | 0xffffffu);
        // Still incomplete, so all the bytes go back into carry, the first one lowest: e2, 82 and
        // ac in three pieces are held as one byte, then two, then decoded as 0x20ac. An empty
        // piece changes nothing.
        if (held < length && p == end) {
            for (unsigned i = 0; i < held; ++i)
                carry |= std::uint32_t{sequence[i]} << (8 * i);
            carry |= held << carried_count_shift;
            return o;
        }
        std::uint32_t cp = held == length ? decoded(sequence, length) : ~std::uint32_t{0};
        if (cp == ~std::uint32_t{0})
            o = put_unmapped(carry, sequence, held, o);
        else
            o = put_mapped(carry, transform, cp, sequence, length, o);
    }
    while (p != end) {
        unsigned char c = *p;
        unsigned length = sequence_length(c);
        if (length == 1) {
            o = c < 0x80 ? put_mapped(carry, transform, c, p, 1, o) : put_unmapped(carry, p, 1, o);
            ++p;
            continue;
        }
        // At most three bytes are left here, which is what the low 24 bits of carry can hold.
        if (static_cast<std::size_t>(end - p) < length) {
            // Cut by the end of the piece: carried, if what came is a
            // sequence so far.
            unsigned got = static_cast<unsigned>(end - p);
            bool whole_so_far = true;
            for (unsigned i = 1; i < got; ++i)
                whole_so_far &= (p[i] & 0xc0) == 0x80;
            if (whole_so_far) {
                carry &= ~(carried_count | 0xffffffu);
                for (unsigned i = 0; i < got; ++i)
                    carry |= std::uint32_t{p[i]} << (8 * i);
                carry |= got << carried_count_shift;
                return o;
            }
            length = 1;
        }
        std::uint32_t cp = decoded(p, length);
        // Only the first byte is given up and the next is read afresh, so in e2 41 42 the two
        // letters are still mapped.
        if (cp == ~std::uint32_t{0}) {
            o = put_unmapped(carry, p, 1, o);
            ++p;
            continue;
        }
        o = put_mapped(carry, transform, cp, p, length, o);
        p += length;
    }
    return o;
}

unsigned char *end_transformed(std::uint32_t &carry, bool word_ends, unsigned char *o)
{
    unsigned held = (carry & carried_count) >> carried_count_shift;
    for (unsigned i = 0; i < held; ++i)
        *o++ = static_cast<unsigned char>(carry >> (8 * i));
    if (carry & sigma_waits)
        o = put_sigma(true, o);
    // Within a word only the word flags survive, so that text that follows directly does not start
    // a new one; the sigma context always ends here.
    carry = word_ends || held != 0 ? 0 : carry & (in_word | after_word_letter | after_mid_letter);
    return o;
}

} // namespace text_case
