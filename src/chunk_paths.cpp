#include "chunk_paths.h"

#include <atomic>
#include <cstring>

#ifdef FENWRACK_HAVE_AVX512_CHUNKS
#include <cpuid.h>
#include <immintrin.h>
#endif

// Each chunk path's file, compiled for its own instruction set.
const unsigned char *convert_chunks_sse2(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode);
const unsigned char *convert_chunks_avx2(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode);
const unsigned char *convert_chunks_avx512(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                           unsigned char *&o, bool &in_tag, int ansi_mode);
const unsigned char *convert_chunks_neon(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode);
const unsigned char *convert_chunks_simd128(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                            unsigned char *&o, bool &in_tag, int ansi_mode);
const unsigned char *convert_reader_chunks_sse2(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o);
const unsigned char *convert_reader_chunks_avx2(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o);
const unsigned char *convert_reader_chunks_avx512(fenwrack_state *state, const unsigned char *p,
                                                  const unsigned char *end, unsigned char *&o);
const unsigned char *convert_reader_chunks_neon(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o);
const unsigned char *convert_reader_chunks_simd128(fenwrack_state *state, const unsigned char *p,
                                                   const unsigned char *end, unsigned char *&o);

namespace {

bool always()
{
    return true;
}

#ifdef FENWRACK_HAVE_AVX2_CHUNKS
// What the AVX2 file is compiled for: every CPU with AVX2 has the others.
// The AVX2 file is built only for g++ and clang (see CMakeLists.txt), whose
// builtins these are; they also check that the operating system saves the
// YMM registers.
bool cpu_has_avx2_chunks()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

#ifdef FENWRACK_HAVE_AVX512_CHUNKS
// Whether the operating system saves the SSE and AVX state and the AVX-512
// state (the mask registers, the upper halves of ZMM0-15 and ZMM16-31) on a
// context switch: XCR0 bits 1 and 2, and 5, 6 and 7.  Without them, a CPU
// that has AVX-512 faults on its instructions.  xgetbv itself faults unless
// the system has turned it on (OSXSAVE), so that is asked first, with one
// cpuid of leaf 1, which every x86-64 CPU has (under a hypervisor each cpuid
// costs microseconds, and this runs at every start of the tool).
[[gnu::target("xsave")]] bool system_saves_avx512_state()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0)
        return false;
    constexpr unsigned long long avx512_state = 0x06 | 0xe0;
    return (_xgetbv(0) & avx512_state) == avx512_state;
}

// What the AVX-512 file is compiled for.
bool cpu_has_avx512_chunks()
{
    __builtin_cpu_init();
    return cpu_has_avx2_chunks() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           system_saves_avx512_state();
}
#endif

} // namespace

const chunk_path chunk_paths[] = {
    {"none", always, nullptr, nullptr},
#if defined(FENWRACK_HAVE_SSE2_CHUNKS)
    {"sse2", always, convert_chunks_sse2, convert_reader_chunks_sse2},
#endif
#if defined(FENWRACK_HAVE_AVX2_CHUNKS)
    {"avx2", cpu_has_avx2_chunks, convert_chunks_avx2, convert_reader_chunks_avx2},
#endif
#if defined(FENWRACK_HAVE_AVX512_CHUNKS)
    {"avx512", cpu_has_avx512_chunks, convert_chunks_avx512, convert_reader_chunks_avx512},
#endif
#if defined(FENWRACK_HAVE_NEON_CHUNKS)
    {"neon", always, convert_chunks_neon, convert_reader_chunks_neon},
#endif
#if defined(FENWRACK_HAVE_SIMD128_CHUNKS)
    // The engine checked SIMD128 when it loaded the module.
    {"simd128", always, convert_chunks_simd128, convert_reader_chunks_simd128},
#endif
};

const std::size_t chunk_path_count = sizeof chunk_paths / sizeof chunk_paths[0];

namespace {

std::atomic<std::size_t> ceiling{chunk_path_count};

} // namespace

std::size_t best_chunk_path()
{
    // Threads that find it at once find the same row; no lock is needed.
    static std::atomic<std::size_t> best{chunk_path_count};
    std::size_t row = best.load(std::memory_order_relaxed);
    if (row == chunk_path_count) {
        row = 0;
        for (std::size_t r = 1; r < chunk_path_count; ++r)
            if (chunk_paths[r].supported())
                row = r;
        best.store(row, std::memory_order_relaxed);
    }
    std::size_t most = ceiling.load(std::memory_order_relaxed);
    return row < most ? row : most;
}

void set_chunk_path_ceiling(std::size_t row)
{
    ceiling.store(row, std::memory_order_relaxed);
}

std::size_t chunk_path_named(const char *name)
{
    for (std::size_t r = 0; r < chunk_path_count; ++r)
        if (std::strcmp(chunk_paths[r].name, name) == 0)
            return r;
    return chunk_path_count;
}
