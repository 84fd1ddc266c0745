// What the WebAssembly module exports beside the C interface: the size of a
// state; one state and a fixed input and output window in the module's
// memory, which JavaScript fills and empties around each call on bytes;
// the start of the memory past the module's own (the heap), which
// JavaScript grows to hold a whole string; and the transcoding between a
// JavaScript string's UTF-16 units and the UTF-8 that the conversion reads
// and writes.  A module imports nothing.  JavaScript keeps each
// conversion's state itself and copies it into the module's for every call,
// and calls fenwrack_wasm_start once, before anything else, which builds the
// tables that the module's file leaves out to be small.
//
// The transcoding follows WHATWG's encoders and decoders, as TextEncoder
// and TextDecoder do: a lone surrogate is written as U+FFFD, and each
// maximal part of an ill-formed UTF-8 sequence is read as one U+FFFD.
// Blocks of 8 or 16 units or bytes take a SIMD128 path where the module has
// SIMD128 and a plain loop where it does not; a block the fast path cannot
// take (a surrogate, a four-byte character, an ill-formed sequence) takes
// the plain loop, one character at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include "bits.h"
#include "chunk_paths.h"
#include "convert.h"
#include "defs.h"
#include "elements.h"
#include "entity.h"
#include "entity_utf8.h"
#include "fenwrack.h"
#ifdef FENWRACK_STOP_WORDS_AT_START
#include "main_choice.h"
#endif
#include "version.h"

extern "C" unsigned char __heap_base;
// The static constructors, which the linker would otherwise run at the
// start of every exported call: once, from fenwrack_wasm_start.
extern "C" void __wasm_call_ctors(void);

namespace {

// Inputs up to a window go in at once; longer ones a window at a time.
constexpr std::size_t window_bytes = std::size_t{1} << 20;

struct module_buffers {
    fenwrack_state state;
    alignas(64) unsigned char input[window_bytes];
    alignas(64) unsigned char output[most_output_after_feeding(window_bytes)];
};

module_buffers buffers;

// What the last decoding read and how it wrote its units, for JavaScript.
struct decoded_text {
    std::uint32_t bytes_read;
    std::uint32_t form;
};

// The forms of decoded text: the UTF-8 bytes themselves (all below 0x80),
// one byte a unit (Latin-1), or two.
constexpr std::uint32_t form_ascii = 0;
constexpr std::uint32_t form_latin1 = 1;
constexpr std::uint32_t form_utf16 = 2;

decoded_text last_decoded;

unsigned char *put_utf8(std::uint32_t c, unsigned char *out)
{
    if (c < 0x80) {
        *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<unsigned char>(0xc0 | c >> 6);
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = static_cast<unsigned char>(0xe0 | c >> 12);
        *out++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3f));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3f));
    } else {
        *out++ = static_cast<unsigned char>(0xf0 | c >> 18);
        *out++ = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3f));
        *out++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3f));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3f));
    }
    return out;
}

// The character at in[i] (a surrogate pair as one) as UTF-8; returns the
// units read.
std::size_t utf16_character_to_utf8(const std::uint16_t *in, std::size_t i, std::size_t n, unsigned char *&out)
{
    std::uint32_t c = in[i];
    if ((c & 0xf800) != 0xd800) {
        out = put_utf8(c, out);
        return 1;
    }
    if (c < 0xdc00 && i + 1 < n && (in[i + 1] & 0xfc00) == 0xdc00) {
        out = put_utf8(0x10000 + ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00u), out);
        return 2;
    }
    out = put_utf8(replacement_character, out);
    return 1;
}

// One character from UTF-8 by WHATWG's decoder: its code point and the
// bytes read, or no bytes read where the text ends inside a character that
// more bytes could finish (and final is false).
struct decoded_character {
    std::uint32_t code;
    std::size_t length;
};

decoded_character utf8_character(const unsigned char *in, std::size_t n, bool final)
{
    std::uint32_t b = in[0];
    if (b < 0x80)
        return {b, 1};
    std::size_t needed;
    std::uint32_t low = 0x80;
    std::uint32_t high = 0xbf;
    std::uint32_t code;
    if (b >= 0xc2 && b <= 0xdf) {
        needed = 1;
        code = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        needed = 2;
        code = b & 0x0f;
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf;
    } else if (b >= 0xf0 && b <= 0xf4) {
        needed = 3;
        code = b & 0x07;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf;
    } else {
        return {replacement_character, 1};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (k == n)
            return {replacement_character, final ? n : 0};
        std::uint32_t c = in[k];
        if (c < low || c > high)
            return {replacement_character, k};
        code = code << 6 | (c & 0x3f);
        low = 0x80;
        high = 0xbf;
    }
    return {code, needed + 1};
}

std::uint16_t *put_utf16(std::uint32_t c, std::uint16_t *out)
{
    if (c < 0x10000) {
        *out++ = static_cast<std::uint16_t>(c);
    } else {
        *out++ = static_cast<std::uint16_t>(0xd800 + ((c - 0x10000) >> 10));
        *out++ = static_cast<std::uint16_t>(0xdc00 + (c & 0x3ff));
    }
    return out;
}

#ifdef __wasm_simd128__

// The shuffles that pack the bytes of a block into UTF-8 or UTF-16, built
// by fenwrack_wasm_start.
struct transcoding_tables {
    // 8 units of one or two bytes each, as 16-bit lanes holding the first
    // byte low: bit i of the index says that unit i takes two.
    unsigned char two_bytes[256][16];
    // 4 units of one to three bytes each, as 32-bit lanes holding the first
    // byte lowest: bit i of the index says that unit i takes two or more,
    // bit 4 + i that it takes three.
    unsigned char three_bytes[256][16];
    unsigned char three_bytes_length[256];
    // UTF-8 to UTF-16: for the bytes of a block that end a character (bit i
    // for byte i, 12 of them), the shuffle that gathers the first 4
    // characters, of one to three bytes, into 32-bit lanes (last byte low),
    // and the bytes those characters take.  (A block of one- and two-byte
    // characters alone takes utf8_two_byte_block_to_utf16.)
    struct utf8_step {
        unsigned char shuffle[16];
        unsigned char bytes;
        unsigned char kind;
    } utf8_steps[1 << 12];
    // For each 8-bit mask, the shuffle that moves the bytes of 8 whose bits
    // are set to the front, in order; and the same for 8 units.
    std::uint64_t kept[256];
    unsigned char kept_units[256][16];
};

constexpr unsigned char utf8_four_lanes = 1;
constexpr unsigned char utf8_plain = 2;

// A swizzle index that gives 0.
constexpr unsigned char zero_lane = 0x80;

transcoding_tables tables;

// Run once: small rather than fast.
[[clang::minsize, gnu::noinline]] void build_transcoding_tables()
{
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        std::memset(tables.two_bytes[m], zero_lane, 16);
        for (unsigned i = 0; i < 8; ++i) {
            tables.two_bytes[m][k++] = static_cast<unsigned char>(2 * i);
            if (m >> i & 1)
                tables.two_bytes[m][k++] = static_cast<unsigned char>(2 * i + 1);
        }
        k = 0;
        std::memset(tables.three_bytes[m], zero_lane, 16);
        for (unsigned i = 0; i < 4; ++i) {
            unsigned length = 1 + (m >> i & 1) + (m >> (4 + i) & 1);
            for (unsigned b = 0; b < length; ++b)
                tables.three_bytes[m][k++] = static_cast<unsigned char>(4 * i + b);
        }
        tables.three_bytes_length[m] = static_cast<unsigned char>(k);
        k = 0;
        std::memset(tables.kept_units[m], zero_lane, 16);
        for (unsigned i = 0; i < 8; ++i) {
            if (m >> i & 1) {
                tables.kept_units[m][2 * k] = static_cast<unsigned char>(2 * i);
                tables.kept_units[m][2 * k + 1] = static_cast<unsigned char>(2 * i + 1);
                tables.kept[m] |= std::uint64_t{i} << (8 * k++);
            }
        }
    }
    for (unsigned m = 0; m < (1u << 12); ++m) {
        transcoding_tables::utf8_step &step = tables.utf8_steps[m];
        std::memset(step.shuffle, zero_lane, 16);
        unsigned end[12];
        unsigned length[12];
        unsigned count = 0;
        unsigned longest4 = 0;
        for (unsigned i = 0; i < 12; ++i) {
            if ((m >> i & 1) == 0)
                continue;
            end[count] = i;
            length[count] = count == 0 ? i + 1 : i - end[count - 1];
            if (count < 4 && length[count] > longest4)
                longest4 = length[count];
            ++count;
        }
        step.kind = utf8_plain;
        if (count >= 4 && longest4 <= 3) {
            step.kind = utf8_four_lanes;
            for (unsigned c = 0; c < 4; ++c)
                for (unsigned b = 0; b < length[c]; ++b)
                    step.shuffle[4 * c + b] = static_cast<unsigned char>(end[c] - b);
            step.bytes = static_cast<unsigned char>(end[3] + 1);
        }
    }
}

// 8 units below U+0800 as UTF-8.
unsigned char *utf16_block_to_two_bytes(v128_t v, unsigned char *out)
{
    v128_t ascii = wasm_u16x8_lt(v, wasm_i16x8_splat(0x80));
    v128_t lead = wasm_v128_or(wasm_u16x8_shr(v, 6), wasm_i16x8_splat(0xc0));
    v128_t last = wasm_v128_or(wasm_v128_and(v, wasm_i16x8_splat(0x3f)), wasm_i16x8_splat(0x80));
    v128_t two = wasm_v128_or(lead, wasm_i16x8_shl(last, 8));
    unsigned m = ~wasm_i16x8_bitmask(ascii) & 0xff;
    v128_t bytes = wasm_v128_bitselect(v, two, ascii);
    wasm_v128_store(out, wasm_i8x16_swizzle(bytes, wasm_v128_load(tables.two_bytes[m])));
    return out + 8 + bit_count(m);
}

// 4 units, none a surrogate, as UTF-8, from 32-bit lanes.
unsigned char *utf16_lanes_to_three_bytes(v128_t x, unsigned char *out)
{
    v128_t mark = wasm_i32x4_splat(0x80);
    v128_t six = wasm_i32x4_splat(0x3f);
    v128_t last = wasm_v128_or(wasm_v128_and(x, six), mark);
    v128_t middle = wasm_v128_or(wasm_v128_and(wasm_u32x4_shr(x, 6), six), mark);
    v128_t three = wasm_v128_or(wasm_v128_or(wasm_u32x4_shr(x, 12), wasm_i32x4_splat(0xe0)),
                                wasm_v128_or(wasm_i32x4_shl(middle, 8), wasm_i32x4_shl(last, 16)));
    v128_t two = wasm_v128_or(wasm_v128_or(wasm_u32x4_shr(x, 6), wasm_i32x4_splat(0xc0)), wasm_i32x4_shl(last, 8));
    v128_t two_or_more = wasm_u32x4_ge(x, mark);
    v128_t three_wide = wasm_u32x4_ge(x, wasm_i32x4_splat(0x800));
    v128_t lanes = wasm_v128_bitselect(three, wasm_v128_bitselect(two, x, two_or_more), three_wide);
    unsigned m = static_cast<unsigned>(wasm_i32x4_bitmask(two_or_more) | wasm_i32x4_bitmask(three_wide) << 4);
    wasm_v128_store(out, wasm_i8x16_swizzle(lanes, wasm_v128_load(tables.three_bytes[m])));
    return out + tables.three_bytes_length[m];
}

bool no_bits(v128_t v, std::uint16_t bits)
{
    return !wasm_v128_any_true(wasm_v128_and(v, wasm_i16x8_splat(static_cast<std::int16_t>(bits))));
}

bool is_surrogate_free(v128_t v)
{
    return !wasm_v128_any_true(wasm_i16x8_eq(wasm_v128_and(v, wasm_i16x8_splat(static_cast<std::int16_t>(0xf800))),
                                             wasm_i16x8_splat(static_cast<std::int16_t>(0xd800))));
}

// 8 units as UTF-8; false where one is a surrogate, which the caller takes a
// character at a time.
bool utf16_block_to_utf8(v128_t v, unsigned char *&out)
{
    if (no_bits(v, 0xff80)) {
        wasm_v128_store64_lane(out, wasm_u8x16_narrow_i16x8(v, v), 0);
        out += 8;
    } else if (no_bits(v, 0xf800)) {
        out = utf16_block_to_two_bytes(v, out);
    } else if (is_surrogate_free(v)) {
        out = utf16_lanes_to_three_bytes(wasm_u32x4_extend_low_u16x8(v), out);
        out = utf16_lanes_to_three_bytes(wasm_u32x4_extend_high_u16x8(v), out);
    } else {
        return false;
    }
    return true;
}

std::size_t utf16_blocks_to_utf8(const std::uint16_t *in, std::size_t n, unsigned char *&out)
{
    std::size_t i = 0;
    while (i + 16 <= n) {
        for (; i + 32 <= n; i += 32) {
            v128_t a = wasm_v128_load(in + i);
            v128_t b = wasm_v128_load(in + i + 8);
            v128_t c = wasm_v128_load(in + i + 16);
            v128_t d = wasm_v128_load(in + i + 24);
            if (!no_bits(wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(c, d)), 0xff80))
                break;
            wasm_v128_store(out, wasm_u8x16_narrow_i16x8(a, b));
            wasm_v128_store(out + 16, wasm_u8x16_narrow_i16x8(c, d));
            out += 32;
        }
        // Out of the loop above, which stays this small to stay fast: 32
        // units below U+0800 at once.
        if (i + 32 <= n) {
            v128_t a = wasm_v128_load(in + i);
            v128_t b = wasm_v128_load(in + i + 8);
            v128_t c = wasm_v128_load(in + i + 16);
            v128_t d = wasm_v128_load(in + i + 24);
            if (no_bits(wasm_v128_or(wasm_v128_or(a, b), wasm_v128_or(c, d)), 0xf800)) {
                out = utf16_block_to_two_bytes(a, out);
                out = utf16_block_to_two_bytes(b, out);
                out = utf16_block_to_two_bytes(c, out);
                out = utf16_block_to_two_bytes(d, out);
                i += 32;
                continue;
            }
        }
        if (i + 16 > n)
            break;
        v128_t a = wasm_v128_load(in + i);
        v128_t b = wasm_v128_load(in + i + 8);
        if (no_bits(wasm_v128_or(a, b), 0xff80)) {
            wasm_v128_store(out, wasm_u8x16_narrow_i16x8(a, b));
            out += 16;
            i += 16;
            continue;
        }
        if (utf16_block_to_utf8(a, out)) {
            i += 8;
            if (utf16_block_to_utf8(b, out)) {
                i += 8;
                continue;
            }
        }
        for (std::size_t end = i + 8; i < end;)
            i += utf16_character_to_utf8(in, i, n, out);
    }
    if (i + 8 <= n && utf16_block_to_utf8(wasm_v128_load(in + i), out))
        i += 8;
    return i;
}

// 16 bytes from in as 16 units, of which the caller keeps those below 0x80.
void widen(v128_t v, std::uint16_t *out)
{
    wasm_v128_store(out, wasm_u16x8_extend_low_u8x16(v));
    wasm_v128_store(out + 8, wasm_u16x8_extend_high_u8x16(v));
}

// One step of UTF-8 at a byte of 0x80 or more, v its 16 bytes: the units
// written, or 0 where the step is not for the fast path.
unsigned utf8_step_to_utf16(v128_t v, std::size_t &read, std::uint16_t *out)
{
    unsigned continuation = wasm_i8x16_bitmask(wasm_i8x16_lt(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xc0))));
    if (continuation & 1)
        return 0;
    const transcoding_tables::utf8_step &step = tables.utf8_steps[~(continuation >> 1) & 0xfff];
    v128_t lanes = wasm_i8x16_swizzle(v, wasm_v128_load(step.shuffle));
    if (step.kind == utf8_four_lanes) {
        // Lanes of one byte, of two (first byte 110xxxxx) or of three
        // (first byte 1110xxxx, no surrogate), last byte lowest.
        v128_t second = wasm_v128_and(wasm_u32x4_shr(lanes, 8), wasm_i32x4_splat(0xff));
        v128_t third = wasm_u32x4_shr(lanes, 16);
        v128_t code = wasm_v128_or(wasm_v128_or(wasm_v128_and(lanes, wasm_i32x4_splat(0x7f)),
                                                wasm_u32x4_shr(wasm_v128_and(lanes, wasm_i32x4_splat(0x3f00)), 2)),
                                   wasm_u32x4_shr(wasm_v128_and(lanes, wasm_i32x4_splat(0x0f0000)), 4));
        v128_t zero = wasm_i32x4_splat(0);
        v128_t one = wasm_i32x4_eq(second, zero);
        v128_t three = wasm_i32x4_ne(third, zero);
        v128_t two = wasm_v128_andnot(wasm_v128_not(one), three);
        v128_t bad1 = wasm_v128_and(one, wasm_u32x4_ge(lanes, wasm_i32x4_splat(0x80)));
        v128_t bad2 = wasm_v128_and(two, wasm_v128_or(wasm_i32x4_ne(wasm_v128_and(second, wasm_i32x4_splat(0xe0)),
                                                                    wasm_i32x4_splat(0xc0)),
                                                     wasm_u32x4_lt(code, wasm_i32x4_splat(0x80))));
        v128_t bad3 = wasm_v128_and(
            three, wasm_v128_or(wasm_v128_or(wasm_i32x4_ne(wasm_v128_and(third, wasm_i32x4_splat(0xf0)),
                                                           wasm_i32x4_splat(0xe0)),
                                             wasm_u32x4_lt(code, wasm_i32x4_splat(0x800))),
                                wasm_i32x4_eq(wasm_v128_and(code, wasm_i32x4_splat(0xf800)),
                                              wasm_i32x4_splat(0xd800))));
        if (wasm_v128_any_true(wasm_v128_or(bad1, wasm_v128_or(bad2, bad3))))
            return 0;
        wasm_v128_store64_lane(out, wasm_u16x8_narrow_i32x4(code, code), 0);
        read = step.bytes;
        return 4;
    }
    return 0;
}

// 8 units of one- or two-byte characters, each from the byte at its place
// (lanes of v, and of next, the bytes one further on), the lanes of
// continuation bytes left out: keep has a bit for each lane kept.
std::uint16_t *put_two_byte_units(v128_t v, v128_t next, v128_t lead, unsigned keep, std::uint16_t *out)
{
    v128_t joined = wasm_v128_or(wasm_i16x8_shl(wasm_v128_and(v, wasm_i16x8_splat(0x1f)), 6),
                                 wasm_v128_and(next, wasm_i16x8_splat(0x3f)));
    v128_t units = wasm_v128_bitselect(joined, v, lead);
    wasm_v128_store(out, wasm_i8x16_swizzle(units, wasm_v128_load(tables.kept_units[keep])));
    return out + bit_count(keep);
}

// 16 bytes at in (17 readable) of characters of one and two bytes as
// units; returns the bytes read (a first byte at the end of the block is
// taken with its character in the next), or 0 for a block of anything else:
// a longer character, a byte that begins none, a continuation byte alone.
unsigned utf8_two_byte_block_to_utf16(const unsigned char *in, v128_t v, unsigned high, std::uint16_t *&out)
{
    v128_t lead = wasm_v128_and(wasm_u8x16_ge(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xc2))),
                                wasm_u8x16_lt(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xe0))));
    v128_t continuation = wasm_u8x16_lt(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xc0)));
    unsigned leads = wasm_i8x16_bitmask(lead);
    unsigned continuations = wasm_i8x16_bitmask(continuation) & high;
    if ((leads | continuations) != high)
        return 0;
    unsigned take = leads & 0x8000 ? 15 : 16;
    if (continuations != (leads << 1 & 0xffff))
        return 0;
    v128_t next = wasm_v128_load(in + 1);
    unsigned keep = ~continuations & ((1u << take) - 1);
    out = put_two_byte_units(wasm_u16x8_extend_low_u8x16(v), wasm_u16x8_extend_low_u8x16(next),
                             wasm_i16x8_extend_low_i8x16(lead), keep & 0xff, out);
    out = put_two_byte_units(wasm_u16x8_extend_high_u8x16(v), wasm_u16x8_extend_high_u8x16(next),
                             wasm_i16x8_extend_high_i8x16(lead), keep >> 8, out);
    return take;
}

// The blocks of 16 bytes that can be read whole; returns the bytes read.
std::size_t utf8_blocks_to_utf16(const unsigned char *in, std::size_t n, std::uint16_t *&out)
{
    std::size_t i = 0;
    while (i + 16 <= n) {
        v128_t v = wasm_v128_load(in + i);
        unsigned high = wasm_i8x16_bitmask(v);
        if (high == 0) {
            widen(v, out);
            out += 16;
            i += 16;
            continue;
        }
        if (i + 17 <= n) {
            if (unsigned read = utf8_two_byte_block_to_utf16(in + i, v, high, out)) {
                i += read;
                continue;
            }
        }
        unsigned ascii = static_cast<unsigned>(__builtin_ctz(high));
        if (ascii != 0) {
            widen(v, out);
            out += ascii;
            i += ascii;
            continue;
        }
        std::size_t read = 0;
        unsigned written = utf8_step_to_utf16(v, read, out);
        if (written != 0) {
            out += written;
            i += read;
            continue;
        }
        decoded_character c = utf8_character(in + i, n - i, true);
        out = put_utf16(c.code, out);
        i += c.length;
    }
    return i;
}

// Latin-1 from UTF-8 whose bytes are all below 0xC4, the blocks of 16
// bytes: each first byte 0xC2 or 0xC3 made one with the byte after it, the
// continuation bytes left out.  A block that is not that (a byte past
// Latin-1, a continuation byte alone) clears ok.
std::size_t utf8_blocks_to_latin1(const unsigned char *in, std::size_t n, unsigned char *&out, bool &ok)
{
    std::size_t i = 0;
    while (i + 17 <= n) {
        v128_t v = wasm_v128_load(in + i);
        unsigned high = wasm_i8x16_bitmask(v);
        if (high == 0) {
            wasm_v128_store(out, v);
            out += 16;
            i += 16;
            continue;
        }
        v128_t lead = wasm_i8x16_eq(wasm_v128_and(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xfe))),
                                    wasm_i8x16_splat(static_cast<std::int8_t>(0xc2)));
        unsigned leads = wasm_i8x16_bitmask(lead);
        unsigned continuations = high & ~leads;
        // A first byte at the end of the block is taken with its character in the next.
        unsigned take = leads & 0x8000 ? 15 : 16;
        leads &= 0x7fff;
        v128_t continuation = wasm_i8x16_eq(wasm_v128_and(v, wasm_i8x16_splat(static_cast<std::int8_t>(0xc0))),
                                            wasm_i8x16_splat(static_cast<std::int8_t>(0x80)));
        if (static_cast<unsigned>(wasm_i8x16_bitmask(continuation)) != continuations || continuations != leads << 1) {
            ok = false;
            return i;
        }
        v128_t next = wasm_v128_load(in + i + 1);
        v128_t joined = wasm_v128_or(wasm_i8x16_shl(wasm_v128_and(v, wasm_i8x16_splat(3)), 6),
                                     wasm_v128_and(next, wasm_i8x16_splat(0x3f)));
        v128_t bytes = wasm_v128_bitselect(joined, v, lead);
        unsigned keep = ~continuations & ((1u << take) - 1);
        unsigned low = keep & 0xff;
        unsigned upper = keep >> 8;
        v128_t shuffle = wasm_u64x2_make(tables.kept[low], tables.kept[upper] + 0x0808080808080808);
        v128_t kept = wasm_i8x16_swizzle(bytes, shuffle);
        wasm_v128_store64_lane(out, kept, 0);
        out += bit_count(low);
        wasm_v128_store64_lane(out, kept, 1);
        out += bit_count(upper);
        i += take;
    }
    return i;
}

// Whether text of n bytes is ASCII, may be Latin-1 (no byte from 0xC4, the
// first byte of a character past U+00FF), or neither.
std::uint32_t text_form(const unsigned char *in, std::size_t n)
{
    std::size_t i = 0;
    v128_t largest = wasm_i8x16_splat(0);
    v128_t past_latin1 = wasm_i8x16_splat(static_cast<std::int8_t>(0xc3));
    for (; i + 64 <= n; i += 64) {
        v128_t a = wasm_u8x16_max(wasm_v128_load(in + i), wasm_v128_load(in + i + 16));
        v128_t b = wasm_u8x16_max(wasm_v128_load(in + i + 32), wasm_v128_load(in + i + 48));
        largest = wasm_u8x16_max(largest, wasm_u8x16_max(a, b));
        if (wasm_v128_any_true(wasm_u8x16_gt(largest, past_latin1)))
            return form_utf16;
    }
    for (; i + 16 <= n; i += 16)
        largest = wasm_u8x16_max(largest, wasm_v128_load(in + i));
    unsigned most = 0;
    for (; i < n; ++i)
        most = in[i] > most ? in[i] : most;
    if (most > 0xc3 || wasm_v128_any_true(wasm_u8x16_gt(largest, past_latin1)))
        return form_utf16;
    return most >= 0x80 || wasm_i8x16_bitmask(largest) != 0 ? form_latin1 : form_ascii;
}

#else

void build_transcoding_tables() {}

// Eight units or bytes at a time where all eight are ASCII, as words.
std::uint64_t load64(const void *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The low bytes of four units, in order.
std::uint32_t packed_units(std::uint64_t v)
{
    v = (v | v >> 8) & 0x0000ffff0000ffff;
    return static_cast<std::uint32_t>(v | v >> 16);
}

// Four bytes as four units.
std::uint64_t spread_bytes(std::uint32_t b)
{
    std::uint64_t v = (b | std::uint64_t{b} << 16) & 0x0000ffff0000ffff;
    return (v | v << 8) & 0x00ff00ff00ff00ff;
}

std::size_t utf16_blocks_to_utf8(const std::uint16_t *in, std::size_t n, unsigned char *&out)
{
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t a = load64(in + i);
        std::uint64_t b = load64(in + i + 4);
        if (((a | b) & 0xff80ff80ff80ff80) != 0) {
            for (std::size_t end = i + 4; i < end;)
                i += utf16_character_to_utf8(in, i, n, out);
            continue;
        }
        std::uint32_t packed[2] = {packed_units(a), packed_units(b)};
        std::memcpy(out, packed, sizeof packed);
        out += 8;
        i += 8;
    }
    return i;
}

std::size_t utf8_blocks_to_utf16(const unsigned char *in, std::size_t n, std::uint16_t *&out)
{
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t v = load64(in + i);
        if ((v & 0x8080808080808080) != 0) {
            decoded_character c = utf8_character(in + i, n - i, true);
            out = put_utf16(c.code, out);
            i += c.length;
            continue;
        }
        std::uint64_t units[2] = {spread_bytes(static_cast<std::uint32_t>(v)), spread_bytes(static_cast<std::uint32_t>(v >> 32))};
        std::memcpy(out, units, sizeof units);
        out += 8;
        i += 8;
    }
    return i;
}

std::size_t utf8_blocks_to_latin1(const unsigned char *in, std::size_t n, unsigned char *&out, bool &ok)
{
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t v = load64(in + i);
        if ((v & 0x8080808080808080) == 0) {
            std::memcpy(out, &v, sizeof v);
            out += 8;
            i += 8;
            continue;
        }
        unsigned char b = in[i];
        if (b < 0x80) {
            *out++ = b;
            ++i;
            continue;
        }
        if ((b != 0xc2 && b != 0xc3) || (in[i + 1] & 0xc0) != 0x80) {
            ok = false;
            return i;
        }
        *out++ = static_cast<unsigned char>((b & 3) << 6 | (in[i + 1] & 0x3f));
        i += 2;
    }
    return i;
}

std::uint32_t text_form(const unsigned char *in, std::size_t n)
{
    std::uint32_t form = form_ascii;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if ((load64(in + i) & 0x8080808080808080) == 0)
            continue;
        for (std::size_t k = i; k < i + 8; ++k) {
            if (in[k] > 0xc3)
                return form_utf16;
            if (in[k] >= 0x80)
                form = form_latin1;
        }
    }
    for (; i < n; ++i) {
        if (in[i] > 0xc3)
            return form_utf16;
        if (in[i] >= 0x80)
            form = form_latin1;
    }
    return form;
}

#endif

} // namespace

#ifdef FENWRACK_HAVE_SIMD128_CHUNKS
// The SIMD128 chunk path's byte shuffles (src/simd/compaction.h).
void fill_compaction_table();
#endif

extern "C" {

FENWRACK_API void fenwrack_wasm_start(void)
{
    __wasm_call_ctors();
    fill_html_name_table();
    fill_form_index();
    fill_element_index();
#ifdef FENWRACK_HAVE_SIMD128_CHUNKS
    fill_compaction_table();
#endif
    build_transcoding_tables();
#ifdef FENWRACK_STOP_WORDS_AT_START
    main_content::fill_stop_word_tables();
#endif
}

FENWRACK_API std::size_t fenwrack_state_size(void)
{
    return sizeof(fenwrack_state);
}

FENWRACK_API fenwrack_state *fenwrack_wasm_state(void)
{
    return &buffers.state;
}

FENWRACK_API unsigned char *fenwrack_wasm_input(void)
{
    return buffers.input;
}

FENWRACK_API std::size_t fenwrack_wasm_window(void)
{
    return window_bytes;
}

FENWRACK_API unsigned char *fenwrack_wasm_output(void)
{
    return buffers.output;
}

// The first byte of the memory that the module does not use itself: the
// memory from here to its end (grown by JavaScript) is for the caller.
FENWRACK_API unsigned char *fenwrack_wasm_heap(void)
{
    return &__heap_base;
}

// n UTF-16 units as UTF-8, lone surrogates as U+FFFD; returns the bytes
// written, at most 3n.  Up to 16 bytes past them may be written over.
FENWRACK_API std::size_t fenwrack_wasm_utf16_to_utf8(const std::uint16_t *in, std::size_t n, unsigned char *out)
{
    unsigned char *start = out;
    for (std::size_t i = utf16_blocks_to_utf8(in, n, out); i < n;)
        i += utf16_character_to_utf8(in, i, n, out);
    return static_cast<std::size_t>(out - start);
}

// n bytes of UTF-8 as the units of a JavaScript string; returns the units.
// The form they take is in the result of fenwrack_wasm_decoded, with the
// bytes read: all n where final is true, else all but a character that the
// next bytes may end.  In form_ascii nothing is written (the bytes are the
// units); in form_latin1 the units are bytes, in form_utf16 two bytes each;
// out holds 2n bytes, and up to 32 more may be written over.
FENWRACK_API std::size_t fenwrack_wasm_utf8_to_js(const unsigned char *in, std::size_t n, unsigned char *out,
                                                  int final)
{
    std::uint32_t form = text_form(in, n);
    if (form == form_ascii) {
        last_decoded = {static_cast<std::uint32_t>(n), form_ascii};
        return n;
    }
    if (form == form_latin1) {
        unsigned char *at = out;
        bool ok = true;
        std::size_t i = utf8_blocks_to_latin1(in, n, at, ok);
        for (; ok && i < n; ++i) {
            unsigned char b = in[i];
            if (b < 0x80) {
                *at++ = b;
            } else if (i + 1 == n && !final && (b == 0xc2 || b == 0xc3)) {
                break;
            } else if ((b == 0xc2 || b == 0xc3) && i + 1 < n && (in[i + 1] & 0xc0) == 0x80) {
                *at++ = static_cast<unsigned char>((b & 3) << 6 | (in[i + 1] & 0x3f));
                ++i;
            } else {
                ok = false;
            }
        }
        if (ok) {
            last_decoded = {static_cast<std::uint32_t>(i), form_latin1};
            return static_cast<std::size_t>(at - out);
        }
    }
    std::uint16_t *units = reinterpret_cast<std::uint16_t *>(out);
    std::uint16_t *at = units;
    std::size_t i = utf8_blocks_to_utf16(in, n, at);
    while (i < n) {
        decoded_character c = utf8_character(in + i, n - i, final != 0);
        if (c.length == 0)
            break;
        at = put_utf16(c.code, at);
        i += c.length;
    }
    last_decoded = {static_cast<std::uint32_t>(i), form_utf16};
    return static_cast<std::size_t>(at - units);
}

FENWRACK_API const decoded_text *fenwrack_wasm_decoded(void)
{
    return &last_decoded;
}

// The second line of fenwrack --version, for the package's command.
FENWRACK_API const char *fenwrack_wasm_copyright(void)
{
    return FENWRACK_COPYRIGHT "; " FENWRACK_LICENCE;
}

// For the tests: the name of row path of the chunk-path table, or null past
// its end, and the state set to use that row (0, or -1).
FENWRACK_API const char *fenwrack_wasm_chunk_path_name(std::size_t path)
{
    return path < chunk_path_count ? chunk_paths[path].name : nullptr;
}

FENWRACK_API int fenwrack_wasm_use_chunk_path(fenwrack_state *state, std::size_t path)
{
    return state != nullptr && state_is_sound(state) && use_chunk_path(state, path) ? 0 : -1;
}

} // extern "C"
