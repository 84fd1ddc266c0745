// Reader text's style: what a tag's attributes say about how its element is
// shown (hidden, popover, open, type=hidden, img's align, and the display,
// visibility, float, position, text-transform, white-space and
// content-visibility declarations of its style attribute), gathered into
// state->tag_flags and state->tag_style as the tokenizer reads the tag, for
// the layout to read when the tag is whole.
#ifndef FENWRACK_READER_STYLE_H
#define FENWRACK_READER_STYLE_H

#include <cstring>

#include "defs.h"
#include "reader.h"

namespace reader {

// At a tag's '>': the bytes of its name and attributes that the state kept
// are cleared, so that every way of reading a tag leaves the same state.
inline void clear_tag_bytes(fenwrack_state *s)
{
    std::memset(s->tag_name, 0, sizeof s->tag_name);
    std::memset(s->attribute_name, 0, sizeof s->attribute_name);
    s->tag_name_length = 0;
    s->attribute_name_length = 0;
    s->tag_step = 0;
    s->tag_name_hash = 0;
}

// A tag's flags at its start (end_tag or none), before any attribute.
FENWRACK_INLINE void start_tag_flags(fenwrack_state *s, unsigned flags)
{
    s->tag_flags = static_cast<unsigned short>(flags);
    s->tag_style = 0;
    s->style_step = 0;
}

// An attribute whose name (lower case) is in state->attribute_name.
void attribute_named(fenwrack_state *s);

// Whether the attribute just named has a value that the style reads.
FENWRACK_INLINE bool reads_value(const fenwrack_state *s)
{
    return (s->tag_flags & (in_style_value | in_type_value)) != 0 || (s->tag_style & in_align_value) != 0;
}

// The value of that attribute: its start, each of its bytes, its end.
FENWRACK_INLINE void start_value(fenwrack_state *s)
{
    s->style_step = 0;
}

void value_byte(fenwrack_state *s, unsigned char c);
void end_value(fenwrack_state *s);

// The bytes [p, end) of a style attribute's value, as value_byte reads them.
void read_style_value(fenwrack_state *s, const unsigned char *p, const unsigned char *end);

// An attribute with no value: nothing of it is read.
FENWRACK_INLINE void no_value(fenwrack_state *s)
{
    s->tag_flags &= static_cast<unsigned short>(~(in_style_value | in_type_value));
    s->tag_style &= static_cast<unsigned short>(~in_align_value);
}

// Whether state->style_step is within its range.
bool style_state_is_sound(const fenwrack_state *s);

} // namespace reader

#endif
