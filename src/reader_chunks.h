// Reader text's chunk code, written once over the primitives of one
// instruction set (src/simd/), as chunks.h is: the text between tags with
// its white space collapsed a 64-byte chunk at a time, and whole tags read
// by the tag reader of reader_tag.h from a window's masks.  It takes the
// common cases and leaves the rest, at the byte where it stopped, to the
// tokenizer (reader_tokenizer.cpp); the rules it applies are the layout's
// and the style's (reader_layout.h, reader_style.h).
#ifndef FENWRACK_READER_CHUNKS_H
#define FENWRACK_READER_CHUNKS_H

#include <cstdint>
#include <cstring>

#include "bits.h"
#include "byte_classes.h"
#include "convert.h"
#include "defs.h"
#include "elements.h"
#include "main_content.h"
#include "reader.h"
#include "reader_layout.h"
#include "reader_style.h"
#include "reader_tag.h"

namespace {

// A tag longer than the window, its '<' at p, read with the byte searches
// over the rest of the piece: the byte after its '>', or nullptr where the
// byte-by-byte reader must read it (it runs past end).
const unsigned char *read_long_tag(fenwrack_state *s, const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o)
{
    const unsigned char *name = p[1] == '/' ? p + 2 : p + 1;
    if (name >= end || !is_letter(*name))
        return nullptr;
    return read_searched_tag(s, name, end, name == p + 2 ? unsigned{reader::end_tag} : 0u, o);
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
// window, and used again when it is the first.  spaces is text_space,
// tag_spaces tag_space and stops text_stop (byte_classes.h), each made of
// the single bytes' masks that the others share.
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

// The two chunks of a window as the tag reader finds bytes in them
// (reader_tag.h): each class of the tag's grammar is the union of masks
// that masks_of found once.
struct window_bytes {
    using offset = unsigned;
    const unsigned char *p;
    unsigned valid;
    window_mask spaces;
    window_mask closes;
    window_mask slashes;
    window_mask equals;
    window_mask double_quotes;
    window_mask single_quotes;

    window_bytes(const unsigned char *bytes, unsigned valid_bytes, const chunk_masks &first,
                 const chunk_masks &second)
        : p(bytes), valid(valid_bytes), spaces{first.tag_spaces, second.tag_spaces},
          closes{first.closes, second.closes}, slashes{first.slashes, second.slashes},
          equals{first.equals, second.equals}, double_quotes{first.double_quotes, second.double_quotes},
          single_quotes{first.single_quotes, second.single_quotes}
    {
    }

    template <unsigned char... Set>
    window_mask mask(byte_set<Set...>) const
    {
        constexpr byte_set<Set...> set{};
        constexpr bool has_spaces = (in(tag_space, Set) || ...);
        static_assert(!has_spaces || (in(set, ' ') && in(set, '\t') && in(set, '\n') && in(set, '\f') && in(set, '\r')),
                      "the window has one mask for all of a tag's white space");
        static_assert((in(tag_space | byte_set<'>', '/', '=', '"', '\''>{}, Set) && ...),
                      "a byte the window has a mask for");
        window_mask m = {0, 0};
        if constexpr (has_spaces)
            m = m | spaces;
        if constexpr (in(set, '>'))
            m = m | closes;
        if constexpr (in(set, '/'))
            m = m | slashes;
        if constexpr (in(set, '='))
            m = m | equals;
        if constexpr (in(set, '"'))
            m = m | double_quotes;
        if constexpr (in(set, '\''))
            m = m | single_quotes;
        return m;
    }

    template <unsigned char... Set>
    unsigned first(byte_set<Set...> set, unsigned k) const
    {
        return first_set(mask(set), k);
    }

    template <unsigned char... Set>
    unsigned first_not(byte_set<Set...> set, unsigned k) const
    {
        return first_set(~mask(set), k);
    }

    template <unsigned char... Set>
    bool is(byte_set<Set...> set, unsigned k) const
    {
        return is_set(mask(set), k);
    }

    const unsigned char *at(unsigned k) const
    {
        return p + k;
    }
    // One search whichever set which picks.
    template <typename A, typename B, typename C>
    unsigned first_one_of(unsigned which, A a, B b, C c, unsigned k) const
    {
        window_mask m = which == 0 ? mask(a) : which == 1 ? mask(b) : mask(c);
        return first_set(m, k);
    }
};

// Where a tag read from a window's masks ends.
constexpr unsigned tag_crosses_window = reader::tag_runs_past;
constexpr unsigned no_plain_tag = ~0u;

// The tag whose '<' is byte at of the window at p (two chunks, of which the
// first valid bytes are the input's), read from the window's masks.
// Returns the byte after its '>' (after doing what its element does),
// tag_crosses_window where it runs past the window, having done nothing
// that counts, or no_plain_tag where it is no start or end tag.
unsigned read_tag_in_window(fenwrack_state *s, const unsigned char *p, const chunk_masks &first,
                            const chunk_masks &second, unsigned at, unsigned valid, unsigned char *&o)
{
    unsigned k = at + 1;
    unsigned slash = p[k] == '/';
    k += slash;
    if (k >= valid)
        return tag_crosses_window;
    if (!is_letter(p[k]))
        return no_plain_tag;
    window_bytes bytes(p, valid, first, second);
    return static_cast<unsigned>(reader::read_whole_tag(s, bytes, k, slash * reader::end_tag, o));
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
            reader::markup_after_text(s);
            std::size_t left = static_cast<std::size_t>(end - p);
            unsigned valid = left < 2 * chunk_width ? static_cast<unsigned>(left) : 2 * chunk_width;
            unsigned after = read_tag_in_window(s, p, m, next, at, valid, o);
            if (after == no_plain_tag || (after == tag_crosses_window && valid < 2 * chunk_width))
                return p + at;
            if (after == tag_crosses_window) {
                // Longer than the window: read with searches, then a new
                // window after it.
                const unsigned char *past = read_long_tag(s, p + at, end, o);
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
