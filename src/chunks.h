// The whole-chunk conversion.  It is compiled once for SSE2, which every
// x86-64 CPU has, and once for AVX2, in its own file; everything here has
// internal linkage so that the two never mix.
#ifndef FENWRACK_CHUNKS_H
#define FENWRACK_CHUNKS_H

#include <cstdint>

#ifdef FENWRACK_CHUNKS_AVX2
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

#include "entity.h"
#include "stream.h"

namespace {

constexpr long chunk_width = 64;
static_assert(stream_slack >= entity_padding, "a reference at the end of a chunk is looked up in place");

#ifdef FENWRACK_CHUNKS_AVX2
std::uint64_t chunk_mask(const unsigned char *p, char byte)
{
    __m256i wanted = _mm256_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int i = 0; i < 2; ++i) {
        __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        auto bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, wanted)));
        mask |= std::uint64_t{bits} << (32 * i);
    }
    return mask;
}

void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (int i = 0; i < 2; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32 * i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32 * i)));
}
#else
std::uint64_t chunk_mask(const unsigned char *p, char byte)
{
    __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        mask |= std::uint64_t{bits} << (16 * i);
    }
    return mask;
}

void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (int i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16 * i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * i)));
}
#endif

// The bits of positions after bit e, and of positions from bit e on.
std::uint64_t bits_after(unsigned e)
{
    return ~((std::uint64_t{2} << e) - 1);
}

std::uint64_t bits_from(unsigned e)
{
    return ~((std::uint64_t{1} << e) - 1);
}

// Writes the bytes of chunk p whose bits are set in keep, run by run.
void copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *&o)
{
    while (keep != 0) {
        unsigned start = static_cast<unsigned>(__builtin_ctzll(keep));
        std::uint64_t gap = ~keep & bits_from(start);
        copy_chunk(p + start, o);
        if (gap == 0) {
            o += chunk_width - start;
            return;
        }
        unsigned stop = static_cast<unsigned>(__builtin_ctzll(gap));
        o += stop - start;
        keep &= bits_from(stop);
    }
}

// Converts whole 64-byte chunks of [p, end), stopping before the last
// partial chunk or at a '&' whose reference runs past its chunk.
//
// Outside references, a byte is inside a tag exactly when the nearest '<' or
// '>' at or before it is a '<' (a '<' in a tag and a '>' in text change
// nothing), and a tag's closing '>' is the first '>' after such a byte.  So
// the dropped bytes of a chunk are the runs that start at a '<' and end at
// the next '>', which one addition finds: a carry starts at each '<', runs
// through the bytes that are not '>' and stops at the first '>'.
const unsigned char *convert_chunks_here(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, bool &in_tag, int ansi_mode)
{
    for (; end - p >= chunk_width; p += chunk_width) {
        std::uint64_t opens = chunk_mask(p, '<');
        std::uint64_t closes = chunk_mask(p, '>');
        std::uint64_t amps = chunk_mask(p, '&');
        std::uint64_t stops = 0;
        if (amps != 0)
            stops = chunk_mask(p, ';') | chunk_mask(p, ' ') | chunk_mask(p, '\n');
        unsigned base = 0;
        std::uint64_t carry_in = in_tag ? 1 : 0;
        for (;;) {
            std::uint64_t rest = bits_from(base);
            std::uint64_t not_closes = ~(closes & rest);
            std::uint64_t tag_opens = opens & rest;
            std::uint64_t dropped = (((not_closes + tag_opens + carry_in) ^ not_closes) | tag_opens) & rest;
            std::uint64_t text_amps = amps & rest & ~dropped;
            if (text_amps == 0) {
                copy_kept(p, ~dropped & rest, o);
                in_tag = ((dropped & ~closes) >> 63) != 0;
                break;
            }
            unsigned a = static_cast<unsigned>(__builtin_ctzll(text_amps));
            std::uint64_t before = rest & ~bits_from(a);
            if ((dropped & before) == 0) {
                copy_chunk(p + base, o);
                o += a - base;
            } else {
                copy_kept(p, ~dropped & before, o);
            }
            std::uint64_t stop = stops & bits_after(a);
            if (stop == 0) {
                in_tag = false;
                return p + a;
            }
            unsigned t = static_cast<unsigned>(__builtin_ctzll(stop));
            if (p[t] == ';') {
                *o++ = entity_byte_padded(p + a + 1, t - a, ansi_mode);
            } else {
                // Not a reference: '&' and the text up to the space or LF go
                // out as they came.
                copy_chunk(p + a, o);
                o += t + 1 - a;
            }
            in_tag = false;
            carry_in = 0;
            base = t + 1;
            if (base == chunk_width)
                break;
        }
    }
    return p;
}

} // namespace

#endif
