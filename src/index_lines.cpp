// The lines of text for indexes: a filter over reader text's output.  Reader
// text already collapses white space and writes line ends only before the
// text that follows them; what is left to do is what a browser keeps and an
// index does not want: spaces at the ends of lines (no-break spaces, <pre>,
// boxes at a line's start), runs of them, empty lines, and no line end at
// the end.
#include "index_lines.h"

#include <cstdint>
#include <cstring>

namespace {

// state->index_held: what waits for the next byte.
constexpr std::uint32_t owed_none = 0;
constexpr std::uint32_t owed_space = 1;
constexpr std::uint32_t owed_line_end = 2;
constexpr std::uint32_t owed_bits = 3;
constexpr std::uint32_t line_has_text = 1u << 2;
// The first bytes of a UTF-8 character that may be a space: how many (up to
// two), and the bytes themselves.
constexpr unsigned held_shift = 3;
constexpr std::uint32_t held_count_bits = 3u << held_shift;
constexpr unsigned held_bytes_shift = 8;
constexpr std::uint32_t known_bits = owed_bits | line_has_text | held_count_bits | (0xffffu << held_bytes_shift);

// The Unicode spaces (general category Zs) in UTF-8.
constexpr unsigned char utf8_spaces[][3] = {
    {0xc2, 0xa0, 0},    {0xe1, 0x9a, 0x80}, {0xe2, 0x80, 0x80}, {0xe2, 0x80, 0x81}, {0xe2, 0x80, 0x82},
    {0xe2, 0x80, 0x83}, {0xe2, 0x80, 0x84}, {0xe2, 0x80, 0x85}, {0xe2, 0x80, 0x86}, {0xe2, 0x80, 0x87},
    {0xe2, 0x80, 0x88}, {0xe2, 0x80, 0x89}, {0xe2, 0x80, 0x8a}, {0xe2, 0x80, 0xaf}, {0xe2, 0x81, 0x9f},
    {0xe3, 0x80, 0x80},
};

enum class match { none, prefix, whole };

// Whether bytes (k of them, 1 to 3) are a Unicode space, or the start of
// one: the table above, by its bytes.
match utf8_space_match(const unsigned char *b, std::size_t k)
{
    const unsigned char b0 = b[0];
    if (b0 != 0xc2 && (b0 < 0xe1 || b0 > 0xe3))
        return match::none;
    if (k == 1)
        return match::prefix;
    const unsigned char b1 = b[1];
    if (b0 == 0xc2)
        return b1 == 0xa0 && k == 2 ? match::whole : match::none;
    bool second = (b0 == 0xe1 && b1 == 0x9a) || (b0 == 0xe2 && (b1 == 0x80 || b1 == 0x81)) ||
                  (b0 == 0xe3 && b1 == 0x80);
    if (!second)
        return match::none;
    if (k == 2)
        return match::prefix;
    const unsigned char b2 = b[2];
    bool whole = b0 == 0xe1 ? b2 == 0x80
                 : b0 == 0xe3 ? b2 == 0x80
                 : b1 == 0x80 ? (b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xaf
                              : b2 == 0x9f;
    return whole ? match::whole : match::none;
}

// The one-byte no-break space of a mode: ISO 8859-1's, code page 437's.
constexpr int one_byte_space(int output_mode)
{
    return output_mode == mode_ansi ? 0xa0 : output_mode == mode_ascii ? 0xff : -1;
}

struct lines {
    std::uint32_t bits;
    unsigned char *o;

    void text_byte(unsigned char c)
    {
        std::uint32_t owed = bits & owed_bits;
        *o = owed == owed_space ? ' ' : '\n';
        o += owed != owed_none;
        *o++ = c;
        bits = (bits & ~owed_bits) | line_has_text;
    }

    void space()
    {
        if (bits & line_has_text)
            bits = (bits & ~owed_bits) | owed_space;
    }

    void line_end()
    {
        if (bits & line_has_text)
            bits = (bits & ~(owed_bits | line_has_text)) | owed_line_end;
    }

    std::size_t held_count() const
    {
        return (bits & held_count_bits) >> held_shift;
    }

    void held(unsigned char *out) const
    {
        out[0] = static_cast<unsigned char>(bits >> held_bytes_shift);
        out[1] = static_cast<unsigned char>(bits >> (held_bytes_shift + 8));
    }

    void set_held(const unsigned char *bytes, std::size_t k)
    {
        bits &= ~(held_count_bits | (0xffffu << held_bytes_shift));
        bits |= static_cast<std::uint32_t>(k) << held_shift;
        for (std::size_t i = 0; i < k; ++i)
            bits |= static_cast<std::uint32_t>(bytes[i]) << (held_bytes_shift + 8 * i);
    }

    // The bytes held back turned out to be text.
    void release_held()
    {
        unsigned char bytes[2];
        held(bytes);
        std::size_t k = held_count();
        set_held(bytes, 0);
        for (std::size_t i = 0; i < k; ++i)
            text_byte(bytes[i]);
    }

    void utf8_byte(unsigned char c)
    {
        unsigned char bytes[3];
        held(bytes);
        std::size_t k = held_count();
        bytes[k] = c;
        match m = utf8_space_match(bytes, k + 1);
        if (m == match::whole) {
            set_held(bytes, 0);
            space();
        } else if (m == match::prefix) {
            set_held(bytes, k + 1);
        } else if (k != 0) {
            release_held();
            utf8_byte(c);
        } else if (c == ' ' || c == '\t') {
            space();
        } else if (c == '\n') {
            line_end();
        } else {
            text_byte(c);
        }
    }
};

} // namespace

// The bytes that are no plain text to the lines, by mode: white space, and
// the bytes a no-break or other Unicode space begins with.
struct byte_table {
    bool special[256];
};

constexpr byte_table make_special(int output_mode)
{
    byte_table t{};
    t.special[static_cast<unsigned char>(' ')] = true;
    t.special[static_cast<unsigned char>('\t')] = true;
    t.special[static_cast<unsigned char>('\n')] = true;
    if (output_mode == mode_utf8) {
        for (const auto &space : utf8_spaces)
            t.special[space[0]] = true;
    } else {
        t.special[one_byte_space(output_mode)] = true;
    }
    return t;
}

constexpr byte_table special_bytes[] = {make_special(mode_ascii), make_special(mode_ansi), make_special(mode_utf8)};

std::size_t index_lines(fenwrack_state *state, unsigned char *text, std::size_t n)
{
    // The bytes go where they are, after what was held back: moved up first
    // when something was, as the output can then run ahead of the input.
    lines l{state->index_held, text};
    std::size_t ahead = (l.bits & owed_bits) != owed_none ? 1 + l.held_count() : l.held_count();
    const unsigned char *p = text;
    if (ahead != 0) {
        std::memmove(text + ahead, text, n);
        p += ahead;
    }
    const unsigned char *end = p + n;
    const int output_mode = output_mode_of(state->mode);
    const bool *special = special_bytes[output_mode].special;
    const int nbsp = one_byte_space(output_mode);
    while (p != end) {
        if (l.held_count() == 0 && !special[*p]) {
            // A run of plain text, moved down whole; what is owed before it.
            // A single space between two bytes of text stays in the run.
            const unsigned char *q = p + 1;
            while (q != end && (!special[*q] || (*q == ' ' && q + 1 != end && !special[q[1]])))
                ++q;
            // (The output may stand where the run does: nothing is written
            // there before it is moved.)
            std::uint32_t owed = l.bits & owed_bits;
            if (owed != owed_none)
                *l.o++ = owed == owed_space ? ' ' : '\n';
            std::memmove(l.o, p, static_cast<std::size_t>(q - p));
            l.o += q - p;
            l.bits = (l.bits & ~owed_bits) | line_has_text;
            p = q;
            continue;
        }
        unsigned char c = *p++;
        if (output_mode == mode_utf8)
            l.utf8_byte(c);
        else if (c == ' ' || c == '\t' || c == nbsp)
            l.space();
        else if (c == '\n')
            l.line_end();
        else
            l.text_byte(c);
    }
    state->index_held = l.bits;
    return static_cast<std::size_t>(l.o - text);
}

std::size_t finish_index_lines(fenwrack_state *state, unsigned char *o)
{
    lines l{state->index_held, o};
    l.release_held();
    if (l.bits & (line_has_text | owed_line_end))
        *l.o++ = '\n';
    state->index_held = 0;
    return static_cast<std::size_t>(l.o - o);
}

bool index_lines_state_is_sound(const fenwrack_state *state)
{
    std::uint32_t bits = state->index_held;
    if (!(state->mode & index_layout_flag))
        return bits == 0;
    lines l{bits, nullptr};
    std::size_t k = l.held_count();
    unsigned char held[2];
    l.held(held);
    bool held_sound = k == 0 ? (bits >> held_bytes_shift) == 0
                             : k <= 2 && output_mode_of(state->mode) == mode_utf8 &&
                                   utf8_space_match(held, k) == match::prefix &&
                                   (bits >> (held_bytes_shift + 8 * k)) == 0;
    std::uint32_t owed = bits & owed_bits;
    return (bits & ~known_bits) == 0 && owed != owed_bits && held_sound &&
           !(owed == owed_space && !(bits & line_has_text)) && !(owed == owed_line_end && (bits & line_has_text));
}
