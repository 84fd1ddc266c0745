// The machine's ceiling for converting a list of pages on threads, with no
// Python: N native threads, each converting its share of the pages (page k
// to thread k % N) in turn until the time is up, each page's text made in a
// buffer of fenwrack_bound(n) bytes and shrunk, as a bytes object of
// Python's is.  Each text is freed at once, as in a loop over convert(), or
// with "keep" all the share's texts are kept until the share is done, as
// the list that convert_many() returns keeps them.
// bench/python_threads_bench.py runs it beside the module's own rows.
//
//     native_threads PAGES MODE THREADS SECONDS [keep]
//
// PAGES holds each page as an 8-byte little-endian length and its bytes;
// MODE is ansi, ascii or utf8.  Prints the pages converted per second.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fenwrack.h"

namespace {

struct page {
    const unsigned char *bytes;
    std::size_t size;
};

std::vector<page> read_pages(const std::string &data)
{
    std::vector<page> pages;
    std::size_t at = 0;
    while (data.size() - at >= 8) {
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i)
            n = n << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        at += 8;
        if (n > data.size() - at)
            break;
        pages.push_back({reinterpret_cast<const unsigned char *>(data.data()) + at, static_cast<std::size_t>(n)});
        at += static_cast<std::size_t>(n);
    }
    return pages;
}

int mode_of(const char *name)
{
    if (std::strcmp(name, "ascii") == 0)
        return FENWRACK_ASCII;
    if (std::strcmp(name, "utf8") == 0)
        return FENWRACK_UTF8;
    return FENWRACK_ANSI;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "keep") == 0)) {
        std::fprintf(stderr, "usage: native_threads PAGES MODE THREADS SECONDS [keep]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<page> pages = read_pages(data);
    const int mode = mode_of(argv[2]);
    const int threads = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    const bool keep = argc == 6;
    if (pages.empty() || threads < 1 || static_cast<std::size_t>(threads) > pages.size()) {
        std::fprintf(stderr, "native_threads: no pages, or fewer pages than threads\n");
        return 1;
    }

    using clock = std::chrono::steady_clock;
    std::atomic<int> waiting{threads + 1};
    std::vector<std::size_t> done(static_cast<std::size_t>(threads));
    clock::time_point deadline;
    auto work = [&](std::size_t k) {
        std::size_t n = 0;
        std::vector<void *> texts;
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        do {
            for (std::size_t i = k; i < pages.size(); i += static_cast<std::size_t>(threads)) {
                std::size_t cap = fenwrack_bound(pages[i].size);
                auto *out = static_cast<unsigned char *>(std::malloc(cap));
                std::size_t made = fenwrack_convert(mode, pages[i].bytes, pages[i].size, out, cap);
                void *shrunk = std::realloc(out, made ? made : 1);
                if (shrunk == nullptr)
                    shrunk = out;
                if (keep)
                    texts.push_back(shrunk);
                else
                    std::free(shrunk);
                ++n;
            }
            for (void *text : texts)
                std::free(text);
            texts.clear();
        } while (clock::now() < deadline);
        done[k] = n;
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back(work, static_cast<std::size_t>(k));
    auto start = clock::now();
    deadline = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    waiting.fetch_sub(1);
    for (auto &t : pool)
        t.join();
    double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    std::size_t total = 0;
    for (std::size_t n : done)
        total += n;
    std::printf("%.1f\n", static_cast<double>(total) / elapsed);
    return 0;
}
