// libFuzzer target: the first bytes choose the mode, the read sizes and the
// way whole chunks are converted; the rest is the page.  The output must not depend on how the input arrives,
// and can never be longer than most_output_for the input: in UTF-8 mode a
// few references give one byte more than their text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "entity.h"
#include "memory_stream.h"

namespace {

constexpr std::size_t header_size = 3;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fenwrack_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < header_size)
        return 0;
    // Bit 0 picks ASCII or ANSI mode, and bit 4 UTF-8 mode instead.
    int ansi_mode = data[0] & 0x10 ? mode_utf8 : data[0] & 1;
    // Two read sizes used in turn: small ones split references and tags
    // everywhere, large ones run the whole-chunk path.
    std::vector<std::size_t> chunks = {std::size_t{data[1]} % 97 + 1,
                                       std::size_t{data[2]} * (data[0] & 2 ? 37 : 1) + 1};
    std::string_view page(reinterpret_cast<const char *>(data + header_size), size - header_size);

    // Bits 2, 3 and 5 pick how whole chunks are converted (paths 0 to 7).
    int path = ((data[0] >> 2) & 3) | ((data[0] >> 3) & 4);
    if (!select_chunk_path(path))
        select_chunk_path(best_chunk_path());
    std::string whole = convert_in_chunks(page, ansi_mode);
    if (convert_in_chunks(page, ansi_mode, {1}) != whole)
        finding("reading 1 byte at a time changes the output");
    if (convert_in_chunks(page, ansi_mode, chunks) != whole)
        finding("the read sizes change the output");
    if (whole.size() > most_output_for(page.size()))
        finding("the output is longer than most_output_for the input");
    if (ansi_mode != mode_utf8 && whole.size() > page.size())
        finding("the output is longer than the input");
    return 0;
}
