// Bit masks over the 64 bytes of a chunk, bit i for byte i.  The helpers
// have internal linkage and use the compiler's builtins, so that each
// chunk path's file compiles them for its own instruction set.
#ifndef FENWRACK_BITS_H
#define FENWRACK_BITS_H

#include <bit>
#include <cstdint>

namespace {

// The position of the lowest and of the highest set bit (mask not 0), and
// the number of set bits.
inline unsigned lowest_bit(std::uint64_t mask)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(mask));
#else
    return static_cast<unsigned>(std::countr_zero(mask));
#endif
}

inline unsigned highest_bit(std::uint64_t mask)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(63 - __builtin_clzll(mask));
#else
    return static_cast<unsigned>(63 - std::countl_zero(mask));
#endif
}

inline unsigned bit_count(std::uint64_t mask)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_popcountll(mask));
#else
    return static_cast<unsigned>(std::popcount(mask));
#endif
}

// The bits of positions after bit e, from bit e on, and below bit n (n may
// be 64).
inline std::uint64_t bits_after(unsigned e)
{
    return ~((std::uint64_t{2} << e) - 1);
}

inline std::uint64_t bits_from(unsigned e)
{
    return ~((std::uint64_t{1} << e) - 1);
}

inline std::uint64_t bits_below(unsigned n)
{
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

} // namespace

#endif
