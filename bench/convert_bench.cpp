// The conversion alone, from memory to memory, without the system calls:
// where the tool's own time goes.  Usage: convert_bench [FILE...] [benchmark flags]
// FENWRACK_CHUNK_PATH=0, 1 or 2 picks how whole chunks are converted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "memory_stream.h"

namespace {

void convert_file(benchmark::State &state, const std::string &path, int ansi_mode)
{
    std::ifstream in(path, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state)
        benchmark::DoNotOptimize(convert_in_chunks(page, ansi_mode));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char *path = std::getenv("FENWRACK_CHUNK_PATH"))
        if (!select_chunk_path(std::atoi(path)))
            return 77;
    for (int i = 1; i < argc; ++i) {
        benchmark::RegisterBenchmark(("ansi " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_ansi);
        benchmark::RegisterBenchmark(("ascii " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_ascii);
        benchmark::RegisterBenchmark(("utf8 " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_utf8);
    }
    benchmark::RunSpecifiedBenchmarks();
}
