// Runs the library's conversion on bytes in memory, fed in pieces of chosen
// sizes, as a pipe or a slow producer would hand them over.  Each piece lies
// at the very end of its buffer and each output buffer is exactly
// fenwrack_bound of its piece, so that AddressSanitizer sees any byte read or
// written past them.
#ifndef FENWRACK_SPLIT_CONVERT_H
#define FENWRACK_SPLIT_CONVERT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_paths.h"
#include "convert.h"
#include "fenwrack.h"

// Every output mode, as the values the conversion takes.
inline const std::vector<int> every_mode = {mode_ascii, mode_ansi, mode_utf8};

// The rows of chunk_paths that this CPU can run; each one skipped is named
// once on standard error.
inline std::vector<std::size_t> available_chunk_paths()
{
    static bool told = false;
    std::vector<std::size_t> paths;
    for (std::size_t row = 0; row < chunk_path_count; ++row) {
        if (chunk_paths[row].supported())
            paths.push_back(row);
        else if (!told)
            std::fprintf(stderr, "chunk path %s skipped: this CPU lacks it\n", chunk_paths[row].name);
    }
    told = true;
    return paths;
}

// The path that FENWRACK_CHUNK_PATH names (for the test and benchmark
// programs), or the best one; exits with status 77, skipped, when this
// build or CPU lacks it.
inline std::size_t chunk_path_for_test(const char *program)
{
    std::size_t row = chunk_path_from_environment();
    if (row == chunk_path_count) {
        std::fprintf(stderr, "%s: chunk path %s is not available here\n", program, std::getenv(chunk_path_variable));
        std::exit(77);
    }
    return row;
}

[[noreturn]] inline void split_convert_failed(const char *what)
{
    std::fprintf(stderr, "convert_in_pieces: %s\n", what);
    std::abort();
}

// The conversion of input fed in pieces of the given sizes, used in turn (a
// size of 0 counts as 1; no sizes means one piece), on the given chunk path.
inline std::string convert_in_pieces(std::string_view input, int mode, const std::vector<std::size_t> &sizes = {},
                                     std::size_t path = best_chunk_path())
{
    fenwrack_state state;
    if (fenwrack_init(&state, mode) != 0 || !use_chunk_path(&state, path))
        split_convert_failed("no state for this mode and chunk path");
    std::size_t largest = sizes.empty() ? input.size() : *std::max_element(sizes.begin(), sizes.end());
    largest = std::max<std::size_t>(std::min(largest, input.size()), 1);
    std::vector<unsigned char> piece(largest);
    std::vector<unsigned char> out(fenwrack_bound(largest));
    std::string text;
    text.reserve(input.size());
    std::size_t next = 0;
    for (std::size_t at = 0; at < input.size();) {
        std::size_t n = sizes.empty() ? input.size() : std::max<std::size_t>(sizes[next++ % sizes.size()], 1);
        n = std::min(n, input.size() - at);
        unsigned char *in = piece.data() + piece.size() - n;
        std::memcpy(in, input.data() + at, n);
        std::size_t cap = fenwrack_bound(n);
        unsigned char *o = out.data() + out.size() - cap;
        std::size_t made = fenwrack_feed(&state, in, n, o, cap);
        if (made == FENWRACK_ERROR || made > cap)
            split_convert_failed("fenwrack_feed failed or wrote more than fenwrack_bound");
        text.append(reinterpret_cast<const char *>(o), made);
        at += n;
    }
    std::size_t cap = fenwrack_bound(0);
    unsigned char *o = out.data() + out.size() - cap;
    std::size_t made = fenwrack_finish(&state, o, cap);
    if (made == FENWRACK_ERROR || made > cap)
        split_convert_failed("fenwrack_finish failed or wrote more than fenwrack_bound(0)");
    return text.append(reinterpret_cast<const char *>(o), made);
}

#endif
