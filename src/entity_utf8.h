// UTF-8 mode's reference lookup, as inline code: each chunk path compiles it
// for its own instruction set, inside its loop, and src/entity_utf8.cpp once
// more for everyone else.  The functions have internal linkage, so that the
// paths never mix; the table of names is built once, in entity_utf8.cpp.
#ifndef FENWRACK_ENTITY_UTF8_H
#define FENWRACK_ENTITY_UTF8_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "defs.h"
#include "entity.h"
#include "html_name_hash.inc"

// A name of up to short_name bytes (';' included, as every name has it) is
// read as two words, the bytes past its end set to 0, and compared at once.
// Since both texts end in ';', two such keys are equal exactly when the
// texts are: the one with more bytes has its ';' where the other has 0.  A
// longer name is read as its first and its last 16 bytes, with its length.
constexpr std::size_t short_name = 16;
constexpr std::size_t longest_name = 32;
static_assert(short_name <= entity_utf8_padding && longest_name < entity_name_size);

// A slot of each table: the name's words, then what its UTF-8 bytes (packed
// first byte lowest) and their count differ by from the unlisted byte and
// its count, so that a miss takes them from the text of the miss without a
// branch (see found).  An empty short slot has no ';' in its words and an
// empty long slot the length 0, so no text matches them.
struct html_short_name {
    std::uint64_t word[2];
    std::uint64_t utf8_change;
    std::uint64_t length_change;
};

struct html_long_name {
    std::uint64_t word[4];
    std::uint64_t length;
    std::uint64_t utf8_change;
    std::uint64_t length_change;
};

// Aligned so that a short slot, half a cache line, never crosses one.
struct html_name_index {
    alignas(64) html_short_name short_slot[std::size_t{1} << short_name_slot_bits];
    std::uint16_t short_displacement[std::size_t{1} << short_name_bucket_bits];
    html_long_name long_slot[std::size_t{1} << long_name_slot_bits];
    std::uint16_t long_displacement[std::size_t{1} << long_name_bucket_bits];
};

static_assert(sizeof(html_short_name) == 32 && alignof(html_name_index) == 64);

#ifdef FENWRACK_NAME_INDEX_AT_START
// Built when the program starts, by fill_html_name_table, from a packed list
// of the names: a WebAssembly module is downloaded, and the list is a fifth
// of the index's size.
extern html_name_index html_name_table;
void fill_html_name_table();
#else
extern const html_name_index html_name_table;
#endif

namespace {

// The n (at most 8) bytes at p as a little-endian word.
template <class Byte>
constexpr std::uint64_t word_of(const Byte *p, std::size_t n)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return word;
}

// The same, reading all 8 bytes at once.
FENWRACK_INLINE std::uint64_t load_word(const unsigned char *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    } else {
        return word_of(p, 8);
    }
}

FENWRACK_INLINE void put_packed(std::uint64_t packed, unsigned char *out)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &packed, sizeof packed);
    } else {
        for (std::size_t i = 0; i < most_reference_bytes; ++i)
            out[i] = static_cast<unsigned char>(packed >> (8 * i));
    }
}

// A reference's UTF-8 bytes, packed first byte lowest, with their count.
struct utf8_bytes {
    std::uint64_t packed;
    std::size_t length;
};

constexpr utf8_bytes unlisted_bytes = {unlisted_entity_byte, 1};

constexpr char32_t replacement_character = 0xfffd;
constexpr char32_t last_code_point = 0x10ffff;

// HTML reads the codes 80 to 9F as Windows-1252; the five that it leaves
// undefined stay as they are.
constexpr char32_t windows_1252_controls[32] = {
    0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8d,   0x017d, 0x8f,   0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178,
};

// How a value is written: its length, and what turns the 6-bit groups of
// the four-byte form (the last group with its bit 6, which only a one-byte
// form keeps) into its bytes, (groups >> shift) & keep | markers.  There is
// a form for each bit width, and one for each fixed text, which keeps
// nothing and has its bytes as markers.  For numbers, the form of each
// width also says which of its values are not themselves: those from
// special_low on, up to special_count of them, are written in form
// first_special + ((value - special_low) & special_mask).
struct utf8_form {
    std::uint32_t keep;
    std::uint32_t markers;
    std::uint32_t length;
    std::uint32_t shift;
    std::uint32_t special_low;
    std::uint32_t special_count;
    std::uint32_t special_mask;
    std::uint32_t first_special;
};

// Forms 0 to 32 by width, then 80 to 9F as Windows-1252 and the
// replacement character (for 0, the surrogates and values past the last
// code point).
constexpr std::uint32_t control_forms = 33;
constexpr std::uint32_t replaced_form = control_forms + 32;

struct utf8_forms {
    utf8_form form[replaced_form + 1];
};

// The groups of a value of up to 21 bits, first group lowest: two copies
// of its low 12 bits put the last two groups in place at once, and two of
// its high bits the first two (the copies never overlap, so no carry
// crosses from one to the other).
FENWRACK_INLINE_CONSTEXPR std::uint32_t groups_of(std::uint32_t c)
{
    return (((c & 0xfff) * 0x1000400) & 0x7f3f0000) | ((((c >> 12) * 0x4001) >> 6) & 0x3f07);
}

constexpr std::uint32_t width_of(std::uint32_t c)
{
    return static_cast<std::uint32_t>(std::bit_width(c | 1));
}

FENWRACK_INLINE_CONSTEXPR utf8_bytes utf8_in_form(std::uint32_t c, const utf8_form &form)
{
    return {((groups_of(c) >> form.shift) & form.keep) | form.markers, form.length};
}

constexpr utf8_form fixed_form(std::uint32_t c, const utf8_form &form)
{
    utf8_bytes bytes = utf8_in_form(c, form);
    return {0, static_cast<std::uint32_t>(bytes.packed), form.length, 0, 0, 0, 0, 0};
}

constexpr utf8_forms make_utf8_forms()
{
    constexpr std::uint32_t keep[4] = {0x7f, 0x3f1f, 0x3f3f0f, 0x3f3f3f07};
    constexpr std::uint32_t markers[4] = {0, 0x80c0, 0x8080e0, 0x808080f0};
    utf8_forms forms{};
    for (std::uint32_t width = 0; width <= 32; ++width) {
        std::uint32_t length = width <= 7 ? 1 : width <= 11 ? 2 : width <= 16 ? 3 : 4;
        utf8_form form = {keep[length - 1], markers[length - 1], length, 8 * (4 - length), 0, 0, 0, replaced_form};
        if (width <= 1) {
            form.special_count = 1;
        } else if (width == 8) {
            form.special_low = 0x80;
            form.special_count = 0x20;
            form.special_mask = 0x1f;
            form.first_special = control_forms;
        } else if (width == 16) {
            form.special_low = 0xd800;
            form.special_count = 0x800;
        } else if (width == 21) {
            form.special_low = last_code_point + 1;
            form.special_count = 0x200000 - (last_code_point + 1);
        } else if (width > 21) {
            form.special_low = std::uint32_t{1} << (width - 1);
            form.special_count = form.special_low;
        }
        forms.form[width] = form;
    }
    for (std::uint32_t i = 0; i < 32; ++i)
        forms.form[control_forms + i] =
            fixed_form(windows_1252_controls[i], forms.form[width_of(windows_1252_controls[i])]);
    forms.form[replaced_form] = fixed_form(replacement_character, forms.form[width_of(replacement_character)]);
    return forms;
}

constexpr utf8_forms utf8_form_of = make_utf8_forms();

constexpr utf8_bytes utf8_of(char32_t c)
{
    return utf8_in_form(c, utf8_form_of.form[width_of(c)]);
}

// A number's UTF-8 bytes from its value, however large, without a branch:
// the value's class picks its form, and any form is written the same way.
// A text that holds something else than digits is given the value of the
// unlisted byte, which is written as itself.
static_assert(unlisted_entity_byte < 0x80);

FENWRACK_INLINE_CONSTEXPR utf8_bytes number_utf8_bytes(std::uint32_t value, bool digits)
{
    std::uint32_t code = digits ? value : unlisted_entity_byte;
    std::uint32_t width = width_of(code);
    const utf8_form &own = utf8_form_of.form[width];
    std::uint32_t offset = code - own.special_low;
    // Chosen with a mask: compilers make a branch of this choice.
    std::uint32_t special = 0 - std::uint32_t{offset < own.special_count};
    std::uint32_t which = width ^ ((width ^ (own.first_special + (offset & own.special_mask))) & special);
    return utf8_in_form(code, utf8_form_of.form[which]);
}

// Numbers in one base: which bytes after '#' are not digits, what marks
// the bytes that are, and what adds up their values in place.  A byte b is
// in [low, high] when (b + 0x80 - low) & ~(b + 0x7f - high) has its high bit
// (for every byte below 0x80; a byte of 0x80 or more fails by itself).
// Letters are tested with bit 0x20 set, and decimal numbers have none (an
// empty range).  Pairs of digits are added up with one multiplier, then all
// four pairs at once with two, the value landing in the top half.  The
// constants that are the same for both bases are here too, read from the
// table rather than written in the code: an immediate of 64 bits takes an
// instruction and a register of its own, and the chunk loops are short of
// registers.  128 bytes a base, so that the base picks one with a shift.
struct number_base {
    std::uint64_t shortest_text;
    std::uint64_t x_bits;
    std::uint64_t after_hash;
    std::uint64_t letters_low;
    std::uint64_t letters_high;
    std::uint64_t one;
    std::uint64_t first_and_third;
    std::uint64_t second_and_fourth;
    std::uint64_t digits_low;
    std::uint64_t digits_high;
    std::uint64_t lower_case;
    std::uint64_t high_bits;
    std::uint64_t low_nibbles;
    std::uint64_t letter_bits;
    std::uint64_t pairs;
    std::uint64_t padding;
};

static_assert(sizeof(number_base) == 128);

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x8080808080808080;

constexpr number_base base_of(std::uint64_t base, bool hex)
{
    std::uint64_t pair = base * base;
    return {hex ? 4u : 3u,
            hex ? 8u : 0u,
            hex ? ~std::uint64_t{0xff} : ~std::uint64_t{0},
            hex ? each_byte * (0x80 - 'a') : 0,
            hex ? each_byte * (0x7f - 'f') : 0,
            base,
            pair + (pair * pair * pair << 32),
            1 + (pair * pair << 32),
            each_byte * (0x80 - '0'),
            each_byte * (0x7f - '9'),
            each_byte * 0x20,
            high_bits,
            each_byte * 0x0f,
            each_byte,
            0x000000ff000000ff,
            0};
}

alignas(64) constexpr number_base number_bases[2] = {base_of(10, false), base_of(16, true)};

// Up to 8 digits read as one word, first digit lowest, in the low bytes.
constexpr std::size_t word_digits = 8;

// The digits moved to the top of the word, so that every word holds 8
// digits of the same value (a 0 byte counts as the digit 0).
constexpr unsigned digit_shift(std::size_t count)
{
    return static_cast<unsigned>(8 * (word_digits - count));
}

// Every byte of digits above the shift is a digit (and the bytes below it
// are 0, which is not).
FENWRACK_INLINE_CONSTEXPR bool all_digits(std::uint64_t digits, unsigned shift, const number_base &base)
{
    std::uint64_t letters = digits | base.lower_case;
    std::uint64_t marks = ((digits + base.digits_low) & ~(digits + base.digits_high)) |
                          ((letters + base.letters_low) & ~(letters + base.letters_high));
    return (marks & base.high_bits) == base.high_bits << shift;
}

// The value of 8 digits, first digit most significant.
FENWRACK_INLINE_CONSTEXPR std::uint32_t value_of(std::uint64_t digits, const number_base &base)
{
    std::uint64_t v = (digits & base.low_nibbles) + (digits >> 6 & base.letter_bits) * 9;
    v = v * base.one + (v >> 8);
    v = (v & base.pairs) * base.first_and_third + (v >> 16 & base.pairs) * base.second_and_fourth;
    return static_cast<std::uint32_t>(v >> 32);
}

// Up to 8 digits at the top of their word, above the shift.
FENWRACK_INLINE utf8_bytes number_of_digits(std::uint64_t digits, unsigned shift, const number_base &base)
{
    return number_utf8_bytes(value_of(digits, base), all_digits(digits, shift, base));
}

constexpr int digit_value(unsigned char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    unsigned char lower = static_cast<unsigned char>(c | 0x20);
    if (hex && lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// 1 when the text after '#' is hex (starts with x or X), else 0.
constexpr std::size_t hex_number(std::uint64_t after_hash)
{
    return ((after_hash | 0x20) & 0xff) == 'x';
}

// No digits, or more than 8 bytes between '#' and ';': once the leading
// zeros are gone, 8 digits are read as a word, and more are past the last
// code point whatever they are.
FENWRACK_OUT_OF_LINE utf8_bytes long_number_utf8(const unsigned char *text, std::size_t len)
{
    std::size_t hex = hex_number(load_word(text + 1));
    const unsigned char *digit = text + 1 + hex;
    std::size_t count = len - 2 - hex;
    if (count == 0)
        return unlisted_bytes;
    for (; count > word_digits && *digit == '0'; --count)
        ++digit;
    if (count <= word_digits)
        return number_of_digits(load_word(digit) << digit_shift(count), digit_shift(count), number_bases[hex]);
    for (const unsigned char *end = digit + count; digit != end; ++digit)
        if (digit_value(*digit, hex != 0) < 0)
            return unlisted_bytes;
    return {utf8_form_of.form[replaced_form].markers, utf8_form_of.form[replaced_form].length};
}

// "#" then decimal digits, or "#x" or "#X" then hex digits, then ';'.  The
// 8 bytes after '#' are read as one word; the x, cleared, becomes a leading
// 0, so the digits' place in the word depends on the length alone.
FENWRACK_INLINE utf8_bytes number_utf8(const unsigned char *text, std::size_t len)
{
    std::uint64_t after_hash = load_word(text + 1);
    const number_base &base = number_bases[hex_number(after_hash)];
    // 1 to 8 bytes between '#' and ';', at least one of them a digit.
    if (len > 10 || len < base.shortest_text)
        return long_number_utf8(text, len);
    unsigned shift = static_cast<unsigned>(8 * (10 - len));
    return number_of_digits((after_hash & base.after_hash) << shift, shift + static_cast<unsigned>(base.x_bits),
                            base);
}

// The hashes of scripts/make_html_names.py: the top bits pick a bucket, the
// bits below them a place, and the place xor the bucket's displacement is
// the slot.
constexpr std::uint64_t short_name_hash(std::uint64_t w0, std::uint64_t w1)
{
    return w0 * short_name_multiplier[0] + w1 * short_name_multiplier[1];
}

constexpr std::uint64_t long_name_hash(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                                       std::size_t len)
{
    return w0 * long_name_multiplier[0] + w1 * long_name_multiplier[1] + w2 * long_name_multiplier[2] +
           w3 * long_name_multiplier[3] + len * long_name_multiplier[4];
}

template <unsigned BucketBits, unsigned SlotBits>
constexpr std::size_t slot_of(std::uint64_t h, const std::uint16_t (&displacement)[std::size_t{1} << BucketBits])
{
    std::size_t place = static_cast<std::size_t>(h >> (64 - BucketBits - SlotBits)) & ((std::size_t{1} << SlotBits) - 1);
    return place ^ displacement[h >> (64 - BucketBits)];
}

constexpr std::size_t short_slot(std::uint64_t w0, std::uint64_t w1, const html_name_index &index)
{
    return slot_of<short_name_bucket_bits, short_name_slot_bits>(short_name_hash(w0, w1), index.short_displacement);
}

constexpr std::size_t long_slot(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                                std::size_t len, const html_name_index &index)
{
    return slot_of<long_name_bucket_bits, long_name_slot_bits>(long_name_hash(w0, w1, w2, w3, len),
                                                               index.long_displacement);
}

// The bytes below each length, for the two words of a short name.
struct name_mask {
    std::uint64_t word[2];
};

struct name_masks {
    name_mask of_length[short_name + 1];
};

constexpr name_masks make_name_masks()
{
    name_masks masks{};
    for (std::size_t len = 0; len <= short_name; ++len)
        for (std::size_t i = 0; i < len; ++i)
            masks.of_length[len].word[i / 8] |= std::uint64_t{0xff} << (8 * (i % 8));
    return masks;
}

constexpr name_masks name_mask_of = make_name_masks();

// The bytes that were found for a name, or the unlisted byte, chosen
// without a branch, by a mask: a miss is as fast as a hit.  (Compilers make
// a choice between loaded values a branch.)
FENWRACK_INLINE utf8_bytes found(std::uint64_t differ, std::uint64_t utf8_change, std::uint64_t length_change)
{
    std::uint64_t keep = 0 - std::uint64_t{differ < 1};
    return {unlisted_entity_byte ^ (utf8_change & keep), static_cast<std::size_t>(1 ^ (length_change & keep))};
}

constexpr std::uint64_t utf8_change(std::uint64_t utf8)
{
    return utf8 ^ unlisted_entity_byte;
}

constexpr std::uint64_t length_change(std::uint64_t length)
{
    return length ^ 1;
}

// A name of up to short_name bytes: one hash, one displacement, one slot.
FENWRACK_INLINE utf8_bytes short_name_utf8(const unsigned char *text, std::size_t len)
{
    const name_mask &mask = name_mask_of.of_length[len];
    std::uint64_t w0 = load_word(text) & mask.word[0];
    std::uint64_t w1 = load_word(text + 8) & mask.word[1];
    const html_short_name &slot = html_name_table.short_slot[short_slot(w0, w1, html_name_table)];
    return found((w0 ^ slot.word[0]) | (w1 ^ slot.word[1]), slot.utf8_change, slot.length_change);
}

// A longer name, read as its first 16 and its last 16 bytes: nothing past
// the text.
FENWRACK_OUT_OF_LINE utf8_bytes long_name_utf8(const unsigned char *text, std::size_t len)
{
    if (len > longest_name)
        return unlisted_bytes;
    std::uint64_t w0 = load_word(text);
    std::uint64_t w1 = load_word(text + 8);
    std::uint64_t w2 = load_word(text + len - 16);
    std::uint64_t w3 = load_word(text + len - 8);
    const html_long_name &slot = html_name_table.long_slot[long_slot(w0, w1, w2, w3, len, html_name_table)];
    std::uint64_t differ = (w0 ^ slot.word[0]) | (w1 ^ slot.word[1]) | (w2 ^ slot.word[2]) |
                           (w3 ^ slot.word[3]) | (len ^ slot.length);
    return found(differ, slot.utf8_change, slot.length_change);
}

// The UTF-8 bytes for a reference's text of len bytes (at least 1) that
// ends in ';', as entity_utf8_padded writes them; the text must be
// followed by readable bytes up to entity_utf8_padding from its start.
FENWRACK_INLINE utf8_bytes utf8_reference(const unsigned char *text, std::size_t len)
{
    if (text[0] == '#')
        return number_utf8(text, len);
    if (len > short_name)
        return long_name_utf8(text, len);
    return short_name_utf8(text, len);
}

} // namespace

#endif
