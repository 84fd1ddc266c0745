#include "convert.h"

#include <cstring>

#include "chunk_paths.h"
#include "entity.h"
#include "scan.h"

namespace {

// The state is part of the library's binary interface: its size stays.
static_assert(sizeof(fenwrack_state) == 288 && alignof(fenwrack_state) == alignof(unsigned int));

// Tells a state that start_conversion set up from stray bytes.
constexpr unsigned sound_state = 0x6b72'7766;

// The bytes for the reference text in entity_name, whose padding the
// buffer has for all but the longest texts.
unsigned char *put_collected_reference(const unsigned char *text, std::size_t len, int ansi_mode,
                                       unsigned char *o)
{
    if (len + entity_utf8_padding <= entity_name_size)
        return o + write_entity_padded(text, len, ansi_mode, o);
    if (ansi_mode == mode_utf8)
        return o + entity_utf8(text, len, o);
    *o = entity_byte(text, len, ansi_mode);
    return o + 1;
}

unsigned char *put_released(const fenwrack_state *state, std::size_t len, unsigned char *o)
{
    *o++ = '&';
    std::memcpy(o, state->entity_name, len);
    return o + len;
}

// Collects the text after '&' from [p, end) into entity_name, up to its
// ';', space or LF: a reference ending in ';' gives its bytes, any other
// text is written back as it came.  Returns where the collection stopped,
// which is end, with the phase still phase_reference, when the piece ended
// first.  Text that outgrows entity_name is written back at once, and the
// rest of it up to the next terminator is copied (phase_overlong).
const unsigned char *read_entity(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                 unsigned char *&o)
{
    std::size_t len = state->collected;
    // Room for entity_capacity bytes and a terminator; a byte that lands in
    // the terminator's place and is not one means the text is too long.
    std::size_t room = entity_capacity + 1 - len;
    std::size_t ready = static_cast<std::size_t>(end - p);
    const unsigned char *window_end = p + (ready < room ? ready : room);
    const unsigned char *hit = find_any<';', ' ', '\n'>(p, window_end);
    bool terminated = hit != window_end;
    const unsigned char *taken_end = terminated ? hit + 1 : window_end;
    std::size_t taken = static_cast<std::size_t>(taken_end - p);
    std::memcpy(state->entity_name + len, p, taken);
    len += taken;
    state->collected = static_cast<unsigned>(len);
    if (!terminated) {
        if (len <= entity_capacity)
            return taken_end;
        o = put_released(state, len, o);
        state->collected = 0;
        state->phase = phase_overlong;
        return taken_end;
    }
    state->entity_name[len] = '\0';
    if (state->entity_name[len - 1] == ';')
        o = put_collected_reference(state->entity_name, len, output_mode_of(state->mode), o);
    else
        o = put_released(state, len, o);
    state->collected = 0;
    state->phase = phase_text;
    return taken_end;
}

const unsigned char *copy_overlong_text(fenwrack_state *state, const unsigned char *p,
                                        const unsigned char *end, unsigned char *&o)
{
    p = copy_until_any<';', ' ', '\n'>(p, end, o);
    if (p == end)
        return p;
    *o++ = *p++;
    state->phase = phase_text;
    return p;
}

// Reader text: what a '<' of the text may begin.  Each is a bit of element.
constexpr unsigned script_element = 1;
constexpr unsigned style_element = 2;
constexpr unsigned comment_element = 4;
constexpr unsigned any_element = script_element | style_element | comment_element;

struct element_name {
    unsigned element;
    // The name after '<' that starts it, lower case; a script or style
    // start tag also needs a delimiter after its name.
    const char *name;
    std::size_t length;
    // Its end tag, lower case, before the delimiter.
    const char *end_tag;
    std::size_t end_tag_length;
};

constexpr element_name element_names[] = {
    {script_element, "script", 6, "</script", 8},
    {style_element, "style", 5, "</style", 7},
    {comment_element, "!--", 3, "", 0},
};

constexpr const element_name &name_of(unsigned element)
{
    return element == script_element ? element_names[0] : element_names[1];
}

// White space, '/' or '>': what ends a tag's name.
constexpr bool ends_tag_name(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

constexpr unsigned char lower_case(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// The bytes after a '<' of the text, while they may still name a script or
// style element or open a comment: state->element holds the names that
// still match, state->matched how many bytes they have matched.  A byte that
// matches none is left for the tag.
const unsigned char *match_tag_name(fenwrack_state *state, const unsigned char *p, const unsigned char *end)
{
    for (; p != end; ++p) {
        unsigned char c = *p;
        std::size_t k = state->matched;
        unsigned still = 0;
        for (const element_name &e : element_names) {
            if ((state->element & e.element) == 0)
                continue;
            if (k == e.length) {
                // Only script and style come here: "<!--" is a comment at once.
                if (ends_tag_name(c)) {
                    state->phase = phase_raw_text;
                    state->element = e.element;
                    state->matched = 0;
                    return p + 1;
                }
            } else if (lower_case(c) == static_cast<unsigned char>(e.name[k])) {
                still |= e.element;
            }
        }
        if (still == 0) {
            state->phase = phase_tag;
            state->matched = state->element = 0;
            return p;
        }
        state->element = still;
        state->matched = static_cast<unsigned>(k + 1);
        if (still == comment_element && k + 1 == element_names[2].length) {
            // The opening's own dashes count towards the "-->" that ends it.
            state->phase = phase_comment;
            state->element = 0;
            state->matched = 2;
            return p + 1;
        }
    }
    return p;
}

// A script or style body, up to its end tag: "</script" or "</style" in any
// case and a delimiter, then to the tag's '>'.
const unsigned char *skip_raw_text(fenwrack_state *state, const unsigned char *p, const unsigned char *end)
{
    const element_name &e = name_of(state->element);
    std::size_t k = state->matched;
    while (p != end) {
        if (k == 0) {
            p = find_any<'<'>(p, end);
            if (p == end)
                break;
            ++p;
            k = 1;
            continue;
        }
        unsigned char c = *p;
        if (k == e.end_tag_length) {
            if (ends_tag_name(c)) {
                state->phase = c == '>' ? phase_text : phase_tag;
                state->matched = state->element = 0;
                return p + 1;
            }
            k = 0;
        } else if (lower_case(c) == static_cast<unsigned char>(e.end_tag[k])) {
            ++k;
            ++p;
        } else {
            k = 0;
        }
    }
    state->matched = static_cast<unsigned>(k);
    return p;
}

// The dashes (up to 2) that end [p, q), after dashes before p.
unsigned dashes_before(const unsigned char *p, const unsigned char *q, unsigned dashes)
{
    std::size_t n = static_cast<std::size_t>(q - p);
    if (n == 0)
        return dashes;
    if (q[-1] != '-')
        return 0;
    if (n == 1)
        return dashes < 2 ? dashes + 1 : 2;
    return q[-2] == '-' ? 2 : 1;
}

// A comment, up to the first '>' after two dashes.
const unsigned char *skip_comment(fenwrack_state *state, const unsigned char *p, const unsigned char *end)
{
    unsigned dashes = state->matched;
    for (;;) {
        const unsigned char *close = find_any<'>'>(p, end);
        dashes = dashes_before(p, close, dashes);
        if (close == end)
            break;
        p = close + 1;
        if (dashes == 2) {
            state->phase = phase_text;
            state->matched = 0;
            return p;
        }
        dashes = 0;
    }
    state->matched = dashes;
    return end;
}

// Text and tags up to the next '&' of the text, or to end; for reader text
// also to the next '<' of the text.
const unsigned char *convert_markup(fenwrack_state *state, chunk_converter convert_chunks,
                                    const unsigned char *p, const unsigned char *end, unsigned char *&o)
{
    bool in_tag = state->phase == phase_tag;
    for (;;) {
        if (convert_chunks != nullptr)
            p = convert_chunks(p, end, o, in_tag, state->mode);
        if (in_tag) {
            p = find_any<'>'>(p, end);
            if (p == end)
                break;
            ++p;
            in_tag = false;
        }
        p = copy_until_any<'<', '&'>(p, end, o);
        if (p == end)
            break;
        if (*p++ == '&') {
            state->phase = phase_reference;
            state->collected = 0;
            return p;
        }
        if (state->mode & reader_text_flag) {
            state->phase = phase_tag_name;
            state->element = any_element;
            state->matched = 0;
            return p;
        }
        in_tag = true;
    }
    state->phase = in_tag ? phase_tag : phase_text;
    return p;
}

} // namespace

bool start_conversion(fenwrack_state *state, int ansi_mode)
{
    if (!known_mode(ansi_mode))
        return false;
    std::memset(state, 0, sizeof *state);
    state->check = sound_state;
    state->mode = ansi_mode;
    state->path = static_cast<unsigned>(best_chunk_path());
    state->phase = phase_text;
    return true;
}

bool state_is_sound(const fenwrack_state *state)
{
    bool reader_state_sound = true;
    if (state->phase == phase_tag_name)
        reader_state_sound = state->element != 0 && (state->element & ~any_element) == 0 && state->matched < 7;
    else if (state->phase == phase_raw_text)
        reader_state_sound = (state->element == script_element || state->element == style_element) &&
                             state->matched <= name_of(state->element).end_tag_length;
    else if (state->phase == phase_comment)
        reader_state_sound = state->matched <= 2;
    return state->check == sound_state && known_mode(state->mode) && state->path < chunk_path_count &&
           state->phase <= phase_finished && state->collected <= entity_capacity && reader_state_sound;
}

bool use_chunk_path(fenwrack_state *state, std::size_t path)
{
    if (path >= chunk_path_count || !chunk_paths[path].supported())
        return false;
    state->path = static_cast<unsigned>(path);
    return true;
}

unsigned char *convert_padded(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                              unsigned char *o)
{
    const chunk_converter convert_chunks = chunk_paths[state->path].convert;
    while (p != end) {
        switch (state->phase) {
        case phase_reference:
            p = read_entity(state, p, end, o);
            break;
        case phase_overlong:
            p = copy_overlong_text(state, p, end, o);
            break;
        case phase_tag_name:
            p = match_tag_name(state, p, end);
            break;
        case phase_raw_text:
            p = skip_raw_text(state, p, end);
            break;
        case phase_comment:
            p = skip_comment(state, p, end);
            break;
        default:
            p = convert_markup(state, convert_chunks, p, end, o);
            break;
        }
    }
    return o;
}

unsigned char *finish_conversion(fenwrack_state *state, unsigned char *o)
{
    if (state->phase == phase_reference)
        o = put_released(state, state->collected, o);
    state->collected = state->matched = state->element = 0;
    state->phase = phase_finished;
    return o;
}
