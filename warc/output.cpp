/*
 * Builds WARC records in memory and hands them to a sink in large writes. After output_open,
 * output_record places records in pending, as they are or compressed, and flushes when the next
 * would not fit; a plain record larger than pending goes straight to the sink. A last output_flush
 * is needed for what remains. The first failed write sets status, after which nothing more reaches
 * the sink.
 */
#include "output.h"

#include <cerrno>
#include <cstring>

#include <libdeflate.h>
#include <nettle/sha1.h>

void libdeflate_compressor_deleter::operator()(libdeflate_compressor *c) const
{
    libdeflate_free_compressor(c);
}

namespace {

// The namespace of this tool's record IDs: the name-based UUID of
// "https://fenwrack.invalid/fenwrack-warc" in the URL namespace.
constexpr unsigned char id_namespace[16] = {0x51, 0x56, 0x8d, 0x60, 0x2a, 0x02, 0x55, 0x0d,
                                            0xae, 0x27, 0x8a, 0x94, 0x44, 0x59, 0xa8, 0x76};

// Checks no room: v must already hold used + s.size() bytes, which output_record ensures by
// working out record_len first.
void put(byte_buffer &v, std::size_t &used, std::string_view s)
{
    std::memcpy(v.data() + used, s.data(), s.size());
    used += s.size();
}

void write_all(output_writer &w, const unsigned char *p, std::size_t n)
{
    if (w.status != WET_OK || n == 0)
        return;
    // A sink may fail without setting errno; cleared here, no leftover value is reported and EIO
    // stands in.
    errno = 0;
    if (w.sink->write(w.sink->ctx, p, n) != 0) {
        int error = errno ? errno : EIO;
        w.status = WET_IO_ERROR;
        w.error = error;
        w.problem = std::string(w.sink->name) + ": write error: " + std::strerror(error);
        return;
    }
    w.bytes_written += n;
}

} // namespace

bool output_open(output_writer &w, const wet_sink *sink, bool gzip, std::size_t pending_size)
{
    w.sink = sink;
    w.gzip = gzip;
    w.pending.resize(pending_size);
    if (gzip) {
        w.compressor.reset(libdeflate_alloc_compressor(output_gzip_level));
        if (!w.compressor)
            return false;
    }
    return true;
}

// Pending records count as written only if the whole write succeeds. The buffer is emptied either
// way, so later records find room even after a failure.
void output_flush(output_writer &w)
{
    write_all(w, w.pending.data(), w.pending_used);
    w.pending_used = 0;
    if (w.status == WET_OK)
        w.records_written += w.records_pending;
    w.records_pending = 0;
}

void output_record(output_writer &w, const header_field *fields, std::size_t count, const unsigned char *block,
                   std::size_t block_len)
{
    if (w.status != WET_OK)
        return;
    std::string length = std::to_string(block_len);
    // Must match the bytes put below exactly, as the buffer is sized from it. With no fields and a
    // 5-byte block, record_len is 10 + 20 + 1 + 5 + 4 = 40.
    std::size_t header_len = sizeof "WARC/1.0\r\n" - 1;
    for (std::size_t i = 0; i < count; ++i)
        header_len += fields[i].name.size() + 2 + fields[i].value.size() + 2;
    header_len += sizeof "Content-Length: \r\n\r\n" - 1 + length.size();
    std::size_t record_len = header_len + block_len + 4;

    // A plain record is assembled where it is to be written.
    bool in_place = !w.gzip && record_len <= w.pending.size();
    if (in_place && w.pending.size() - w.pending_used < record_len)
        output_flush(w);
    byte_buffer &v = in_place ? w.pending : w.record;
    std::size_t used = in_place ? w.pending_used : 0;
    if (!in_place && v.size() < record_len)
        v.resize(record_len, 0);
    put(v, used, "WARC/1.0\r\n");
    for (std::size_t i = 0; i < count; ++i) {
        put(v, used, fields[i].name);
        put(v, used, ": ");
        put(v, used, fields[i].value);
        put(v, used, "\r\n");
    }
    put(v, used, "Content-Length: ");
    put(v, used, length);
    put(v, used, "\r\n\r\n");
    if (block_len != 0)
        std::memcpy(v.data() + used, block, block_len);
    used += block_len;
    put(v, used, "\r\n\r\n");
    if (in_place) {
        w.pending_used = used;
        ++w.records_pending;
        return;
    }
    if (!w.gzip) {
        // Earlier records go out first, so that the sink gets them in the order given.
        output_flush(w);
        write_all(w, v.data(), used);
        w.records_written += w.status == WET_OK;
        return;
    }
    // The bound is the most this gzip member can take, so the compressor cannot run out of space.
    // pending grows only just after a flush, when it holds nothing to keep.
    std::size_t bound = libdeflate_gzip_compress_bound(w.compressor.get(), used);
    if (w.pending.size() - w.pending_used < bound) {
        output_flush(w);
        if (w.pending.size() < bound)
            w.pending.resize(bound, 0);
    }
    std::size_t made = libdeflate_gzip_compress(w.compressor.get(), v.data(), used, w.pending.data() + w.pending_used,
                                                w.pending.size() - w.pending_used);
    w.pending_used += made;
    ++w.records_pending;
}

std::string name_based_record_id(std::string_view name)
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, sizeof id_namespace, id_namespace);
    sha1_update(&ctx, name.size(), reinterpret_cast<const std::uint8_t *>(name.data()));
    unsigned char d[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof d, d);
    // Version 5 goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xab becomes 0x5b, 0xff becomes 0xbf. Only the first 16 of the 20 digest bytes are used.
    d[6] = static_cast<unsigned char>((d[6] & 0x0f) | 0x50);
    d[8] = static_cast<unsigned char>((d[8] & 0x3f) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string id = "<urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id.push_back('-');
        id.push_back(hex[d[i] >> 4]);
        id.push_back(hex[d[i] & 15]);
    }
    id.push_back('>');
    return id;
}

std::string sha1_block_digest(const unsigned char *p, std::size_t n)
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, n, p);
    unsigned char d[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof d, d);
    // 20 bytes are 160 bits: 32 base32 digits of 5 bits, no padding.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out = "sha1:";
    for (int group = 0; group < 4; ++group) {
        // Five bytes, first one highest, make 40 bits, read from the top as eight digits: 00 00 00
        // 00 21 (hex) gives AAAAAABB.
        std::uint64_t bits = 0;
        for (int k = 0; k < 5; ++k)
            bits = bits << 8 | d[group * 5 + k];
        for (int k = 7; k >= 0; --k)
            out.push_back(alphabet[(bits >> (5 * k)) & 31]);
    }
    return out;
}
