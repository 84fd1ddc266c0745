// The lines of text for indexes (FENWRACK_INDEX_LAYOUT): reader text's
// output made into trimmed lines with single spaces, no empty lines and a
// line end at the end, piece by piece.  What a piece's end leaves undecided
// (a space or line end, the first bytes of a character that may be a space)
// waits in state->index_held for the next piece or the finish.
#ifndef FENWRACK_INDEX_LINES_H
#define FENWRACK_INDEX_LINES_H

#include <cstddef>

#include "defs.h"

// Makes the n bytes of text at text into index lines, in place, after what
// earlier pieces held back, and returns the new length: at most
// n + index_held_bytes, which the buffer must have room for.
std::size_t index_lines(fenwrack_state *state, unsigned char *text, std::size_t n);

// At the end of the text: the line end of a last line that has text, and
// nothing of the spaces held back.  Returns the bytes written at o (at most
// index_held_bytes + 1).
std::size_t finish_index_lines(fenwrack_state *state, unsigned char *o);

// Whether state->index_held holds what index_lines leaves there.
bool index_lines_state_is_sound(const fenwrack_state *state);

#endif
