#include "utf8.h"

#include "chunk_paths.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(FENWRACK_PORTABLE)
#include <immintrin.h>
#define FENWRACK_HAVE_AVX2_UTF8 1
#endif

namespace {

constexpr unsigned char replacement_character[] = {0xef, 0xbf, 0xbd};

// One code point of UTF-8 at p[i], by the Encoding Standard's decoder: its
// length, or 0 when the bytes at p[i] are not a whole valid sequence; then
// *bad is the length of the maximal invalid part to replace.
std::size_t utf8_sequence(const unsigned char *p, std::size_t n, std::size_t i, std::size_t *bad)
{
    unsigned char b = p[i];
    std::size_t need;
    unsigned char low = 0x80, high = 0xbf;
    if (b < 0x80)
        return 1;
    if (b >= 0xc2 && b <= 0xdf) {
        need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
        need = 2;
        if (b == 0xe0)
            low = 0xa0;
        if (b == 0xed)
            high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        need = 3;
        if (b == 0xf0)
            low = 0x90;
        if (b == 0xf4)
            high = 0x8f;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n || p[i + k] < low || p[i + k] > high) {
            *bad = k;
            return 0;
        }
        low = 0x80;
        high = 0xbf;
    }
    return need + 1;
}

constexpr std::uint64_t high_bits = 0x8080808080808080u;

std::uint64_t word_at(const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The index of the first byte with its high bit set, of the 8 bytes at p
// whose high bits are m (not 0).
std::size_t first_high_byte(std::uint64_t m)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(m)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(m)) / 8;
}

void append(std::vector<unsigned char> &out, const unsigned char *p, std::size_t n)
{
    out.insert(out.end(), p, p + n);
}

#ifdef FENWRACK_HAVE_AVX2_UTF8
// Keiser and Lemire's check ("Validating UTF-8 in less than one instruction
// per byte", 2021), as simdjson and simdutf have it: each byte with the one
// before it is looked up in three tables of 16 entries, whose bits are the
// errors that pair of bytes can be; any bit set in all three is an error.
// Third and fourth bytes of a sequence are checked from the bytes 2 and 3
// back.  The errors of every block are or-ed together; a page is valid when
// none is left.
#define AVX2 __attribute__((target("avx2")))

constexpr std::uint8_t too_short = 1 << 0;   // 11______ 0_______ or 11______ 11______
constexpr std::uint8_t too_long = 1 << 1;    // 0_______ 10______
constexpr std::uint8_t overlong_3 = 1 << 2;  // 11100000 100_____
constexpr std::uint8_t too_large = 1 << 3;   // 11110100 1001____ and above
constexpr std::uint8_t surrogate = 1 << 4;   // 11101101 101_____
constexpr std::uint8_t overlong_2 = 1 << 5;  // 1100000_ 10______
constexpr std::uint8_t too_large_1000 = 1 << 6;  // 11110101 1000____ and above
constexpr std::uint8_t overlong_4 = 1 << 6;  // 11110000 1000____
constexpr std::uint8_t two_conts = 1 << 7;   // 10______ 10______
constexpr std::uint8_t carry = too_short | too_long | two_conts;

AVX2 __m256i table(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3, std::uint8_t t4,
                   std::uint8_t t5, std::uint8_t t6, std::uint8_t t7, std::uint8_t t8, std::uint8_t t9,
                   std::uint8_t t10, std::uint8_t t11, std::uint8_t t12, std::uint8_t t13, std::uint8_t t14,
                   std::uint8_t t15)
{
    return _mm256_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
                            static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
                            static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
                            static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                            static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
                            static_cast<char>(t15), static_cast<char>(t0), static_cast<char>(t1),
                            static_cast<char>(t2), static_cast<char>(t3), static_cast<char>(t4),
                            static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                            static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10),
                            static_cast<char>(t11), static_cast<char>(t12), static_cast<char>(t13),
                            static_cast<char>(t14), static_cast<char>(t15));
}

// The 32 bytes that end n bytes into the block: prev_block's last n, then
// block's first 32 - n.
template <int n>
AVX2 __m256i bytes_back(__m256i block, __m256i prev_block)
{
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(prev_block, block, 0x21), 16 - n);
}

AVX2 __m256i high_nibbles(__m256i v)
{
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0f));
}

AVX2 __m256i block_errors(__m256i block, __m256i prev_block)
{
    const __m256i byte_1_high_table =
        table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_conts, two_conts,
              two_conts, two_conts, too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
              too_short | too_large | too_large_1000 | overlong_4);
    const __m256i byte_1_low_table =
        table(carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry, carry | too_large,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000 | surrogate, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000);
    const __m256i byte_2_high_table =
        table(too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
              too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4,
              too_long | overlong_2 | two_conts | overlong_3 | too_large,
              too_long | overlong_2 | two_conts | surrogate | too_large,
              too_long | overlong_2 | two_conts | surrogate | too_large, too_short, too_short, too_short, too_short);
    __m256i prev1 = bytes_back<1>(block, prev_block);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte_1_high_table, high_nibbles(prev1)),
                         _mm256_shuffle_epi8(byte_1_low_table, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0f)))),
        _mm256_shuffle_epi8(byte_2_high_table, high_nibbles(block)));
    // A byte 2 back of 111_____ or 3 back of 1111____ makes this one a
    // continuation byte, which the tables see as two in a row.
    __m256i third = _mm256_subs_epu8(bytes_back<2>(block, prev_block), _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(bytes_back<3>(block, prev_block), _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)));
    __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must_continue, special);
}

// Nonzero where the block's last bytes begin a sequence that runs past it.
AVX2 __m256i unfinished(__m256i block)
{
    const __m256i most = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xf0 - 1),
                                          static_cast<char>(0xe0 - 1), static_cast<char>(0xc0 - 1));
    return _mm256_subs_epu8(block, most);
}

struct avx2_check {
    __m256i errors;
    __m256i prev_block;
    __m256i prev_unfinished;
};

AVX2 inline void check_block(avx2_check &c, __m256i block)
{
    if (_mm256_movemask_epi8(block) == 0) {
        c.errors = _mm256_or_si256(c.errors, c.prev_unfinished);
        c.prev_unfinished = _mm256_setzero_si256();
    } else {
        c.errors = _mm256_or_si256(c.errors, block_errors(block, c.prev_block));
        c.prev_unfinished = unfinished(block);
    }
    c.prev_block = block;
}

AVX2 bool is_valid_utf8_avx2(const unsigned char *p, std::size_t n)
{
    avx2_check c{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t i = 0;
    for (; n - i >= 32; i += 32)
        check_block(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)));
    if (i < n) {
        // The rest, followed by zeros: ASCII, which ends any sequence left
        // open as an error.
        alignas(32) unsigned char last[32] = {};
        std::memcpy(last, p + i, n - i);
        check_block(c, _mm256_load_si256(reinterpret_cast<const __m256i *>(last)));
    }
    __m256i errors = _mm256_or_si256(c.errors, c.prev_unfinished);
    return _mm256_testz_si256(errors, errors) != 0;
}
#endif

} // namespace

std::size_t valid_utf8_length(const unsigned char *p, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        // ASCII, 32 bytes at a time, then up to the next byte that is not.
        while (n - i >= 32 &&
               ((word_at(p + i) | word_at(p + i + 8) | word_at(p + i + 16) | word_at(p + i + 24)) & high_bits) == 0)
            i += 32;
        if (i == n)
            break;
        if (n - i >= 8) {
            std::uint64_t m = word_at(p + i) & high_bits;
            if (m == 0) {
                i += 8;
                continue;
            }
            i += first_high_byte(m);
        } else if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(p, n, i, &bad);
        if (len == 0)
            return i;
        i += len;
    }
    return i;
}

void append_repaired_utf8(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out)
{
    std::size_t i = 0;
    while (i < n) {
        std::size_t good = valid_utf8_length(p + i, n - i);
        append(out, p + i, good);
        i += good;
        if (i == n)
            break;
        std::size_t bad = 0;
        utf8_sequence(p, n, i, &bad);
        append(out, replacement_character, sizeof replacement_character);
        i += bad;
    }
}

bool is_valid_utf8_plain(const unsigned char *p, std::size_t n)
{
    return valid_utf8_length(p, n) == n;
}

bool utf8_check_uses_avx2()
{
#ifdef FENWRACK_HAVE_AVX2_UTF8
    // The library's chunk paths decide: a CPU (or a forced path) at or past
    // its AVX2 row has AVX2.
    static const std::size_t avx2_row = chunk_path_named("avx2");
    return avx2_row < chunk_path_count && best_chunk_path() >= avx2_row;
#else
    return false;
#endif
}

bool is_valid_utf8(const unsigned char *p, std::size_t n)
{
#ifdef FENWRACK_HAVE_AVX2_UTF8
    if (utf8_check_uses_avx2())
        return is_valid_utf8_avx2(p, n);
#endif
    return is_valid_utf8_plain(p, n);
}
