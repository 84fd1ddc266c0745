// The conversion alone, from memory to memory, without the system calls:
// where the tool's own time goes.  Usage: convert_bench [FILE...] [benchmark flags]
#include <benchmark/benchmark.h>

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
    for (int i = 1; i < argc; ++i) {
        benchmark::RegisterBenchmark(("ansi " + std::string(argv[i])).c_str(), convert_file, argv[i], 1);
        benchmark::RegisterBenchmark(("ascii " + std::string(argv[i])).c_str(), convert_file, argv[i], 0);
    }
    benchmark::RunSpecifiedBenchmarks();
}
