// The bytes of one WARC file, decompressed: a window over them that the
// record reader asks to hold at least so many bytes, then moves past.  A
// file that begins with the gzip magic bytes is a series of gzip members
// (one per record, or one for the whole file); any other file is read as
// it is.  libdeflate inflates each member whole when it fits the buffers,
// as per-record members do; a larger member, or one that libdeflate turns
// down or whose header has a CRC of its own, is inflated in pieces by
// ISA-L, which also tells a member cut short from a corrupt one.  What it
// inflates is given 256 KiB behind it until the member's end checks out,
// so that damage takes the same bytes with it however the file comes in:
// a member cut in its data gives every byte before the cut, a damaged one
// (or one cut in its CRC-32 and length) what lies more than 256 KiB before
// the damage.
#ifndef FENWRACK_WARC_INPUT_H
#define FENWRACK_WARC_INPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buffer.h"
#include "wet.h"

struct inflate_state;
struct libdeflate_decompressor;

// Where a gzip member begins: in the decompressed bytes and in the file.
struct member_mark {
    std::uint64_t data_offset;
    std::uint64_t file_offset;
};

// A problem that ends the reading of a file.
struct input_fault {
    int status = WET_OK;      // WET_IO_ERROR or WET_BROKEN_INPUT
    std::string what;         // "gzip member cut short", "read error: ..."
    int error = 0;            // a read error's errno
    std::uint64_t file_offset = 0;
    std::uint64_t member_data_offset = 0;  // where the member at file_offset begins, decompressed
    bool has_offset = false;
    // Whether the bytes given before the fault can be used: so for a file
    // cut short, not for data whose checksum is wrong or was cut off.
    bool partial_usable = false;
};

// Buffer sizes: the defaults suit crawls; the fuzz target makes them tiny
// so that every path of growth and of inflating in pieces is taken, and
// small so that it runs fast.
struct buffer_sizes {
    std::size_t raw_size = 8 << 20;         // compressed bytes held
    std::size_t raw_window = 1 << 20;       // held ahead before a member is tried whole
    std::size_t data_size = 2 << 20;        // decompressed bytes held, to start with
    std::size_t read_size = 1 << 20;        // the least room for one read or inflation
    std::size_t member_room = 2 << 20;      // room offered to a member inflated whole
    std::size_t most_member_room = 64 << 20;
    std::size_t output_size = 1 << 20;      // output held before it is written
};

struct isal_state_deleter {
    void operator()(inflate_state *s) const;
};
// ISA-L's state for the member being inflated in pieces, with its gzip
// header as far as it has been read.
struct member_inflater;
struct member_inflater_deleter {
    void operator()(member_inflater *m) const;
};
struct libdeflate_deleter {
    void operator()(libdeflate_decompressor *d) const;
};

struct input_stream {
    const wet_source *source = nullptr;
    buffer_sizes sizes;
    void (*on_read)(void *arg) = nullptr;  // after each read from the source
    void *on_read_arg = nullptr;
    bool gzip = false;
    bool started = false;
    // The file's bytes as stored (gzip files only): raw[raw_at, raw_end),
    // raw[0] being at raw_file_offset in the file.
    byte_buffer raw;
    std::size_t raw_at = 0, raw_end = 0;
    std::uint64_t raw_file_offset = 0;
    bool source_done = false;
    // The WARC bytes: data[at, end), data[0] being at data_offset; after
    // them, held bytes inflated but not given out yet.
    byte_buffer data;
    std::size_t at = 0, end = 0, held = 0;
    std::uint64_t data_offset = 0;
    // The members that may hold the record being read, oldest first.
    std::vector<member_mark> members;
    bool in_member = false;  // ISA-L is part way through a member
    std::uint64_t member_out = 0;  // the bytes it has inflated of it
    std::unique_ptr<member_inflater, member_inflater_deleter> isal;
    std::unique_ptr<libdeflate_decompressor, libdeflate_deleter> deflater;
    std::uint64_t bytes_read = 0;  // from the source, as stored
    input_fault fault;
};

// Sets the stream up to read from source (which must outlive it).
void input_open(input_stream &in, const wet_source *source, const buffer_sizes &sizes = {});

// Makes at least want bytes available at input_data, reading and inflating
// as needed, and returns how many are available: fewer than want only at
// the end of the file or at a fault (in.fault.status is then set).
std::size_t input_fill(input_stream &in, std::size_t want);

inline const unsigned char *input_data(const input_stream &in)
{
    return in.data.data() + in.at;
}

inline std::size_t input_available(const input_stream &in)
{
    return in.end - in.at;
}

// Moves past n available bytes.
inline void input_consume(input_stream &in, std::size_t n)
{
    in.at += n;
}

// Moves past n bytes, available or not, without keeping them; returns how
// many it could (fewer than n at the end of the file or at a fault).
std::uint64_t input_skip(input_stream &in, std::uint64_t n);

// The offset of the next byte in the decompressed WARC bytes.
inline std::uint64_t input_position(const input_stream &in)
{
    return in.data_offset + in.at;
}

// After a fault in a gzip member (damaged or cut data, a bad header, bytes
// that are no member): drops what the stream holds of that member and goes
// on at the next gzip member in the file, as readers that take each member
// on its own do.  False when the fault is of another kind or no member
// follows; the fault is cleared when it goes on.
bool input_resync(input_stream &in);

// Forgets the gzip members that end before the current position: a record
// starting here is in the last one kept.
void input_mark_record_start(input_stream &in);

// The member holding the byte at data position pos (not before the last
// input_mark_record_start); for a plain file, the position itself.
member_mark input_member_of(const input_stream &in, std::uint64_t pos);

#endif
