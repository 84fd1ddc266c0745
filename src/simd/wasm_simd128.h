// The chunk primitives for WebAssembly's SIMD128: four 16-byte vectors to a
// chunk, and a byte shuffle (i8x16.swizzle) for the compaction.  A module
// built with them needs an engine that has SIMD128; the JavaScript package
// picks the module without them where the engine lacks it.
#ifndef FENWRACK_SIMD_WASM_SIMD128_H
#define FENWRACK_SIMD_WASM_SIMD128_H

#include <wasm_simd128.h>

#include <cstdint>

#include "../bits.h"
#include "../defs.h"
#include "compaction.h"

namespace {

struct chunk_bytes {
    v128_t part[4];
};

inline chunk_bytes load_chunk(const unsigned char *p)
{
    chunk_bytes c;
    for (unsigned i = 0; i < 4; ++i)
        c.part[i] = wasm_v128_load(p + 16 * i);
    return c;
}

// Bit i is set when byte i of the chunk is byte.
inline std::uint64_t byte_mask(const chunk_bytes &c, unsigned char byte)
{
    v128_t wanted = wasm_u8x16_splat(byte);
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 4; ++i)
        mask |= std::uint64_t{wasm_i8x16_bitmask(wasm_i8x16_eq(c.part[i], wanted))} << (16 * i);
    return mask;
}

// Bit i is set when byte i of the chunk is one of Set.
template <unsigned char... Set>
std::uint64_t set_mask(const chunk_bytes &c)
{
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 4; ++i) {
        v128_t hits = wasm_i8x16_const_splat(0);
        ((hits = wasm_v128_or(hits, wasm_i8x16_eq(c.part[i], wasm_u8x16_splat(Set)))), ...);
        mask |= std::uint64_t{wasm_i8x16_bitmask(hits)} << (16 * i);
    }
    return mask;
}

inline void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (unsigned i = 0; i < 4; ++i)
        wasm_v128_store(to + 16 * i, wasm_v128_load(from + 16 * i));
}

// copy_kept reads its chunk and nothing after it.
constexpr bool copy_kept_reads_past_chunk = false;

// Writes the bytes of chunk p whose bits are set in keep and returns the new
// end of the output: one swizzle for each 16 bytes, stored as two 8-byte
// groups, the cursor moved by the number kept, without a branch (as on NEON).
inline unsigned char *copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
    constexpr std::uint64_t second_group = 0x0808080808080808;
    for (unsigned group = 0; group < 8; group += 2) {
        unsigned low = static_cast<unsigned>(keep >> (8 * group)) & 0xff;
        unsigned high = static_cast<unsigned>(keep >> (8 * group + 8)) & 0xff;
        v128_t shuffle = wasm_u64x2_make(compaction.shuffle[low], compaction.shuffle[high] + second_group);
        v128_t kept = wasm_i8x16_swizzle(wasm_v128_load(p + 8 * group), shuffle);
        wasm_v128_store64_lane(o, kept, 0);
        o += bit_count(low);
        wasm_v128_store64_lane(o, kept, 1);
        o += bit_count(high);
    }
    return o;
}

} // namespace

#endif
