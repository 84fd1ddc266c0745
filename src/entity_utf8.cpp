// UTF-8 mode: every HTML character name that ends in ';', and numeric
// references in decimal and hex, written as UTF-8.
#include <bit>
#include <cstdint>
#include <cstring>

#include "entity.h"

namespace {

struct html_name {
    const char *name;
    char32_t first;
    char32_t second;
};

#include "html_names.inc"

constexpr std::size_t name_slots = std::size_t{1} << html_name_slot_bits;
constexpr std::uint64_t hash_multiplier = 0x9E3779B97F4A7C15;
static_assert(html_name_count < 0xffff);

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
std::uint64_t load_word(const unsigned char *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    } else {
        return word_of(p, 8);
    }
}

// A name is read as up to name_words words: whole words from its start,
// then its last 8 bytes (overlapping the word before), so nothing past the
// text is read once it has 8 bytes.  Unused words are 0.  Two texts of the
// same length are equal exactly when their words are.
constexpr std::size_t longest_name = 32;
constexpr std::size_t name_words = longest_name / 8;

struct name_key {
    std::uint64_t word[name_words];
    std::uint64_t hash;
};

// The hash mixes the length and the words; scripts/make_html_names.py has
// the same one.
constexpr std::uint64_t mix_word(std::uint64_t h, std::uint64_t word)
{
    return (h ^ word) * hash_multiplier;
}

constexpr name_key exact_name_key(const char *text, std::size_t len)
{
    name_key key{};
    std::uint64_t h = len;
    std::size_t k = 0;
    for (std::size_t at = 0; len - at > 8; at += 8)
        h = mix_word(h, key.word[k++] = word_of(text + at, 8));
    h = mix_word(h, key.word[k] = len >= 8 ? word_of(text + len - 8, 8) : word_of(text, len));
    key.hash = h;
    return key;
}

// The last word of a text of at most longest_name bytes followed by enough
// readable bytes to make entity_padding in all.
std::uint64_t last_word(const unsigned char *text, std::size_t len)
{
    return len >= 8 ? load_word(text + len - 8) : load_word(text) & ((std::uint64_t{1} << (8 * len)) - 1);
}

constexpr std::size_t name_slot(std::uint64_t h)
{
    std::uint64_t displacement = html_name_displacement[h >> (64 - html_name_bucket_bits)];
    return static_cast<std::size_t>(((h ^ displacement) * hash_multiplier) >> (64 - html_name_slot_bits));
}

// A code point's UTF-8 bytes, packed first byte lowest, with their count.
struct utf8_bytes {
    std::uint64_t packed;
    std::size_t length;
};

// How a code point of each bit width is written: its length, and what
// turns the 6-bit groups of the four-byte form (the last group with its
// bit 6, which only a one-byte form keeps) into its bytes.
struct utf8_form {
    std::uint32_t keep;
    std::uint32_t markers;
    unsigned char length;
    unsigned char shift;
};

struct utf8_forms {
    utf8_form of_width[33];
};

constexpr utf8_forms make_utf8_forms()
{
    constexpr std::uint32_t keep[4] = {0x7f, 0x3f1f, 0x3f3f0f, 0x3f3f3f07};
    constexpr std::uint32_t markers[4] = {0, 0x80c0, 0x8080e0, 0x808080f0};
    utf8_forms forms{};
    for (std::size_t width = 0; width <= 32; ++width) {
        std::size_t length = width <= 7 ? 1 : width <= 11 ? 2 : width <= 16 ? 3 : 4;
        forms.of_width[width] = {keep[length - 1], markers[length - 1], static_cast<unsigned char>(length),
                                 static_cast<unsigned char>(8 * (4 - length))};
    }
    return forms;
}

constexpr utf8_forms utf8_form_of = make_utf8_forms();

// Without branches, since in mixed text the length is hard to guess.
constexpr utf8_bytes utf8_of(char32_t c)
{
    const utf8_form &form = utf8_form_of.of_width[std::bit_width(std::uint32_t{c} | 1)];
    std::uint32_t groups = (c >> 18) | (c >> 4 & 0x3f00) | (c << 10 & 0x3f0000) | (c << 24 & 0x7f000000);
    std::uint32_t bytes = ((groups >> form.shift) & form.keep) | form.markers;
    return {bytes, form.length};
}

constexpr std::size_t name_length(const char *name)
{
    std::size_t len = 0;
    while (name[len] != '\0')
        ++len;
    return len;
}

struct name_entry {
    std::uint64_t word[name_words];
    std::uint64_t utf8;
    unsigned char length;
    unsigned char utf8_length;
};

// Entry html_name_count is the empty one: its length matches no text.
struct name_index {
    std::uint16_t entry_at[name_slots];
    name_entry entry[html_name_count + 1];
    bool name_too_long;
    bool slot_shared;
    bool grows_too_much;
};

// A reference's text, '&' included, against the bound on growth.
constexpr bool growth_allowed(std::size_t text_bytes, std::size_t output_bytes)
{
    return output_bytes <= text_bytes ||
           (text_bytes >= shortest_growing_reference && output_bytes <= text_bytes + most_reference_growth);
}

constexpr name_index build_name_index()
{
    name_index index{};
    for (auto &e : index.entry_at)
        e = html_name_count;
    for (std::size_t e = 0; e < html_name_count; ++e) {
        const html_name &row = html_names[e];
        std::size_t len = name_length(row.name);
        if (len > longest_name) {
            index.name_too_long = true;
            continue;
        }
        name_key key = exact_name_key(row.name, len);
        utf8_bytes first = utf8_of(row.first);
        utf8_bytes second = row.second != 0 ? utf8_of(row.second) : utf8_bytes{0, 0};
        name_entry &entry = index.entry[e];
        for (std::size_t k = 0; k < name_words; ++k)
            entry.word[k] = key.word[k];
        entry.length = static_cast<unsigned char>(len);
        entry.utf8 = first.packed | second.packed << (8 * first.length);
        entry.utf8_length = static_cast<unsigned char>(first.length + second.length);
        if (!growth_allowed(len + 1, first.length + second.length))
            index.grows_too_much = true;
        std::size_t slot = name_slot(key.hash);
        if (index.entry_at[slot] != html_name_count)
            index.slot_shared = true;
        index.entry_at[slot] = static_cast<std::uint16_t>(e);
    }
    return index;
}

constexpr name_index names = build_name_index();
static_assert(!names.name_too_long, "a name is longer than longest_name");
static_assert(!names.slot_shared, "two names share a slot: run scripts/make_html_names.py again");
static_assert(!names.grows_too_much, "a name gives more bytes than most_output_for allows");
static_assert(longest_name < entity_name_size);

constexpr char32_t replacement_character = 0xfffd;
constexpr char32_t last_code_point = 0x10ffff;

// HTML reads the codes 80 to 9F as Windows-1252; the five that it leaves
// undefined stay as they are.
constexpr char32_t windows_1252_controls[32] = {
    0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8d,   0x017d, 0x8f,   0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178,
};

// Values that are not themselves: 0, 80 to 9F, the surrogates and past the
// last code point.
constexpr bool maps_elsewhere(std::uint32_t code)
{
    return (code - 0x80 < 0x20) | (code - 0xd800 < 0x800) | (code - 1 >= last_code_point);
}

constexpr char32_t numeric_code_point(std::uint32_t code)
{
    if (!maps_elsewhere(code))
        return code;
    if (code == 0 || code - 0xd800 < 0x800 || code > last_code_point)
        return replacement_character;
    return windows_1252_controls[code - 0x80];
}

// Numeric references only: none of the written forms has a text shorter
// than its output ("&#0;" gives 3 bytes, "&#128;" 3, "&#65536;" 4).
static_assert(growth_allowed(4, utf8_of(replacement_character).length));
static_assert(growth_allowed(6, utf8_of(windows_1252_controls[0]).length));

static_assert(most_reference_bytes == sizeof(std::uint64_t));

void put_packed(std::uint64_t packed, unsigned char *out)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &packed, sizeof packed);
    } else {
        for (std::size_t i = 0; i < most_reference_bytes; ++i)
            out[i] = static_cast<unsigned char>(packed >> (8 * i));
    }
}

std::size_t put_unlisted(unsigned char *out)
{
    out[0] = unlisted_entity_byte;
    return 1;
}

int digit_value(unsigned char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    unsigned char lower = static_cast<unsigned char>(c | 0x20);
    if (hex && lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x8080808080808080;

// The high bit of each byte of word (all below 0x80) that lies in [low, high].
constexpr std::uint64_t bytes_within(std::uint64_t word, unsigned char low, unsigned char high)
{
    return (word + each_byte * (0x80u - low)) & ~(word + each_byte * (0x7fu - high)) & high_bits;
}

// Up to 8 digits read as one word, first digit lowest, in the low bytes.
constexpr std::size_t word_digits = 8;

// The digits moved to the top of the word, so that every word holds 8
// digits of the same value (a 0 byte counts as the digit 0).
constexpr unsigned digit_shift(std::size_t count)
{
    return static_cast<unsigned>(8 * (word_digits - count));
}

// Every byte of digits that the shift kept is a digit.  A byte of 0x80 or
// more can upset the test of the byte above it, but fails by itself.
constexpr bool all_digits(std::uint64_t digits, unsigned shift, bool hex)
{
    std::uint64_t letters = bytes_within(digits | each_byte * 0x20, 'a', 'f') & (0 - std::uint64_t{hex});
    std::uint64_t kept = high_bits << shift;
    return (((bytes_within(digits, '0', '9') | letters) ^ kept) | (digits & high_bits)) == 0;
}

// The multipliers that add up digits in place, for decimal and for hex:
// pairs with one, then all four pairs at once with two (the value lands in
// the top half).
struct digit_base {
    std::uint64_t one, first_and_third, second_and_fourth;
};

constexpr digit_base base_of(std::uint64_t base)
{
    std::uint64_t pair = base * base;
    return {base, pair + (pair * pair * pair << 32), 1 + (pair * pair << 32)};
}

constexpr digit_base digit_bases[2] = {base_of(10), base_of(16)};

// The value of 8 digits, first digit most significant.
constexpr std::uint32_t value_of(std::uint64_t digits, bool hex)
{
    const digit_base &base = digit_bases[hex];
    std::uint64_t v = (digits & each_byte * 0x0f) + (digits >> 6 & each_byte) * 9;
    v = v * base.one + (v >> 8);
    constexpr std::uint64_t first_and_third = 0x000000ff000000ff;
    v = (v & first_and_third) * base.first_and_third + (v >> 16 & first_and_third) * base.second_and_fourth;
    return static_cast<std::uint32_t>(v >> 32);
}

static_assert(value_of(word_of("1114111", 7) << digit_shift(7), false) == 1114111);
static_assert(value_of(word_of("10fFfF", 6) << digit_shift(6), true) == 0x10ffff);
static_assert(value_of(word_of("99999999", 8), false) == 99999999);
static_assert(value_of(word_of("FFFFFFFF", 8), true) == 0xffffffff);
static_assert(all_digits(word_of("0189", 4) << digit_shift(4), digit_shift(4), false));
static_assert(!all_digits(word_of("01a9", 4) << digit_shift(4), digit_shift(4), false));
static_assert(all_digits(word_of("afAF09", 6) << digit_shift(6), digit_shift(6), true));
static_assert(!all_digits(word_of("/:@G`g", 6) << digit_shift(6), digit_shift(6), true));

std::size_t put_code_point(char32_t code, unsigned char *out)
{
    utf8_bytes bytes = utf8_of(numeric_code_point(code));
    put_packed(bytes.packed, out);
    return bytes.length;
}

// More than 8 digits once the leading zeros are gone: past the last code
// point whatever they are.
std::size_t long_numeric_utf8(const unsigned char *digit, const unsigned char *end, bool hex,
                              unsigned char *out)
{
    for (; digit != end; ++digit)
        if (digit_value(*digit, hex) < 0)
            return put_unlisted(out);
    return put_code_point(last_code_point + 1, out);
}

// "#" then decimal digits, or "#x" or "#X" then hex digits, then ';'.  Up to
// 8 digits after the leading zeros are read at once as a word.
std::size_t numeric_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    bool hex = (text[1] | 0x20) == 'x';
    const unsigned char *digit = text + 1 + hex;
    const unsigned char *const end = text + len - 1;
    std::size_t count = static_cast<std::size_t>(end - digit);
    if (count - 1 >= word_digits) {
        if (count == 0)
            return put_unlisted(out);
        for (; count > word_digits && *digit == '0'; --count)
            ++digit;
        if (count > word_digits)
            return long_numeric_utf8(digit, end, hex, out);
    }
    unsigned shift = digit_shift(count);
    std::uint64_t digits = load_word(digit) << shift;
    if (!all_digits(digits, shift, hex))
        return put_unlisted(out);
    return put_code_point(value_of(digits, hex), out);
}

// Most names fit in one word: one multiplication less, one load, no loop.
std::size_t short_name_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    std::uint64_t word = load_word(text) & (~std::uint64_t{0} >> (8 * (8 - len)));
    const name_entry &entry = names.entry[names.entry_at[name_slot(mix_word(len, word))]];
    std::uint64_t differ = (entry.length ^ len) | (entry.word[0] ^ word);
    if (differ != 0)
        return put_unlisted(out);
    put_packed(entry.utf8, out);
    return entry.utf8_length;
}

} // namespace

std::size_t entity_utf8_padded(const unsigned char *text, std::size_t len, unsigned char *out)
{
    if (len < 2 || text[len - 1] != ';')
        return put_unlisted(out);
    if (text[0] == '#')
        return numeric_utf8(text, len, out);
    if (len <= 8)
        return short_name_utf8(text, len, out);
    if (len > longest_name)
        return put_unlisted(out);
    // The words are read twice, for the hash and for the comparison, rather
    // than kept in an array, which the compiler turns into SSE code: called
    // from the AVX2 chunk code, SSE code here made the whole conversion four
    // times slower on the AMD EPYC this was measured on.
    std::uint64_t h = len;
    for (std::size_t at = 0; len - at > 8; at += 8)
        h = mix_word(h, load_word(text + at));
    std::uint64_t last = last_word(text, len);
    const name_entry &entry = names.entry[names.entry_at[name_slot(mix_word(h, last))]];
    std::uint64_t differ = entry.length ^ len;
    std::size_t k = 0;
    for (std::size_t at = 0; len - at > 8; at += 8)
        differ |= entry.word[k++] ^ load_word(text + at);
    differ |= entry.word[k] ^ last;
    if (differ != 0)
        return put_unlisted(out);
    put_packed(entry.utf8, out);
    return entry.utf8_length;
}

std::size_t entity_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    unsigned char padded[entity_name_size + entity_padding] = {};
    if (len > entity_name_size)
        return put_unlisted(out);
    std::memcpy(padded, text, len);
    return entity_utf8_padded(padded, len, out);
}
