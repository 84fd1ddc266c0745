// The whole-chunk conversion for SSE2, which every x86-64 CPU has.
#include "simd/sse2.h"
#include "chunks.h"
#include "reader_chunks.h"

// The body is the same call as in the NEON and WebAssembly files; what differs is the vector
// header included at the top, so a change to the conversion itself belongs in the shared headers.
const unsigned char *convert_chunks_sse2(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&o, bool &in_tag, int ansi_mode)
{
    return convert_chunks_here(p, end, slack, o, in_tag, ansi_mode);
}

const unsigned char *convert_reader_chunks_sse2(fenwrack_state *state, const unsigned char *p,
                                                const unsigned char *end, unsigned char *&o)
{
    return convert_reader_chunks_here(state, p, end, o);
}
