// The command's standard input and output: whole blocks read and written
// with system calls, a failure reported in one line and the process ended.
#ifndef FENWRACK_STREAM_H
#define FENWRACK_STREAM_H

#include <cstddef>

constexpr std::size_t stream_block_size = 256 * 1024;

// Exit status for a failed read or write of the data, or a failed
// conversion.
constexpr int failure_status = 2;

// Ends the process with status after one line, "fenwrack: " and the
// message, on standard error.
[[noreturn]] void fail_with(const char *message, int status);

// Puts standard input and output in the mode the platform's DOS-like text
// handling wants (on Windows, text mode); nothing elsewhere.
void open_standard_streams();

// Reads up to cap bytes from standard input; returns how many, 0 at end of
// input.  A failure ends the process with failure_status.
std::size_t read_input(unsigned char *buf, std::size_t cap);

// Writes all len bytes to standard output, or ends the process as above.
void write_output(const unsigned char *buf, std::size_t len);

#endif
