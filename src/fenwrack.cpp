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
#include "version.h"

// Every ARM64 CPU has NEON; big-endian ones keep the byte searches.
#if (defined(__aarch64__) || defined(_M_ARM64)) && !defined(__ARM_BIG_ENDIAN) && !defined(FENWRACK_PORTABLE)
#define FENWRACK_HAVE_NEON_CHUNKS 1
#define FENWRACK_CHUNKS_NEON
#include "chunks.h"
#elif defined(FENWRACK_HAVE_SSE2)
#include "chunks.h"
#endif

#ifdef FENWRACK_HAVE_AVX2_CHUNKS
const unsigned char *convert_chunks_avx2(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, bool &in_tag, int ansi_mode);
#endif

namespace {

using chunk_converter = const unsigned char *(*)(const unsigned char *p, const unsigned char *end,
                                                 unsigned char *&o, bool &in_tag, int ansi_mode);
chunk_converter convert_chunks = nullptr;
int chunk_path_in_use = -1;

#ifdef FENWRACK_HAVE_AVX2_CHUNKS
// What the AVX2 file is compiled for: every CPU with AVX2 has the others.
// The one place that asks the CPU what it has.  The AVX2 file is built only
// for g++ and clang (see CMakeLists.txt), whose builtins these are; another
// compiler would ask with its own intrinsic (MSVC: __cpuidex) here.
bool cpu_has_avx2_chunks()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

constexpr int help_status = 1;
constexpr int gnu_option_status = 0;

constexpr char help_text[] =
    "\n"
    "FENWRACK v" FENWRACK_VERSION " \xfe By the FENWRACK project, see its README.md\n"
    "\n"
    "Syntax: FENWRACK [{/ANSI | /ASCII | /UTF8}] < infile.htm > outfile.txt\n"
    "If neither /ansi or /ascii is specified, /ansi is assumed\n";

constexpr char version_text[] =
    "fenwrack " FENWRACK_VERSION "\n"
    FENWRACK_COPYRIGHT "; " FENWRACK_LICENCE "\n";

// --help and --version as Unix users expect them, with exit status 0.
void answer_gnu_option(const char *arg)
{
    const char *text = nullptr;
    if (std::strcmp(arg, "--help") == 0)
        text = help_text;
    else if (std::strcmp(arg, "--version") == 0)
        text = version_text;
    if (text == nullptr)
        return;
    std::fputs(text, stdout);
    std::exit(gnu_option_status);
}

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

// Converts from in_cursor to the end of the input block, or to just past
// one reference, whichever comes first.  Returns false when the input ended
// inside the reference.
bool convert_some(int ansi_mode, bool &in_tag)
{
    const unsigned char *p = in_cursor;
    const unsigned char *const end = in_limit;
    // Text grows only a little, in UTF-8 mode (most_output_for), and
    // whole-vector stores reach at most one chunk further.
    if (out_room() < most_output_for(static_cast<std::size_t>(end - p)) + stream_slack)
        out_flush();
    unsigned char *o = out_cursor;
    bool at_reference = false;
    for (;;) {
        if (convert_chunks != nullptr)
            p = convert_chunks(p, end, o, in_tag, ansi_mode);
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
    *ansi_mode = mode_ansi;
    if (argc <= 1)
        return *ansi_mode;
    const char *arg = argv[1];
    answer_gnu_option(arg);
    if (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0) {
        std::fputs(help_text, stdout);
        std::exit(help_status);
    }
    if (equals_ignoring_letter_case(arg, "/ascii") || equals_ignoring_letter_case(arg, "-ascii"))
        *ansi_mode = mode_ascii;
    else if (equals_ignoring_letter_case(arg, "/utf8") || equals_ignoring_letter_case(arg, "-utf8"))
        *ansi_mode = mode_utf8;
    return *ansi_mode;
}

int best_chunk_path()
{
#ifdef FENWRACK_HAVE_AVX2_CHUNKS
    if (cpu_has_avx2_chunks())
        return chunk_path_avx2;
#endif
#if defined(FENWRACK_HAVE_NEON_CHUNKS)
    return chunk_path_neon;
#elif defined(FENWRACK_HAVE_SSE2)
    return chunk_path_sse2;
#else
    return chunk_path_none;
#endif
}

bool select_chunk_path(int path)
{
    chunk_converter chosen = nullptr;
    switch (path) {
    case chunk_path_none:
        break;
#if defined(FENWRACK_HAVE_NEON_CHUNKS)
    case chunk_path_neon:
        chosen = convert_chunks_here;
        break;
#elif defined(FENWRACK_HAVE_SSE2)
    case chunk_path_sse2:
        chosen = convert_chunks_here;
        break;
#endif
#ifdef FENWRACK_HAVE_AVX2_CHUNKS
    case chunk_path_avx2:
        if (!cpu_has_avx2_chunks())
            return false;
        chosen = convert_chunks_avx2;
        break;
#endif
    default:
        return false;
    }
    convert_chunks = chosen;
    chunk_path_in_use = path;
    return true;
}

void filter_markup(int ansi_mode)
{
    if (chunk_path_in_use < 0)
        select_chunk_path(best_chunk_path());
    convert(ansi_mode);
    out_flush();
}

#ifndef FENWRACK_NO_MAIN
int main(int argc, char **argv)
{
    int ansi_mode = mode_ansi;
    parse_options(argc, argv, &ansi_mode);
    stream_open(standard_stream_ends());
    filter_markup(ansi_mode);
    return 0;
}
#endif
