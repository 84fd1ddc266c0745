// The chunk primitives for AVX-512 (F, BW and VBMI2): a chunk is one 64-byte
// vector, a compare gives its 64-bit mask directly in a mask register, and
// VBMI2's byte compress packs the kept bytes in one instruction.
#ifndef FENWRACK_SIMD_AVX512_H
#define FENWRACK_SIMD_AVX512_H

#include <immintrin.h>

#include <cstdint>

#include "../bits.h"
#include "../defs.h"

namespace {

struct chunk_bytes {
    __m512i all;
};

inline chunk_bytes load_chunk(const unsigned char *p)
{
    return {_mm512_loadu_si512(p)};
}

// Bit i is set when byte i of the chunk is byte.
inline std::uint64_t byte_mask(const chunk_bytes &c, unsigned char byte)
{
    return _mm512_cmpeq_epi8_mask(c.all, _mm512_set1_epi8(static_cast<char>(byte)));
}

// Bit i is set when byte i of the chunk is one of Set.
template <unsigned char... Set>
std::uint64_t set_mask(const chunk_bytes &c)
{
    std::uint64_t mask = 0;
    ((mask |= _mm512_cmpeq_epi8_mask(c.all, _mm512_set1_epi8(static_cast<char>(Set)))), ...);
    return mask;
}

inline void copy_chunk(const unsigned char *from, unsigned char *to)
{
    _mm512_storeu_si512(to, _mm512_loadu_si512(from));
}

// copy_kept reads its chunk and nothing after it.
constexpr bool copy_kept_reads_past_chunk = false;

// Writes the bytes of chunk p whose bits are set in keep and returns the new
// end of the output: compressed in a register and stored as a whole chunk.
// vpcompressb straight to memory, with keep as the store's mask, would write
// only the kept bytes, but it is microcoded on AMD's Zen 4 and 5: on Zen 5
// it took a third more time on real HTML, and no less on dense text.
inline unsigned char *copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(p)));
    return o + bit_count(keep);
}

} // namespace

#endif
