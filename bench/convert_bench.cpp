// The conversion alone, from memory to memory through the C interface, with
// no system calls: where the tool's own time goes, and what a program that
// links the library gets.  Usage: convert_bench [FILE...] [benchmark flags]
// For each file and mode: the whole file in one feed, and in 4 KB feeds
// (each feed's text written after the one before, as a caller collecting
// the text would).  The "lookup" benchmarks time the reference lookup alone,
// over every ';'-terminated reference of the file's first MB in turn;
// "lookup in order" writes the references' bytes one after another, as the
// conversion does.
// "lookup after each path" times the same lookups right after each chunk
// path in turn has converted the first MB, and gives ns per reference after
// each (ns_after_PATH): a CPU that lowers its clock after 512-bit
// instructions shows it as slower lookups after the avx512 path than after
// avx2.
// FENWRACK_CHUNK_PATH=none, sse2, avx2, avx512 or neon picks how whole
// chunks are converted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entity.h"
#include "split_convert.h"

namespace {

std::size_t bench_path = 0;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// piece 0 feeds the whole file at once.
void convert_file(benchmark::State &state, const std::string &path, int mode, std::size_t piece)
{
    const std::string page = read_file(path);
    const std::size_t step = piece == 0 ? page.size() : piece;
    std::vector<unsigned char> out(fenwrack_bound(page.size()) + fenwrack_bound(step));
    std::size_t made = 0;
    for (auto _ : state) {
        fenwrack_state s;
        fenwrack_init(&s, mode);
        use_chunk_path(&s, bench_path);
        made = 0;
        for (std::size_t at = 0; at < page.size(); at += step) {
            std::size_t n = std::min(step, page.size() - at);
            made += fenwrack_feed(&s, page.data() + at, n, out.data() + made, fenwrack_bound(n));
        }
        made += fenwrack_finish(&s, out.data() + made, fenwrack_bound(0));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["output_bytes"] = static_cast<double>(made);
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
            stop + read_slack < page.size())
            refs.push_back({a + 1, stop - a});
    }
    return refs;
}

void lookup_file(benchmark::State &state, const std::string &path, int mode)
{
    std::string page = read_file(path);
    std::vector<reference_at> refs = references_in(page);
    const auto *text = reinterpret_cast<const unsigned char *>(page.data());
    unsigned char out[most_reference_bytes];
    for (auto _ : state) {
        std::size_t total = 0;
        for (const reference_at &r : refs)
            total += write_entity_padded(text + r.at, r.len, mode, out);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * refs.size()));
}

// The lookups again, at least 50,000 of them (the file's, repeated), timed
// right after each chunk path in turn, the first a different one each
// round, has converted the first MB.
void lookups_after_each_path(benchmark::State &state, const std::string &path, int mode)
{
    std::string page = read_file(path);
    std::vector<reference_at> refs = references_in(page);
    const auto *text = reinterpret_cast<const unsigned char *>(page.data());
    const std::size_t converted = std::min<std::size_t>(page.size(), 1000000);
    std::vector<unsigned char> converted_text(fenwrack_bound(converted));
    const std::vector<std::size_t> paths = available_chunk_paths();
    // At least 50,000 lookups after each conversion, tens of microseconds.
    const std::size_t passes = 50000 / std::max<std::size_t>(refs.size(), 1) + 1;
    std::vector<double> seconds(paths.size());
    unsigned char out[most_reference_bytes];
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            std::size_t i = (round + k) % paths.size();
            fenwrack_state s;
            fenwrack_init(&s, mode);
            use_chunk_path(&s, paths[i]);
            benchmark::DoNotOptimize(fenwrack_feed(&s, page.data(), converted, converted_text.data(),
                                                   converted_text.size()));
            auto start = std::chrono::steady_clock::now();
            std::size_t total = 0;
            for (std::size_t pass = 0; pass < passes; ++pass)
                for (const reference_at &r : refs)
                    total += write_entity_padded(text + r.at, r.len, mode, out);
            benchmark::DoNotOptimize(total);
            seconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        ++round;
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        state.counters[std::string("ns_after_") + chunk_paths[paths[i]].name] =
            seconds[i] * 1e9 / static_cast<double>(state.iterations() * passes * std::max<std::size_t>(refs.size(), 1));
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
    bench_path = chunk_path_for_test("convert_bench");
    const char *const mode_names[] = {"ascii", "ansi", "utf8"};
    for (int i = 1; i < argc; ++i) {
        const std::string file = argv[i];
        for (int mode : {mode_ansi, mode_ascii, mode_utf8, mode_utf8 | reader_text_flag}) {
            std::string name = std::string(mode_names[output_mode_of(mode)]) +
                               (mode & reader_text_flag ? "+reader" : "") + " " + file;
            benchmark::RegisterBenchmark((name + " whole").c_str(), convert_file, file, mode, 0);
            benchmark::RegisterBenchmark((name + " 4k-feeds").c_str(), convert_file, file, mode, 4096);
        }
        benchmark::RegisterBenchmark(("lookup ansi " + file).c_str(), lookup_file, file, mode_ansi);
        benchmark::RegisterBenchmark(("lookup utf8 " + file).c_str(), lookup_file, file, mode_utf8);
        benchmark::RegisterBenchmark(("lookup after each path ansi " + file).c_str(), lookups_after_each_path, file,
                                     mode_ansi);
        benchmark::RegisterBenchmark(("lookup after each path utf8 " + file).c_str(), lookups_after_each_path, file,
                                     mode_utf8);
        benchmark::RegisterBenchmark(("lookup in order ansi " + file).c_str(), lookup_file_in_order, file, mode_ansi);
        benchmark::RegisterBenchmark(("lookup in order utf8 " + file).c_str(), lookup_file_in_order, file, mode_utf8);
    }
    benchmark::RunSpecifiedBenchmarks();
}
