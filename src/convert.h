// The conversion of a stream, piece by piece, over a caller's state: the
// session (src/library.cpp) sets the state up, checks it, and hands each
// piece to its mode's reader, the plain modes' (src/plain_modes.cpp) or
// reader text's tokenizer (src/reader_tokenizer.cpp), which move through the
// input.  The state's phase says where the last piece ended: in text, in a
// tag, in a reference being collected (in entity_name), or in text after
// '&' that outgrew entity_name; for reader text also right after a '<' or
// "</" or "<!", in a comment, or in the body of a raw-text element
// (element, with the bytes of its end tag matched so far).
#ifndef FENWRACK_CONVERT_H
#define FENWRACK_CONVERT_H

#include <cstddef>

#include "defs.h"

constexpr unsigned phase_text = 0;
constexpr unsigned phase_tag = 1;
constexpr unsigned phase_reference = 2;
constexpr unsigned phase_overlong = 3;
constexpr unsigned phase_markup = 4;
constexpr unsigned phase_raw_text = 5;
constexpr unsigned phase_comment = 6;
constexpr unsigned phase_finished = 7;
constexpr unsigned phase_end_tag_open = 8;
constexpr unsigned phase_markup_declaration = 9;
constexpr unsigned phase_bogus_comment = 10;
constexpr unsigned last_phase = phase_bogus_comment;

// Sets up state for a new conversion on the best chunk path; false for an
// unknown mode.  The mode may hold reader_text_flag.
bool start_conversion(fenwrack_state *state, int ansi_mode);

// A state that start_conversion set up and the calls below kept whole.
bool state_is_sound(const fenwrack_state *state);

// A state set up on a CPU with a better chunk path than this one's (saved
// and resumed elsewhere) goes on with the best path this CPU has.
void settle_chunk_path(fenwrack_state *state);

// Converts the whole piece [p, end) and returns the new end of the output.
// Needs read_slack readable bytes after end, and room at o for
// most_output_after_feeding(end - p) bytes and write_slack more.
unsigned char *convert_padded(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                              unsigned char *o);

// At the end of input: writes what a reference being collected holds (room
// for most_released_bytes at o) and returns the new end of the output.
unsigned char *finish_conversion(fenwrack_state *state, unsigned char *o);

// Makes the state use row path of chunk_paths (for the tests, the fuzz
// target and the benchmark); false when this CPU lacks it.
bool use_chunk_path(fenwrack_state *state, std::size_t path);

#endif
