// Reader text: the text of a page as a browser lays it out, with scripting
// off and its default style sheet, in one pass over the bytes with no tree.
// The phases of convert.h say where a piece ended; the state's tag and
// layout members hold the tag being read and where the text stands.
#ifndef FENWRACK_READER_H
#define FENWRACK_READER_H

#include "defs.h"

// Converts the whole piece [p, end) as reader text and returns the new end
// of the output.  Needs what convert_padded needs.
unsigned char *convert_reader_text(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                   unsigned char *o);

// At the end of input: writes what is still owed to the text (a reference
// being collected, a '<' that began no tag) and returns the new end of the
// output.
unsigned char *finish_reader_text(fenwrack_state *state, unsigned char *o);

// Whether the reader-text members of a state are within their ranges.
bool reader_state_is_sound(const fenwrack_state *state);

#endif
