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

constexpr utf8_bytes utf8_of(char32_t c)
{
    auto byte = [](char32_t bits) { return std::uint64_t{bits & 0xff}; };
    if (c < 0x80)
        return {byte(c), 1};
    if (c < 0x800)
        return {byte(0xc0 | c >> 6) | byte(0x80 | (c & 0x3f)) << 8, 2};
    if (c < 0x10000)
        return {byte(0xe0 | c >> 12) | byte(0x80 | (c >> 6 & 0x3f)) << 8 | byte(0x80 | (c & 0x3f)) << 16, 3};
    return {byte(0xf0 | c >> 18) | byte(0x80 | (c >> 12 & 0x3f)) << 8 | byte(0x80 | (c >> 6 & 0x3f)) << 16 |
                byte(0x80 | (c & 0x3f)) << 24,
            4};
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

constexpr char32_t numeric_code_point(char32_t code)
{
    if (code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > last_code_point)
        return replacement_character;
    if (code >= 0x80 && code <= 0x9f)
        return windows_1252_controls[code - 0x80];
    return code;
}

// Numeric references only: none of the written forms has a text shorter
// than its output ("&#0;" gives 3 bytes, "&#128;" 3, "&#65536;" 4).
static_assert(growth_allowed(4, utf8_of(replacement_character).length));
static_assert(growth_allowed(6, utf8_of(windows_1252_controls[0]).length));

// Writes the bytes of packed, first byte lowest, as one store where the
// CPU is little-endian.
void put_packed(std::uint64_t packed, unsigned char *out)
{
    static_assert(sizeof packed == most_reference_bytes);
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

// "#" then decimal digits, or "#x" or "#X" then hex digits, then ';'.  The
// value stops growing past the last code point, so it never wraps.
std::size_t numeric_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    const unsigned char *digit = text + 1;
    const unsigned char *const end = text + len - 1;
    bool hex = digit != end && (*digit | 0x20) == 'x';
    digit += hex;
    if (digit == end)
        return put_unlisted(out);
    char32_t code = 0;
    char32_t base = hex ? 16 : 10;
    for (; digit != end; ++digit) {
        int value = digit_value(*digit, hex);
        if (value < 0)
            return put_unlisted(out);
        code = code * base + static_cast<char32_t>(value);
        if (code > last_code_point)
            code = last_code_point + 1;
    }
    utf8_bytes bytes = utf8_of(numeric_code_point(code));
    put_packed(bytes.packed, out);
    return bytes.length;
}

// The fast forms of the lookups, without a branch on the text: the
// conversion looks up several references at once, and a mispredicted branch
// (on a name's length, say, or a number's digit count) would stall them all.

// Per-byte arithmetic on a word ("SWAR"): with the top bit of every byte set
// first, subtracting n from every byte borrows nothing across bytes, and a
// byte's top bit stays set exactly when it was at least n (for bytes below
// 0x80, the only ones that can be digits).
constexpr std::uint64_t every_byte(unsigned char b)
{
    return std::uint64_t{b} * 0x0101010101010101;
}
constexpr std::uint64_t byte_tops = every_byte(0x80);

std::uint64_t bytes_at_least(std::uint64_t word, unsigned char n)
{
    return ((word | byte_tops) - every_byte(n)) & byte_tops;
}

std::uint64_t low_bytes(std::size_t n)
{
    return ((std::uint64_t{1} << (8 * (n & 7))) - 1) | (0 - std::uint64_t{n >= 8});
}

// cond ? a : b, by masks: compilers turn a ?: on such values into branches.
std::uint64_t pick(bool cond, std::uint64_t a, std::uint64_t b)
{
    std::uint64_t mask = 0 - std::uint64_t{cond};
    return (a & mask) | (b & ~mask);
}

// The digits of a number, most significant first, in the low digit_count
// (1 to 8) bytes of word, as their value: right-aligned as an 8-digit number
// with leading zeros, then combined two by two in each lane, then four by
// four, then all eight, each step one multiplication for every lane.
// Returns all ones when a byte is not a digit.
constexpr std::size_t most_fast_digits = 8;
constexpr std::uint64_t not_a_number = ~std::uint64_t{0};

struct digit_steps {
    std::uint64_t base, base_squared, base_fourth;
};
constexpr digit_steps decimal_steps = {10, 100, 10000};
constexpr digit_steps hex_steps = {16, 256, 65536};
constexpr digit_steps steps_for[2] = {decimal_steps, hex_steps};

std::uint64_t digits_value(std::uint64_t word, std::size_t digit_count, bool hex)
{
    std::uint64_t in_number = low_bytes(digit_count);
    std::uint64_t decimal = bytes_at_least(word, '0') & ~bytes_at_least(word, '9' + 1);
    std::uint64_t lower = word | every_byte(0x20);
    std::uint64_t letter = bytes_at_least(lower, 'a') & ~bytes_at_least(lower, 'f' + 1);
    std::uint64_t fine = (decimal | (letter & (0 - std::uint64_t{hex}))) & ~(word & byte_tops);
    std::uint64_t not_digits = ~fine & byte_tops & in_number;
    // '0' to '9' are 0x30 to 0x39, the letters 0x41 to 0x46 and 0x61 to 0x66.
    std::uint64_t value = ((word & every_byte(0x0f)) + ((word >> 6) & every_byte(1)) * 9) & in_number;
    value <<= 8 * (most_fast_digits - digit_count);
    const digit_steps &steps = steps_for[hex];
    value = (value * steps.base + (value >> 8)) & 0x00ff00ff00ff00ff;
    value = (value * steps.base_squared + (value >> 16)) & 0x0000ffff0000ffff;
    value = (value * steps.base_fourth + (value >> 32)) & 0xffffffff;
    return pick(not_digits == 0, value, not_a_number);
}

constexpr char32_t windows_1252_base = 0x80;

// utf8_of without a branch on the length: all four forms are made, and the
// length picks one.
utf8_bytes fast_utf8_of(char32_t c)
{
    std::uint64_t b0 = 0x80 | (c & 0x3f);
    std::uint64_t b1 = 0x80 | (c >> 6 & 0x3f);
    std::uint64_t b2 = 0x80 | (c >> 12 & 0x3f);
    std::uint64_t forms[4] = {
        c,
        (0xc0 | c >> 6) | b0 << 8,
        (0xe0 | c >> 12) | b1 << 8 | b0 << 16,
        (0xf0 | c >> 18) | b2 << 8 | b1 << 16 | b0 << 24,
    };
    std::size_t length = 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    return {forms[length - 1], length};
}

utf8_bytes utf8_of_number(std::uint64_t code)
{
    bool bad = (code == 0) | (code - 0xd800 <= 0xdfff - 0xd800) | (code > last_code_point);
    std::uint64_t c = pick(bad, replacement_character, code);
    std::uint64_t mapped = windows_1252_controls[(c - windows_1252_base) & 31];
    return fast_utf8_of(static_cast<char32_t>(pick(c - windows_1252_base < 32, mapped, c)));
}

// A numeric reference of up to most_fast_digits digits; others are rare
// (leading zeros) and go to numeric_utf8.  The digits are read as one word,
// so up to entity_utf8_padding bytes from text.
std::size_t fast_numeric_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    bool hex = (text[1] | 0x20) == 'x';
    std::size_t digit_count = len - 2 - hex;
    if (digit_count - 1 >= most_fast_digits) // no digits, or many
        return numeric_utf8(text, len, out);
    std::uint64_t value = digits_value(load_word(text + 1 + hex), digit_count, hex);
    utf8_bytes bytes = utf8_of_number(value);
    bool listed = value != not_a_number;
    put_packed(pick(listed, bytes.packed, unlisted_entity_byte), out);
    return static_cast<std::size_t>(pick(listed, bytes.length, 1));
}

} // namespace

static_assert(1 + 1 + most_fast_digits <= entity_utf8_padding);

std::size_t entity_utf8_padded(const unsigned char *text, std::size_t len, unsigned char *out)
{
    if (len < 2 || text[len - 1] != ';')
        return put_unlisted(out);
    if (text[0] == '#')
        return fast_numeric_utf8(text, len, out);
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
    unsigned char padded[entity_name_size + entity_utf8_padding] = {};
    if (len > entity_name_size)
        return put_unlisted(out);
    std::memcpy(padded, text, len);
    return entity_utf8_padded(padded, len, out);
}
