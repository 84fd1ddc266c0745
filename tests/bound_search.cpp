// Long runs after '&' and "&#" where reader text (and its index layout)
// owes line ends, tabs or a space (after blocks and paragraphs, table rows
// and cells, <br>, in pre, and where styles make them), or holds letters
// that a text-transform has yet to write, fed in pieces of 1 to 5 bytes around the place where the run is written
// back or decoded: there the most that the state holds meets the least room
// that a small piece has.  Every piece lies at the end of a buffer of its
// size and writes into one of exactly fenwrack_bound of it, so that the
// sanitizers see a byte past either.  Each piece of 2 to 5 bytes starts from
// a copy of the state of feeding one byte at a time, and must give the same
// bytes and leave the same state; each whole text is the plain path's, and
// a run that is text stands whole in it.  The same again after a lead of
// text fed in one piece with the context, so that each chunk path reads the
// context's tags.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plain_model.h"

using namespace std::string_literals;

namespace {

const std::string contexts[] = {
    "",
    "x<p>",
    "x<p><img> ",
    "x<p><span style='display:inline-block'></span> ",
    "x<div>",
    "x<br>",
    "x<p><br> ",
    "<p>x</p> ",
    "x<ul><li>x<li>",
    "<select><option>x<option>",
    "<details open><summary>x</summary>",
    "x<wbr>\n",
    "<table><tr>",
    "<table><p>><tr>",
    "x<p><table><tr>",
    "<!DOCTYPE html><p>x<table><tr>",
    "<table><tbody><tr>",
    "<table><tfoot><tr>",
    "<table>x<tr>",
    "<table><caption>x</caption>",
    "<table><tr><td>x</td>",
    "<table><tr><th>x</th>",
    "<table><tr><td>x</td></tr>",
    "<table><tr><td>x</td></tr>\n<tr> ",
    "<table><tr><td>x<td>",
    "<table><tr><td>x</td></tr><tr>",
    "<table><tr><td><p>x</p>",
    "<table><tr><td><table><tr>",
    "<table><tr><td>x</td></tr></table> ",
    "<pre>",
    "<pre>\n",
    "<pre>x\r",
    "<table><tr><pre>x\n",
    "x<pre>x</pre>",
    "<textarea>",
    "<title>x ",
    "x<p hidden>",
    // What the style attribute and the newer rules owe or write: a table's
    // row and cell made by a style, a float and a positioned box, a flex
    // item, MathML's tokens, white-space's line ends, hidden visibility's
    // box, the start of a byte-order mark.
    "<div style='display:table-row'>x</div><div style='display:table-row'>",
    "<span style='display:table-cell'>x</span><span style='display:table-cell'>",
    "x<span style='float:left'>",
    "x<span style='position:absolute'>y</span> ",
    "x<img align=right>",
    "<div style='display:flex'>x<span>",
    "x<math><mi>a</mi>",
    "<p style='white-space:pre-line'>x\n",
    "<p style='white-space:pre'>x\r",
    "<p>a <span style='visibility:hidden'>s</span> ",
    "\xef\xbb",
    // Letter case: a transform around the run, a capital sigma whose form
    // waits for what follows, a letter cut by the piece's end (the context
    // is fed a byte at a time), in text and in raw text.
    "<p style='text-transform:uppercase'>x",
    "<p style='text-transform:capitalize'>x ",
    "<p style='text-transform:lowercase'>x\xce\xa3",
    "<p style='text-transform:lowercase'>x\xce\xa3\xf0\x90\x90",
    "<textarea style='text-transform:lowercase'>x\xce\xa3\xf0\x90\x90",
    "<textarea style='text-transform:uppercase'>\xc3",
};

struct run_kind {
    std::string opening;
    char byte;
};

const run_kind run_kinds[] = {{"&", 'a'}, {"&#", '0'}};
constexpr std::size_t shortest_run = 250;
constexpr std::size_t longest_run = 260;

// What follows the run: nothing, the end of a reference, text, white space,
// a tag, another reference, a tag that writes a line end, a cell's end, the
// digits of a numeric reference, a NUL, a '<' that begins no tag.
const std::string tails[] = {"", ";", "x", " x", "<b>x", "&amp;x", "<br>x", "</td>x", "65;x", "\0x"s, "<"};

constexpr std::size_t largest_piece = 5;
// Pieces of every size start at every byte from this many before the run's
// end to the case's end; before them the run is fed in pieces of 5.
constexpr std::size_t edge_bytes = 8;

const std::string lead = "A lead of text, long enough that the chunk code reads whole chunks of it. ";

struct search_case {
    std::string text;
    // Where the run's opening ('&' or "&#") starts, where its bytes start and
    // where they end.
    std::size_t opening_start;
    std::size_t run_start;
    std::size_t run_end;
};

std::string shown(const search_case &c)
{
    std::string run = c.text.substr(c.run_start, c.run_end - c.run_start);
    return testing::PrintToString(c.text.substr(0, c.run_start)) + " + " + std::to_string(run.size()) + " x '" +
           run.back() + "' + " + testing::PrintToString(c.text.substr(c.run_end));
}

// Feeds pieces through buffers of exactly their size and their bound;
// records the first piece that fails or writes past the bound.
class exact_feeder {
public:
    exact_feeder()
    {
        for (std::size_t n = 0; n <= largest_piece; ++n) {
            in_[n].resize(n);
            out_[n].resize(fenwrack_bound(n));
        }
    }

    bool feed(fenwrack_state *state, const char *p, std::size_t n, std::string &text, std::string &failure)
    {
        std::vector<unsigned char> big_in, big_out;
        std::vector<unsigned char> &in = n <= largest_piece ? in_[n] : (big_in.resize(n), big_in);
        std::vector<unsigned char> &out = n <= largest_piece ? out_[n] : (big_out.resize(fenwrack_bound(n)), big_out);
        if (n != 0)
            std::memcpy(in.data(), p, n);
        std::size_t made = fenwrack_feed(state, in.data(), n, out.data(), out.size());
        return took(made, out, n, "fenwrack_feed", text, failure);
    }

    bool finish(fenwrack_state *state, std::string &text, std::string &failure)
    {
        std::size_t made = fenwrack_finish(state, out_[0].data(), out_[0].size());
        return took(made, out_[0], 0, "fenwrack_finish", text, failure);
    }

private:
    static bool took(std::size_t made, const std::vector<unsigned char> &out, std::size_t n, const char *call,
                     std::string &text, std::string &failure)
    {
        if (made == FENWRACK_ERROR || made > out.size()) {
            failure = std::string(call) + " of " + std::to_string(n) + " bytes gave " +
                      (made == FENWRACK_ERROR ? "FENWRACK_ERROR" : std::to_string(made)) + ", bound " +
                      std::to_string(out.size());
            return false;
        }
        text.append(reinterpret_cast<const char *>(out.data()), made);
        return true;
    }

    std::vector<unsigned char> in_[largest_piece + 1];
    std::vector<unsigned char> out_[largest_piece + 1];
};

fenwrack_state started(int mode, std::size_t path)
{
    fenwrack_state state;
    if (fenwrack_init(&state, mode) != 0 || !use_chunk_path(&state, path))
        ADD_FAILURE() << "no state for mode " << mode << " on path " << chunk_paths[path].name;
    return state;
}

// A run that is text is written whole, on one line: where the text has its
// opening and first byte, the rest of the run follows them.
std::string run_written_whole(const search_case &c, const std::string &text)
{
    const std::string run = c.text.substr(c.opening_start, c.run_end - c.opening_start);
    std::size_t at = text.find(run.substr(0, c.run_start - c.opening_start + 1));
    if (at == std::string::npos || text.compare(at, run.size(), run) == 0)
        return {};
    return "the run is cut: " + describe(c.text, text.substr(at, run.size()), run);
}

// One byte at a time, but the run's bytes before the edge five at a time;
// from each byte of the edge, a copy of the state takes 2 to 5 bytes at
// once.  Returns the failure, or an empty string.
std::string search_small_pieces(exact_feeder &feeder, const search_case &c, int mode, std::size_t path,
                                const std::string &expected)
{
    const std::string &s = c.text;
    const std::size_t edge = c.run_end - edge_bytes;
    std::string failure;
    fenwrack_state state = started(mode, path);
    std::string text;
    // From the edge on: the text of each byte, and the state after it.
    std::vector<std::string> byte_texts;
    std::vector<fenwrack_state> states;
    struct spur {
        std::size_t at;
        std::size_t n;
        std::string text;
        fenwrack_state state;
    };
    std::vector<spur> spurs;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t n = at > c.run_start && at < edge ? std::min(largest_piece, edge - at) : 1;
        if (at >= edge) {
            for (std::size_t k = 2; k <= largest_piece && at + k <= s.size(); ++k) {
                spur branch = {at, k, {}, state};
                if (!feeder.feed(&branch.state, s.data() + at, k, branch.text, failure))
                    return failure + ", at byte " + std::to_string(at);
                spurs.push_back(branch);
            }
        }
        std::string piece_text;
        if (!feeder.feed(&state, s.data() + at, n, piece_text, failure))
            return failure + ", at byte " + std::to_string(at);
        text += piece_text;
        at += n;
        if (at > edge) {
            byte_texts.push_back(piece_text);
            states.push_back(state);
        }
    }
    if (!feeder.finish(&state, text, failure))
        return failure;
    if (text != expected)
        return "one byte at a time\n" + describe(s, text, expected);
    for (const spur &b : spurs) {
        std::string bytes_text;
        for (std::size_t i = b.at; i < b.at + b.n; ++i)
            bytes_text += byte_texts[i - edge];
        if (b.text != bytes_text)
            return std::to_string(b.n) + " bytes at byte " + std::to_string(b.at) + " give " +
                   testing::PrintToString(b.text) + ", one at a time " + testing::PrintToString(bytes_text);
        if (std::memcmp(&b.state, &states[b.at + b.n - 1 - edge], sizeof b.state) != 0)
            return std::to_string(b.n) + " bytes at byte " + std::to_string(b.at) +
                   " leave another state than one at a time";
    }
    return {};
}

// The lead, the context and the run up to the edge in one piece, then the
// rest in pieces of 1, 2, 3, 4 and 5 bytes in turn.
std::string search_after_whole_chunks(exact_feeder &feeder, const search_case &c, int mode, std::size_t path,
                                      const std::string &expected)
{
    const std::string s = lead + c.text;
    const std::size_t edge = lead.size() + c.run_end - edge_bytes;
    std::string failure;
    fenwrack_state state = started(mode, path);
    std::string text;
    if (!feeder.feed(&state, s.data(), edge, text, failure))
        return failure + ", the first piece";
    for (std::size_t at = edge, k = 1; at < s.size(); at += k, k = k % largest_piece + 1) {
        if (!feeder.feed(&state, s.data() + at, std::min(k, s.size() - at), text, failure))
            return failure + ", at byte " + std::to_string(at);
    }
    if (!feeder.finish(&state, text, failure))
        return failure;
    if (text != expected)
        return "after the lead\n" + describe(s, text, expected);
    return {};
}

// The plain modes drop every tag: for them the runs and tails alone.
std::vector<search_case> every_case(bool reader_text)
{
    std::vector<search_case> cases;
    for (const std::string &context : contexts) {
        if (!reader_text && !context.empty())
            break;
        for (const run_kind &kind : run_kinds)
            for (std::size_t length = shortest_run; length <= longest_run; ++length)
                for (const std::string &tail : tails) {
                    search_case c;
                    c.opening_start = context.size();
                    c.text = context + kind.opening;
                    c.run_start = c.text.size();
                    c.text.append(length, kind.byte);
                    c.run_end = c.text.size();
                    c.text += tail;
                    cases.push_back(c);
                }
    }
    return cases;
}

TEST(BoundSearch, LongRunsAfterAmpersandWhereLineEndsAreOwed)
{
    auto begin = std::chrono::steady_clock::now();
    const std::vector<std::size_t> paths = available_chunk_paths();
    exact_feeder feeder;
    std::size_t searched = 0;
    for (int flags : {FENWRACK_READER_TEXT, FENWRACK_READER_TEXT | FENWRACK_INDEX_LAYOUT, 0}) {
        const std::vector<search_case> cases = every_case(flags != 0);
        for (int output_mode : every_mode) {
            const int mode = output_mode | flags;
            for (const search_case &c : cases) {
                const std::string expected = plain_conversion(c.text, mode);
                const std::string expected_after_lead = plain_conversion(lead + c.text, mode);
                if (std::string cut = run_written_whole(c, expected); !cut.empty()) {
                    ADD_FAILURE() << shown(c) << ", mode " << mode << ": " << cut;
                    return;
                }
                for (std::size_t path : paths) {
                    std::string failure = search_small_pieces(feeder, c, mode, path, expected);
                    if (failure.empty())
                        failure = search_after_whole_chunks(feeder, c, mode, path, expected_after_lead);
                    ++searched;
                    if (!failure.empty()) {
                        ADD_FAILURE() << shown(c) << ", mode " << mode << ", path " << chunk_paths[path].name
                                      << ": " << failure;
                        return;
                    }
                }
            }
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("%zu cases on %zu paths in %.1f s\n", searched, paths.size(), took.count());
}

} // namespace
