// The whole-chunk conversion for CPUs with AVX-512 F, BW, VL and VBMI2 (Ice
// Lake, Sapphire Rapids, AMD Zen 4 and later; each has AVX2, POPCNT, BMI1
// and BMI2 too).  This file alone is compiled for them, and the conversion
// calls it only after asking the CPU and the operating system, which must
// save the mask and 512-bit registers.
#include "simd/avx512.h"
#include "chunks.h"
#include "reader_chunks.h"

const unsigned char *convert_chunks_avx512(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                           unsigned char *&o, bool &in_tag, int ansi_mode)
{
    return convert_chunks_here(p, end, slack, o, in_tag, ansi_mode);
}

const unsigned char *convert_reader_chunks_avx512(fenwrack_state *state, const unsigned char *p,
                                                  const unsigned char *end, unsigned char *&o)
{
    return convert_reader_chunks_here(state, p, end, o);
}
