// fenwrack: HTML to plain text.  Reads standard input, drops every tag,
// turns character references into single bytes of the chosen output mode
// and copies every other byte unchanged to standard output.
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

// Drops the rest of a tag whose '<' was just consumed.  Returns false at
// end of input.
bool skip_tag()
{
    while (in_fill()) {
        const void *close = std::memchr(in_cursor, '>', static_cast<std::size_t>(in_limit - in_cursor));
        if (close != nullptr) {
            in_cursor = static_cast<const unsigned char *>(close) + 1;
            return true;
        }
        in_cursor = in_limit;
    }
    return false;
}

void convert(int ansi_mode)
{
    while (in_fill()) {
        const unsigned char *markup = find_any<'<', '&'>(in_cursor, in_limit);
        out_bytes(in_cursor, static_cast<std::size_t>(markup - in_cursor));
        in_cursor = markup;
        if (markup == in_limit)
            continue;
        ++in_cursor;
        if (*markup == '<') {
            if (!skip_tag())
                return;
            continue;
        }
        int c = read_entity(ansi_mode);
        if (c == end_of_input)
            return;
        out_byte(static_cast<unsigned char>(c));
    }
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
