// Finding the next byte of a small set in a run of bytes.  The conversion
// spends its time here, so x86-64 gets an SSE2 search 16 bytes at a time;
// other CPUs use the portable loop, which the tests also run everywhere.
#ifndef FENWRACK_SCAN_H
#define FENWRACK_SCAN_H

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FENWRACK_HAVE_SSE2 1
#endif

template <unsigned char... Set>
const unsigned char *find_any_portable(const unsigned char *p, const unsigned char *end)
{
    while (p != end && !((*p == Set) || ...))
        ++p;
    return p;
}

#ifdef FENWRACK_HAVE_SSE2
template <unsigned char... Set>
const unsigned char *find_any_sse2(const unsigned char *p, const unsigned char *end)
{
    constexpr long width = 16;
    while (end - p >= width) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Set))))), ...);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += width;
    }
    return find_any_portable<Set...>(p, end);
}
#endif

// The first byte in [p, end) that is one of Set, or end.
template <unsigned char... Set>
inline const unsigned char *find_any(const unsigned char *p, const unsigned char *end)
{
#ifdef FENWRACK_HAVE_SSE2
    return find_any_sse2<Set...>(p, end);
#else
    return find_any_portable<Set...>(p, end);
#endif
}

#endif
