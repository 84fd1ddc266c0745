// Main content's records and speed on a folder of pages, for
// scripts/train_main_content.py and bench/main_content_bench.py.
//
//     main_content_study PAGES OUT      each page's main content (NAME.txt),
//                                       its blocks' features (NAME.f32, 32-bit
//                                       floats, a row a block) and its title
//                                       and blocks (NAME.blocks: the stop-word
//                                       language and the title, then a line a
//                                       block: node, element, score, chosen,
//                                       text) and its nodes (NAME.nodes: a line a
//                                       node: parent, end node, first block, end
//                                       block, element, hints, class hash)
//     main_content_study PAGES OUT --scores SCORES SCALE
//                                       each page's main content (NAME.txt)
//                                       with its blocks chosen by the scores
//                                       in SCORES/NAME.f32 (a 32-bit float a
//                                       block, as a model being trained gives
//                                       them) and SCALE for the scale of the
//                                       page's cut-off
//     main_content_study PAGES --speed ROUNDS
//                                       pages a second of main content and of
//                                       reader text from memory on one core,
//                                       in interleaved rounds (the medians)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>

#include "fenwrack.h"
#include "main_choice.h"
#include "main_content.h"

namespace {

using namespace main_content;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string one_line(const unsigned char *p, std::size_t n)
{
    std::string s(reinterpret_cast<const char *>(p), n);
    for (char &c : s)
        if (c == '\n' || c == '\t')
            c = ' ';
    return s;
}

bool write_file(const std::string &path, const void *data, std::size_t n)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const bool given = argc == 6 && std::strcmp(argv[3], "--scores") == 0;
    if (argc != 3 && !given && !(argc == 4 && std::strcmp(argv[2], "--speed") == 0)) {
        std::fprintf(stderr,
                     "usage: main_content_study PAGES OUT [--scores SCORES SCALE] | PAGES --speed ROUNDS\n");
        return 2;
    }
    std::vector<std::string> names;
    if (DIR *d = opendir(argv[1])) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    std::size_t most = 0;
    for (const std::string &name : names) {
        pages.push_back(read_file(std::string(argv[1]) + "/" + name));
        most = std::max(most, pages.back().size());
    }
    std::vector<unsigned char> out(fenwrack_main_bound(most)), work(fenwrack_main_work_size(most));
    if (argc == 4) {
        std::vector<unsigned char> reader_out(fenwrack_bound(most));
        std::vector<double> main_rates, reader_rates;
        for (int round = 0, rounds = std::atoi(argv[3]); round < rounds; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            for (const std::string &p : pages)
                fenwrack_main_content(p.data(), p.size(), out.data(), out.size(), work.data(), work.size(), 0);
            auto t1 = std::chrono::steady_clock::now();
            for (const std::string &p : pages)
                fenwrack_convert(FENWRACK_UTF8 | FENWRACK_READER_TEXT, p.data(), p.size(), reader_out.data(),
                                 reader_out.size());
            auto t2 = std::chrono::steady_clock::now();
            main_rates.push_back(static_cast<double>(pages.size()) / std::chrono::duration<double>(t1 - t0).count());
            reader_rates.push_back(static_cast<double>(pages.size()) / std::chrono::duration<double>(t2 - t1).count());
        }
        std::printf("main content %.0f pages/s\nreader text %.0f pages/s\n", median(main_rates), median(reader_rates));
        return 0;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string &p = pages[i];
        const std::string base = std::string(argv[2]) + "/" + names[i].substr(0, names[i].find('.'));
        page_records r;
        if (!scan_page(reinterpret_cast<const unsigned char *>(p.data()), p.size(), work.data(), work.size(), r))
            return 1;
        std::vector<float> features(r.block_count * feature_count + 1), scores(r.block_count + 1);
        std::vector<unsigned char> chosen(r.block_count + 1);
        block_study study{features.data(), scores.data(), chosen.data(), -1, nullptr, 0.0f};
        std::vector<float> given_scores;
        if (given) {
            const std::string s = read_file(std::string(argv[4]) + "/" + names[i].substr(0, names[i].find('.')) + ".f32");
            if (s.size() != r.block_count * sizeof(float)) {
                std::fprintf(stderr, "%s: %zu scores for %zu blocks\n", names[i].c_str(), s.size() / sizeof(float),
                             r.block_count);
                return 1;
            }
            given_scores.resize(r.block_count + 1);
            std::memcpy(given_scores.data(), s.data(), s.size());
            study.given_scores = given_scores.data();
            study.given_scale = std::strtof(argv[5], nullptr);
        }
        std::size_t n = choose_and_study(r, 0, out.data(), study);
        if (given) {
            if (!write_file(base + ".txt", out.data(), n))
                return 1;
            continue;
        }
        std::string blocks = std::to_string(study.language) + "\t" + one_line(r.text, r.title_end) + "\n";
        for (std::size_t k = 0; k < r.block_count; ++k) {
            const block &b = r.blocks[k];
            blocks += std::to_string(b.node) + "\t" + std::to_string(r.nodes[b.node].element) + "\t" +
                      std::to_string(scores[k]) + "\t" + std::to_string(chosen[k]) + "\t" +
                      one_line(r.text + b.begin, b.end - b.begin) + "\n";
        }
        std::string nodes;
        for (std::size_t k = 0; k < r.node_count; ++k) {
            const node &d = r.nodes[k];
            nodes += std::to_string(d.parent) + "\t" + std::to_string(d.end_node) + "\t" + std::to_string(d.first_block) +
                     "\t" + std::to_string(d.end_block) + "\t" + std::to_string(d.element) + "\t" +
                     std::to_string(d.hints) + "\t" + std::to_string(d.class_hash) + "\n";
        }
        if (!write_file(base + ".txt", out.data(), n) || !write_file(base + ".nodes", nodes.data(), nodes.size()) ||
            !write_file(base + ".f32", features.data(), r.block_count * feature_count * sizeof(float)) ||
            !write_file(base + ".blocks", blocks.data(), blocks.size()))
            return 1;
    }
    return 0;
}
