// Converts standard input through the in-memory path, handing it over in the
// given chunk sizes (used in turn): chunked_convert ansi|ascii|utf8 SIZE...
// FENWRACK_CHUNK_PATH=0, 1, 2 or 4 picks how whole chunks are converted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "memory_stream.h"

int main(int argc, char **argv)
{
    const char *const mode_names[] = {"ascii", "ansi", "utf8"};
    int ansi_mode = -1;
    for (int mode : {mode_ascii, mode_ansi, mode_utf8})
        if (argc >= 2 && std::strcmp(argv[1], mode_names[mode]) == 0)
            ansi_mode = mode;
    if (ansi_mode < 0) {
        std::fputs("usage: chunked_convert ansi|ascii|utf8 [SIZE...]\n", stderr);
        return 2;
    }
    if (const char *path = std::getenv("FENWRACK_CHUNK_PATH")) {
        if (!select_chunk_path(std::atoi(path))) {
            std::fprintf(stderr, "chunked_convert: chunk path %s is not available here\n", path);
            return 77;
        }
    }
    std::vector<std::size_t> chunks;
    for (int i = 2; i < argc; ++i)
        chunks.push_back(std::strtoul(argv[i], nullptr, 10));
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string output = convert_in_chunks(input, ansi_mode, chunks);
    std::fwrite(output.data(), 1, output.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}
