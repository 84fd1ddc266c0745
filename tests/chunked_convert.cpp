// Converts standard input through the library, fed in pieces of the given
// sizes (used in turn):
// chunked_convert [--reader-text] [--index-layout] [--keep-scripts] ansi|ascii|utf8 [SIZE...]
// FENWRACK_CHUNK_PATH names the row of chunk_paths that converts whole
// chunks (none, sse2, avx2, avx512, neon or simd128; status 77 where this
// build or CPU lacks it); chunked_convert --paths lists the paths this
// build and CPU have.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "split_convert.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--paths") == 0) {
        for (std::size_t path : available_chunk_paths())
            std::printf("%s\n", chunk_paths[path].name);
        return 0;
    }
    const char *const mode_names[] = {"ascii", "ansi", "utf8"};
    int flags = 0;
    const struct {
        const char *name;
        int flags;
    } options[] = {{"--reader-text", FENWRACK_READER_TEXT},
                   {"--index-layout", FENWRACK_READER_TEXT | FENWRACK_INDEX_LAYOUT},
                   {"--keep-scripts", FENWRACK_READER_TEXT | FENWRACK_KEEP_SCRIPTS}};
    for (bool more = true; more && argc >= 2;) {
        more = false;
        for (const auto &option : options)
            if (std::strcmp(argv[1], option.name) == 0) {
                flags |= option.flags;
                --argc;
                ++argv;
                more = true;
                break;
            }
    }
    int ansi_mode = -1;
    for (int mode : every_mode)
        if (argc >= 2 && std::strcmp(argv[1], mode_names[mode]) == 0)
            ansi_mode = mode | flags;
    if (ansi_mode < 0) {
        std::fputs("usage: chunked_convert [--reader-text] [--index-layout] [--keep-scripts] ansi|ascii|utf8 [SIZE...]\n", stderr);
        return 2;
    }
    std::size_t path = chunk_path_for_test("chunked_convert");
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string output = convert_in_pieces(input, ansi_mode, sizes, path);
    std::fwrite(output.data(), 1, output.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}
