// The chunk primitives for NEON, which every ARM64 CPU has.
#ifndef FENWRACK_SIMD_NEON_H
#define FENWRACK_SIMD_NEON_H

#include <arm_neon.h>

#include <cstdint>

#include "../bits.h"
#include "../defs.h"
#include "compaction.h"

namespace {

// vld4q_u8 deals the chunk out to four vectors, byte 4i + k to lane i of
// vector k, so that after the compares three shift-and-inserts and one
// narrowing shift leave the bit of byte n at bit n of the mask.
using chunk_bytes = uint8x16x4_t;

inline chunk_bytes load_chunk(const unsigned char *p)
{
    return vld4q_u8(p);
}

// The four compare results, one byte per input byte as vld4q_u8 dealt them,
// as one 64-bit mask.
inline std::uint64_t mask_of_hits(uint8x16_t hits0, uint8x16_t hits1, uint8x16_t hits2, uint8x16_t hits3)
{
    uint8x16_t pairs01 = vsriq_n_u8(hits1, hits0, 1);
    uint8x16_t pairs23 = vsriq_n_u8(hits3, hits2, 1);
    uint8x16_t quads = vsriq_n_u8(pairs23, pairs01, 2);
    uint8x16_t nibbles = vsriq_n_u8(quads, quads, 4);
    uint8x8_t bits = vshrn_n_u16(vreinterpretq_u16_u8(nibbles), 4);
    return vget_lane_u64(vreinterpret_u64_u8(bits), 0);
}

inline std::uint64_t byte_mask(const chunk_bytes &c, unsigned char byte)
{
    uint8x16_t wanted = vdupq_n_u8(byte);
    return mask_of_hits(vceqq_u8(c.val[0], wanted), vceqq_u8(c.val[1], wanted), vceqq_u8(c.val[2], wanted),
                        vceqq_u8(c.val[3], wanted));
}

// Bit i is set when byte i of the chunk is one of Set.
template <unsigned char... Set>
std::uint64_t set_mask(const chunk_bytes &c)
{
    uint8x16_t hits[4];
    for (unsigned k = 0; k < 4; ++k) {
        hits[k] = vdupq_n_u8(0);
        ((hits[k] = vorrq_u8(hits[k], vceqq_u8(c.val[k], vdupq_n_u8(Set)))), ...);
    }
    return mask_of_hits(hits[0], hits[1], hits[2], hits[3]);
}

inline void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (unsigned i = 0; i < 4; ++i)
        vst1q_u8(to + 16 * i, vld1q_u8(from + 16 * i));
}

// copy_kept reads its chunk and nothing after it.
constexpr bool copy_kept_reads_past_chunk = false;

// Writes the bytes of chunk p whose bits are set in keep and returns the new
// end of the output: one table lookup for each 16 bytes, stored as two
// 8-byte groups, the cursor moved by the number kept, without a branch.
inline unsigned char *copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
    constexpr std::uint64_t second_group = 0x0808080808080808;
    for (unsigned group = 0; group < 8; group += 2) {
        unsigned low = static_cast<unsigned>(keep >> (8 * group)) & 0xff;
        unsigned high = static_cast<unsigned>(keep >> (8 * group + 8)) & 0xff;
        uint8x16_t shuffle = vcombine_u8(vcreate_u8(compaction.shuffle[low]),
                                         vcreate_u8(compaction.shuffle[high] + second_group));
        uint8x16_t kept = vqtbl1q_u8(vld1q_u8(p + 8 * group), shuffle);
        vst1_u8(o, vget_low_u8(kept));
        o += bit_count(low);
        vst1_u8(o, vget_high_u8(kept));
        o += bit_count(high);
    }
    return o;
}

} // namespace

#endif
