// Reader text's style: the attributes that hide an element or show it
// (hidden, popover, open, input's type, img's align) and the style
// attribute, read as CSS declarations one byte at a time, so that a value cut
// by the end of a piece goes on in the next.
#include "reader_style.h"

#include <cstdint>

#include "byte_classes.h"
#include "case_map.h"
#include "main_content.h"

namespace reader {

// The style attribute's declarations: the last of each property counts, and
// a value that is not one of the property's changes nothing.  Names and the
// first word of each value are told by a hash of their bytes (FNV-1a, lower
// case).  A value var(--name, fallback) is its fallback: no custom property
// is set where there are no style sheets.
enum : unsigned char {
    style_before_name,
    style_name,
    style_after_name,
    style_before_value,
    style_value,
    style_rest,
    style_variable,
    // After the value's first word (in style_token): another word makes the
    // declaration invalid where the property takes one keyword.
    style_after_value,
    last_style_step = style_after_value,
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

// A property's value: the bits it sets in the flags of its field, which
// takes bits of field_bits.
struct style_word {
    std::uint32_t hash;
    unsigned bits;
};

struct style_property {
    std::uint32_t hash;
    unsigned property;
};

constexpr style_property properties[] = {
    {hash_of("display"), style_display},
    {hash_of("visibility"), style_visibility},
    {hash_of("float"), style_float},
    {hash_of("position"), style_position},
    {hash_of("text-transform"), style_text_transform},
    {hash_of("white-space"), style_white_space},
    {hash_of("white-space-collapse"), style_white_space},
    {hash_of("content-visibility"), style_content_visibility},
};

// display (in tag_flags): a flex or grid container's children are blocks;
// contents has no box of its own, so its element's content is inline; a
// table's other parts are blocks.
constexpr style_word display_values[] = {
    {hash_of("none"), display_none},
    {hash_of("block"), display_block},
    {hash_of("flex"), display_flex},
    {hash_of("grid"), display_flex},
    {hash_of("-webkit-box"), display_flex},
    {hash_of("table"), display_block},
    {hash_of("list-item"), display_block},
    {hash_of("flow-root"), display_block},
    {hash_of("table-caption"), display_block},
    {hash_of("table-row-group"), display_block},
    {hash_of("table-header-group"), display_block},
    {hash_of("table-footer-group"), display_block},
    {hash_of("inline"), display_inline},
    {hash_of("contents"), display_inline},
    {hash_of("ruby"), display_inline},
    {hash_of("inline-block"), display_inline_block},
    {hash_of("inline-table"), display_inline_block},
    {hash_of("inline-flex"), display_inline_flex},
    {hash_of("inline-grid"), display_inline_flex},
    {hash_of("-webkit-inline-box"), display_inline_flex},
    {hash_of("table-cell"), display_table_cell},
    {hash_of("table-row"), display_table_row},
};

constexpr style_word visibility_values[] = {
    {hash_of("hidden"), invisible},
    {hash_of("collapse"), invisible},
    {hash_of("visible"), visible},
};

constexpr style_word float_values[] = {
    {hash_of("left"), out_of_flow},
    {hash_of("right"), out_of_flow},
    {hash_of("inline-start"), out_of_flow},
    {hash_of("inline-end"), out_of_flow},
    {hash_of("none"), 0},
};

constexpr style_word position_values[] = {
    {hash_of("absolute"), positioned_out},
    {hash_of("fixed"), positioned_out},
    {hash_of("static"), 0},
    {hash_of("relative"), 0},
    {hash_of("sticky"), 0},
};

constexpr style_word transform_values[] = {
    {hash_of("none"), (text_case::transform_none + 1) << transform_shift},
    {hash_of("uppercase"), (text_case::transform_upper + 1) << transform_shift},
    {hash_of("lowercase"), (text_case::transform_lower + 1) << transform_shift},
    {hash_of("capitalize"), (text_case::transform_capitalize + 1) << transform_shift},
};

constexpr style_word white_space_values[] = {
    {hash_of("normal"), white_space_collapse << white_space_shift},
    {hash_of("nowrap"), white_space_collapse << white_space_shift},
    {hash_of("collapse"), white_space_collapse << white_space_shift},
    {hash_of("pre"), white_space_preserve << white_space_shift},
    {hash_of("pre-wrap"), white_space_preserve << white_space_shift},
    {hash_of("break-spaces"), white_space_preserve << white_space_shift},
    {hash_of("preserve"), white_space_preserve << white_space_shift},
    {hash_of("preserve-spaces"), white_space_preserve << white_space_shift},
    {hash_of("pre-line"), white_space_pre_line << white_space_shift},
    {hash_of("preserve-breaks"), white_space_pre_line << white_space_shift},
};

constexpr style_word content_visibility_values[] = {
    {hash_of("hidden"), content_hidden},
    {hash_of("visible"), 0},
    {hash_of("auto"), 0},
};

// Sets the field (field_bits of *flags) to the value's bits where the value
// is one of values; else changes nothing.
template <std::size_t N>
void set_field(unsigned short *flags, unsigned field_bits, const style_word (&values)[N], std::uint32_t hash)
{
    for (const style_word &w : values) {
        if (w.hash == hash) {
            *flags = static_cast<unsigned short>((*flags & ~field_bits) | w.bits);
            return;
        }
    }
}

void apply_style_value(fenwrack_state *s)
{
    std::uint32_t hash = s->style_token;
    switch (s->tag_style & style_property_bits) {
    case style_display:
        set_field(&s->tag_flags, display_bits, display_values, hash);
        break;
    case style_visibility:
        set_field(&s->tag_flags, invisible | visible, visibility_values, hash);
        break;
    case style_float:
        set_field(&s->tag_style, out_of_flow, float_values, hash);
        break;
    case style_position:
        set_field(&s->tag_style, positioned_out, position_values, hash);
        break;
    case style_text_transform:
        set_field(&s->tag_style, transform_bits, transform_values, hash);
        break;
    case style_white_space:
        set_field(&s->tag_style, white_space_bits, white_space_values, hash);
        break;
    case style_content_visibility:
        set_field(&s->tag_style, content_hidden, content_visibility_values, hash);
        break;
    default:
        break;
    }
    s->style_step = style_rest;
}

// The value's first word ended; it counts at the declaration's end.
void end_style_value(fenwrack_state *s)
{
    s->style_step = style_after_value;
}

// Whether a value of more than one word is valid for the property.
bool takes_words(unsigned property)
{
    return property == style_display || property == style_white_space;
}

void end_style_name(fenwrack_state *s)
{
    unsigned property = 0;
    for (const style_property &p : properties)
        if (p.hash == s->style_token)
            property = p.property;
    s->tag_style = static_cast<unsigned short>((s->tag_style & ~style_property_bits) | property);
}

constexpr std::uint32_t variable_start = hash_of("var(");

void style_byte(fenwrack_state *s, unsigned char c)
{
    c = lower_case(c);
    bool space = in(tag_space, c);
    unsigned step = s->style_step;
    if (c == ';') {
        if (step == style_value || step == style_after_value)
            apply_style_value(s);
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
            // The value of a property that changes nothing here is only read past.
            if (!(s->tag_style & style_property_bits))
                s->style_step = style_rest;
            else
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
        if (c == '!') {
            // !important: the value is whole.
            apply_style_value(s);
        } else if (space || c == ')' || c == ',') {
            end_style_value(s);
        } else {
            s->style_token = hash_byte(s->style_token, c);
            if (s->style_token == variable_start)
                s->style_step = style_variable;
        }
        break;
    case style_variable:
        // The variable's name, up to its fallback.
        if (c == ',')
            s->style_step = style_before_value;
        else if (c == ')')
            s->style_step = style_rest;
        break;
    case style_after_value:
        if (c == '!' || c == ')' || c == ',') {
            apply_style_value(s);
        } else if (!space) {
            if (takes_words(s->tag_style & style_property_bits))
                apply_style_value(s);
            else
                s->style_step = style_rest;
        }
        break;
    default:
        break;
    }
}

void read_style_value(fenwrack_state *s, const unsigned char *p, const unsigned char *end)
{
    while (p != end) {
        // What the declarations do not read is passed over to the next ';'.
        if (s->style_step == style_rest) {
            while (p != end && *p != ';')
                ++p;
            if (p == end)
                break;
        }
        style_byte(s, *p++);
    }
}

void end_style(fenwrack_state *s)
{
    if (s->style_step == style_value || s->style_step == style_after_value)
        apply_style_value(s);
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
    if (s->tag_flags & in_style_value) {
        style_byte(s, c);
    } else if (s->tag_style & in_align_value) {
        // The hash of the value, whole.
        s->style_token = hash_byte(s->style_step == 0 ? hash_start : s->style_token, lower_case(c));
        s->style_step = 1;
    } else {
        type_byte(s, c);
    }
}

void end_value(fenwrack_state *s)
{
    if (s->tag_flags & in_style_value) {
        end_style(s);
    } else if (s->tag_style & in_align_value) {
        if (s->style_step != 0 && (s->style_token == hash_of("left") || s->style_token == hash_of("right")))
            s->tag_style |= align_float;
    } else if ((s->tag_flags & in_type_value) && s->style_step == sizeof hidden_type - 1) {
        s->tag_flags |= type_hidden;
    }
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
    case 7:
        if (same_bytes(name, "popover", 7))
            s->tag_flags |= popover_attribute;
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
        else if (same_bytes(name, "align", 5))
            s->tag_style |= in_align_value;
        break;
    default:
        break;
    }
}

bool style_state_is_sound(const fenwrack_state *s)
{
    return s->style_step <= (unsigned{last_style_step} > type_mismatch ? unsigned{last_style_step} : type_mismatch) &&
           (s->tag_style & ~tag_style_bits) == 0 && (s->tag_style & style_property_bits) <= style_content_visibility;
}

} // namespace reader
