// The whole-chunk conversion for WebAssembly's SIMD128.  An engine decides
// whether it can run a module when it loads it, not an instruction at a time,
// so this path is in the SIMD128 build alone, whose every file is compiled
// for SIMD128; the build without it has only the byte searches.
#include "simd/wasm_simd128.h"
#include "chunks.h"
#include "reader_chunks.h"

const unsigned char *convert_chunks_simd128(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                            unsigned char *&o, bool &in_tag, int ansi_mode)
{
    return convert_chunks_here(p, end, slack, o, in_tag, ansi_mode);
}

const unsigned char *convert_reader_chunks_simd128(fenwrack_state *state, const unsigned char *p,
                                                   const unsigned char *end, unsigned char *&o)
{
    return convert_reader_chunks_here(state, p, end, o);
}
