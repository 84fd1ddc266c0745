// The whole-chunk conversion.  It is compiled once for SSE2, which every
// x86-64 CPU has, and once for AVX2, in its own file; everything here has
// internal linkage so that the two never mix.  On ARM64 it is compiled for
// NEON, which every such CPU has, instead of SSE2.
#ifndef FENWRACK_CHUNKS_H
#define FENWRACK_CHUNKS_H

#include <bit>
#include <cstdint>

#if defined(FENWRACK_CHUNKS_AVX2)
#include <immintrin.h>
#elif defined(FENWRACK_CHUNKS_NEON)
#include <arm_neon.h>
#else
#include <emmintrin.h>
#endif

// Byte shuffles and a bit count of a few instructions: kept bytes are
// compacted 8 at a time and the references of a chunk found all at once.
#if defined(FENWRACK_CHUNKS_AVX2) || defined(FENWRACK_CHUNKS_NEON)
#define FENWRACK_CHUNKS_SHUFFLE 1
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
#elif defined(FENWRACK_CHUNKS_NEON)
// vld4q_u8 deals the chunk out to four vectors, byte 4i + k to lane i of
// vector k, so that after the compares three shift-and-inserts and one
// narrowing shift leave the bit of byte n at bit n of the mask.
std::uint64_t chunk_mask(const unsigned char *p, char byte)
{
    uint8x16x4_t block = vld4q_u8(p);
    uint8x16_t wanted = vdupq_n_u8(static_cast<unsigned char>(byte));
    uint8x16_t hits0 = vceqq_u8(block.val[0], wanted);
    uint8x16_t hits1 = vceqq_u8(block.val[1], wanted);
    uint8x16_t hits2 = vceqq_u8(block.val[2], wanted);
    uint8x16_t hits3 = vceqq_u8(block.val[3], wanted);
    uint8x16_t pairs01 = vsriq_n_u8(hits1, hits0, 1);
    uint8x16_t pairs23 = vsriq_n_u8(hits3, hits2, 1);
    uint8x16_t quads = vsriq_n_u8(pairs23, pairs01, 2);
    uint8x16_t nibbles = vsriq_n_u8(quads, quads, 4);
    uint8x8_t bits = vshrn_n_u16(vreinterpretq_u16_u8(nibbles), 4);
    return vget_lane_u64(vreinterpret_u64_u8(bits), 0);
}

void copy_chunk(const unsigned char *from, unsigned char *to)
{
    for (int i = 0; i < 4; ++i)
        vst1q_u8(to + 16 * i, vld1q_u8(from + 16 * i));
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

// The runs that start at a bit of starts (or at bit 0, given a carry in) and
// end at the next bit of stoppers, both ends included: a carry from each
// start runs through the bits that are not stoppers.  Starts inside a run
// join it.
std::uint64_t runs_from(std::uint64_t starts, std::uint64_t stoppers, std::uint64_t carry_in)
{
    std::uint64_t not_stoppers = ~stoppers;
    return ((not_stoppers + starts + carry_in) ^ not_stoppers) | starts;
}

#ifdef FENWRACK_CHUNKS_SHUFFLE
// For each 8-bit keep mask, the shuffle that moves the kept bytes of 8 to
// the front, in order.
struct compaction_table {
    std::uint64_t shuffle[256];
};

constexpr compaction_table build_compaction_table()
{
    compaction_table table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t shuffle = 0;
        unsigned out = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (mask & (1u << i))
                shuffle |= std::uint64_t{i} << (8 * out++);
        table.shuffle[mask] = shuffle;
    }
    return table;
}

constexpr compaction_table compaction = build_compaction_table();
#endif

#ifdef FENWRACK_CHUNKS_AVX2
// Writes the bytes of chunk p whose bits are set in keep, 8 at a time,
// without a branch.
void copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *&o)
{
    if (keep == ~std::uint64_t{0}) {
        copy_chunk(p, o);
        o += chunk_width;
        return;
    }
    for (int group = 0; group < 8; ++group) {
        unsigned bits = static_cast<unsigned>(keep >> (8 * group)) & 0xff;
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * group));
        __m128i shuffle = _mm_cvtsi64_si128(static_cast<long long>(compaction.shuffle[bits]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, shuffle));
        o += __builtin_popcount(bits);
    }
}
#elif defined(FENWRACK_CHUNKS_NEON)
// Writes the bytes of chunk p whose bits are set in keep: one table lookup
// for each 16 bytes, stored as two 8-byte groups.
void copy_kept(const unsigned char *p, std::uint64_t keep, unsigned char *&o)
{
    if (keep == ~std::uint64_t{0}) {
        copy_chunk(p, o);
        o += chunk_width;
        return;
    }
    constexpr std::uint64_t second_group = 0x0808080808080808;
    for (int group = 0; group < 8; group += 2) {
        unsigned low = static_cast<unsigned>(keep >> (8 * group)) & 0xff;
        unsigned high = static_cast<unsigned>(keep >> (8 * group + 8)) & 0xff;
        uint8x16_t shuffle = vcombine_u8(vcreate_u8(compaction.shuffle[low]),
                                         vcreate_u8(compaction.shuffle[high] + second_group));
        uint8x16_t kept = vqtbl1q_u8(vld1q_u8(p + 8 * group), shuffle);
        vst1_u8(o, vget_low_u8(kept));
        o += std::popcount(low);
        vst1_u8(o, vget_high_u8(kept));
        o += std::popcount(high);
    }
}
#else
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
#endif

#ifdef FENWRACK_CHUNKS_SHUFFLE
// Converts a chunk whose references all end inside it and hold no '<', '>'
// or second '&', which is nearly every chunk: then the references leave the
// tags alone, so dropped (the chunk's tag bytes, found as if it held no
// references) is right, and the references can be found all at once too,
// as the runs from each '&' of the text to the next ';', space or LF.
// Returns false, having written nothing, for
// any other chunk.
bool convert_chunk_at_once(const unsigned char *p, std::uint64_t tag_marks, std::uint64_t amps,
                           std::uint64_t dropped, std::uint64_t semicolons, std::uint64_t stops,
                           unsigned char *&o, int ansi_mode)
{
    std::uint64_t text_amps = amps & ~dropped;
    std::uint64_t spans = runs_from(text_amps, stops, 0);
    std::uint64_t ends = spans & stops;
    if ((tag_marks & spans) != 0 || __builtin_popcountll(ends) != __builtin_popcountll(text_amps))
        return false;

    // Each reference that ends in ';' keeps only its '&', which is then
    // overwritten with the reference's byte; other text after '&' is kept.
    constexpr int most_references = chunk_width / 2;
    unsigned char bytes[most_references];
    unsigned places[most_references];
    int count = 0;
    std::uint64_t hidden = 0;
    for (std::uint64_t m = text_amps; m != 0; m &= m - 1) {
        unsigned a = static_cast<unsigned>(__builtin_ctzll(m));
        unsigned t = static_cast<unsigned>(__builtin_ctzll(ends & bits_after(a)));
        std::uint64_t is_reference = (semicolons >> t) & 1;
        places[count] = static_cast<unsigned>(__builtin_popcountll(~dropped & ~hidden & ~bits_from(a)));
        bytes[count] = entity_byte_padded(p + a + 1, t - a, ansi_mode);
        hidden |= bits_after(a) & ~bits_after(t) & (0 - is_reference);
        count += static_cast<int>(is_reference);
    }
    unsigned char *start = o;
    copy_kept(p, ~dropped & ~hidden, o);
    for (int k = 0; k < count; ++k)
        start[places[k]] = bytes[k];
    return true;
}
#endif

// The first ';', space or LF in [q, limit), or limit.  Reads whole chunks,
// so up to a chunk past limit, which must lie in the input block.
const unsigned char *find_stop(const unsigned char *q, const unsigned char *limit)
{
    for (; q < limit; q += chunk_width) {
        std::uint64_t stops = chunk_mask(q, ';') | chunk_mask(q, ' ') | chunk_mask(q, '\n');
        if (stops != 0) {
            const unsigned char *hit = q + __builtin_ctzll(stops);
            return hit < limit ? hit : limit;
        }
    }
    return limit;
}

// Converts whole 64-byte chunks of [p, end), stopping before the last
// partial chunk or at a '&' whose reference runs past its chunk.
//
// Outside references, a byte is inside a tag exactly when the nearest '<' or
// '>' at or before it is a '<' (a '<' in a tag and a '>' in text change
// nothing), and a tag's closing '>' is the first '>' after such a byte.  So
// the dropped bytes of a chunk are the runs that start at a '<' and end at
// the next '>', which one addition finds (runs_from).
const unsigned char *convert_chunks_here(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, bool &in_tag, int ansi_mode)
{
    const unsigned char *next = p;
    while (end - next >= chunk_width) {
        p = next;
        next = p + chunk_width;
        std::uint64_t opens = chunk_mask(p, '<');
        std::uint64_t closes = chunk_mask(p, '>');
        std::uint64_t amps = chunk_mask(p, '&');
        std::uint64_t carry_in = in_tag ? 1 : 0;
        std::uint64_t stops = 0;
        if (amps != 0) {
            std::uint64_t semicolons = chunk_mask(p, ';');
            stops = semicolons | chunk_mask(p, ' ') | chunk_mask(p, '\n');
#ifdef FENWRACK_CHUNKS_SHUFFLE
            // Counting bits is cheap only where AVX2 (POPCNT) or NEON is.
            std::uint64_t dropped = runs_from(opens, closes, carry_in);
            // One byte per reference only: it takes the place of the '&'.
            if (ansi_mode != mode_utf8 &&
                convert_chunk_at_once(p, opens | closes, amps, dropped, semicolons, stops, o, ansi_mode)) {
                in_tag = ((dropped & ~closes) >> 63) != 0;
                continue;
            }
#endif
        }
        unsigned base = 0;
        for (;;) {
            std::uint64_t rest = bits_from(base);
            std::uint64_t dropped = runs_from(opens & rest, closes & rest, carry_in) & rest;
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
            in_tag = false;
            if (stop == 0) {
                // The reference runs past its chunk: look for its end in the
                // rest of the block, and go on after it in a new chunk.
                const unsigned char *text = p + a + 1;
                const unsigned char *limit = end - text > static_cast<long>(entity_capacity)
                                                 ? text + entity_capacity + 1
                                                 : end;
                const unsigned char *hit = find_stop(text, limit);
                if (hit == limit)
                    return p + a;
                if (*hit == ';') {
                    o += write_entity_padded(text, static_cast<std::size_t>(hit + 1 - text), ansi_mode, o);
                } else {
                    std::size_t len = static_cast<std::size_t>(hit + 1 - (p + a));
                    __builtin_memcpy(o, p + a, len);
                    o += len;
                }
                next = hit + 1;
                break;
            }
            unsigned t = static_cast<unsigned>(__builtin_ctzll(stop));
            if (p[t] == ';') {
                o += write_entity_padded(p + a + 1, t - a, ansi_mode, o);
            } else {
                // Not a reference: '&' and the text up to the space or LF go
                // out as they came.
                copy_chunk(p + a, o);
                o += t + 1 - a;
            }
            carry_in = 0;
            base = t + 1;
            if (base == chunk_width)
                break;
        }
    }
    return next;
}

} // namespace

#endif
