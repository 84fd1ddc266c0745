/*
 * Holds the conversion's fast code to slow, plain answers. Whole pages go through
 * convert_in_pieces on the chunk paths this CPU has and are compared with plain_conversion, which
 * shares the library's reference lookup; that lookup is in turn held to the map search and digit
 * arithmetic in namespace plain, and the byte scans to a simple loop. Pages and texts are
 * generated from fixed seeds, so a failure comes back on the next run. reference_texts serves both
 * the direct lookup test and the one that strings references together into a page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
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
    // The s suffix keeps the NUL inside a piece; a plain literal would end there. Two pieces have
    // 254 bytes after their '&': the x's, which end only if a later piece brings a ';', space or
    // newline, and "#", 251 zeros and "65", which brings its own ';'.
    static const std::vector<std::string> pieces = {
        "<", ">", "&", ";", " ", "\n", "\r", "\t", "\0"s, "\xff", "\x80", "a", "Z", "#", "1",
        "&amp;", "&eacute;", "&#233;", "&#160;", "&nbsp", "&lt;b&gt;", "<b>", "</p>", "&AMP;",
        "<!-- a > b -->", "&a\0b;"s, std::string(300, 'q'), "&" + std::string(254, 'x'),
        "&nGt;", "&fjlig;", "&#x1F600;", "&#150;", "&#0;", "&#x110000;", "&CounterClockwiseContourIntegral;",
        "&Afr;", "&#" + std::string(251, '0') + "65;", "\xc3\xa9",
    };
    std::string page;
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    while (page.size() < len)
        page += pieces[pick(rng)];
    // The last piece is not trimmed, so the page may be longer than len, by at most 299 bytes, the
    // longest piece being 300.
    return page;
}

// Sizes are used in turn, and the last piece is cut to what is left: {5, 1, 1, 13} feeds 30 bytes
// as 5, 1, 1, 13, 5, 1, 1, 3. The empty list feeds the page whole.
const std::vector<std::vector<std::size_t>> chunk_patterns = {
    {}, {1}, {2}, {3}, {7}, {5, 1, 1, 13}, {254, 1}, {255}, {256}, {4093},
};

// Every way of converting whole chunks that this build and CPU have.
class ChunkPaths : public testing::Test {
protected:
    static std::vector<std::size_t> available() { return available_chunk_paths(); }
};

// Page lengths run from at least 1 to at least 11064 bytes (1 + 299 * 37), so both pages shorter
// than a piece and pages of many pieces occur.
TEST_F(ChunkPaths, SameOutputWhateverTheReadSizes)
{
    for (std::size_t path : available()) {
        // Seeded anew for each path, so a round number names the same page on all of them.
        std::mt19937 rng(2026);
        for (int round = 0; round < 300; ++round) {
            std::string page = random_page(rng, 1 + static_cast<std::size_t>(round) * 37);
            for (int ansi_mode : every_mode) {
                std::string expected = plain_conversion(page, ansi_mode);
                for (const auto &chunks : chunk_patterns) {
                    std::string got = convert_in_pieces(page, ansi_mode, chunks, path);
                    // Comparing positions instead of strings keeps a failure short, since describe
                    // shows only 80 bytes of each output. An output that merely stops early counts
                    // as different too: "abc" against "abcd" gives 3, not npos.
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
    // The page has at least 787666 bytes, so it is fed as three full pieces of 262144 and a
    // shorter fourth.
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
    // Besides sound references this has ones that swallow their neighbours: only ';', a space or a
    // newline ends a reference, so "&nbsp&frac12;" is one unknown name and the '<' in "&a<b>;"
    // opens no tag. "&T" is ended by the newline and stays text.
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
    // An ASSERT, because the next line indexes the table with this value.
    ASSERT_LT(best_chunk_path(), chunk_path_count);
    EXPECT_TRUE(chunk_paths[best_chunk_path()].supported());
    // The table runs from worst to best, so no row after the chosen one may be supported. A new
    // row has to be put in at its rank.
    for (std::size_t row = best_chunk_path() + 1; row < chunk_path_count; ++row)
        EXPECT_FALSE(chunk_paths[row].supported()) << chunk_paths[row].name << " is better and supported";
    EXPECT_EQ(chunk_path_named("none"), 0u);
    // The row count, one past the last index, stands for "not found"; callers must compare with it
    // before indexing.
    EXPECT_EQ(chunk_path_named("no such path"), chunk_path_count);
    fenwrack_state state;
    ASSERT_EQ(fenwrack_init(&state, mode_ansi), 0);
    EXPECT_EQ(state.path, best_chunk_path());
    // A refusal must leave the state usable: the next line picks row 0 on the same state.
    EXPECT_FALSE(use_chunk_path(&state, chunk_path_count));
    EXPECT_TRUE(use_chunk_path(&state, 0));
#if defined(__aarch64__) && !defined(__ARM_BIG_ENDIAN) && !defined(FENWRACK_PORTABLE)
    // NEON is part of the AArch64 baseline, so here the best row's name can be fixed without
    // asking the CPU.
    EXPECT_STREQ(chunk_paths[best_chunk_path()].name, "neon");
#endif
}

#if defined(__linux__) && defined(__x86_64__)
// The x86-64 rows' CPU tests against the flags that Linux lists, which it
// lists only where it also saves the registers they need.
TEST(ChunkPathChoice, X86RowsAreSupportedExactlyWhereLinuxListsTheirFeatures)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // rfind from position 0 matches only a prefix. The loop stops at the first processor's flags
    // line or when reading fails, and the check after it tells the two apart; a file that did not
    // open leaves the line empty and skips the test.
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.rfind("flags", 0) != 0)
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    std::istringstream words(line.substr(line.find(':') + 1));
    // Braces, since with parentheses this would declare a function. Whole words go into the set,
    // so "avx512f" cannot be satisfied by a longer flag that begins the same way.
    const std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const std::vector<std::string> avx2 = {"avx2", "popcnt", "bmi1", "bmi2"};
    const std::vector<std::string> avx512 = {"avx2", "popcnt", "bmi1", "bmi2",
                                             "avx512f", "avx512bw", "avx512vl", "avx512_vbmi2"};
    const std::map<std::string, std::vector<std::string>> rows = {{"avx2", avx2}, {"avx512", avx512}};
    for (const auto &[name, features] : rows) {
        std::size_t row = chunk_path_named(name.c_str());
        // A build may leave a row out; that is reported and passed over, not failed.
        if (row == chunk_path_count) {
            std::printf("chunk path %s is not in this build\n", name.c_str());
            continue;
        }
        bool listed = std::all_of(features.begin(), features.end(),
                                  [&](const std::string &f) { return flags.count(f) != 0; });
        // Equality checks both directions: a row that claims support with a flag missing fails,
        // and so does one that denies it with all flags listed.
        EXPECT_EQ(chunk_paths[row].supported(), listed) << name;
    }
}
#endif

TEST(Conversion, ReferenceSplitAtEveryPoint)
{
    // Has a reference by name and one by number, an '&' inside a tag, which goes with the tag, one
    // ended by a space and one cut off by the end of input; the last two come out as they went in.
    const std::string page = "x&eacute;y<b q='&'>&#233;&a b;&amp";
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        // A cut of 0 is replaced by the whole page, since convert_in_pieces would count 0 as 1. A
        // cut of 3 feeds "x&e" and then the rest.
        std::vector<std::size_t> chunks = {cut == 0 ? page.size() : cut, page.size()};
        // A hex escape takes in all hex digits that follow it, so the letter after the reference
        // has to be one like 'y'; an 'a' there would become part of the escape.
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
    // Only whole references are added, so the division by 5 below is exact: 157287 references,
    // 786435 bytes in and 943722 out.
    while (page.size() < 3 * stream_piece)
        page += "&nGt;";
    std::string expected;
    for (std::size_t i = 0; i < page.size() / 5; ++i)
        expected += "\u226b\u20d2";
    // Neither 4093 nor 262143 is a multiple of 5, so pieces end inside references, at places that
    // move from piece to piece.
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
    // The length passed is that of the text alone in both calls. A fill of ';' or 'a' would turn a
    // lookup that reads too far into one of a different name, and '\xff' sets the high bits.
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
    // The start moves over 20 offsets to vary alignment. Ends are tried one by one up to 8 bytes
    // and then ever more sparsely (8, 10, 12, 14, 16, 19), which keeps the work small. An empty
    // range, or one without a match, must give its end.
    for (std::size_t from = 0; from < 20 && from <= bytes.size(); ++from) {
        for (std::size_t to = from; to <= bytes.size(); to += 1 + to / 8) {
            const unsigned char *expected = data + from;
            while (expected != data + to && !((*expected == Set) || ...))
                ++expected;
            EXPECT_EQ(find_any_portable<Set...>(data + from, data + to), expected);
#ifdef FENWRACK_HAVE_BLOCK_SEARCH
            EXPECT_EQ(find_any_blocks<Set...>(data + from, data + to), expected);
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
        // About one byte in 32 is drawn from the eight special ones, the literal's own \0 being
        // the eighth, so matches are sparse and a scan also has to cross long stretches without
        // any.
        for (char &b : bytes)
            b = static_cast<char>(byte(rng) < 8 ? "<&; \n\xff>\0"[byte(rng) % 8] : byte(rng));
        expect_scans_agree<'<', '&'>(bytes);
        expect_scans_agree<';', ' ', '\n'>(bytes);
        expect_scans_agree<0xff>(bytes);
    }
}

TEST(EntityByte, ComparesWholeTextWithItsLength)
{
    // The size is passed along, so a NUL counts as part of the text and must spoil the match.
    auto byte = [](const std::string &text, int mode) {
        return entity_byte(reinterpret_cast<const unsigned char *>(text.data()), text.size(), mode);
    };
    EXPECT_EQ(byte("amp;", 1), '&');
    EXPECT_EQ(byte("amp;\0"s, 1), '~');
    EXPECT_EQ(byte("am\0p;"s, 1), '~');
    EXPECT_EQ(byte("\0amp;"s, 1), '~');
    EXPECT_EQ(byte("Eacute;", 0), 144);
    // The ';' belongs to the name: without it, or with two, there is no match.
    EXPECT_EQ(byte("Eacute", 0), '~');
    EXPECT_EQ(byte("frac14;", 1), 188);
    EXPECT_EQ(byte("frac14;;", 1), '~');
    EXPECT_EQ(byte("", 1), '~');
}

// The plainest UTF-8 mode lookup, as the oracle for the tool's: the
// generated list of names searched one by one, and numbers read digit by
// digit by HTML's rule.
namespace plain {

// The name includes its ';', as reference() searches for the text with it. A second of 0 means
// that the name stands for one code point.
struct html_name {
    const char *name;
    char32_t first;
    char32_t second;
};

#include "html_names.inc"

// Takes code points up to 0x10ffff and does not look for surrogates, which number() replaces
// beforehand. U+00E9 gives 0xc0 | 3 and 0x80 | 0x29, that is C3 A9.
std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xc0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xe0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    }
    return s;
}

// Windows-1252 for 80 to 9F; the five it leaves undefined are themselves.
constexpr char32_t windows_1252[32] = {
    0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8d,   0x017d, 0x8f,   0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178,
};

std::string number(const std::string &digits, bool hex)
{
    if (digits.empty())
        return "~";
    std::uint64_t value = 0;
    for (char c : digits) {
        // c | 0x20 folds upper case onto lower, so 'F' and 'f' both give 15. One byte that is no
        // digit makes the whole reference '~'.
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                : -1;
        if (d < 0)
            return "~";
        // Held at 0x110000, the first value out of range, so any number of digits fits in 64 bits
        // and a value once too large stays so.
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<unsigned>(d), 0x110000);
    }
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return utf8(0xfffd);
    // Number 150 is 0x96, entry 22 of the table, which gives U+2013.
    if (value >= 0x80 && value <= 0x9f)
        return utf8(windows_1252[value - 0x80]);
    return utf8(static_cast<char32_t>(value));
}

std::string reference(const std::string &text)
{
    if (text.empty() || text.back() != ';')
        return "~";
    std::string body = text.substr(0, text.size() - 1);
    if (!body.empty() && body[0] == '#') {
        // The size check keeps "#;" from reading a second byte; it ends as an empty digit string,
        // which number() turns into '~'.
        bool hex = body.size() > 1 && (body[1] | 0x20) == 'x';
        return number(body.substr(hex ? 2 : 1), hex);
    }
    // Built on the first call only, as the tests make hundreds of thousands of lookups.
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> list;
        for (const html_name &row : html_names)
            list[row.name] = utf8(row.first) + (row.second != 0 ? utf8(row.second) : "");
        return list;
    }();
    auto found = names.find(text);
    return found == names.end() ? "~" : found->second;
}

} // namespace plain

// Every name, near misses of every name (a byte changed, left out or added,
// a bit of a byte flipped, NUL inside), and numbers of every shape, each
// looked up unpadded and padded with bytes of several kinds after it.
std::vector<std::string> reference_texts()
{
    std::vector<std::string> texts;
    const std::string changes = "\0;#xXaZ0\x80\xff"s;
    for (const plain::html_name &row : plain::html_names) {
        std::string name = row.name;
        texts.push_back(name);
        // Each byte of a name yields 29 texts. Some are names themselves, such as "Auml;" from
        // "auml;" by flipping bit 5; that does no harm, as the expected result is looked up and
        // not assumed to be a miss.
        for (std::size_t i = 0; i < name.size(); ++i) {
            for (char c : changes) {
                std::string changed = name;
                changed[i] = c;
                texts.push_back(changed);
                texts.push_back(name.substr(0, i) + c + name.substr(i));
            }
            for (int bit = 0; bit < 8; ++bit) {
                std::string flipped = name;
                flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
                texts.push_back(flipped);
            }
            texts.push_back(name.substr(0, i) + name.substr(i + 1));
        }
        texts.push_back(name + name);
        // A longer name's first and last 16 bytes, with another length.
        if (name.size() > 16)
            texts.push_back(name.substr(0, 16) + name.substr(name.size() - 16));
    }
    // Mostly pairs on either side of an edge: UTF-8 lengths, surrogates, the 80 to 9F range, the
    // last code point, and values beyond 32 bits.
    const std::vector<std::uint64_t> values = {
        0,        1,        0x41,     0x7e,     0x7f,     0x80,      0x81,       0x8d,       0x9f,
        0xa0,     0xff,     0x7ff,    0x800,    0xd7ff,   0xd800,    0xdbff,     0xdc00,     0xdfff,
        0xe000,   0xfffd,   0xfffe,   0xffff,   0x10000,  0x1f600,   0xfffff,    0x100000,   0x10ffff,
        0x110000, 0x1fffff, 0x200000, 0xffffff, 0x1000000, 0x7fffffff, 0xffffffff, 99999999, 1114111,
        1114112,  100000000, 0x100000000, 12345678901234567890u};
    for (std::uint64_t v : values) {
        char dec[32], lower[32], upper[32];
        std::snprintf(dec, sizeof dec, "%llu", static_cast<unsigned long long>(v));
        std::snprintf(lower, sizeof lower, "%llx", static_cast<unsigned long long>(v));
        std::snprintf(upper, sizeof upper, "%llX", static_cast<unsigned long long>(v));
        // Tries 0, 1, 2, 3, 6, 9 and 12 leading zeros, which must not change the value.
        for (std::size_t zeros = 0; zeros <= 12; zeros += zeros < 3 ? 1 : 3) {
            std::string z(zeros, '0');
            for (const std::string &form : {"#" + z + dec, "#x" + z + lower, "#X" + z + upper, "#x" + z + upper}) {
                texts.push_back(form + ";");
                // Starts at 1 to keep the '#'. The bytes put in are the direct neighbours of the
                // digit and letter ranges, plus NUL, 0x80 and '9' with its high bit set.
                for (std::size_t i = 1; i < form.size(); ++i)
                    for (char c : {'/', ':', '@', 'G', 'g', '`', '\0', '\x80', '\xb9'}) {
                        std::string changed = form;
                        changed[i] = c;
                        texts.push_back(changed + ";");
                    }
            }
        }
    }
    for (const char *text : {";", "#;", "#x;", "#X;", "#xx1;", "#-1;", "#+1;", "# 1;", "x;", "#", "amp", ""})
        texts.push_back(text);
    std::mt19937 rng(19);
    const std::string alphabet = "abcdefgxyzABCXYZ0123456789#;\0"s;
    // Uses the generator's raw numbers, whose sequence the standard fixes, so these texts are the
    // same with any standard library.
    for (int i = 0; i < 200000; ++i) {
        std::string text(1 + rng() % 40, ' ');
        for (char &c : text)
            c = alphabet[rng() % alphabet.size()];
        text.back() = ';';
        texts.push_back(text);
    }
    return texts;
}

TEST(EntityUtf8, LookupAgreesWithThePlainOne)
{
    std::size_t checked = 0;
    for (const std::string &text : reference_texts()) {
        std::string expected = plain::reference(text);
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        unsigned char out[most_reference_bytes];
        // The unpadded lookup gets at most entity_capacity bytes and the ';', the same limit
        // plain_conversion keeps; longer texts go to the padded one alone.
        if (text.size() <= entity_capacity + 1) {
            std::size_t n = entity_utf8(bytes, text.size(), out);
            ASSERT_EQ(std::string(reinterpret_cast<char *>(out), n), expected) << testing::PrintToString(text);
        }
        for (char fill : {'\0', ';', 'a', '\xff'}) {
            std::string padded = text + std::string(entity_utf8_padding, fill);
            std::size_t n = entity_utf8_padded(reinterpret_cast<const unsigned char *>(padded.data()), text.size(), out);
            ASSERT_EQ(std::string(reinterpret_cast<char *>(out), n), expected)
                << testing::PrintToString(text) << " followed by " << int(fill);
        }
        ++checked;
    }
    // The random texts make up only 200000, so this also shows that the names and numbers were
    // generated.
    EXPECT_GT(checked, 400000u);
}

// Each chunk path has its own copy of the lookup, compiled for its
// instruction set: every name and number of the texts above, one after
// another in text, at every offset of a chunk, against the plain
// conversion, which looks them up out of line.
TEST_F(ChunkPaths, EveryReferenceAtEveryOffsetOfAChunk)
{
    std::string body;
    std::size_t count = 0;
    for (const std::string &text : reference_texts()) {
        // A text with one of these bytes before its end would break up into a shorter reference,
        // or a tag, in the page. The count goes up only for texts that pass this test, so one in
        // seven of those is kept.
        if (text.find_first_of("; \n<>&"s) != text.size() - 1 || count++ % 7 != 0)
            continue;
        // Every third text kept is followed by a space; the others touch the next '&'.
        body += "&" + text + (count % 3 == 0 ? " " : "");
    }
    for (std::size_t path : available()) {
        // References differ in length and so already start at shifting offsets; steps of 5 are
        // added to that.
        for (std::size_t shift = 0; shift < chunk_width; shift += 5) {
            std::string page = std::string(shift, 'x') + body;
            std::string expected = plain_conversion(page, mode_utf8);
            std::string got = convert_in_pieces(page, mode_utf8, {}, path);
            ASSERT_EQ(first_difference(got, expected), std::string::npos)
                << "path " << path << ", shift " << shift << "\n" << describe(page, got, expected);
        }
    }
}

} // namespace
