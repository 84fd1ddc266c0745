// The whole-chunk conversion for NEON, which every little-endian ARM64 CPU
// has; big-endian ones keep the byte searches.
#include "simd/neon.h"
#include "chunks.h"
#include "reader_chunks.h"

const unsigned char *convert_chunks_neon(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode)
{
    return convert_chunks_here(p, end, slack, o, in_tag, ansi_mode);
}

const unsigned char *convert_reader_chunks_neon(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o)
{
    return convert_reader_chunks_here(state, p, end, o);
}
