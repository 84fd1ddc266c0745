// The library: the session over a caller's state (start, soundness check,
// chunk path, and each mode's reader for a piece), and the C interface:
// argument checks, and the last bytes of each piece converted through a
// padded copy, since the chunk conversion reads and writes whole chunks past
// the ends that a caller's buffers do not have.
#include <cstdint>
#include <cstring>

#include "chunk_paths.h"
#include "convert.h"
#include "defs.h"
#include "fenwrack.h"
#include "index_lines.h"
#include "plain_modes.h"
#include "reader.h"
#include "version.h"

// The session: a state set up, checked, and moved through each piece by its
// mode's reader (plain_modes.h, reader.h).

// The state is part of the library's binary interface: its size stays.
static_assert(sizeof(fenwrack_state) == 412 && alignof(fenwrack_state) == alignof(unsigned int));

namespace {

// Tells a state that start_conversion set up from stray bytes.
constexpr unsigned sound_state = 0x6b72'7766;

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
    return plain_state_is_sound(state);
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
    convert_plain(state, p, end, read_slack, o);
    return o;
}

unsigned char *finish_conversion(fenwrack_state *state, unsigned char *o)
{
    if (state->mode & reader_text_flag)
        o = finish_reader_text(state, o);
    else
        o = finish_plain(state, o);
    state->collected = state->matched = state->element = 0;
    state->phase = phase_finished;
    return o;
}

// The C interface.

namespace {

// The part of a piece converted through the padded copy.  Before it, the
// caller's own input has read_slack bytes to spare, and the caller's output,
// sized by fenwrack_bound, has write_slack bytes to spare.
constexpr std::size_t tail_bytes = 2 * chunk_width;
static_assert(tail_bytes >= read_slack && tail_bytes >= write_slack);
constexpr std::size_t largest_input = (SIZE_MAX - most_released_bytes) / 6 * 5;

// What the padded copy holds after a piece's last byte: the bytes that start
// and end tags and references, so that a conversion that wrongly looked past
// the end would give a different text, which the tests would see.
struct past_end_pattern {
    unsigned char bytes[read_slack];
};

constexpr past_end_pattern make_past_end_pattern()
{
    constexpr unsigned char marks[] = {';', ' ', '\n', '<', '>', '&'};
    past_end_pattern pattern{};
    for (std::size_t i = 0; i < read_slack; ++i)
        pattern.bytes[i] = marks[i % sizeof marks];
    return pattern;
}

constexpr past_end_pattern past_end = make_past_end_pattern();

// Whether the n bytes at in share a byte with the cap bytes at out.  No
// overlap converts safely: the text can outgrow the input read so far (a
// reference by a fifth, one held from the last piece by 255 bytes before
// the first byte of this one is read), and whole chunks are written past
// the text.
bool overlapping(const void *in, std::size_t n, const void *out, std::size_t cap)
{
    auto i = reinterpret_cast<std::uintptr_t>(in);
    auto o = reinterpret_cast<std::uintptr_t>(out);
    return n != 0 && cap != 0 && (i >= o ? i - o < cap : o - i < n);
}

bool bad_buffers(const void *in, std::size_t n, const void *out, std::size_t cap)
{
    return (in == nullptr && n != 0) || out == nullptr || cap < fenwrack_bound(n) ||
           fenwrack_bound(n) == FENWRACK_ERROR || overlapping(in, n, out, cap);
}

std::size_t convert_piece(fenwrack_state *state, const unsigned char *p, std::size_t n, unsigned char *out)
{
    unsigned char *o = out;
    // The plain modes convert a piece of a chunk or more where it lies, told
    // that nothing after it may be read, but for what the chunk code leaves
    // in its last two chunks; reader text all but its last tail_bytes.
    if (!(state->mode & reader_text_flag) && n >= chunk_width) {
        const unsigned char *stop = convert_plain(state, p, p + n, 0, o);
        n = static_cast<std::size_t>(p + n - stop);
        p = stop;
        if (n == 0)
            return static_cast<std::size_t>(o - out);
    } else if (n > tail_bytes) {
        o = convert_padded(state, p, p + n - tail_bytes, o);
        p += n - tail_bytes;
        n = tail_bytes;
    }
    alignas(64) unsigned char in_copy[tail_bytes + read_slack];
    alignas(64) unsigned char out_copy[most_output_after_feeding(tail_bytes) + write_slack];
    if (n != 0)
        std::memcpy(in_copy, p, n);
    std::memcpy(in_copy + n, past_end.bytes, read_slack);
    std::size_t made = static_cast<std::size_t>(convert_padded(state, in_copy, in_copy + n, out_copy) - out_copy);
    std::memcpy(o, out_copy, made);
    return static_cast<std::size_t>(o + made - out);
}

std::size_t feed(fenwrack_state *state, const unsigned char *p, std::size_t n, unsigned char *out)
{
    std::size_t length = convert_piece(state, p, n, out);
    return (state->mode & index_layout_flag) ? index_lines(state, out, length) : length;
}

std::size_t finish(fenwrack_state *state, unsigned char *out)
{
    std::size_t length = static_cast<std::size_t>(finish_conversion(state, out) - out);
    if (state->mode & index_layout_flag) {
        length = index_lines(state, out, length);
        length += finish_index_lines(state, out + length);
    }
    return length;
}

} // namespace

extern "C" {

int fenwrack_init(fenwrack_state *state, int mode)
{
    if (state == nullptr || !start_conversion(state, mode))
        return -1;
    return 0;
}

std::size_t fenwrack_bound(std::size_t n)
{
    if (n > largest_input)
        return FENWRACK_ERROR;
    return most_output_after_feeding(n);
}

std::size_t fenwrack_feed(fenwrack_state *state, const void *in, std::size_t n, void *out, std::size_t cap)
{
    if (state == nullptr || !state_is_sound(state) || state->phase == phase_finished ||
        bad_buffers(in, n, out, cap))
        return FENWRACK_ERROR;
    settle_chunk_path(state);
    return feed(state, static_cast<const unsigned char *>(in), n, static_cast<unsigned char *>(out));
}

std::size_t fenwrack_finish(fenwrack_state *state, void *out, std::size_t cap)
{
    if (state == nullptr || !state_is_sound(state) || state->phase == phase_finished ||
        bad_buffers(nullptr, 0, out, cap))
        return FENWRACK_ERROR;
    return finish(state, static_cast<unsigned char *>(out));
}

std::size_t fenwrack_convert(int mode, const void *in, std::size_t n, void *out, std::size_t cap)
{
    fenwrack_state state;
    if (!start_conversion(&state, mode) || bad_buffers(in, n, out, cap))
        return FENWRACK_ERROR;
    auto *o = static_cast<unsigned char *>(out);
    std::size_t made = feed(&state, static_cast<const unsigned char *>(in), n, o);
    return made + finish(&state, o + made);
}

const char *fenwrack_version(void)
{
    return FENWRACK_VERSION;
}

} // extern "C"
