// Runs the fuzz target once on every file in the given folders, without
// libFuzzer, so that any compiler builds it and the normal test run replays
// the kept corpus: what the fuzzer once found stays fixed.  The target
// aborts on a finding; the last name printed is the input that did it.
//
// With --edits N, each input also runs with every choice of mode, piece sizes
// and chunk path in its first byte, and in N copies with random edits: a
// small fuzzing run where there is no libFuzzer (a build for another CPU,
// under its emulator).  fuzz_replay [--edits N] FOLDER...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Bits 0 to 6 of the first byte: the mode, the piece sizes, the chunk path
// and reader text.
constexpr unsigned header_choices = 128;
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

void run_variations(std::string input, long copies, std::mt19937 &rng)
{
    if (input.size() < header_size)
        return;
    for (unsigned choice = 0; choice < header_choices; ++choice) {
        input[0] = static_cast<char>((static_cast<unsigned char>(input[0]) & ~(header_choices - 1)) | choice);
        run(input);
    }
    for (long c = 0; c < copies; ++c)
        run(edited(input, rng));
}

} // namespace

int main(int argc, char **argv)
{
    long copies = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--edits") == 0) {
        copies = std::atol(argv[2]);
        first = 3;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = first; i < argc; ++i)
        for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    std::mt19937 rng(11);
    for (const auto &input : inputs) {
        std::fprintf(stderr, "%s\n", input.c_str());
        std::ifstream file(input, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        run(bytes);
        if (copies >= 0)
            run_variations(bytes, copies, rng);
    }
    if (copies >= 0)
        std::printf("%zu inputs replayed, each also in %u header choices and %ld edited copies\n",
                    inputs.size(), header_choices, copies);
    else
        std::printf("%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
