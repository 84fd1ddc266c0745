// A gzip file's bytes as the reader's input gives them: the same bytes, the
// same fault and the same bytes before it, whatever the read sizes and the
// buffer sizes, for members larger than anything the fuzz target makes
// (larger than the bytes held back of a member inflated in pieces, and than
// the room offered to libdeflate): sound ones with every field a gzip header
// may have, ones damaged in their data, checksum or header, ones cut short,
// and passed over whole.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "input.h"

namespace {

struct memory_source {
    const std::string *bytes;
    std::size_t at = 0;
    std::size_t piece = 0; // 0: all that fits
};

long read_memory(void *ctx, void *buf, std::size_t cap)
{
    auto &m = *static_cast<memory_source *>(ctx);
    std::size_t n = std::min(cap, m.bytes->size() - m.at);
    if (m.piece != 0)
        n = std::min(n, m.piece);
    std::memcpy(buf, m.bytes->data() + m.at, n);
    m.at += n;
    return static_cast<long>(n);
}

// Text of words, as compressible as pages are.
std::string text(std::size_t n, unsigned seed)
{
    static const char *words[] = {"the ", "page ", "<p>", "text, ", "crawl ", "of ", "WARC ", "and\n", "records "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % (sizeof words / sizeof *words)];
    s.resize(n);
    return s;
}

struct header_fields {
    const char *name = nullptr;
    const char *comment = nullptr;
    const char *extra = nullptr;
    bool crc = false;
};

// In stored blocks of this many bytes, the first `stored` bytes of a member.
constexpr std::size_t stored_block = 65535;

std::string gzip_member(const std::string &data, const header_fields &f = {}, std::size_t stored = 0)
{
    std::string m = "\x1f\x8b\x08";
    m += static_cast<char>((f.crc ? 2 : 0) | (f.extra ? 4 : 0) | (f.name ? 8 : 0) | (f.comment ? 16 : 0));
    m += std::string("\0\0\0\0\0\xff", 6);
    if (f.extra) {
        std::size_t n = std::strlen(f.extra);
        m += static_cast<char>(n & 0xff);
        m += static_cast<char>(n >> 8);
        m += f.extra;
    }
    for (const char *s : {f.name, f.comment})
        if (s)
            m.append(s, std::strlen(s) + 1);
    if (f.crc) {
        std::uint32_t crc = libdeflate_crc32(0, m.data(), m.size());
        m += static_cast<char>(crc & 0xff);
        m += static_cast<char>((crc >> 8) & 0xff);
    }
    for (std::size_t at = 0; at < stored; at += stored_block) {
        std::size_t n = std::min(stored_block, stored - at);
        m += std::string(1, '\0') + char(n & 0xff) + char(n >> 8) + char(~n & 0xff) + char((~n >> 8) & 0xff);
        m += data.substr(at, n);
    }
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    std::string deflated(libdeflate_deflate_compress_bound(c, data.size() - stored), '\0');
    deflated.resize(libdeflate_deflate_compress(c, data.data() + stored, data.size() - stored, deflated.data(),
                                                deflated.size()));
    libdeflate_free_compressor(c);
    m += deflated;
    std::uint32_t trailer[2] = {libdeflate_crc32(0, data.data(), data.size()), static_cast<std::uint32_t>(data.size())};
    for (std::uint32_t v : trailer)
        for (int i = 0; i < 4; ++i)
            m += static_cast<char>((v >> (8 * i)) & 0xff);
    return m;
}

struct reading {
    std::string bytes; // given before the end or the fault
    int status = WET_OK;
    std::string what;
    bool partial_usable = false;

    bool operator==(const reading &o) const
    {
        return bytes == o.bytes && status == o.status && what == o.what && partial_usable == o.partial_usable;
    }
};

reading read_all(const std::string &file, const buffer_sizes &sizes, std::size_t piece, std::size_t want)
{
    memory_source m{&file, 0, piece};
    wet_source source{read_memory, nullptr, nullptr, &m, "in"};
    input_stream in;
    input_open(in, &source, sizes);
    reading r;
    for (;;) {
        std::size_t got = input_fill(in, want);
        if (got == 0)
            break;
        r.bytes.append(reinterpret_cast<const char *>(input_data(in)), got);
        input_consume(in, got);
    }
    r.status = in.fault.status;
    r.what = in.fault.what;
    r.partial_usable = in.fault.partial_usable;
    return r;
}

// The crawl's sizes, the fuzz target's two, and reads from one byte on.
const buffer_sizes crawl{};
const buffer_sizes medium{1 << 16, 1 << 15, 1 << 16, 1 << 14, 1 << 16, 1 << 20, 1 << 16};
const buffer_sizes small{64, 32, 16, 16, 32, 64, 64};

// Every way of reading the file gives what the crawl's sizes give.
reading read_every_way(const std::string &file)
{
    reading first = read_all(file, crawl, 0, 4096);
    struct way {
        const buffer_sizes *sizes;
        std::size_t piece, want;
    };
    for (way w : {way{&crawl, 1, 1}, way{&medium, 0, 4096}, way{&medium, 7, 300}, way{&small, 0, 1 << 20},
                  way{&small, 61, 5}}) {
        reading r = read_all(file, *w.sizes, w.piece, w.want);
        EXPECT_TRUE(r == first) << "sizes " << w.sizes->raw_size << ", reads of " << w.piece << ", " << w.want
                                << " wanted: " << r.bytes.size() << " bytes, '" << r.what << "' against "
                                << first.bytes.size() << " bytes, '" << first.what << "'";
    }
    return first;
}

const std::string data_a = text(600000, 1);
const std::string data_b = text(5000, 2);

TEST(Input, SoundMembersWithEveryHeaderField)
{
    const header_fields every{"a.warc", "a comment", "FW\x02\x00ok", true};
    for (const header_fields &f : {header_fields{}, header_fields{"a.warc"}, every, header_fields{"", "", "", true}}) {
        reading r = read_every_way(gzip_member(data_a, f) + gzip_member(data_b, f));
        EXPECT_EQ(r.status, WET_OK) << r.what;
        EXPECT_TRUE(r.bytes == data_a + data_b);
    }
}

TEST(Input, AWrongCrcDropsTheHeldBytes)
{
    std::string file = gzip_member(data_a);
    file[file.size() - 8] ^= 1;
    reading r = read_every_way(file + gzip_member(data_b));
    EXPECT_EQ(r.what, "invalid gzip data (wrong CRC-32 or length)");
    EXPECT_FALSE(r.partial_usable);
    EXPECT_TRUE(r.bytes == data_a.substr(0, data_a.size() - (256 << 10))) << r.bytes.size();
}

TEST(Input, AWrongHeaderCrc)
{
    std::string member = gzip_member(data_b, header_fields{"b.warc", nullptr, nullptr, true});
    member[10] ^= 1;
    reading r = read_every_way(gzip_member(data_b) + member);
    EXPECT_EQ(r.what, "invalid gzip data (bad gzip header)");
    EXPECT_TRUE(r.bytes == data_b) << r.bytes.size();
}

TEST(Input, DamagedData)
{
    // Random bytes over the first block's header, over matches near the
    // start (too far back), and further on, where only the checksum tells.
    const std::string member = gzip_member(data_a);
    std::mt19937 rng(4);
    for (std::size_t at : {std::size_t{12}, std::size_t{223}, std::size_t{856}, std::size_t{30000},
                           member.size() / 2, member.size() - 40}) {
        std::string file = member;
        for (std::size_t i = at; i < at + 16; ++i)
            file[i] = static_cast<char>(rng());
        reading r = read_every_way(file + gzip_member(data_b));
        EXPECT_EQ(r.what.compare(0, 17, "invalid gzip data"), 0) << "damage at " << at << ": " << r.what;
    }
}

TEST(Input, DamageFarIntoAMember)
{
    // Stored blocks, then the rest deflated: the damage (a block's length
    // that does not match its complement, or a block of no type) lies where
    // a block begins, and what lies more than 256 KiB before it is given.
    const std::size_t stored = 7 * stored_block;
    const std::string member = gzip_member(data_a, {}, stored);
    for (std::size_t block : {std::size_t{5}, std::size_t{6}, std::size_t{7}}) {
        std::string file = member;
        std::size_t at = 10 + block * (stored_block + 5);
        if (block < 7)
            file[at + 4] ^= 1;
        else
            file[at] |= 6;
        reading r = read_every_way(file);
        EXPECT_EQ(r.what, "invalid gzip data (bad block)") << block;
        EXPECT_EQ(r.bytes.size(), block * stored_block - (256 << 10)) << block;
        EXPECT_TRUE(data_a.compare(0, r.bytes.size(), r.bytes) == 0) << block;
    }
}

TEST(Input, MembersCutShort)
{
    const std::string member = gzip_member(data_a);
    // In the header, in the data (what came before the cut is given), and
    // in the checksum and length (the member's held bytes are dropped).
    for (std::size_t keep : {std::size_t{5}, member.size() / 3, member.size() - 20, member.size() - 3}) {
        reading r = read_every_way(gzip_member(data_b) + member.substr(0, keep));
        EXPECT_EQ(r.what, "gzip member cut short") << keep;
        EXPECT_EQ(r.bytes.compare(0, data_b.size(), data_b), 0) << keep;
        EXPECT_EQ(r.partial_usable, keep < member.size() - 8) << keep;
    }
}

TEST(Input, PassedOverWhole)
{
    // Once given, bytes held back of a member in pieces come out as input
    // is skipped too.
    const std::string file = gzip_member(data_a + data_a) + gzip_member(data_b);
    for (const buffer_sizes *sizes : {&medium, &small}) {
        memory_source m{&file, 0, 0};
        wet_source source{read_memory, nullptr, nullptr, &m, "in"};
        input_stream in;
        input_open(in, &source, *sizes);
        EXPECT_EQ(input_skip(in, ~std::uint64_t{0}), 2 * data_a.size() + data_b.size());
        EXPECT_EQ(in.fault.status, WET_OK);
    }
}

} // namespace
