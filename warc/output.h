// The output WARC: records assembled whole, each written as it is (a plain
// WARC) or as its own gzip member (by libdeflate), through a large buffer,
// and the name-based record IDs and SHA-1 block digests they carry.
#ifndef FENWRACK_WARC_OUTPUT_H
#define FENWRACK_WARC_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "wet.h"

struct libdeflate_compressor;

struct libdeflate_compressor_deleter {
    void operator()(libdeflate_compressor *c) const;
};

// The compression level of gzip output, on libdeflate's scale of 1 to 12:
// on WET text, level 1 makes files 7 % larger than level 6 in a third of
// the time (bench/README.md, "fenwrack-warc").
constexpr int output_gzip_level = 1;

struct output_writer {
    const wet_sink *sink = nullptr;
    bool gzip = false;
    std::unique_ptr<libdeflate_compressor, libdeflate_compressor_deleter> compressor;
    byte_buffer pending;  // written when full, and at the end
    std::size_t pending_used = 0;
    byte_buffer record;   // the record being assembled
    std::uint64_t bytes_written = 0;
    std::uint64_t records_pending = 0;  // records in pending, not yet written
    std::uint64_t records_written = 0;  // records the sink took whole
    int status = WET_OK;
    std::string problem;  // "OUT: write error: REASON"
    int error = 0;        // its errno
};

// Sets the writer up with pending_size bytes of buffer; false when there is
// no memory for the compressor.
bool output_open(output_writer &w, const wet_sink *sink, bool gzip, std::size_t pending_size);

// Appends a record with the given header fields (name and value, in order;
// Content-Length is added last) and block to the output.
struct header_field {
    std::string_view name;
    std::string_view value;
};
void output_record(output_writer &w, const header_field *fields, std::size_t count, const unsigned char *block,
                   std::size_t block_len);

// Writes what is pending; the status tells whether all of it went out.
void output_flush(output_writer &w);

// "<urn:uuid:...>": the name-based (version 5, SHA-1) UUID of name in this
// tool's namespace.
std::string name_based_record_id(std::string_view name);

// "sha1:" and the base32 (RFC 4648) of the SHA-1 of the n bytes at p.
std::string sha1_block_digest(const unsigned char *p, std::size_t n);

#endif
