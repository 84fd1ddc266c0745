// Finding the next byte of a small set in a run of bytes.  The conversion
// spends its time here, so x86-64 gets an SSE2 search 16 bytes at a time, and
// the WebAssembly SIMD128 build the same over SIMD128; other CPUs use the
// portable loop, which the tests also run everywhere.
#ifndef FENWRACK_SCAN_H
#define FENWRACK_SCAN_H

#include <bit>
#include <cstddef>
#include <cstring>

#include "byte_classes.h"

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(FENWRACK_PORTABLE)
#include <emmintrin.h>
#define FENWRACK_HAVE_SSE2 1
#define FENWRACK_HAVE_BLOCK_SEARCH 1
#elif defined(__wasm_simd128__) && !defined(FENWRACK_PORTABLE)
// WebAssembly's SIMD128 build: the same searches, 16 bytes at a time.
#include <wasm_simd128.h>
#define FENWRACK_HAVE_BLOCK_SEARCH 1
#endif

template <unsigned char... Set>
const unsigned char *find_any_portable(const unsigned char *p, const unsigned char *end)
{
    while (p != end && !((*p == Set) || ...))
        ++p;
    return p;
}

#ifdef FENWRACK_HAVE_BLOCK_SEARCH
// The searches' primitives for each instruction set, 16 bytes to a block.
constexpr long search_block_width = 16;

#ifdef FENWRACK_HAVE_SSE2
using search_block = __m128i;

inline search_block load_search_block(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store_search_block(unsigned char *o, search_block block)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), block);
}

// Bit i is set when byte i of the block is one of Set.
template <unsigned char... Set>
unsigned search_block_mask(search_block block)
{
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Set))))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#else
using search_block = v128_t;

inline search_block load_search_block(const unsigned char *p)
{
    return wasm_v128_load(p);
}

inline void store_search_block(unsigned char *o, search_block block)
{
    wasm_v128_store(o, block);
}

template <unsigned char... Set>
unsigned search_block_mask(search_block block)
{
    v128_t hits = wasm_i8x16_const_splat(0);
    ((hits = wasm_v128_or(hits, wasm_i8x16_eq(block, wasm_u8x16_splat(Set)))), ...);
    return wasm_i8x16_bitmask(hits);
}
#endif

template <unsigned char... Set>
const unsigned char *find_any_blocks(const unsigned char *p, const unsigned char *end)
{
    constexpr long width = search_block_width;
    while (end - p >= width) {
        unsigned mask = search_block_mask<Set...>(load_search_block(p));
        if (mask != 0)
            return p + std::countr_zero(mask);
        p += width;
    }
    return find_any_portable<Set...>(p, end);
}
#endif

// Copies the bytes of [p, end) up to the first one of Set to o and returns
// where it stopped.  o must have room for end - p bytes.
template <unsigned char... Set>
const unsigned char *copy_until_any_portable(const unsigned char *p, const unsigned char *end,
                                             unsigned char *&o)
{
    const unsigned char *stop = find_any_portable<Set...>(p, end);
    std::memcpy(o, p, static_cast<std::size_t>(stop - p));
    o += stop - p;
    return stop;
}

#ifdef FENWRACK_HAVE_BLOCK_SEARCH
// Stores whole 16-byte blocks and then moves o only past the bytes that
// belong to the run, so a short run costs one load and one store.
template <unsigned char... Set>
const unsigned char *copy_until_any_blocks(const unsigned char *p, const unsigned char *end,
                                           unsigned char *&o)
{
    constexpr long width = search_block_width;
    while (end - p >= width) {
        search_block block = load_search_block(p);
        unsigned mask = search_block_mask<Set...>(block);
        store_search_block(o, block);
        if (mask != 0) {
            unsigned run = static_cast<unsigned>(std::countr_zero(mask));
            o += run;
            return p + run;
        }
        p += width;
        o += width;
    }
    while (p != end && !((*p == Set) || ...))
        *o++ = *p++;
    return p;
}
#endif

template <unsigned char... Set>
inline const unsigned char *copy_until_any(const unsigned char *p, const unsigned char *end,
                                           unsigned char *&o)
{
#ifdef FENWRACK_HAVE_BLOCK_SEARCH
    return copy_until_any_blocks<Set...>(p, end, o);
#else
    return copy_until_any_portable<Set...>(p, end, o);
#endif
}

// The first byte in [p, end) that is one of Set, or end.
template <unsigned char... Set>
inline const unsigned char *find_any(const unsigned char *p, const unsigned char *end)
{
#ifdef FENWRACK_HAVE_BLOCK_SEARCH
    return find_any_blocks<Set...>(p, end);
#else
    return find_any_portable<Set...>(p, end);
#endif
}

// The same over a byte class of byte_classes.h.
template <unsigned char... Set>
inline const unsigned char *find_any(byte_set<Set...>, const unsigned char *p, const unsigned char *end)
{
    return find_any<Set...>(p, end);
}

template <unsigned char... Set>
inline const unsigned char *copy_until_any(byte_set<Set...>, const unsigned char *p, const unsigned char *end,
                                           unsigned char *&o)
{
    return copy_until_any<Set...>(p, end, o);
}

#endif
