// The plain modes: every tag dropped, references turned into bytes of the
// mode, every other byte copied.  Whole chunks go to the chunk path's
// converter (chunks.h); the rest is read here with byte searches.
#ifndef FENWRACK_PLAIN_MODES_H
#define FENWRACK_PLAIN_MODES_H

#include "defs.h"

// Converts the piece [p, end), moving o, and returns where it stopped.
// slack is the number of readable bytes after end: read_slack, with room
// at o for most_output_after_feeding(end - p) bytes and write_slack more, as
// convert_padded needs, and all of the piece is converted; or 0, for a
// piece of a chunk or more where the caller's own buffers end, with room at
// o for most_output_after_feeding(end - p) bytes: then nothing is read past
// end and nothing written past that room, and the conversion may stop in
// the piece's last two chunks, in text or a tag, leaving the rest (fewer
// than 2 * chunk_width bytes) to be converted padded.
const unsigned char *convert_plain(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                   std::size_t slack, unsigned char *&o);

// At the end of input: writes what a reference being collected holds.
unsigned char *finish_plain(fenwrack_state *state, unsigned char *o);

// Whether the phase is one of the plain modes'.
bool plain_state_is_sound(const fenwrack_state *state);

#endif
