// The chunk primitives for SSE2, which every x86-64 CPU has: four 16-byte
// vectors to a chunk, and no byte shuffle.
#ifndef FENWRACK_SIMD_SSE2_H
#define FENWRACK_SIMD_SSE2_H

#include <emmintrin.h>

#include <cstdint>

#include "../bits.h"
#include "../defs.h"

namespace {

struct chunk_bytes {
    __m128i part[4];
};

inline chunk_bytes load_chunk(const unsigned char *p)
{
    chunk_bytes c;
    for (unsigned i = 0; i < 4; ++i)
        c.part[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    return c;
}

// Bit i is set when byte i of the chunk is byte.
inline std::uint64_t byte_mask(const chunk_bytes &c, unsigned char byte)
{
    __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 4; ++i) {
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c.part[i], wanted)));
        mask |= std::uint64_t{bits} << (16 * i);
    }
    return mask;
}

// Bit i is set when byte i of the chunk is one of Set.
template <unsigned char... Set>
std::uint64_t set_mask(const chunk_bytes &c)
{
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 4; ++i) {
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(c.part[i], _mm_set1_epi8(static_cast<char>(Set))))), ...);
        mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << (16 * i);
    }
    return mask;
}

inline void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (unsigned i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16 * i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * i)));
}

// copy_kept reads past its chunk (each run is loaded as a whole chunk from
// its start): a chunk converted where nothing after the piece may be read
// needs a chunk after it.
constexpr bool copy_kept_reads_past_chunk = true;

// Writes the bytes of chunk p whose bits are set in keep and returns the new
// end of the output: run by run, each run stored as a whole chunk and the
// cursor moved by its length.
inline unsigned char *copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
    while (keep != 0) {
        unsigned start = lowest_bit(keep);
        std::uint64_t gap = ~keep & bits_from(start);
        copy_chunk(p + start, o);
        if (gap == 0)
            return o + (chunk_width - start);
        unsigned stop = lowest_bit(gap);
        o += stop - start;
        keep &= bits_from(stop);
    }
    return o;
}

} // namespace

#endif
