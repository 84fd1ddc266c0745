// libFuzzer target: the first bytes choose the mode (reader text or not),
// the piece sizes and the chunk path; the rest is the page.  The library must give the same text
// however the page is split into pieces (one byte at a time, or in the sizes
// chosen) and on the plain path, never write more than fenwrack_bound of a
// piece (each output buffer is exactly the bound, and convert_in_pieces
// checks every piece), and never give more than
// most_output_for the page: in UTF-8 mode a few references give one byte
// more than their text.  A state damaged halfway (one byte of it set) must
// be refused or go on within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "split_convert.h"

namespace {

constexpr std::size_t header_size = 3;

// With bit 7 of the first byte set, two bytes 0x01, a byte and a count
// stand for a run of 240 to 271 of that byte (up to most_runs of them): the
// long runs after '&' that fill entity_name, which mutations of single bytes
// rarely grow.
constexpr unsigned char run_mark = 0x01;
constexpr std::size_t shortest_run = 240;
constexpr std::size_t most_runs = 8;

std::string with_runs(std::string_view page)
{
    std::string out;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (i + 3 < page.size() && static_cast<unsigned char>(page[i]) == run_mark &&
            static_cast<unsigned char>(page[i + 1]) == run_mark && runs < most_runs) {
            out.append(shortest_run + (static_cast<unsigned char>(page[i + 3]) & 31), page[i + 2]);
            i += 3;
            ++runs;
        } else {
            out += page[i];
        }
    }
    return out;
}

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fenwrack_fuzz: %s\n", what);
    std::abort();
}

// The whole conversion in one call, into a buffer of exactly the bound.
// Feeds half the page, sets one byte of the state, and feeds the rest into
// buffers of exactly the bound, which the sanitizers watch.
void convert_with_damaged_state(std::string_view page, int mode, std::size_t at, unsigned char value)
{
    fenwrack_state state;
    fenwrack_init(&state, mode);
    std::size_t half = page.size() / 2;
    std::vector<unsigned char> first(page.begin(), page.begin() + static_cast<long>(half));
    std::vector<unsigned char> out(fenwrack_bound(page.size()));
    if (fenwrack_feed(&state, first.data(), first.size(), out.data(), fenwrack_bound(first.size())) == FENWRACK_ERROR)
        finding("the first half was refused");
    reinterpret_cast<unsigned char *>(&state)[at % sizeof state] = value;
    std::vector<unsigned char> rest(page.begin() + static_cast<long>(half), page.end());
    std::vector<unsigned char> rest_out(fenwrack_bound(rest.size()));
    std::size_t made = fenwrack_feed(&state, rest.data(), rest.size(), rest_out.data(), rest_out.size());
    if (made == FENWRACK_ERROR)
        return;
    if (made > rest_out.size())
        finding("a damaged state wrote past the bound");
    std::vector<unsigned char> end_out(fenwrack_bound(0));
    made = fenwrack_finish(&state, end_out.data(), end_out.size());
    if (made == FENWRACK_ERROR || made > end_out.size())
        finding("a damaged state that fed was refused at the end, or wrote past the bound");
}

std::string convert_at_once(std::string_view page, int mode)
{
    std::vector<unsigned char> in(page.begin(), page.end());
    std::vector<unsigned char> out(fenwrack_bound(page.size()));
    std::size_t made = fenwrack_convert(mode, in.data(), in.size(), out.data(), out.size());
    if (made == FENWRACK_ERROR || made > out.size())
        finding("fenwrack_convert failed or wrote past the bound");
    return std::string(out.begin(), out.begin() + static_cast<long>(made));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < header_size)
        return 0;
    // Bit 0 picks ASCII or ANSI mode, bit 4 UTF-8 mode instead, and bit 6
    // reader text.
    int mode = data[0] & 0x10 ? mode_utf8 : data[0] & 1 ? mode_ansi : mode_ascii;
    if (data[0] & 0x40)
        mode |= FENWRACK_READER_TEXT;
    // Two piece sizes used in turn: small ones split references and tags
    // everywhere, large ones run the whole-chunk path.
    std::vector<std::size_t> pieces = {std::size_t{data[1]} % 97 + 1,
                                       std::size_t{data[2]} * (data[0] & 2 ? 37 : 1) + 1};
    std::string_view bytes(reinterpret_cast<const char *>(data + header_size), size - header_size);
    const std::string expanded = data[0] & 0x80 ? with_runs(bytes) : std::string();
    std::string_view page = data[0] & 0x80 ? std::string_view(expanded) : bytes;

    // Bits 2, 3 and 5 pick the chunk path, one of the rows this CPU runs
    // (those it lacks are named once, at the first input).
    static const std::vector<std::size_t> paths = available_chunk_paths();
    std::size_t path = paths[(((data[0] >> 2) & 3) | ((data[0] >> 3) & 4)) % paths.size()];
    std::string whole = convert_in_pieces(page, mode, {}, path);
    if (convert_in_pieces(page, mode, {1}, path) != whole)
        finding("feeding 1 byte at a time changes the output");
    if (convert_in_pieces(page, mode, pieces, path) != whole)
        finding("the piece sizes change the output");
    if (convert_at_once(page, mode) != whole)
        finding("fenwrack_convert differs from feeding the page whole");
    if (path != 0 && convert_in_pieces(page, mode, {}, 0) != whole)
        finding("the chunk path differs from the byte searches");
    convert_with_damaged_state(page, mode, std::size_t{data[1]} * 7 + data[2], static_cast<unsigned char>(data[1] ^ data[2]));
    if (whole.size() > most_output_for(page.size()))
        finding("the output is longer than most_output_for the input");
    if (output_mode_of(mode) != mode_utf8 && whole.size() > page.size())
        finding("the output is longer than the input");
    return 0;
}
