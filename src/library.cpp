// The C interface: argument checks, and the last bytes of each piece
// converted through a padded copy, since the chunk conversion reads and
// writes whole chunks past the ends that a caller's buffers do not have.
#include <cstdint>
#include <cstring>

#include "convert.h"
#include "defs.h"
#include "fenwrack.h"
#include "version.h"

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

std::size_t feed(fenwrack_state *state, const unsigned char *p, std::size_t n, unsigned char *out)
{
    unsigned char *o = out;
    if (n > tail_bytes) {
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
    auto *o = static_cast<unsigned char *>(out);
    return static_cast<std::size_t>(finish_conversion(state, o) - o);
}

std::size_t fenwrack_convert(int mode, const void *in, std::size_t n, void *out, std::size_t cap)
{
    fenwrack_state state;
    if (!start_conversion(&state, mode) || bad_buffers(in, n, out, cap))
        return FENWRACK_ERROR;
    auto *o = static_cast<unsigned char *>(out);
    std::size_t made = feed(&state, static_cast<const unsigned char *>(in), n, o);
    return static_cast<std::size_t>(finish_conversion(&state, o + made) - o);
}

const char *fenwrack_version(void)
{
    return FENWRACK_VERSION;
}

} // extern "C"
