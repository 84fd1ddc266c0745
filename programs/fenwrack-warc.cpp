// fenwrack-warc: WARC files in, the text of their HTML responses out as WET.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "chunk_paths.h"
#include "fenwrack.h"
#include "version.h"
#include "wet.h"

namespace {

constexpr char program[] = "fenwrack-warc";

constexpr char help_text[] =
    "Usage: fenwrack-warc [OPTION]... FILE... [-o OUT]\n"
    "Writes the text of every HTML page in the WARC or ARC files (plain, gzipped\n"
    "per record or whole; - is standard input) as WET: a warcinfo record, then\n"
    "one conversion record per page, to OUT or standard output.\n"
    "\n"
    "  -o, --output=OUT   write to OUT; gzipped per record when OUT ends in .gz\n"
    "      --gzip         gzip each output record whatever the name\n"
    "      --mode=MODE    utf8 (the default: pages transcoded to UTF-8 first),\n"
    "                     ansi (ISO 8859-1) or ascii (code page 437)\n"
    "      --layout=LAYOUT index (the default: reader text in trimmed lines, no\n"
    "                     empty ones, a space at images, controls and between\n"
    "                     table cells, a line end at the end) or browser (reader\n"
    "                     text as a browser lays it out)\n"
    "      --keep-scripts keep the bodies of script and style as text\n"
    "      --no-language  no WARC-Identified-Content-Language (CLD2's guess)\n"
    "      --main-content each page's main content (the article, without menus,\n"
    "                     footers and comments) instead of its whole text, in\n"
    "                     UTF-8 mode\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 all converted (repairs included), 1 bad usage, 2 a file\n"
    "could not be read or the output written, 3 a file is cut short or not WARC\n"
    "that can be read to its end (every record before the fault was converted).\n"
    "See fenwrack-warc(1).\n";

constexpr char version_text[] = "fenwrack-warc " FENWRACK_VERSION "\n" FENWRACK_COPYRIGHT "; " FENWRACK_LICENCE "\n";

// State shared by the two callbacks, which get it back through their void pointer argument. inputs
// points at main's own vector, so it must not outlive that vector. line_shown is true while an
// unfinished progress line, one without a newline, stands on standard error.
struct display {
    bool progress = false;
    const std::vector<const char *> *inputs = nullptr;
    bool line_shown = false;
    double started = 0, last = 0;
};

// Seconds on a clock that setting the system time does not move. Its zero point means nothing by
// itself, so only differences between two calls are used.
double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void clear_line(display &d)
{
    // The escape sequence is sent only when a progress line was drawn, so a redirected error
    // stream never gets one from here.
    if (d.line_shown)
        std::fputs("\r\033[K", stderr);
    d.line_shown = false;
}

// The progress line is erased first, or the message would be appended to it; the next progress
// call draws a new one.
void show_message(void *arg, const char *text)
{
    auto &d = *static_cast<display *>(arg);
    clear_line(d);
    std::fprintf(stderr, "%s: %s\n", program, text);
}

void show_progress(void *arg, const wet_report *r)
{
    auto &d = *static_cast<display *>(arg);
    double t = now();
    // At most one line each quarter of a second, however often this is called. last moves only
    // when a line is drawn: after one at 10.0 s, a call at 10.2 s returns and one at 10.25 s
    // draws.
    if (!d.progress || t - d.last < 0.25)
        return;
    d.last = t;
    double mb = static_cast<double>(r->input_bytes) / 1e6;
    // Megabytes are 10^6 bytes: 50,000,000 bytes after 2 s show as 50.0 MB and 25.0 MB/s. With no
    // time elapsed the rate is 0 instead of a division by zero.
    double rate = t > d.started ? mb / (t - d.started) : 0;
    const std::vector<const char *> &inputs = *d.inputs;
    const char *name = r->input < inputs.size() ? inputs[r->input] : "";
    // The carriage return overwrites the previous line, and the erase after the text removes what
    // a longer one left behind.
    std::fprintf(stderr, "\r%s: [%zu/%zu] %s: %llu records, %.1f MB, %.1f MB/s\033[K", program, r->input + 1,
                 inputs.size(), name, static_cast<unsigned long long>(r->records), mb, rate);
    d.line_shown = true;
}

// Being noreturn, it lets callers go on as if the value were valid, with no return of their own
// after it.
[[noreturn]] void usage_error(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, what.c_str(), program);
    std::exit(WET_USAGE);
}

int mode_named(const char *name)
{
    int mode = wet_mode_named(name);
    if (mode < 0)
        usage_error("unknown mode '" + std::string(name) + "' (utf8, ansi or ascii)");
    return mode;
}

} // namespace

int main(int argc, char **argv)
{
    // The braces zero every field, so an option that is not given stays 0 or null; only the mode
    // gets its default by name.
    wet_options options{};
    options.mode = FENWRACK_UTF8;
    std::vector<const char *> inputs;
    const char *output = nullptr;
    bool gzip = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            // Keeps the argv pointer, since arg is destroyed at the end of this pass.
            inputs.push_back(argv[i]);
            continue;
        }
        // The value of an option: after '=', or the next argument.
        auto is = [&](const std::string &name) { return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0; };
        // Call this only after is(name) matched: a longer arg then must have '=' after the name.
        // For "--mode=ascii" the name has 6 characters, so the value starts at offset 7. Otherwise
        // the next argument is taken, even one starting with '-', and ++i keeps the loop from
        // reading it as a file.
        auto value = [&](const std::string &name) -> const char * {
            if (arg.size() > name.size())
                return argv[i] + name.size() + 1;
            if (i + 1 >= argc)
                usage_error("option '" + name + "' needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            options_end = true;
        } else if (arg == "--help") {
            std::fputs(help_text, stdout);
            // Flushing here turns a failed write, such as to a full disk, into an error status.
            return std::fflush(stdout) == 0 ? WET_OK : WET_IO_ERROR;
        } else if (arg == "--version") {
            std::fputs(version_text, stdout);
            return std::fflush(stdout) == 0 ? WET_OK : WET_IO_ERROR;
        } else if (arg == "--gzip") {
            gzip = true;
        } else if (arg == "--keep-scripts") {
            options.keep_scripts = 1;
        } else if (arg == "--no-language") {
            options.no_language = 1;
        } else if (is("--layout")) {
            const char *name = value("--layout");
            options.layout = wet_layout_named(name);
            if (options.layout < 0)
                usage_error("unknown layout '" + std::string(name) + "' (index or browser)");
        } else if (arg == "--main-content") {
            options.main_content = 1;
        } else if (is("--mode")) {
            options.mode = mode_named(value("--mode"));
        } else if (is("--output")) {
            output = value("--output");
        } else if (arg.compare(0, 2, "-o") == 0) {
            if (arg.size() > 2)
                output = argv[i] + 2;
            else if (i + 1 < argc)
                output = argv[++i];
            else
                usage_error("option '-o' needs a value");
        } else {
            usage_error("unknown option '" + arg + "'");
        }
    }
    if (inputs.empty())
        usage_error("no input files (- reads standard input)");
    // A chunk path forced in the field, as the library's tests force one:
    // every conversion and every other choice by instruction set takes it.
    if (const char *path = std::getenv(chunk_path_variable); path != nullptr && *path != '\0') {
        std::size_t row = chunk_path_from_environment();
        // The row count itself, one past the last row, stands for no usable path.
        if (row == chunk_path_count)
            usage_error(std::string(chunk_path_variable) + "=" + path + ": no such chunk path on this CPU");
        set_chunk_path_ceiling(row);
    }

    display d;
    d.progress = isatty(STDERR_FILENO) != 0;
    d.inputs = &inputs;
    d.started = now();
    // One second back is more than the quarter second that show_progress waits for.
    d.last = d.started - 1;  // the first progress line at once
    // The null test must come first, as output is null when the text goes to standard output.
    options.gzip = gzip || (output != nullptr && wet_gzip_by_name(output));
    options.message = show_message;
    options.progress = show_progress;
    options.arg = &d;
    wet_report report;
    int status = wet_convert_paths(&options, inputs.data(), inputs.size(), output, &report);
    // Removes the last progress line so that the summary starts on an empty one.
    clear_line(d);
    if (status == WET_USAGE)
        return status;
    char summary[512];
    wet_format_summary(&report, summary, sizeof summary);
    std::fprintf(stderr, "%s: %s\n", program, summary);
    return status;
}
