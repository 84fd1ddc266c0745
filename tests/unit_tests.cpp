#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "entity.h"
#include "plain_model.h"
#include "scan.h"

using namespace std::string_literals;

namespace {

// As large as the command's blocks, so that pieces of this size cross many
// chunk and tail edges.
constexpr std::size_t stream_piece = 256 * 1024;

// Bytes that matter to the conversion, and pieces of references, mixed at random.
std::string random_page(std::mt19937 &rng, std::size_t len)
{
    static const std::vector<std::string> pieces = {
        "<", ">", "&", ";", " ", "\n", "\r", "\t", "\0"s, "\xff", "\x80", "a", "Z", "#", "1",
        "&amp;", "&eacute;", "&#233;", "&#160;", "&nbsp", "&lt;b&gt;", "<b>", "</p>", "&AMP;",
        "<!-- a > b -->", "&a\0b;"s, std::string(300, 'q'), "&" + std::string(254, 'x'),
        "&nGt;", "&fjlig;", "&#x1F600;", "&#150;", "&#0;", "&#x110000;", "&CounterClockwiseContourIntegral;",
        "&Afr;", "&#" + std::string(251, '0') + "65;", "\xc3\xa9",
    };
    std::string page;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    while (page.size() < len)
        page += pieces[pick(rng)];
    return page;
}

const std::vector<std::vector<std::size_t>> chunk_patterns = {
    {}, {1}, {2}, {3}, {7}, {5, 1, 1, 13}, {254, 1}, {255}, {256}, {4093},
};

// Every way of converting whole chunks that this build and CPU have.
class ChunkPaths : public testing::Test {
protected:
    static std::vector<std::size_t> available() { return available_chunk_paths(); }
};

TEST_F(ChunkPaths, SameOutputWhateverTheReadSizes)
{
    for (std::size_t path : available()) {
        std::mt19937 rng(2026);
        for (int round = 0; round < 300; ++round) {
            std::string page = random_page(rng, 1 + static_cast<std::size_t>(round) * 37);
            for (int ansi_mode : every_mode) {
                std::string expected = plain_conversion(page, ansi_mode);
                for (const auto &chunks : chunk_patterns) {
                    std::string got = convert_in_pieces(page, ansi_mode, chunks, path);
                    ASSERT_EQ(first_difference(got, expected), std::string::npos)
                        << "path " << path << ", round " << round << ", mode " << ansi_mode
                        << ", first chunk " << (chunks.empty() ? 0 : chunks[0]) << "\n"
                        << describe(page, got, expected);
                }
            }
        }
    }
}

TEST_F(ChunkPaths, LargeInputAcrossManyBlocks)
{
    std::mt19937 rng(7);
    std::string page = random_page(rng, 3 * stream_piece + 1234);
    for (std::size_t path : available()) {
        for (int ansi_mode : every_mode) {
            std::string got = convert_in_pieces(page, ansi_mode, {stream_piece}, path);
            std::string expected = plain_conversion(page, ansi_mode);
            EXPECT_EQ(first_difference(got, expected), std::string::npos)
                << "path " << path << "\n" << describe(page, got, expected);
        }
    }
}

// Dense text shifted by every offset, so that each kind of reference ends,
// and runs past, a chunk's end at every place in it.
TEST_F(ChunkPaths, ReferencesAcrossChunkEndsAtEveryOffset)
{
    std::string unit = "caf&eacute; &amp;b&#233;<i>&lt;</i> AT&T\n&nbsp&frac12;&&amp;x&a<b>;";
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += unit;
    for (std::size_t path : available()) {
        for (std::size_t shift = 0; shift < 80; ++shift) {
            std::string page = std::string(shift, 'x') + body;
            for (int ansi_mode : every_mode) {
                std::string expected = plain_conversion(page, ansi_mode);
                std::string got = convert_in_pieces(page, ansi_mode, {}, path);
                ASSERT_EQ(first_difference(got, expected), std::string::npos)
                    << "path " << path << ", shift " << shift << "\n" << describe(page, got, expected);
            }
        }
    }
}

TEST(ChunkPathChoice, BestPathIsSupportedAndUnknownPathsAreRefused)
{
    ASSERT_LT(best_chunk_path(), chunk_path_count);
    EXPECT_TRUE(chunk_paths[best_chunk_path()].supported());
    EXPECT_EQ(chunk_path_named("none"), 0u);
    EXPECT_EQ(chunk_path_named("no such path"), chunk_path_count);
    fenwrack_state state;
    ASSERT_EQ(fenwrack_init(&state, mode_ansi), 0);
    EXPECT_EQ(state.path, best_chunk_path());
    EXPECT_FALSE(use_chunk_path(&state, chunk_path_count));
    EXPECT_TRUE(use_chunk_path(&state, 0));
#if defined(__aarch64__) && !defined(__ARM_BIG_ENDIAN) && !defined(FENWRACK_PORTABLE)
    EXPECT_STREQ(chunk_paths[best_chunk_path()].name, "neon");
#endif
}

TEST(Conversion, ReferenceSplitAtEveryPoint)
{
    const std::string page = "x&eacute;y<b q='&'>&#233;&a b;&amp";
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        std::vector<std::size_t> chunks = {cut == 0 ? page.size() : cut, page.size()};
        EXPECT_EQ(convert_in_pieces(page, 1, chunks), "x\xe9y\xe9&a b;&amp") << "cut " << cut;
        EXPECT_EQ(convert_in_pieces(page, 0, chunks), "x\x82y\x82&a b;&amp") << "cut " << cut;
        EXPECT_EQ(convert_in_pieces(page, mode_utf8, chunks), "x\xc3\xa9y\xc3\xa9&a b;&amp") << "cut " << cut;
    }
}

// Every reference here gives one byte more than its text, the most text can
// grow, over several input blocks and on every path.
TEST_F(ChunkPaths, GrowingReferencesFillTheOutputBlock)
{
    std::string page;
    while (page.size() < 3 * stream_piece)
        page += "&nGt;";
    std::string expected;
    for (std::size_t i = 0; i < page.size() / 5; ++i)
        expected += "\u226b\u20d2";
    for (std::size_t path : available()) {
        for (const auto &chunks : std::vector<std::vector<std::size_t>>{{}, {4093}, {stream_piece - 1}})
            EXPECT_EQ(first_difference(convert_in_pieces(page, mode_utf8, chunks, path), expected), std::string::npos)
                << "path " << path;
    }
    EXPECT_LE(expected.size(), most_output_for(page.size()));
}

// The lookup reads past the text only as far as it may, and the bytes there
// change nothing.
TEST(EntityUtf8, PaddedLookupIgnoresTheBytesAfterTheText)
{
    const std::vector<std::string> texts = {
        "amp;", "lt;", "nGt;", "eacute;", "NewLine;", "ThickSpace;", "#x1F600;", "#150;",
        "CounterClockwiseContourIntegral;", "ClockwiseContourIntegral;", "am;", "AMP;", "amp;;",
        "#65;", "#x;", ";", "DownLeftRightVector;", "nosuchname;",
    };
    for (const std::string &text : texts) {
        unsigned char plain[most_reference_bytes];
        std::size_t plain_len =
            entity_utf8(reinterpret_cast<const unsigned char *>(text.data()), text.size(), plain);
        for (char fill : {'\0', ';', 'a', '\xff'}) {
            std::string padded = text + std::string(40, fill);
            unsigned char got[most_reference_bytes];
            std::size_t got_len =
                entity_utf8_padded(reinterpret_cast<const unsigned char *>(padded.data()), text.size(), got);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(got), got_len),
                      std::string(reinterpret_cast<char *>(plain), plain_len))
                << text << " followed by " << int(fill);
        }
    }
}

template <unsigned char... Set>
void expect_scans_agree(const std::string &bytes)
{
    auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t from = 0; from < 20 && from <= bytes.size(); ++from) {
        for (std::size_t to = from; to <= bytes.size(); to += 1 + to / 8) {
            const unsigned char *expected = data + from;
            while (expected != data + to && !((*expected == Set) || ...))
                ++expected;
            EXPECT_EQ(find_any_portable<Set...>(data + from, data + to), expected);
#ifdef FENWRACK_HAVE_SSE2
            EXPECT_EQ(find_any_sse2<Set...>(data + from, data + to), expected);
#endif
        }
    }
}

TEST(Scan, BothPathsFindTheFirstByteOfTheSet)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 50; ++round) {
        std::string bytes(static_cast<std::size_t>(round * 3), '\0');
        for (char &b : bytes)
            b = static_cast<char>(byte(rng) < 8 ? "<&; \n\xff>\0"[byte(rng) % 8] : byte(rng));
        expect_scans_agree<'<', '&'>(bytes);
        expect_scans_agree<';', ' ', '\n'>(bytes);
        expect_scans_agree<0xff>(bytes);
    }
}

TEST(EntityByte, ComparesWholeTextWithItsLength)
{
    auto byte = [](const std::string &text, int mode) {
        return entity_byte(reinterpret_cast<const unsigned char *>(text.data()), text.size(), mode);
    };
    EXPECT_EQ(byte("amp;", 1), '&');
    EXPECT_EQ(byte("amp;\0"s, 1), '~');
    EXPECT_EQ(byte("am\0p;"s, 1), '~');
    EXPECT_EQ(byte("\0amp;"s, 1), '~');
    EXPECT_EQ(byte("Eacute;", 0), 144);
    EXPECT_EQ(byte("Eacute", 0), '~');
    EXPECT_EQ(byte("frac14;", 1), 188);
    EXPECT_EQ(byte("frac14;;", 1), '~');
    EXPECT_EQ(byte("", 1), '~');
}

} // namespace
