// Block-buffered byte streams for the conversion: one input block and one
// output block, both static.  Bytes are taken from and put into the blocks
// directly; a system call happens only when a block is used up or full.
#ifndef FENWRACK_STREAM_H
#define FENWRACK_STREAM_H

#include <cstddef>
#include <cstring>

#include "entity.h"

constexpr int end_of_input = -1;
constexpr std::size_t stream_block_size = 256 * 1024;
// Readable bytes past the end of the input block, so that a whole-vector
// load near the end stays inside it.  What they hold is never used.
constexpr std::size_t stream_slack = 64;

// Where the bytes come from and go to.  read_bytes returns the number of
// bytes stored (at most cap), 0 at end of input, or -1 with errno set;
// write_bytes returns 0 once all len bytes are written, or -1 with errno set.
struct stream_ends {
    long (*read_bytes)(void *context, unsigned char *buf, std::size_t cap);
    int (*write_bytes)(void *context, const unsigned char *buf, std::size_t len);
    void *context;
};

// Standard input and output as file descriptors 0 and 1.
stream_ends standard_stream_ends();

// Starts a new pass over the given ends; both blocks are emptied.
void stream_open(stream_ends ends);

// The unread part of the input block; the conversion moves in_cursor itself.
extern const unsigned char *in_cursor;
extern const unsigned char *in_limit;

// Reads the next block once the input block is used up, after writing out all
// pending output, so that text reaches a pipe as soon as its input came in.
// Returns false at end of input.
bool in_refill();

// Makes sure the input block holds at least one unread byte; false at end of input.
inline bool in_fill()
{
    return in_cursor != in_limit || in_refill();
}

// Writes out all pending output.
void out_flush();

// The output block holds the most text one input block can give, and more,
// so that it fits without a flush.
constexpr std::size_t out_block_size = most_output_for(stream_block_size) + 1024;
static_assert(out_block_size >= most_output_for(stream_block_size) + stream_slack + most_reference_bytes);

extern unsigned char *out_cursor;
extern unsigned char *const out_limit;

inline std::size_t out_room()
{
    return static_cast<std::size_t>(out_limit - out_cursor);
}

inline void out_byte(unsigned char c)
{
    if (out_cursor == out_limit)
        out_flush();
    *out_cursor++ = c;
}

void out_bytes_slow(const unsigned char *bytes, std::size_t len);

inline void out_bytes(const unsigned char *bytes, std::size_t len)
{
    if (len > out_room()) {
        out_bytes_slow(bytes, len);
        return;
    }
    std::memcpy(out_cursor, bytes, len);
    out_cursor += len;
}

#endif
