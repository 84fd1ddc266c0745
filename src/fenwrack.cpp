// fenwrack: HTML to plain text.  Reads standard input, drops every tag,
// turns character references into single bytes of the chosen output mode
// and copies every other byte unchanged to standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entity.h"
#include "fenwrack.h"
#include "scan.h"
#include "stream.h"

namespace {

constexpr int help_status = 1;

constexpr char help_text[] =
    "\n"
    "FENWRACK v2.01 \xfe By the FENWRACK project, see its README.md\n"
    "\n"
    "Syntax: FENWRACK [{/ANSI | /ASCII}] < infile.htm > outfile.txt\n"
    "If neither /ansi or /ascii is specified, /ansi is assumed\n";

// Only the letters a to z are compared without regard to case.
bool equals_ignoring_letter_case(const char *arg, const char *word)
{
    for (;; ++arg, ++word) {
        unsigned char a = static_cast<unsigned char>(*arg);
        unsigned char w = static_cast<unsigned char>(*word);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (a != w)
            return false;
        if (a == '\0')
            return true;
    }
}

#ifdef FENWRACK_HAVE_SSE2
constexpr long chunk_width = 64;
static_assert(stream_slack >= entity_padding, "a reference at the end of a chunk is looked up in place");

std::uint64_t chunk_mask(const unsigned char *p, char byte)
{
    __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        mask |= std::uint64_t{bits} << (16 * i);
    }
    return mask;
}

void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (int i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16 * i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * i)));
}

// The bits of positions after bit e, and of positions from bit e on.
std::uint64_t bits_after(unsigned e)
{
    return ~((std::uint64_t{2} << e) - 1);
}

std::uint64_t bits_from(unsigned e)
{
    return ~((std::uint64_t{1} << e) - 1);
}

// Writes the bytes of chunk p whose bits are set in keep, run by run.
void copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *&o)
{
    while (keep != 0) {
        unsigned start = static_cast<unsigned>(__builtin_ctzll(keep));
        std::uint64_t gap = ~keep & bits_from(start);
        copy_chunk(p + start, o);
        if (gap == 0) {
            o += chunk_width - start;
            return;
        }
        unsigned stop = static_cast<unsigned>(__builtin_ctzll(gap));
        o += stop - start;
        keep &= bits_from(stop);
    }
}

// Converts whole 64-byte chunks of [p, end), stopping before the last
// partial chunk or at a '&' whose reference runs past its chunk.
//
// Outside references, a byte is inside a tag exactly when the nearest '<' or
// '>' at or before it is a '<' (a '<' in a tag and a '>' in text change
// nothing), and a tag's closing '>' is the first '>' after such a byte.  So
// the dropped bytes of a chunk are the runs that start at a '<' and end at
// the next '>', which one addition finds: a carry starts at each '<', runs
// through the bytes that are not '>' and stops at the first '>'.
const unsigned char *convert_chunks(const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o, bool &in_tag, int ansi_mode)
{
    for (; end - p >= chunk_width; p += chunk_width) {
        std::uint64_t opens = chunk_mask(p, '<');
        std::uint64_t closes = chunk_mask(p, '>');
        std::uint64_t amps = chunk_mask(p, '&');
        std::uint64_t stops = 0;
        if (amps != 0)
            stops = chunk_mask(p, ';') | chunk_mask(p, ' ') | chunk_mask(p, '\n');
        unsigned base = 0;
        std::uint64_t carry_in = in_tag ? 1 : 0;
        for (;;) {
            std::uint64_t rest = bits_from(base);
            std::uint64_t not_closes = ~(closes & rest);
            std::uint64_t tag_opens = opens & rest;
            std::uint64_t dropped = (((not_closes + tag_opens + carry_in) ^ not_closes) | tag_opens) & rest;
            std::uint64_t text_amps = amps & rest & ~dropped;
            if (text_amps == 0) {
                copy_kept(p, ~dropped & rest, o);
                in_tag = ((dropped & ~closes) >> 63) != 0;
                break;
            }
            unsigned a = static_cast<unsigned>(__builtin_ctzll(text_amps));
            std::uint64_t before = rest & ~bits_from(a);
            if ((dropped & before) == 0) {
                copy_chunk(p + base, o);
                o += a - base;
            } else {
                copy_kept(p, ~dropped & before, o);
            }
            std::uint64_t stop = stops & bits_after(a);
            if (stop == 0) {
                in_tag = false;
                return p + a;
            }
            unsigned t = static_cast<unsigned>(__builtin_ctzll(stop));
            if (p[t] == ';') {
                *o++ = entity_byte_padded(p + a + 1, t - a, ansi_mode);
            } else {
                // Not a reference: '&' and the text up to the space or LF go
                // out as they came.
                copy_chunk(p + a, o);
                o += t + 1 - a;
            }
            in_tag = false;
            carry_in = 0;
            base = t + 1;
            if (base == chunk_width)
                break;
        }
    }
    return p;
}
#endif

// Converts from in_cursor to the end of the input block, or to just past
// one reference, whichever comes first.  Returns false when the input ended
// inside the reference.
bool convert_some(int ansi_mode, bool &in_tag)
{
    const unsigned char *p = in_cursor;
    const unsigned char *const end = in_limit;
    // Text never grows: each input byte gives at most one output byte, and
    // whole-vector stores reach at most one chunk further.
    if (out_room() < static_cast<std::size_t>(end - p) + stream_slack)
        out_flush();
    unsigned char *o = out_cursor;
    bool at_reference = false;
    for (;;) {
#ifdef FENWRACK_HAVE_SSE2
        p = convert_chunks(p, end, o, in_tag, ansi_mode);
#endif
        if (in_tag) {
            p = find_any<'>'>(p, end);
            if (p == end)
                break;
            ++p;
            in_tag = false;
        }
        p = copy_until_any<'<', '&'>(p, end, o);
        if (p == end)
            break;
        if (*p++ == '&') {
            at_reference = true;
            break;
        }
        in_tag = true;
    }
    in_cursor = p;
    out_cursor = o;
    if (!at_reference)
        return true;
    int c = read_entity(ansi_mode);
    if (c == end_of_input)
        return false;
    out_byte(static_cast<unsigned char>(c));
    return true;
}

void convert(int ansi_mode)
{
    bool in_tag = false;
    while (in_fill())
        if (!convert_some(ansi_mode, in_tag))
            return;
}

} // namespace

int parse_options(int argc, char **argv, int *ansi_mode)
{
    *ansi_mode = 1;
    if (argc <= 1)
        return *ansi_mode;
    const char *arg = argv[1];
    if (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0) {
        std::fputs(help_text, stdout);
        std::exit(help_status);
    }
    if (equals_ignoring_letter_case(arg, "/ascii") || equals_ignoring_letter_case(arg, "-ascii"))
        *ansi_mode = 0;
    return *ansi_mode;
}

void filter_markup(int ansi_mode)
{
    convert(ansi_mode);
    out_flush();
}

#ifndef FENWRACK_NO_MAIN
int main(int argc, char **argv)
{
    int ansi_mode = 1;
    parse_options(argc, argv, &ansi_mode);
    stream_open(standard_stream_ends());
    filter_markup(ansi_mode);
    return 0;
}
#endif
