// The conversion alone, from memory to memory, without the system calls:
// where the tool's own time goes.  Usage: convert_bench [FILE...] [benchmark flags]
// FENWRACK_CHUNK_PATH=none, sse2, avx2 or neon picks how whole chunks are
// converted.
// The "lookup" benchmarks time the reference lookup alone, over every
// ';'-terminated reference of the file's first MB in turn; "lookup in order"
// writes the references' bytes one after another, as the conversion does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entity.h"
#include "split_convert.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t chosen_path = 0;

void convert_file(benchmark::State &state, const std::string &path, int ansi_mode)
{
    std::string page = read_file(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(convert_in_pieces(page, ansi_mode, {}, chosen_path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// Each reference as an offset after its '&' and a length with its ';',
// taken from the first MB of the file; the text stays padded by the file.
struct reference_at {
    std::size_t at;
    std::size_t len;
};

std::vector<reference_at> references_in(const std::string &page)
{
    constexpr std::size_t sample_bytes = 1000000;
    std::vector<reference_at> refs;
    std::size_t end = page.size() < sample_bytes ? page.size() : sample_bytes;
    for (std::size_t a = page.find('&'); a < end; a = page.find('&', a + 1)) {
        std::size_t stop = page.find_first_of("; \n", a + 1);
        if (stop != std::string::npos && page[stop] == ';' && stop - a <= entity_capacity &&
            stop + entity_utf8_padding < page.size())
            refs.push_back({a + 1, stop - a});
    }
    return refs;
}

void lookup_file(benchmark::State &state, const std::string &path, int ansi_mode)
{
    std::string page = read_file(path);
    std::vector<reference_at> refs = references_in(page);
    const auto *text = reinterpret_cast<const unsigned char *>(page.data());
    unsigned char out[most_reference_bytes];
    for (auto _ : state) {
        std::size_t total = 0;
        for (const reference_at &r : refs)
            total += write_entity_padded(text + r.at, r.len, ansi_mode, out);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * refs.size()));
}

// The same, each reference's bytes written where the last one's end, as the
// chunk code writes them: every store waits on the lengths before it.
void lookup_file_in_order(benchmark::State &state, const std::string &path, int ansi_mode)
{
    std::string page = read_file(path);
    std::vector<reference_at> refs = references_in(page);
    const auto *text = reinterpret_cast<const unsigned char *>(page.data());
    std::vector<unsigned char> out(refs.size() * most_reference_bytes + most_reference_bytes);
    for (auto _ : state) {
        unsigned char *o = out.data();
        for (const reference_at &r : refs)
            o += write_entity_padded(text + r.at, r.len, ansi_mode, o);
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * refs.size()));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    chosen_path = chunk_path_from_environment("convert_bench");
    for (int i = 1; i < argc; ++i) {
        benchmark::RegisterBenchmark(("ansi " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_ansi);
        benchmark::RegisterBenchmark(("ascii " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_ascii);
        benchmark::RegisterBenchmark(("utf8 " + std::string(argv[i])).c_str(), convert_file, argv[i], mode_utf8);
        benchmark::RegisterBenchmark(("lookup ansi " + std::string(argv[i])).c_str(), lookup_file, argv[i], mode_ansi);
        benchmark::RegisterBenchmark(("lookup utf8 " + std::string(argv[i])).c_str(), lookup_file, argv[i], mode_utf8);
        benchmark::RegisterBenchmark(("lookup in order ansi " + std::string(argv[i])).c_str(), lookup_file_in_order,
                                     argv[i], mode_ansi);
        benchmark::RegisterBenchmark(("lookup in order utf8 " + std::string(argv[i])).c_str(), lookup_file_in_order,
                                     argv[i], mode_utf8);
    }
    benchmark::RunSpecifiedBenchmarks();
}
