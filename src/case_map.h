// Reader text's letter case (text-transform: uppercase, lowercase,
// capitalize), from the generated table of src/case_table.inc: each code
// point's mappings, none of them longer in UTF-8 than the code point itself,
// so that a transformed text is never longer than the text.  In the
// single-byte modes the text's bytes are letters of the mode's code page.
#ifndef FENWRACK_CASE_MAP_H
#define FENWRACK_CASE_MAP_H

#include <cstddef>
#include <cstdint>

#include "defs.h"

namespace text_case {

// The rows of code points: for each, its uppercase, lowercase and title
// case as what they add to the code point, or as a string of case_strings
// where its mapping is more than one code point, and its class; stored
// column by column, each column's values together.
template <std::size_t Rows>
struct case_row_columns {
    std::int32_t delta[3][Rows];
    std::uint8_t string[3][Rows];
    std::uint8_t bits[1][Rows];
};

struct case_string {
    std::uint8_t length;
    unsigned char bytes[4];
};

// Of each byte of a one-byte mode: what its uppercase, lowercase and title
// case add to it (modulo 256), and its class.
struct case_byte_row {
    unsigned char change[3];
    std::uint8_t bits;
};

// A row's bits: a letter; a mark, digit or connector, which join a word;
// an apostrophe or middle dot, which join two letters; cased and
// case-ignorable code points, for the final sigma.
constexpr unsigned letter = 1;
constexpr unsigned word = 2;
constexpr unsigned mid_letter = 4;
constexpr unsigned cased = 8;
constexpr unsigned case_ignorable = 16;

#include "case_table.inc"

// The transforms, as the style attribute names them (0 is none), and the
// mappings' columns.
enum : unsigned { transform_none, transform_upper, transform_lower, transform_capitalize };

// The row of a code point.
inline unsigned row_of(std::uint32_t cp)
{
    if (cp >= case_table_limit)
        return case_letter_row;
    return case_stage2[case_stage1[cp >> case_block_bits]][cp & ((1u << case_block_bits) - 1)];
}

inline const case_byte_row &byte_row_of(int mode, unsigned char c)
{
    return mode == mode_ascii ? case_cp437[c] : case_latin1[c];
}

// What a transformed text keeps from one piece to the next (the state's
// case_carry): up to 3 bytes of a UTF-8 sequence that the piece's end cut,
// their count, where the text stands in a word (capitalize), and a capital
// sigma whose form waits for the letter after it (lowercase).
constexpr std::uint32_t carried_count_shift = 24;
constexpr std::uint32_t carried_count = 3u << carried_count_shift;
constexpr std::uint32_t in_word = 1u << 26;
constexpr std::uint32_t after_word_letter = 1u << 27;
constexpr std::uint32_t after_mid_letter = 1u << 28;
constexpr std::uint32_t after_cased = 1u << 29;
constexpr std::uint32_t sigma_waits = 1u << 30;
constexpr std::uint32_t carry_bits = (1u << 31) - 1;
// What a carry holds of the text it stands in, which markup ends: bytes of a
// cut sequence, a waiting sigma, the cased letter before a sigma.
constexpr std::uint32_t carried_text = carried_count | sigma_waits | after_cased;

// The bytes of a UTF-8 sequence that starts with c (1 for a byte that starts none).
constexpr unsigned sequence_length(unsigned char c)
{
    return c < 0xc2 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 1;
}

unsigned char *put_code_point(std::uint32_t cp, unsigned char *o);

// Writes the n bytes at p (text, no markup) with the transform, and returns
// the new end of the output: never more bytes than n, and the bytes carried
// from the piece before.  A sequence cut by the end of the piece is carried.
unsigned char *write_transformed(std::uint32_t &carry, unsigned transform, int mode, const unsigned char *p,
                                 std::size_t n, unsigned char *o);

// A text ends here (markup, white space, a line break, the end of the
// input): bytes carried are written as they came and a waiting sigma as the
// final one; where word_ends (white space, a line break) the next letter
// starts a word, else (an element's edge) the word goes on.
unsigned char *end_transformed(std::uint32_t &carry, bool word_ends, unsigned char *o);

// Whether a carry is one that write_transformed leaves.
constexpr bool carry_is_sound(std::uint32_t carry)
{
    return (carry & ~carry_bits) == 0;
}

} // namespace text_case

#endif
