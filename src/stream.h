// Block-buffered byte streams for the conversion: one input block and one
// output block, both static.  Bytes are taken from and put into the blocks
// directly; a system call happens only when a block is used up or full.
#ifndef FENWRACK_STREAM_H
#define FENWRACK_STREAM_H

#include <cstddef>

constexpr int end_of_input = -1;
constexpr std::size_t stream_block_size = 64 * 1024;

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

// Makes sure the input block holds at least one unread byte: writes out all
// pending output first (so text reaches a pipe as soon as its input came in),
// then reads the next block.  Returns false at end of input.
bool in_fill();

// Writes out all pending output.
void out_flush();

extern unsigned char *out_cursor;
extern unsigned char *const out_limit;

inline int in_byte()
{
    if (in_cursor == in_limit && !in_fill())
        return end_of_input;
    return *in_cursor++;
}

inline void out_byte(unsigned char c)
{
    if (out_cursor == out_limit)
        out_flush();
    *out_cursor++ = c;
}

void out_bytes(const unsigned char *bytes, std::size_t len);

#endif
