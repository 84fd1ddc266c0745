// Reader text's style: the attributes that hide an element or show it
// (hidden, open, input's type) and the style attribute, read as CSS
// declarations one byte at a time, so that a value cut by the end of a piece
// goes on in the next.
#include "reader_style.h"

#include <cstdint>

#include "byte_classes.h"
#include "main_content.h"

namespace reader {

// The style attribute's declarations: the last display and visibility
// declarations count.  Names and the first word of each value are told by a
// hash of their bytes (FNV-1a, lower case).
enum : unsigned char {
    style_before_name,
    style_name,
    style_after_name,
    style_before_value,
    style_value,
    style_rest,
    last_style_step = style_rest,
};

constexpr std::uint32_t hash_start = 2166136261u;

constexpr std::uint32_t hash_byte(std::uint32_t hash, unsigned char c)
{
    return (hash ^ c) * 16777619u;
}

constexpr std::uint32_t hash_of(const char *word)
{
    std::uint32_t hash = hash_start;
    while (*word != '\0')
        hash = hash_byte(hash, static_cast<unsigned char>(*word++));
    return hash;
}

struct style_word {
    std::uint32_t hash;
    unsigned flags;
};

// What each value of display and visibility makes of an element.
constexpr style_word display_values[] = {
    {hash_of("none"), display_none},
    {hash_of("block"), display_block},
    {hash_of("flex"), display_block},
    {hash_of("grid"), display_block},
    {hash_of("table"), display_block},
    {hash_of("list-item"), display_block},
    {hash_of("flow-root"), display_block},
    {hash_of("inline"), display_inline},
    {hash_of("inline-block"), display_inline_block},
    {hash_of("inline-flex"), display_inline_block},
    {hash_of("inline-grid"), display_inline_block},
    {hash_of("inline-table"), display_inline_block},
};

constexpr style_word visibility_values[] = {
    {hash_of("hidden"), invisible},
    {hash_of("collapse"), invisible},
};

void end_style_value(fenwrack_state *s)
{
    unsigned property = s->tag_flags & style_property_bits;
    std::uint32_t hash = s->style_token;
    if (property == style_display) {
        unsigned display = 0;
        for (const style_word &w : display_values)
            if (w.hash == hash)
                display = w.flags;
        s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~display_bits) | display);
    } else if (property == style_visibility) {
        unsigned visibility = 0;
        for (const style_word &w : visibility_values)
            if (w.hash == hash)
                visibility = w.flags;
        s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~invisible) | visibility);
    }
    s->style_step = style_rest;
}

void end_style_name(fenwrack_state *s)
{
    unsigned property = s->style_token == hash_of("display")      ? style_display
                        : s->style_token == hash_of("visibility") ? style_visibility
                                                                  : 0;
    s->tag_flags = static_cast<unsigned short>((s->tag_flags & ~style_property_bits) | property);
}

void style_byte(fenwrack_state *s, unsigned char c)
{
    c = lower_case(c);
    bool space = in(tag_space, c);
    unsigned step = s->style_step;
    if (c == ';') {
        if (step == style_value)
            end_style_value(s);
        s->style_step = style_before_name;
        return;
    }
    switch (step) {
    case style_before_name:
    case style_before_value:
        if (space)
            break;
        s->style_token = hash_byte(hash_start, c);
        s->style_step = static_cast<unsigned char>(step + 1);
        break;
    case style_name:
        if (space || c == ':') {
            end_style_name(s);
            s->style_step = c == ':' ? style_before_value : style_after_name;
        } else {
            s->style_token = hash_byte(s->style_token, c);
        }
        break;
    case style_after_name:
        if (!space)
            s->style_step = c == ':' ? style_before_value : style_rest;
        break;
    case style_value:
        if (space || c == '!')
            end_style_value(s);
        else
            s->style_token = hash_byte(s->style_token, c);
        break;
    default:
        break;
    }
}

void end_style(fenwrack_state *s)
{
    if (s->style_step == style_value)
        end_style_value(s);
}

// The type attribute: whether its value is "hidden", in any case (the
// bytes matched so far in style_step, one more when any other byte came).
constexpr char hidden_type[] = "hidden";
constexpr unsigned type_mismatch = sizeof hidden_type;

void type_byte(fenwrack_state *s, unsigned char c)
{
    unsigned k = s->style_step;
    if (k < sizeof hidden_type - 1 && lower_case(c) == static_cast<unsigned char>(hidden_type[k]))
        ++s->style_step;
    else
        s->style_step = type_mismatch;
}

static_assert(style_before_name == 0, "start_value starts both readers at 0");

void value_byte(fenwrack_state *s, unsigned char c)
{
    if (s->tag_flags & in_style_value)
        style_byte(s, c);
    else
        type_byte(s, c);
}

void end_value(fenwrack_state *s)
{
    if (s->tag_flags & in_style_value)
        end_style(s);
    else if ((s->tag_flags & in_type_value) && s->style_step == sizeof hidden_type - 1)
        s->tag_flags |= type_hidden;
    no_value(s);
}

// Whether the n bytes at a are the word's (the library needs no C library,
// so no memcmp).
bool same_bytes(const unsigned char *a, const char *word, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

void attribute_named(fenwrack_state *s)
{
    const unsigned char *name = s->attribute_name;
    if (observed(s))
        observe_attribute(s);
    switch (s->attribute_name_length) {
    case 6:
        if (same_bytes(name, "hidden", 6))
            s->tag_flags |= hidden_attribute;
        break;
    case 4:
        if (same_bytes(name, "open", 4))
            s->tag_flags |= open_attribute;
        else if (same_bytes(name, "type", 4))
            s->tag_flags |= in_type_value;
        break;
    case 5:
        // Of two style attributes, the first counts.
        if (same_bytes(name, "style", 5) && !(s->tag_flags & seen_style))
            s->tag_flags |= seen_style | in_style_value;
        break;
    default:
        break;
    }
}

bool style_state_is_sound(const fenwrack_state *s)
{
    return s->style_step <= (unsigned{last_style_step} > type_mismatch ? unsigned{last_style_step} : type_mismatch) &&
           (s->tag_flags & style_property_bits) != style_property_bits;
}

} // namespace reader
