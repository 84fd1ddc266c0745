// Runs the fuzz target without libFuzzer, where there is none (a build for
// another CPU, under its emulator): each input as it is, then with every
// choice of mode, read sizes and chunk path in its first byte, then with
// random edits.  fuzz_replay EDITED_COPIES DIRECTORY
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Bits 0 to 4 of the first byte: the mode, the read sizes and the chunk path.
constexpr unsigned header_choices = 32;
constexpr std::size_t header_size = 3;
constexpr int most_edits = 8;

void run(const std::string &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
}

// Overwrites, inserts, deletes or repeats bytes of the page, with the bytes
// the conversion looks at more often than others.
std::string edited(std::string input, std::mt19937 &rng)
{
    static const std::string marks("<>&; \n#\0\xff", 9);
    int edits = std::uniform_int_distribution<int>(1, most_edits)(rng);
    for (int e = 0; e < edits && input.size() > header_size; ++e) {
        std::size_t page = input.size() - header_size;
        std::size_t at = header_size + std::uniform_int_distribution<std::size_t>(0, page - 1)(rng);
        std::size_t len = std::min<std::size_t>(input.size() - at, rng() % 300 + 1);
        char mark = marks[rng() % marks.size()];
        switch (rng() % 4) {
        case 0: input[at] = mark; break;
        case 1: input.insert(at, 1, mark); break;
        case 2: input.erase(at, len); break;
        default: input.insert(at, input.substr(at, len)); break;
        }
    }
    input[0] = static_cast<char>(rng());
    return input;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: fuzz_replay EDITED_COPIES DIRECTORY\n", stderr);
        return 2;
    }
    long copies = std::atol(argv[1]);
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(argv[2]))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::mt19937 rng(11);
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (input.size() < header_size)
            continue;
        for (unsigned choice = 0; choice < header_choices; ++choice) {
            input[0] = static_cast<char>((static_cast<unsigned char>(input[0]) & ~(header_choices - 1)) | choice);
            run(input);
        }
        for (long c = 0; c < copies; ++c)
            run(edited(input, rng));
    }
    std::printf("%zu inputs, each in %u header choices and %ld edited copies: no finding\n",
                files.size(), header_choices, copies);
    return files.empty() ? 1 : 0;
}
