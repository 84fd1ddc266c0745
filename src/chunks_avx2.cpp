// The whole-chunk conversion for CPUs with AVX2 (and POPCNT, BMI1 and BMI2,
// which they all have: the bit scans, counts and shifts of the chunk code are
// single instructions then); this file alone is compiled for them, and the
// conversion calls it only after asking the CPU.  No pdep or pext is used:
// those are slow on AMD CPUs before Zen 3.
#include "simd/avx2.h"
#include "chunks.h"
#include "reader_chunks.h"

const unsigned char *convert_chunks_avx2(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode)
{
    return convert_chunks_here(p, end, slack, o, in_tag, ansi_mode);
}

const unsigned char *convert_reader_chunks_avx2(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o)
{
    return convert_reader_chunks_here(state, p, end, o);
}
