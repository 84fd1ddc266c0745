// Every short arrangement of the bytes that start and end tags and
// references, placed at every offset around a chunk edge and a piece's end,
// converted on every chunk path in every mode and compared with the plain
// model.  Random pages rarely put a particular arrangement exactly on an
// edge, where the chunk conversion hands over to the byte searches.  A
// second alphabet does the same for reader text, with the bytes that start
// and end tags, attribute values, raw text, comments, paragraphs, cells and
// hidden elements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plain_model.h"

namespace {

struct alphabet {
    const char *name;
    // The pieces the strings are made of, and the most in one string.
    std::vector<std::string> pieces;
    std::size_t most_pieces;
    // What ends each case, so that the next case starts in plain text and
    // many cases can go through one conversion.
    std::string_view case_end;
    // Or-ed into every mode.
    int flags;
};

// The bytes that matter to tags and references, '#' of the numeric forms, a
// text letter, a listed name and an unlisted one.  A LF ends any reference a
// case left open, and a '>' any tag.
const alphabet markup = {"markup", {"<", ">", "&", ";", " ", "\n", "#", "x", "eacute", "nosuch"}, 5, "\n>", 0};

// The bytes of reader text's markup.  The case ends any reference (LF),
// attribute value, tag or comment ("'>-->"), script ("</script>"), hidden
// paragraph and table it left open.
const alphabet reader = {"reader text",
                         {"<", ">", "&", ";", " ", "\n", "!--", "/", "SCRIPT", "p", "td", "='", "hidden"},
                         4,
                         "\n\"'>--></script></p></table>",
                         FENWRACK_READER_TEXT};

// Reader text inside elements whose style hands their text a property: each
// case ends the one before and opens the next in a text-transform (with
// white-space: pre-line, or visibility: hidden), where letters whose case
// changes their bytes (a capital sigma, ß, a sequence cut in two) meet the
// edges that the byte-by-byte reader carries them across.
const alphabet reader_lowercase = {"reader text in lowercase",
                                   {"<", ">", "&", ";", " ", "\n", "/", "\xce\xa3", "\xc3\x9f", "\xc3", "\xa9",
                                    "a", "<br>", "</i>"},
                                   3,
                                   "\n\"'>--></script></p></table></i><i style='text-transform:lowercase'>",
                                   FENWRACK_READER_TEXT};

const alphabet reader_styled = {"reader text styled",
                                {"<", ">", "&", ";", " ", "\n", "/", "\xce\xa3", "\xc3\x9f", "\xc3", "a",
                                 "<b hidden>", "</i>"},
                                3,
                                "\n\"'>--></script></p></table></i><i style='text-transform:capitalize;"
                                "white-space:pre-line'><i style='visibility:hidden'><i style=visibility:visible>",
                                FENWRACK_READER_TEXT};

constexpr std::size_t chunk_bytes = 64;
// A string starts anywhere from this many bytes before the edge to this
// many minus one after it.
constexpr std::size_t edge_margin = 8;

std::size_t widest_piece(const alphabet &letters)
{
    std::size_t widest = 0;
    for (const std::string &piece : letters.pieces)
        widest = std::max(widest, piece.size());
    return widest;
}

constexpr char padding = 'x';
constexpr std::size_t cases_per_pass = 4096;

struct placement {
    const char *name;
    std::size_t edge;
    // Where the first of a case's two pieces ends, or 0 for one piece.
    std::size_t piece_end;
};

const placement chunk_edge = {"chunk edge", chunk_bytes, 0};
const placement piece_end_on_chunk_edge = {"piece end on a chunk edge", chunk_bytes, chunk_bytes};
// The text before this piece's end is the part chunk that the byte searches
// convert.
constexpr std::size_t mid_chunk_edge = chunk_bytes + chunk_bytes / 2;
const placement piece_end_mid_chunk = {"piece end inside a chunk", mid_chunk_edge, mid_chunk_edge};

// The case is the edge, a whole chunk after it and the case's end.
std::size_t case_size(const alphabet &letters, const placement &where)
{
    return where.edge + chunk_bytes + letters.case_end.size();
}

// The first piece of every conversion: bytes that start and end references
// and tags, the same bytes that the library puts after the last bytes of
// each piece, where a conversion that looks past the end of its piece would
// find them.
constexpr std::size_t leftover_size = 4 * chunk_bytes;

std::string leftover_bytes(const alphabet &letters)
{
    constexpr std::string_view pattern = "; \n<>&";
    std::string bytes;
    while (bytes.size() + letters.case_end.size() < leftover_size)
        bytes += pattern[bytes.size() % pattern.size()];
    return bytes.append(letters.case_end);
}

// The pieces of a conversion of the leftover bytes and then count cases.
std::vector<std::size_t> pieces_for(const alphabet &letters, const placement &where, std::size_t count)
{
    std::vector<std::size_t> pieces = {leftover_size};
    std::size_t size = case_size(letters, where);
    for (std::size_t k = 0; k < count; ++k) {
        if (where.piece_end == 0) {
            pieces.push_back(size);
        } else {
            pieces.push_back(where.piece_end);
            pieces.push_back(size - where.piece_end);
        }
    }
    return pieces;
}

// Steps through the strings of 1 to most_pieces pieces, as a counter in base
// pieces.size() whose digits are the pieces; false after the last one.
bool next_arrangement(const alphabet &letters, std::vector<std::size_t> &digits, std::string &out)
{
    if (digits.size() > letters.most_pieces)
        return false;
    out.clear();
    for (std::size_t d : digits)
        out += letters.pieces[d];
    std::size_t i = 0;
    while (i < digits.size() && ++digits[i] == letters.pieces.size())
        digits[i++] = 0;
    if (i == digits.size())
        digits.push_back(0);
    return true;
}

std::string make_case(const alphabet &letters, const std::string &arrangement, std::size_t start,
                      std::size_t size)
{
    std::string text(start, padding);
    text += arrangement;
    text.resize(size - letters.case_end.size(), padding);
    return text.append(letters.case_end);
}

std::string printable(const std::string &s)
{
    return testing::PrintToString(s);
}

// On a difference, finds the first case whose output is wrong, from the
// cases' own outputs, which make up the whole output in order, and shows it
// converted on its own, or after the case before it where that is what it
// takes.
void report_first_case(const alphabet &letters, const std::vector<std::string> &batch, const placement &where,
                       std::size_t start, std::size_t path, int mode, const std::string &whole,
                       const std::string &got, const std::string &expected)
{
    const std::string leftover = leftover_bytes(letters);
    const std::size_t size = case_size(letters, where);
    std::size_t at = plain_conversion(leftover, mode).size();
    for (std::size_t k = 0; k < batch.size(); ++k) {
        std::string one = make_case(letters, batch[k], start, size);
        std::string one_expected = plain_conversion(one, mode);
        if (got.compare(at, one_expected.size(), one_expected) == 0) {
            at += one_expected.size();
            continue;
        }
        std::string shown = one;
        if (k > 0 && convert_in_pieces(leftover + one, mode, pieces_for(letters, where, 1), path) ==
                         plain_conversion(leftover + one, mode))
            shown = make_case(letters, batch[k - 1], start, size) + one;
        std::size_t count = shown == one ? 1 : 2;
        ADD_FAILURE() << letters.name << ", " << where.name << ": " << printable(batch[k]) << " at edge "
                      << static_cast<long>(start) - static_cast<long>(where.edge)
                      << (count == 1 ? "" : " after " + printable(batch[k - 1])) << ", path "
                      << chunk_paths[path].name << ", mode " << mode << ", after the leftover bytes\n  got      "
                      << printable(convert_in_pieces(leftover + shown, mode, pieces_for(letters, where, count), path))
                      << "\n  expected " << printable(plain_conversion(leftover + shown, mode));
        return;
    }
    ADD_FAILURE() << letters.name << ", " << where.name << ", path " << chunk_paths[path].name << ", mode "
                  << mode << "\n" << describe(whole, got, expected);
}

// Returns the number of cases checked, up to the first that fails.
std::size_t search(const alphabet &letters, const placement &where)
{
    const std::vector<std::size_t> paths = available_chunk_paths();
    const std::size_t size = case_size(letters, where);
    std::size_t cases = 0;
    std::vector<std::size_t> digits = {0};
    std::vector<std::string> batch;
    std::string arrangement;
    bool more = true;
    while (more) {
        batch.clear();
        while (batch.size() < cases_per_pass && (more = next_arrangement(letters, digits, arrangement)))
            batch.push_back(arrangement);
        const std::vector<std::size_t> pieces = pieces_for(letters, where, batch.size());
        for (std::size_t start = where.edge - edge_margin; start < where.edge + edge_margin; ++start) {
            std::string whole = leftover_bytes(letters);
            for (const std::string &a : batch)
                whole += make_case(letters, a, start, size);
            for (int output_mode : every_mode) {
                const int mode = output_mode | letters.flags;
                std::string expected = plain_conversion(whole, mode);
                for (std::size_t path : paths) {
                    std::string got = convert_in_pieces(whole, mode, pieces, path);
                    cases += batch.size();
                    if (got != expected) {
                        report_first_case(letters, batch, where, start, path, mode, whole, got, expected);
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
    static void run(const alphabet &letters, const placement &where)
    {
        ASSERT_LT(edge_margin + letters.most_pieces * widest_piece(letters), chunk_bytes)
            << "the text after the edge holds every string";
        auto begin = std::chrono::steady_clock::now();
        std::size_t cases = search(letters, where);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        std::printf("%s, %s: %zu cases (%zu paths, %zu modes) in %.1f s\n", letters.name, where.name, cases,
                    available_chunk_paths().size(), every_mode.size(), took.count());
    }
};

TEST_F(EdgeSearch, ChunkEdge)
{
    run(markup, chunk_edge);
}

TEST_F(EdgeSearch, PieceEndOnChunkEdge)
{
    run(markup, piece_end_on_chunk_edge);
}

TEST_F(EdgeSearch, PieceEndInsideChunk)
{
    run(markup, piece_end_mid_chunk);
}

TEST_F(EdgeSearch, ReaderTextChunkEdge)
{
    run(reader, chunk_edge);
}

TEST_F(EdgeSearch, ReaderTextPieceEndOnChunkEdge)
{
    run(reader, piece_end_on_chunk_edge);
}

TEST_F(EdgeSearch, ReaderTextPieceEndInsideChunk)
{
    run(reader, piece_end_mid_chunk);
}

TEST_F(EdgeSearch, ReaderTextLowercase)
{
    run(reader_lowercase, piece_end_mid_chunk);
}

TEST_F(EdgeSearch, ReaderTextStyled)
{
    run(reader_styled, piece_end_on_chunk_edge);
}

} // namespace
