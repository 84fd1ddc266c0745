// The fast UTF-8 check against the plain reading: every sequence of up to
// three bytes from the bytes where UTF-8's rules change, at every place
// around the 32-byte blocks the fast check reads, and pages of real-looking
// text with random damage.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_paths.h"
#include "utf8.h"

namespace {

const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                               0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};

bool agree(const std::string &s)
{
    auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return is_valid_utf8(p, s.size()) == is_valid_utf8_plain(p, s.size());
}

TEST(Utf8, EveryShortSequenceAtEveryPlace)
{
    const std::size_t places[] = {0, 1, 28, 29, 30, 31, 32, 33, 61, 62, 63, 64, 95};
    long checked = 0;
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                for (std::string seq : {std::string{char(a)}, std::string{char(a), char(b)},
                                        std::string{char(a), char(b), char(c)}}) {
                    for (std::size_t at : places) {
                        std::string s(at, 'x');
                        s += seq;
                        ASSERT_TRUE(agree(s)) << "at " << at << " of " << s.size();
                        s += std::string(100 - s.size() % 32, 'y');
                        ASSERT_TRUE(agree(s)) << "at " << at << ", followed by ASCII";
                        s.insert(s.size(), "\xe2\x82\xac");
                        ASSERT_TRUE(agree(s)) << "at " << at << ", followed by a euro sign";
                        checked += 3;
                    }
                }
            }
    std::printf("%ld strings checked\n", checked);
}

TEST(Utf8, DamagedPages)
{
    std::mt19937 rng(3);
    const std::vector<std::string> pieces = {"a", "text ", "<p>", "\xc3\xa9", "\xe2\x80\x99", "\xf0\x9f\x98\x80",
                                             "\xd0\x96", "\xef\xbb\xbf", "\n"};
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        std::size_t length = rng() % 300;
        while (s.size() < length)
            s += pieces[rng() % pieces.size()];
        ASSERT_TRUE(agree(s)) << s;
        for (int edit = static_cast<int>(rng() % 3); edit >= 0 && !s.empty(); --edit)
            s[rng() % s.size()] = static_cast<char>(edges[rng() % sizeof edges]);
        if (rng() % 4 == 0 && !s.empty())
            s.resize(rng() % s.size());
        ASSERT_TRUE(agree(s)) << s;
    }
}

} // namespace

TEST(Utf8, TheChunkPathDecides)
{
    // Forcing the "none" row forces the plain check too; on a CPU with AVX2,
    // lifting the ceiling takes the AVX2 check again.
    std::size_t none = chunk_path_named("none");
    set_chunk_path_ceiling(none);
    EXPECT_FALSE(utf8_check_uses_avx2());
    EXPECT_TRUE(agree("caf\xc3\xa9 \xe2\x82 and more than thirty-two bytes of text"));
    set_chunk_path_ceiling(chunk_path_count);
    std::size_t avx2 = chunk_path_named("avx2");
    EXPECT_EQ(utf8_check_uses_avx2(), avx2 < chunk_path_count && chunk_paths[avx2].supported());
}
