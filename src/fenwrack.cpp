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

// The bits of positions after bit e.
std::uint64_t bits_after(unsigned e)
{
    return ~((std::uint64_t{2} << e) - 1);
}

// Converts whole 64-byte chunks of [p, end), finding every '<', '>' and '&'
// of a chunk at once and copying the text between them with whole-chunk
// stores.  Stops before the last partial chunk, or just past a '&' of the
// text.  The input block's slack covers the loads past the chunk; o needs
// room for end - p + chunk_width bytes.
const unsigned char *convert_chunks(const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o, bool &in_tag)
{
    for (; end - p >= chunk_width; p += chunk_width) {
        std::uint64_t opens = chunk_mask(p, '<');
        std::uint64_t amps = chunk_mask(p, '&');
        std::uint64_t closes = chunk_mask(p, '>');
        std::uint64_t marks = opens | amps;
        std::uint64_t ahead = ~std::uint64_t{0};
        unsigned pos = 0;
        for (;;) {
            if (in_tag) {
                std::uint64_t close = closes & ahead;
                if (close == 0)
                    break;
                unsigned e = static_cast<unsigned>(__builtin_ctzll(close));
                pos = e + 1;
                ahead = bits_after(e);
                in_tag = false;
            }
            std::uint64_t mark = marks & ahead;
            copy_chunk(p + pos, o);
            if (mark == 0) {
                o += chunk_width - pos;
                break;
            }
            unsigned e = static_cast<unsigned>(__builtin_ctzll(mark));
            o += e - pos;
            if (p[e] == '&')
                return p + e;
            in_tag = true;
            pos = e + 1;
            ahead = bits_after(e);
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
        p = convert_chunks(p, end, o, in_tag);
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
