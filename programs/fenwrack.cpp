// fenwrack: HTML to plain text.  Reads standard input, drops every tag,
// turns character references into single bytes of the chosen output mode
// and copies every other byte unchanged to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunk_paths.h"
#include "convert.h"
#include "defs.h"
#include "fenwrack.h"
#include "stream.h"
#include "version.h"

// Sets *ansi_mode from the first argument (mode_ansi unless it selects ASCII
// or UTF-8 mode, or UTF-8 reader text) and returns it; writes the help text
// and exits with status 1 for "/?" or "-?".
int parse_options(int argc, char **argv, int *ansi_mode);

// Converts standard input to its end and writes out all of the output.
void filter_markup(int ansi_mode);

namespace {

// One block of input at a time, and room for all the text it can give.
unsigned char in_block[stream_block_size];
unsigned char out_block[most_output_after_feeding(stream_block_size)];
fenwrack_state state;

constexpr int help_status = 1;
constexpr int gnu_option_status = 0;
// A setting that cannot be honoured, found before anything is read.
constexpr int bad_setting_status = 1;

constexpr char help_text[] =
    "\n"
    "FENWRACK v" FENWRACK_VERSION " \xfe By the FENWRACK project, see man fenwrack\n"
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

// The chunk path that FENWRACK_CHUNK_PATH names, or the best one when it is
// unset or empty.  One that this build or CPU lacks ends the process: a
// conversion on another path than the one asked for would mislead whoever
// asked for it.
std::size_t chosen_chunk_path()
{
    std::size_t row = chunk_path_from_environment();
    if (row != chunk_path_count)
        return row;
    const char *name = std::getenv(chunk_path_variable);
    bool known = chunk_path_named(name) != chunk_path_count;
    char paths[100] = "";
    for (std::size_t r = 0; r < chunk_path_count; ++r) {
        if (known && !chunk_paths[r].supported())
            continue;
        std::strncat(paths, " ", sizeof paths - std::strlen(paths) - 1);
        std::strncat(paths, chunk_paths[r].name, sizeof paths - std::strlen(paths) - 1);
    }
    char message[200];
    std::snprintf(message, sizeof message, "%s=%s: %s:%s)", chunk_path_variable, name,
                  known ? "this CPU lacks that chunk path (it has" : "no such chunk path (this build has", paths);
    fail_with(message, bad_setting_status);
}

[[noreturn]] void conversion_failed()
{
    fail_with("conversion error: the library refused the conversion (a fault of this build: please report it)",
              failure_status);
}

void write_text(std::size_t made)
{
    if (made == FENWRACK_ERROR)
        conversion_failed();
    write_output(out_block, made);
}

} // namespace

int parse_options(int argc, char **argv, int *ansi_mode)
{
    *ansi_mode = mode_ansi;
    if (argc <= 1)
        return *ansi_mode;
    const char *arg = argv[1];
    answer_gnu_option(arg);
    // Reader text, exactly as written, like the options above.
    if (std::strcmp(arg, "--reader") == 0) {
        *ansi_mode = mode_utf8 | reader_text_flag;
        return *ansi_mode;
    }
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

void filter_markup(int ansi_mode)
{
    std::size_t path = chosen_chunk_path();
    if (fenwrack_init(&state, ansi_mode) != 0 || !use_chunk_path(&state, path))
        conversion_failed();
    // The text of each block is written before the next read, so that it
    // reaches a pipe as soon as its input came in.
    while (std::size_t got = read_input(in_block, sizeof in_block))
        write_text(fenwrack_feed(&state, in_block, got, out_block, sizeof out_block));
    write_text(fenwrack_finish(&state, out_block, sizeof out_block));
}

int main(int argc, char **argv)
{
    int ansi_mode = mode_ansi;
    parse_options(argc, argv, &ansi_mode);
    open_standard_streams();
    filter_markup(ansi_mode);
    return 0;
}
