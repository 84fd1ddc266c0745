// Every short arrangement of the bytes that start and end tags and
// references, placed at every offset around a chunk edge and a read edge,
// converted on every chunk path in every mode and compared with the plain
// model.  Random pages rarely put a particular arrangement exactly on an
// edge, where the chunk conversion hands over to the byte searches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plain_model.h"

namespace {

// The pieces the strings are made of: the bytes that matter to tags and
// references, '#' of the numeric forms, a text letter, a listed name and an
// unlisted one.
const std::vector<std::string> pieces = {"<", ">", "&", ";", " ", "\n", "#", "x", "eacute", "nosuch"};
constexpr std::size_t most_pieces = 5;
constexpr std::size_t widest_piece = 6;

constexpr std::size_t chunk_bytes = 64;
// A string starts anywhere from this many bytes before the edge to this
// many minus one after it.
constexpr std::size_t edge_margin = 8;
static_assert(edge_margin + most_pieces * widest_piece < chunk_bytes,
              "the text after the edge holds every string");

// Each case ends with a LF, which ends any reference it left open, and a
// '>', which ends any tag, so that the next case starts in plain text and
// many cases can go through one conversion.
constexpr std::string_view case_end = "\n>";
constexpr char padding = 'x';
constexpr std::size_t cases_per_pass = 4096;

struct placement {
    const char *name;
    std::size_t edge;
    // The reads of one case, in turn; they add up to the case's size.
    std::vector<std::size_t> reads;
};

// The case is the edge, a whole chunk after it and case_end.
constexpr std::size_t case_size(std::size_t edge)
{
    return edge + chunk_bytes + case_end.size();
}

const placement chunk_edge = {"chunk edge", chunk_bytes, {case_size(chunk_bytes)}};
const placement read_edge_on_chunk_edge = {"read edge on a chunk edge", chunk_bytes,
                                           {chunk_bytes, case_size(chunk_bytes) - chunk_bytes}};
// The text before this read edge is the part chunk that the byte searches convert.
constexpr std::size_t mid_chunk_edge = chunk_bytes + chunk_bytes / 2;
const placement read_edge_mid_chunk = {"read edge inside a chunk", mid_chunk_edge,
                                       {mid_chunk_edge, case_size(mid_chunk_edge) - mid_chunk_edge}};

// The first piece of every conversion: bytes that start and end references
// and tags, the same bytes that the library puts after the last bytes of
// each piece, where a conversion that looks past the end of its piece would
// find them.
constexpr std::size_t leftover_size = 4 * chunk_bytes;
static_assert(leftover_size >= case_size(mid_chunk_edge) + chunk_bytes,
              "the leftover bytes reach a chunk past every read");

std::string leftover_bytes()
{
    constexpr std::string_view pattern = "; \n<>&";
    std::string bytes;
    while (bytes.size() + case_end.size() < leftover_size)
        bytes += pattern[bytes.size() % pattern.size()];
    return bytes.append(case_end);
}

// The reads of a conversion of the leftover bytes and then count cases.
std::vector<std::size_t> reads_for(const placement &where, std::size_t count)
{
    std::vector<std::size_t> reads = {leftover_size};
    for (std::size_t k = 0; k < count; ++k)
        reads.insert(reads.end(), where.reads.begin(), where.reads.end());
    return reads;
}

// Steps through the strings of 1 to most_pieces pieces, as a counter in base
// pieces.size() whose digits are the pieces; false after the last one.
bool next_arrangement(std::vector<std::size_t> &digits, std::string &out)
{
    if (digits.size() > most_pieces)
        return false;
    out.clear();
    for (std::size_t d : digits)
        out += pieces[d];
    std::size_t i = 0;
    while (i < digits.size() && ++digits[i] == pieces.size())
        digits[i++] = 0;
    if (i == digits.size())
        digits.push_back(0);
    return true;
}

std::string make_case(const std::string &arrangement, std::size_t start, std::size_t size)
{
    std::string text(start, padding);
    text += arrangement;
    text.resize(size - case_end.size(), padding);
    return text.append(case_end);
}

std::string printable(const std::string &s)
{
    return testing::PrintToString(s);
}

// On a difference, finds the first case whose output is wrong, from the
// cases' own outputs, which make up the whole output in order, and shows it
// converted on its own, or after the case before it where that is what it
// takes.
void report_first_case(const std::vector<std::string> &batch, const placement &where,
                       std::size_t start, std::size_t path, int ansi_mode, const std::string &whole,
                       const std::string &got, const std::string &expected)
{
    const std::string leftover = leftover_bytes();
    std::size_t at = plain_conversion(leftover, ansi_mode).size();
    for (std::size_t k = 0; k < batch.size(); ++k) {
        std::string one = make_case(batch[k], start, case_size(where.edge));
        std::string one_expected = plain_conversion(one, ansi_mode);
        if (got.compare(at, one_expected.size(), one_expected) == 0) {
            at += one_expected.size();
            continue;
        }
        std::string shown = one;
        if (k > 0 && convert_in_pieces(leftover + one, ansi_mode, reads_for(where, 1), path) ==
                         plain_conversion(leftover + one, ansi_mode))
            shown = make_case(batch[k - 1], start, case_size(where.edge)) + one;
        std::size_t count = shown == one ? 1 : 2;
        ADD_FAILURE() << where.name << ": " << printable(batch[k]) << " at edge "
                      << static_cast<long>(start) - static_cast<long>(where.edge)
                      << (count == 1 ? "" : " after " + printable(batch[k - 1])) << ", path "
                      << chunk_paths[path].name << ", mode " << ansi_mode << ", after the leftover bytes\n  got      "
                      << printable(convert_in_pieces(leftover + shown, ansi_mode, reads_for(where, count), path))
                      << "\n  expected " << printable(plain_conversion(leftover + shown, ansi_mode));
        return;
    }
    ADD_FAILURE() << where.name << ", path " << chunk_paths[path].name << ", mode " << ansi_mode << "\n"
                  << describe(whole, got, expected);
}

// Returns the number of cases checked, up to the first that fails.
std::size_t search(const placement &where)
{
    const std::vector<std::size_t> paths = available_chunk_paths();
    std::size_t cases = 0;
    std::vector<std::size_t> digits = {0};
    std::vector<std::string> batch;
    std::string arrangement;
    bool more = true;
    while (more) {
        batch.clear();
        while (batch.size() < cases_per_pass && (more = next_arrangement(digits, arrangement)))
            batch.push_back(arrangement);
        const std::vector<std::size_t> reads = reads_for(where, batch.size());
        for (std::size_t start = where.edge - edge_margin; start < where.edge + edge_margin; ++start) {
            std::string whole = leftover_bytes();
            for (const std::string &a : batch)
                whole += make_case(a, start, case_size(where.edge));
            for (int ansi_mode : every_mode) {
                std::string expected = plain_conversion(whole, ansi_mode);
                for (std::size_t path : paths) {
                    std::string got = convert_in_pieces(whole, ansi_mode, reads, path);
                    cases += batch.size();
                    if (got != expected) {
                        report_first_case(batch, where, start, path, ansi_mode, whole, got, expected);
                        return cases;
                    }
                }
            }
        }
    }
    return cases;
}

class EdgeSearch : public testing::Test {
protected:
    static void run(const placement &where)
    {
        auto begin = std::chrono::steady_clock::now();
        std::size_t cases = search(where);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        std::printf("%s: %zu cases (%zu paths, %zu modes) in %.1f s\n", where.name, cases,
                    available_chunk_paths().size(), every_mode.size(), took.count());
    }
};

TEST_F(EdgeSearch, ChunkEdge)
{
    run(chunk_edge);
}

TEST_F(EdgeSearch, ReadEdgeOnChunkEdge)
{
    run(read_edge_on_chunk_edge);
}

TEST_F(EdgeSearch, ReadEdgeInsideChunk)
{
    run(read_edge_mid_chunk);
}

} // namespace
