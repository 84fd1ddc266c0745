// UTF-8 validity, by the Encoding Standard's UTF-8 decoder: the plain
// byte-by-byte reading, and a fast check of a whole page (AVX2, where the
// CPU has it) that must agree with it.
#ifndef FENWRACK_WARC_UTF8_H
#define FENWRACK_WARC_UTF8_H

#include <cstddef>
#include <vector>

// The length of the longest prefix of the n bytes at p that is valid UTF-8
// (a sequence cut off at the end is not).
std::size_t valid_utf8_length(const unsigned char *p, std::size_t n);

// Whether all n bytes at p are valid UTF-8: valid_utf8_length(p, n) == n,
// found faster.
bool is_valid_utf8(const unsigned char *p, std::size_t n);

// The same on the plain reading alone, for the tests.
bool is_valid_utf8_plain(const unsigned char *p, std::size_t n);

// Whether is_valid_utf8 takes the AVX2 check: where the library's chunk
// path (best_chunk_path, which a forced path lowers) is AVX2's or better.
bool utf8_check_uses_avx2();

// Appends the n bytes at p to out as UTF-8, each maximal invalid part (as
// the Encoding Standard's UTF-8 decoder finds them) replaced by U+FFFD.
void append_repaired_utf8(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out);

#endif
