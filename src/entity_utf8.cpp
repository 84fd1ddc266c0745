// UTF-8 mode: every HTML character name that ends in ';', and numeric
// references in decimal and hex, written as UTF-8.  The lookup itself is in
// entity_utf8.h; here the table of names is built, once, from the generated
// list and hashes, and checked.
#include "entity_utf8.h"

#include <iterator>

namespace {

struct html_name {
    const char *name;
    char32_t first;
    char32_t second;
};

#include "html_names.inc"

// A reference's text, '&' included, against the bound on growth.
constexpr bool growth_allowed(std::size_t text_bytes, std::size_t output_bytes)
{
    return output_bytes <= text_bytes ||
           (text_bytes >= shortest_growing_reference && output_bytes <= text_bytes + most_reference_growth);
}

constexpr std::size_t name_length(const char *name)
{
    std::size_t len = 0;
    while (name[len] != '\0')
        ++len;
    return len;
}

template <std::size_t Buckets>
constexpr bool displacements_fit(const std::uint16_t (&displacement)[Buckets], unsigned slot_bits)
{
    for (std::uint16_t d : displacement)
        if (d >> slot_bits != 0)
            return false;
    return true;
}

// What can be wrong with the list: each is checked when the index is built
// at compile time.
struct index_faults {
    bool name_unterminated;
    bool name_too_long;
    bool slot_shared;
    bool grows_too_much;
    bool too_many_bytes;
};

constexpr void start_name_index(html_name_index &index)
{
    for (std::size_t b = 0; b < std::size(short_name_displacement); ++b)
        index.short_displacement[b] = short_name_displacement[b];
    for (std::size_t b = 0; b < std::size(long_name_displacement); ++b)
        index.long_displacement[b] = long_name_displacement[b];
}

// Puts one name of len bytes in its slot.
constexpr void add_name(html_name_index &index, index_faults &faults, const char *name, std::size_t len,
                        char32_t first_code, char32_t second_code)
{
    if (len == 0 || name[len - 1] != ';')
        faults.name_unterminated = true;
    utf8_bytes first = utf8_of(first_code);
    utf8_bytes second = second_code != 0 ? utf8_of(second_code) : utf8_bytes{0, 0};
    std::uint64_t utf8 = first.packed | second.packed << (8 * first.length);
    std::size_t utf8_length = first.length + second.length;
    if (!growth_allowed(len + 1, utf8_length))
        faults.grows_too_much = true;
    if (utf8_length > most_reference_bytes)
        faults.too_many_bytes = true;
    if (len <= short_name) {
        std::uint64_t w0 = word_of(name, len < 8 ? len : 8);
        std::uint64_t w1 = len > 8 ? word_of(name + 8, len - 8) : 0;
        html_short_name &slot = index.short_slot[short_slot(w0, w1, index)];
        if (slot.word[0] != 0)
            faults.slot_shared = true;
        slot = {{w0, w1}, utf8_change(utf8), length_change(utf8_length)};
    } else if (len <= longest_name) {
        std::uint64_t w0 = word_of(name, 8);
        std::uint64_t w1 = word_of(name + 8, 8);
        std::uint64_t w2 = word_of(name + len - 16, 8);
        std::uint64_t w3 = word_of(name + len - 8, 8);
        html_long_name &slot = index.long_slot[long_slot(w0, w1, w2, w3, len, index)];
        if (slot.length != 0)
            faults.slot_shared = true;
        slot = {{w0, w1, w2, w3}, len, utf8_change(utf8), length_change(utf8_length)};
    } else {
        faults.name_too_long = true;
    }
}

struct built_index {
    html_name_index index;
    index_faults faults;
};

constexpr built_index build_name_index()
{
    built_index built{};
    start_name_index(built.index);
    for (const html_name &row : html_names)
        add_name(built.index, built.faults, row.name, name_length(row.name), row.first, row.second);
    return built;
}

static_assert(displacements_fit(short_name_displacement, short_name_slot_bits) &&
                  displacements_fit(long_name_displacement, long_name_slot_bits),
              "a displacement leads past its table: run scripts/make_html_names.py again");
constexpr built_index built = build_name_index();
static_assert(!built.faults.name_unterminated, "a name does not end in ';'");
static_assert(!built.faults.name_too_long, "a name is longer than longest_name");
static_assert(!built.faults.slot_shared, "two names share a slot: run scripts/make_html_names.py again");
static_assert(!built.faults.grows_too_much, "a name gives more bytes than most_output_for allows");
static_assert(!built.faults.too_many_bytes, "a name gives more than most_reference_bytes");

static_assert(name_mask_of.of_length[3].word[0] == 0xffffff && name_mask_of.of_length[3].word[1] == 0);
static_assert(name_mask_of.of_length[8].word[0] == ~std::uint64_t{0} && name_mask_of.of_length[8].word[1] == 0);
static_assert(name_mask_of.of_length[9].word[1] == 0xff && name_mask_of.of_length[16].word[1] == ~std::uint64_t{0});

// Numeric references only: none of the written forms has a text shorter
// than its output ("&#0;" gives 3 bytes, "&#128;" 3, "&#65536;" 4).
static_assert(growth_allowed(4, utf8_of(replacement_character).length));
static_assert(growth_allowed(6, utf8_of(windows_1252_controls[0]).length));
static_assert(most_reference_bytes == sizeof(std::uint64_t));

constexpr bool groups_are_shifts()
{
    for (std::uint32_t c = 0; c < 0x200000; c += 0x3f)
        if (groups_of(c) != ((c >> 18) | (c >> 4 & 0x3f00) | (c << 10 & 0x3f0000) | (c << 24 & 0x7f000000)))
            return false;
    return true;
}

static_assert(groups_are_shifts());

constexpr utf8_bytes number_bytes(std::uint32_t code)
{
    return number_utf8_bytes(code, true);
}

static_assert(number_bytes(0).packed == 0xbdbfef && number_bytes(0).length == 3);
static_assert(number_bytes(1).packed == 1 && number_bytes(0x7f).packed == 0x7f && number_bytes(0x7f).length == 1);
static_assert(number_bytes(0x80).packed == 0xac82e2 && number_bytes(0x81).packed == 0x81c2);
static_assert(number_bytes(0x9f).packed == 0xb8c5 && number_bytes(0xa0).packed == 0xa0c2);
static_assert(number_bytes(0xd7ff).packed == 0xbf9fed && number_bytes(0xd800).packed == 0xbdbfef);
static_assert(number_bytes(0xdfff).packed == 0xbdbfef && number_bytes(0xe000).packed == 0x8080ee);
static_assert(number_bytes(0x10ffff).packed == 0xbfbf8ff4 && number_bytes(0x10ffff).length == 4);
static_assert(number_bytes(0x110000).packed == 0xbdbfef && number_bytes(0x1fffff).length == 3);
static_assert(number_bytes(0x200000).packed == 0xbdbfef && number_bytes(0xffffffff).packed == 0xbdbfef);
static_assert(number_utf8_bytes(0x41, false).packed == '~' && number_utf8_bytes(0x41, false).length == 1);

constexpr std::uint64_t digits_of(const char *text, std::size_t count)
{
    return word_of(text, count) << digit_shift(count);
}

static_assert(value_of(digits_of("1114111", 7), number_bases[0]) == 1114111);
static_assert(value_of(digits_of("10fFfF", 6), number_bases[1]) == 0x10ffff);
static_assert(value_of(digits_of("99999999", 8), number_bases[0]) == 99999999);
static_assert(value_of(digits_of("FFFFFFFF", 8), number_bases[1]) == 0xffffffff);
static_assert(all_digits(digits_of("0189", 4), digit_shift(4), number_bases[0]));
static_assert(!all_digits(digits_of("01a9", 4), digit_shift(4), number_bases[0]));
static_assert(all_digits(digits_of("afAF09", 6), digit_shift(6), number_bases[1]));
static_assert(!all_digits(digits_of("/:@G`g", 6), digit_shift(6), number_bases[1]));
static_assert(!all_digits(digits_of("1\x80", 2), digit_shift(2), number_bases[1]));
static_assert(!all_digits(digits_of("\xb9" "1", 2), digit_shift(2), number_bases[0]));

#ifdef FENWRACK_NAME_INDEX_AT_START
// The list packed for the module's data, in the order of the code points:
// the names one after another (each ends in its ';'), each first code point
// as what it adds to the one before, and the second code points, as planes
// of bytes, low byte first.  So packed, the list compresses to two thirds.
constexpr std::size_t packed_name_bytes = [] {
    std::size_t bytes = 0;
    for (const html_name &row : html_names)
        bytes += name_length(row.name);
    return bytes;
}();

struct packed_name_list {
    char text[packed_name_bytes];
    std::uint8_t first_step[3][html_name_count];
    std::uint8_t second[3][html_name_count];
};

constexpr bool comes_before(std::size_t a, std::size_t b)
{
    const html_name &x = html_names[a];
    const html_name &y = html_names[b];
    return x.first != y.first ? x.first < y.first : x.second != y.second ? x.second < y.second : a < b;
}

// The rows in the order of their code points, by a heap sort (which keeps
// within a compiler's budget for constant evaluation).
struct name_order {
    std::size_t row[html_name_count];
};

constexpr name_order order_by_code_point()
{
    name_order order{};
    for (std::size_t i = 0; i < html_name_count; ++i)
        order.row[i] = i;
    auto sift_down = [&order](std::size_t top, std::size_t end) {
        for (std::size_t child; (child = 2 * top + 1) < end; top = child) {
            if (child + 1 < end && comes_before(order.row[child], order.row[child + 1]))
                ++child;
            if (!comes_before(order.row[top], order.row[child]))
                return;
            std::size_t row = order.row[top];
            order.row[top] = order.row[child];
            order.row[child] = row;
        }
    };
    for (std::size_t top = html_name_count / 2; top-- > 0;)
        sift_down(top, html_name_count);
    for (std::size_t end = html_name_count; end-- > 1;) {
        std::size_t row = order.row[0];
        order.row[0] = order.row[end];
        order.row[end] = row;
        sift_down(0, end);
    }
    return order;
}

constexpr packed_name_list pack_names()
{
    constexpr name_order order = order_by_code_point();
    packed_name_list list{};
    std::size_t at = 0;
    char32_t previous = 0;
    for (std::size_t i = 0; i < html_name_count; ++i) {
        const html_name &row = html_names[order.row[i]];
        for (const char *c = row.name; *c != '\0'; ++c)
            list.text[at++] = *c;
        for (unsigned plane = 0; plane < 3; ++plane) {
            list.first_step[plane][i] = static_cast<std::uint8_t>((row.first - previous) >> (8 * plane));
            list.second[plane][i] = static_cast<std::uint8_t>(row.second >> (8 * plane));
        }
        previous = row.first;
    }
    return list;
}

constexpr packed_name_list packed_names = pack_names();

constexpr char32_t unpack(const std::uint8_t (&planes)[3][html_name_count], std::size_t i)
{
    return planes[0][i] | char32_t{planes[1][i]} << 8 | char32_t{planes[2][i]} << 16;
}

constexpr void fill_from_packed_names(html_name_index &index, index_faults &faults)
{
    start_name_index(index);
    const char *name = packed_names.text;
    char32_t first = 0;
    for (std::size_t i = 0; i < html_name_count; ++i) {
        std::size_t len = 1;
        while (name[len - 1] != ';')
            ++len;
        first += unpack(packed_names.first_step, i);
        add_name(index, faults, name, len, first, unpack(packed_names.second, i));
        name += len;
    }
}

// The index built from the packed list is the one built from the list.
constexpr bool same_index(const html_name_index &a, const html_name_index &b)
{
    for (std::size_t i = 0; i < std::size(a.short_slot); ++i) {
        const html_short_name &x = a.short_slot[i];
        const html_short_name &y = b.short_slot[i];
        if (x.word[0] != y.word[0] || x.word[1] != y.word[1] || x.utf8_change != y.utf8_change ||
            x.length_change != y.length_change)
            return false;
    }
    for (std::size_t i = 0; i < std::size(a.long_slot); ++i) {
        const html_long_name &x = a.long_slot[i];
        const html_long_name &y = b.long_slot[i];
        for (std::size_t w = 0; w < 4; ++w)
            if (x.word[w] != y.word[w])
                return false;
        if (x.length != y.length || x.utf8_change != y.utf8_change || x.length_change != y.length_change)
            return false;
    }
    return true;
}

constexpr bool packed_names_give_the_index()
{
    built_index from_packed{};
    fill_from_packed_names(from_packed.index, from_packed.faults);
    return same_index(from_packed.index, built.index);
}

static_assert(packed_names_give_the_index());

} // namespace

html_name_index html_name_table;

// Run once: small rather than fast.
[[clang::minsize]] void fill_html_name_table()
{
    index_faults faults{};
    fill_from_packed_names(html_name_table, faults);
}
#else
} // namespace

constexpr html_name_index html_name_table = built.index;
#endif

namespace {

std::size_t put_bytes(utf8_bytes bytes, unsigned char *out)
{
    put_packed(bytes.packed, out);
    return bytes.length;
}

} // namespace

std::size_t entity_utf8_padded(const unsigned char *text, std::size_t len, unsigned char *out)
{
    if (len == 0 || text[len - 1] != ';')
        return put_bytes(unlisted_bytes, out);
    return put_bytes(utf8_reference(text, len), out);
}

std::size_t entity_utf8(const unsigned char *text, std::size_t len, unsigned char *out)
{
    unsigned char padded[entity_name_size + entity_utf8_padding] = {};
    if (len > entity_name_size)
        return put_bytes(unlisted_bytes, out);
    std::memcpy(padded, text, len);
    return entity_utf8_padded(padded, len, out);
}
