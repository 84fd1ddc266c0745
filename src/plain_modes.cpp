// The plain modes' loop over a piece: text and tags through the chunk path
// and byte searches, the collection after '&' (read_entity), and text that
// outgrows entity_name.
#include "plain_modes.h"

#include <cstring>

#include "byte_classes.h"
#include "chunk_paths.h"
#include "convert.h"
#include "entity.h"
#include "scan.h"

namespace {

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
    const unsigned char *hit = find_any(reference_end, p, window_end);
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
        o += write_collected_entity(state->entity_name, len, output_mode_of(state->mode), o);
    else
        o = put_released(state, len, o);
    state->collected = 0;
    state->phase = phase_text;
    return taken_end;
}

const unsigned char *copy_overlong_text(fenwrack_state *state, const unsigned char *p,
                                        const unsigned char *end, unsigned char *&o)
{
    p = copy_until_any(reference_end, p, end, o);
    if (p == end)
        return p;
    *o++ = *p++;
    state->phase = phase_text;
    return p;
}

// Text and tags up to the next '&' of the text, or to end; where nothing
// after end may be read (slack 0), up to where the chunk code stopped in the
// last two chunks, which are left (left set) to be converted padded.
const unsigned char *convert_markup(fenwrack_state *state, chunk_converter convert_chunks,
                                    const unsigned char *p, const unsigned char *end, std::size_t slack,
                                    unsigned char *&o, bool &left)
{
    bool in_tag = state->phase == phase_tag;
    for (;;) {
        if (convert_chunks != nullptr) {
            p = convert_chunks(p, end, slack, o, in_tag, state->mode);
            if (slack == 0 && p != end && static_cast<std::size_t>(end - p) < 2 * chunk_width) {
                left = true;
                break;
            }
        }
        if (in_tag) {
            p = find_any<'>'>(p, end);
            if (p == end)
                break;
            ++p;
            in_tag = false;
        }
        p = copy_until_any(markup_start, p, end, o);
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

const unsigned char *convert_plain(fenwrack_state *state, const unsigned char *p, const unsigned char *end,
                                   std::size_t slack, unsigned char *&out_cursor_ref)
{
    // The output cursor in a local: through the reference it would be
    // reloaded after every byte stored.
    unsigned char *o = out_cursor_ref;
    const chunk_converter convert_chunks = chunk_paths[state->path].convert;
    bool left = false;
    while (p != end) {
        switch (state->phase) {
        case phase_reference:
            p = read_entity(state, p, end, o);
            break;
        case phase_overlong:
            p = copy_overlong_text(state, p, end, o);
            break;
        default:
            p = convert_markup(state, convert_chunks, p, end, slack, o, left);
            if (left) {
                out_cursor_ref = o;
                return p;
            }
            break;
        }
    }
    out_cursor_ref = o;
    return p;
}

unsigned char *finish_plain(fenwrack_state *state, unsigned char *o)
{
    if (state->phase == phase_reference)
        o = put_released(state, state->collected, o);
    return o;
}

bool plain_state_is_sound(const fenwrack_state *state)
{
    return state->phase <= phase_overlong || state->phase == phase_finished;
}
