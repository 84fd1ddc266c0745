// Measures the library candidates for fenwrack-warc on a gzip-per-record WARC:
// inflating with zlib, libdeflate and ISA-L's igzip; SHA-1 with nettle and
// libcrypto; gzip-per-record compression with zlib and libdeflate (and, for
// context, ISA-L).  Each candidate runs in turn, ROUNDS times, interleaved;
// it prints the median MB/s (of uncompressed bytes) and the range.
//     warc_libs_bench FILE.warc.gz [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <nettle/sha1.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace {

using bytes = std::vector<unsigned char>;

// Ends the whole run with status 1, so callers need no error path after it and no table is printed
// from a partial set of timings. Wrong usage goes through it as well.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "warc_libs_bench: %s\n", what);
    std::exit(1);
}

// Inflates every member of in, in turn, into a rolling 4 MiB buffer, and
// returns the bytes made (plus a checksum, so that nothing is optimised away).
std::size_t inflate_zlib(const bytes &in, std::vector<std::size_t> *ends, bytes *all)
{
    z_stream z{};
    // 16 added to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        fail("inflateInit2");
    static unsigned char out[4 << 20];
    std::size_t made = 0;
    z.next_in = const_cast<unsigned char *>(in.data());
    z.avail_in = static_cast<unsigned>(in.size());
    for (;;) {
        z.next_out = out;
        z.avail_out = sizeof out;
        int r = inflate(&z, Z_NO_FLUSH);
        std::size_t got = sizeof out - z.avail_out;
        // Only the set-up call in main passes a vector here, so the timed runs pay for inflating
        // and not for this copy.
        if (all != nullptr)
            all->insert(all->end(), out, out + got);
        made += got;
        if (r == Z_STREAM_END) {
            // The ends are running totals of inflated bytes, not sizes: members of 100 and 250
            // bytes give 100 and 350. The digests and compressors cut the text by them, from one
            // end to the next.
            if (ends != nullptr)
                ends->push_back(made);
            if (z.avail_in == 0)
                break;
            // The reset keeps next_in and avail_in, so the next member is read from the byte after
            // this one's trailer.
            inflateReset(&z);
        } else if (r != Z_OK) {
            // Z_OK only means that the output buffer filled or more input is wanted, and the loop
            // goes round again. Input that stops inside a member gives Z_BUF_ERROR once no
            // progress is possible, and ends here.
            fail("zlib inflate");
        }
    }
    inflateEnd(&z);
    return made;
}

// Streams like inflate_zlib, through a 4 MiB buffer that each call overwrites, so a member may be
// larger than the buffer. Only the count of bytes is kept.
std::size_t inflate_isal(const bytes &in)
{
    static inflate_state s;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP;
    static unsigned char out[4 << 20];
    std::size_t made = 0;
    s.next_in = const_cast<unsigned char *>(in.data());
    s.avail_in = static_cast<uint32_t>(in.size());
    for (;;) {
        s.next_out = out;
        s.avail_out = sizeof out;
        if (isal_inflate(&s) != ISAL_DECOMP_OK)
            fail("isal_inflate");
        made += sizeof out - s.avail_out;
        // Until the member is finished, the loop offers the same buffer again for the rest of its
        // output.
        if (s.block_state == ISAL_BLOCK_FINISH) {
            if (s.avail_in == 0)
                break;
            // The input position is held across the reset and put back, so that the next member
            // starts just where this one stopped.
            unsigned char *next = s.next_in;
            uint32_t left = s.avail_in;
            isal_inflate_reset(&s);
            s.crc_flag = ISAL_GZIP;
            s.next_in = next;
            s.avail_in = left;
        }
    }
    return made;
}

// ISA-L without streaming: one stateless call per member, as for libdeflate.
std::size_t inflate_isal_stateless(const bytes &in)
{
    static inflate_state s;
    static unsigned char out[16 << 20];
    std::size_t made = 0;
    std::size_t at = 0;
    while (at < in.size()) {
        isal_inflate_init(&s);
        s.crc_flag = ISAL_GZIP;
        s.next_in = const_cast<unsigned char *>(in.data() + at);
        s.avail_in = static_cast<uint32_t>(in.size() - at);
        s.next_out = out;
        s.avail_out = sizeof out;
        if (isal_inflate_stateless(&s) != ISAL_DECOMP_OK)
            fail("isal_inflate_stateless");
        // The call leaves next_in after the member it read, which gives the offset of the next
        // one.
        at = static_cast<std::size_t>(s.next_in - in.data());
        made += sizeof out - s.avail_out;
    }
    return made;
}

// libdeflate has no streaming interface: one call per member, the member
// whole in memory and room for all of its output.
std::size_t inflate_libdeflate(const bytes &in)
{
    static libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    // The whole output of one member has to fit in these 16 MiB, as in the stateless ISA-L run. A
    // larger member makes the call fail and ends the program.
    static unsigned char out[16 << 20];
    std::size_t made = 0;
    std::size_t at = 0;
    while (at < in.size()) {
        std::size_t used = 0, got = 0;
        if (libdeflate_gzip_decompress_ex(d, in.data() + at, in.size() - at, out, sizeof out, &used, &got) !=
            LIBDEFLATE_SUCCESS)
            fail("libdeflate_gzip_decompress_ex");
        // The _ex call reports how much input the member took, which is the only way here to find
        // where the next one begins.
        at += used;
        made += got;
    }
    return made;
}

std::size_t sha1_nettle(const bytes &data, const std::vector<std::size_t> &ends)
{
    std::size_t sum = 0, start = 0;
    for (std::size_t end : ends) {
        sha1_ctx c;
        sha1_init(&c);
        sha1_update(&c, end - start, data.data() + start);
        unsigned char d[SHA1_DIGEST_SIZE];
        sha1_digest(&c, sizeof d, d);
        sum += d[0];
        start = end;
    }
    // The sum of first digest bytes makes the result depend on the hashing. It is therefore not a
    // byte count, and main's lambda returns the text's size instead.
    return sum + start;
}

std::size_t sha1_libcrypto(const bytes &data, const std::vector<std::size_t> &ends)
{
    static EVP_MD_CTX *c = EVP_MD_CTX_new();
    // The algorithm is fetched once and reused, so its lookup is not paid for each record.
    static EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    std::size_t sum = 0, start = 0;
    for (std::size_t end : ends) {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestInit_ex(c, sha1, nullptr);
        EVP_DigestUpdate(c, data.data() + start, end - start);
        EVP_DigestFinal_ex(c, d, &len);
        sum += d[0];
        start = end;
    }
    return sum + start;
}

// The compressors return the input bytes they consumed, to be checked and timed like the others,
// and leave their output size here for main to pick up.
std::size_t compressed_total;

std::size_t deflate_zlib(const bytes &data, const std::vector<std::size_t> &ends, int level)
{
    static unsigned char out[16 << 20];
    std::size_t start = 0, total = 0;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2");
    for (std::size_t end : ends) {
        // A reset for each record starts a new gzip member but keeps the allocated state and the
        // level.
        deflateReset(&z);
        z.next_in = const_cast<unsigned char *>(data.data() + start);
        z.avail_in = static_cast<unsigned>(end - start);
        z.next_out = out;
        z.avail_out = sizeof out;
        // With Z_FINISH, one call must complete the member. Any other result, such as a full
        // output buffer, ends the run.
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            fail("deflate");
        total += sizeof out - z.avail_out;
        start = end;
    }
    deflateEnd(&z);
    compressed_total = total;
    // After the last record, start equals the last end, which is the size of the whole text.
    return start;
}

std::size_t deflate_libdeflate(const bytes &data, const std::vector<std::size_t> &ends, int level)
{
    static unsigned char out[16 << 20];
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::size_t start = 0, total = 0;
    for (std::size_t end : ends) {
        std::size_t got = libdeflate_gzip_compress(c, data.data() + start, end - start, out, sizeof out);
        // libdeflate returns 0 when the result does not fit in the output buffer.
        if (got == 0)
            fail("libdeflate_gzip_compress");
        total += got;
        start = end;
    }
    libdeflate_free_compressor(c);
    compressed_total = total;
    return start;
}

std::size_t deflate_isal(const bytes &data, const std::vector<std::size_t> &ends, int level)
{
    static unsigned char out[16 << 20];
    static std::vector<unsigned char> level_buf(ISAL_DEF_LVL3_DEFAULT);
    static isal_zstream z;
    std::size_t start = 0, total = 0;
    for (std::size_t end : ends) {
        // Init puts the stream's fields back to defaults, so the wrapper, level and level buffer
        // are set again for each record.
        isal_deflate_init(&z);
        z.gzip_flag = IGZIP_GZIP;
        z.level = static_cast<uint32_t>(level);
        z.level_buf = level_buf.data();
        z.level_buf_size = static_cast<uint32_t>(level_buf.size());
        z.end_of_stream = 1;
        z.flush = NO_FLUSH;
        z.next_in = const_cast<unsigned char *>(data.data() + start);
        z.avail_in = static_cast<uint32_t>(end - start);
        z.next_out = out;
        z.avail_out = sizeof out;
        // COMP_OK alone does not show that the member is complete, as it is also returned when the
        // output runs out; the end state does.
        if (isal_deflate(&z) != COMP_OK || z.internal_state.state != ZSTATE_END)
            fail("isal_deflate");
        total += sizeof out - z.avail_out;
        start = end;
    }
    compressed_total = total;
    return start;
}

// One row of the table: run does the work once and returns the uncompressed bytes it covered, and
// mbps gains one speed a round. A compressed size of 0 leaves the ratio column blank.
struct candidate {
    std::string name;
    std::function<std::size_t()> run;
    std::vector<double> mbps;
    std::size_t compressed = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        fail("usage: warc_libs_bench FILE.warc.gz [ROUNDS]");
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::ifstream f(argv[1], std::ios::binary);
    bytes gz{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    bytes plain;
    std::vector<std::size_t> ends;
    // This untimed pass supplies the text and the record ends for the other candidates, and the
    // size that every run is checked against.
    inflate_zlib(gz, &ends, &plain);
    std::printf("%s: %zu bytes compressed, %zu bytes in %zu members\n", argv[1], gz.size(), plain.size(),
                ends.size());

    // libdeflate, the digests and the compressors work member by member: a
    // file gzipped whole is a test of the streaming inflaters only.
    bool per_record = ends.size() > 1;
    std::vector<candidate> cands;
    cands.push_back({"inflate zlib", [&] { return inflate_zlib(gz, nullptr, nullptr); }, {}});
    if (per_record)
        cands.push_back({"inflate libdeflate", [&] { return inflate_libdeflate(gz); }, {}});
    cands.push_back({"inflate isa-l", [&] { return inflate_isal(gz); }, {}});
    if (per_record)
        cands.push_back({"inflate isa-l stateless", [&] { return inflate_isal_stateless(gz); }, {}});
    if (per_record) {
        cands.push_back({"sha1 nettle", [&] { sha1_nettle(plain, ends); return plain.size(); }, {}});
        cands.push_back({"sha1 libcrypto", [&] { sha1_libcrypto(plain, ends); return plain.size(); }, {}});
        // The level is captured by value because the loop variable is gone when the candidate
        // runs; the data is captured by reference and lives until main returns.
        for (int level : {1, 6})
            cands.push_back({"gzip zlib -" + std::to_string(level),
                             [&, level] { return deflate_zlib(plain, ends, level); }, {}});
        for (int level : {1, 3, 6})
            cands.push_back({"gzip libdeflate -" + std::to_string(level),
                             [&, level] { return deflate_libdeflate(plain, ends, level); }, {}});
        cands.push_back({"gzip isa-l -1", [&] { return deflate_isal(plain, ends, 1); }, {}});
    }

    // Candidates take turns within a round, so a slow spell of the machine is spread over them
    // instead of falling on one.
    for (int r = 0; r < rounds; ++r)
        for (auto &c : cands) {
            auto t0 = std::chrono::steady_clock::now();
            // Cleared before each run, so a candidate that does not compress cannot inherit the
            // size left by the one before.
            compressed_total = 0;
            std::size_t n = c.run();
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (n != plain.size())
                fail("a candidate gave a different size");
            // MB here means 1,000,000 bytes: 500,000,000 bytes in 0.25 s give 2000.
            c.mbps.push_back(static_cast<double>(n) / 1e6 / s);
            c.compressed = compressed_total;
        }
    std::printf("%-22s %10s %16s %12s\n", "candidate", "MB/s", "min-max", "ratio");
    for (auto &c : cands) {
        // Sorting puts the minimum first, the maximum last and the median at size / 2: index 3 of
        // the default 7 rounds, or the upper of the middle two for an even number.
        std::sort(c.mbps.begin(), c.mbps.end());
        std::printf("%-22s %10.0f %8.0f-%-7.0f", c.name.c_str(), c.mbps[c.mbps.size() / 2], c.mbps.front(),
                    c.mbps.back());
        // The ratio is compressed over uncompressed size, so smaller is better: 25 MB made from
        // 100 MB prints 0.250.
        if (c.compressed)
            std::printf(" %12.3f", static_cast<double>(c.compressed) / static_cast<double>(plain.size()));
        std::printf("\n");
    }
    return 0;
}
