// Reader text's style: what a tag's attributes say about how its element is
// shown (hidden, open, type=hidden, and the display and visibility
// declarations of its style attribute), gathered into state->tag_flags as
// the tokenizer reads the tag, for the layout to read when the tag is whole.
#ifndef FENWRACK_READER_STYLE_H
#define FENWRACK_READER_STYLE_H

#include "defs.h"
#include "reader.h"

namespace reader {

// A tag's flags at its start (end_tag or none), before any attribute.
inline void start_tag_flags(fenwrack_state *s, unsigned flags)
{
    s->tag_flags = static_cast<unsigned short>(flags);
    s->style_step = 0;
}

// An attribute whose name (lower case) is in state->attribute_name.
void attribute_named(fenwrack_state *s);

// Whether the attribute just named has a value that the style reads.
inline bool reads_value(const fenwrack_state *s)
{
    return (s->tag_flags & (in_style_value | in_type_value)) != 0;
}

// The value of that attribute: its start, each of its bytes, its end.
inline void start_value(fenwrack_state *s)
{
    s->style_step = 0;
}

void value_byte(fenwrack_state *s, unsigned char c);
void end_value(fenwrack_state *s);

// An attribute with no value: nothing of it is read.
inline void no_value(fenwrack_state *s)
{
    s->tag_flags &= static_cast<unsigned short>(~(in_style_value | in_type_value));
}

// Whether state->style_step is within its range.
bool style_state_is_sound(const fenwrack_state *s);

} // namespace reader

#endif
