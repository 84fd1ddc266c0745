// What the WebAssembly module exports beside the C interface: the size of a
// state, and one state and a fixed input and output window in the module's
// memory, which JavaScript fills and empties around each call.  A module
// imports nothing, so its memory is only what it was linked with: these
// buffers, the tables and the stack.  JavaScript keeps each conversion's
// state itself and copies it into the module's for every call.
#include <cstddef>

#include "chunk_paths.h"
#include "convert.h"
#include "defs.h"
#include "fenwrack.h"

namespace {

// Inputs up to a window go in at once; longer ones a window at a time.
constexpr std::size_t window_bytes = std::size_t{1} << 20;

struct module_buffers {
    fenwrack_state state;
    alignas(64) unsigned char input[window_bytes];
    alignas(64) unsigned char output[most_output_after_feeding(window_bytes)];
};

module_buffers buffers;

} // namespace

extern "C" {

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
