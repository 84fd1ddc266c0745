// The plain modes: every tag dropped, references turned into bytes of the
// mode, every other byte copied.  Whole chunks go to the chunk path's
// converter (chunks.h); the rest is read here with byte searches.
#ifndef FENWRACK_PLAIN_MODES_H
#define FENWRACK_PLAIN_MODES_H

#include "defs.h"

// Converts the whole piece [p, end) and returns the new end of the output.
// slack is the number of readable bytes after end: read_slack, and room at
// o for most_output_after_feeding(end - p) bytes and write_slack more, as
// convert_padded needs; or 0, for a piece of at least chunk_width bytes
// where the caller's own buffers end, with room at o for
// most_output_after_feeding(end - p) bytes: then nothing is read past end
// and nothing written past that room.
unsigned char *convert_plain(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                             std::size_t slack, unsigned char *o);

// At the end of input: writes what a reference being collected holds.
unsigned char *finish_plain(fenwrack_state *state, unsigned char *o);

// Whether the phase is one of the plain modes'.
bool plain_state_is_sound(const fenwrack_state *state);

#endif
