// The chunk primitives for AVX2 (with SSSE3's byte shuffle): two 32-byte
// vectors to a chunk.
#ifndef FENWRACK_SIMD_AVX2_H
#define FENWRACK_SIMD_AVX2_H

#include <immintrin.h>

#include <cstdint>

#include "../bits.h"
#include "../defs.h"
#include "compaction.h"

namespace {

struct chunk_bytes {
    __m256i half[2];
};

inline chunk_bytes load_chunk(const unsigned char *p)
{
    return {{_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))}};
}

// Bit i is set when byte i of the chunk is byte.
inline std::uint64_t byte_mask(const chunk_bytes &c, unsigned char byte)
{
    __m256i wanted = _mm256_set1_epi8(static_cast<char>(byte));
    auto low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c.half[0], wanted)));
    auto high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c.half[1], wanted)));
    return std::uint64_t{low} | std::uint64_t{high} << 32;
}

// Bit i is set when byte i of the chunk is one of Set.
template <unsigned char... Set>
std::uint64_t set_mask(const chunk_bytes &c)
{
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 2; ++i) {
        __m256i hits = _mm256_setzero_si256();
        ((hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(c.half[i], _mm256_set1_epi8(static_cast<char>(Set))))),
         ...);
        mask |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(hits))} << (32 * i);
    }
    return mask;
}

inline void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (unsigned i = 0; i < 2; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32 * i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32 * i)));
}

// copy_kept reads its chunk and nothing after it.
constexpr bool copy_kept_reads_past_chunk = false;

// Writes the bytes of chunk p whose bits are set in keep and returns the
// new end of the output: 8 bytes at a time, each group shuffled and stored
// whole, the cursor moved by the number kept, without a branch.
inline unsigned char *copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
    for (unsigned group = 0; group < 8; ++group) {
        unsigned bits = static_cast<unsigned>(keep >> (8 * group)) & 0xff;
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * group));
        __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&compaction.shuffle[bits]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, shuffle));
        o += bit_count(bits);
    }
    return o;
}

} // namespace

#endif
