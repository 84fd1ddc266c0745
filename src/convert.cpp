#include "convert.h"

#include <cstring>

#include "chunk_paths.h"
#include "entity.h"
#include "index_lines.h"
#include "reader.h"
#include "scan.h"

namespace {

// The state is part of the library's binary interface: its size stays.
static_assert(sizeof(fenwrack_state) == 412 && alignof(fenwrack_state) == alignof(unsigned int));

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

// Text and tags up to the next '&' of the text, or to end.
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
    if (state->check != sound_state || !known_mode(state->mode) || state->path >= chunk_path_count ||
        state->phase > last_phase || state->collected > entity_capacity)
        return false;
    if (index_layout_flag == 0 ? state->index_held != 0 : !index_lines_state_is_sound(state))
        return false;
    if (state->mode & reader_text_flag)
        return reader_state_is_sound(state);
    return state->phase <= phase_overlong || state->phase == phase_finished;
}

void settle_chunk_path(fenwrack_state *state)
{
    std::size_t best = best_chunk_path();
    if (state->path > best)
        state->path = static_cast<unsigned>(best);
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
    if (state->mode & reader_text_flag)
        return convert_reader_text(state, p, end, o);
    const chunk_converter convert_chunks = chunk_paths[state->path].convert;
    while (p != end) {
        switch (state->phase) {
        case phase_reference:
            p = read_entity(state, p, end, o);
            break;
        case phase_overlong:
            p = copy_overlong_text(state, p, end, o);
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
    if (state->mode & reader_text_flag)
        o = finish_reader_text(state, o);
    else if (state->phase == phase_reference)
        o = put_released(state, state->collected, o);
    state->collected = state->matched = state->element = 0;
    state->phase = phase_finished;
    return o;
}
