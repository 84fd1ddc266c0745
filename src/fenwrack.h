#ifndef FENWRACK_FENWRACK_H
#define FENWRACK_FENWRACK_H

// The output modes, as the values of ansi_mode: code page 437 bytes or
// look-alikes, ISO 8859-1 bytes, or UTF-8 for every HTML reference.
constexpr int mode_ascii = 0;
constexpr int mode_ansi = 1;
constexpr int mode_utf8 = 2;

// Sets *ansi_mode from the first argument (mode_ansi unless it selects ASCII
// or UTF-8 mode) and returns it; writes the help text and exits with status
// 1 for "/?" or "-?".
int parse_options(int argc, char **argv, int *ansi_mode);

// Converts the stream opened with stream_open to its end of input and
// writes out all of the output.
void filter_markup(int ansi_mode);

// How whole 64-byte chunks are converted: not at all (the byte searches do
// everything), with SSE2 or AVX2 on x86-64, or with NEON on ARM64.  The output
// is the same on every path; filter_markup takes the best one this CPU has
// unless one was chosen.
constexpr int chunk_path_none = 0;
constexpr int chunk_path_sse2 = 1;
constexpr int chunk_path_avx2 = 2;
constexpr int chunk_path_neon = 4;
int best_chunk_path();
// False when this build or CPU lacks the path.
bool select_chunk_path(int path);

#endif
