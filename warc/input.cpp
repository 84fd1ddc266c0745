#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

void isal_state_deleter::operator()(inflate_state *s) const
{
    delete s;
}

struct member_inflater {
    inflate_state state;
    // isal_inflate reads the header into one of its own that each call
    // starts afresh, flags unset: a header that comes in pieces (a long name
    // or extra field, or a read that ends inside it) then loses its flags
    // and its CRC so far.  This one lasts the member.
    isal_gzip_header header;
};

void member_inflater_deleter::operator()(member_inflater *m) const
{
    delete m;
}

void libdeflate_deleter::operator()(libdeflate_decompressor *d) const
{
    libdeflate_free_decompressor(d);
}

namespace {

// ISA-L counts in 32 bits.
constexpr std::size_t isal_most = std::size_t{1} << 30;
// How far the bytes of a member inflated in pieces are held back, until its
// end has been checked: damage found later takes the held bytes with it,
// the same bytes however the file came in.  More than ISA-L inflates ahead
// of what it gives (two windows, and a match).
constexpr std::size_t member_lag = 256 << 10;
// ISA-L's bit buffer, read_in: the bytes taken that it may not have read yet.
constexpr std::size_t bit_buffer_bytes = 8;

bool is_gzip_magic(const unsigned char *p)
{
    return p[0] == 0x1f && p[1] == 0x8b;
}

void set_fault(input_stream &in, int status, std::string what, bool has_offset = false,
               std::uint64_t file_offset = 0, std::uint64_t member_data_offset = 0, bool partial_usable = false)
{
    if (in.fault.status != WET_OK)
        return;
    in.fault.status = status;
    in.fault.partial_usable = partial_usable;
    in.fault.what = std::move(what);
    in.fault.has_offset = has_offset;
    in.fault.file_offset = file_offset;
    in.fault.member_data_offset = member_data_offset;
}

// Reads once into [buf, buf + cap); 0 at the end or on a failure.
std::size_t read_source(input_stream &in, unsigned char *buf, std::size_t cap)
{
    if (in.source_done || in.fault.status != WET_OK)
        return 0;
    errno = 0;
    long got = in.source->read(in.source->ctx, buf, cap);
    if (got < 0 || static_cast<unsigned long>(got) > cap) {
        int error = got < 0 && errno != 0 ? errno : EIO;
        set_fault(in, WET_IO_ERROR, std::string("read error: ") + std::strerror(error));
        in.fault.error = error;
        in.source_done = true;
        return 0;
    }
    if (got == 0) {
        in.source_done = true;
        return 0;
    }
    in.bytes_read += static_cast<std::uint64_t>(got);
    if (in.on_read != nullptr)
        in.on_read(in.on_read_arg);
    return static_cast<std::size_t>(got);
}

// Reads until raw holds at least raw_window bytes ahead, or the source ends.
void refill_raw(input_stream &in)
{
    // Inside a member, the bytes whose bits ISA-L still holds stay too.
    std::size_t kept = in.in_member ? std::min(in.raw_at, bit_buffer_bytes) : 0;
    if (in.raw_at > kept) {
        std::size_t dropped = in.raw_at - kept;
        std::memmove(in.raw.data(), in.raw.data() + dropped, in.raw_end - dropped);
        in.raw_file_offset += dropped;
        in.raw_end -= dropped;
        in.raw_at = kept;
    }
    while (in.raw_end < in.sizes.raw_window && !in.source_done) {
        std::size_t got = read_source(in, in.raw.data() + in.raw_end, in.raw.size() - in.raw_end);
        in.raw_end += got;
    }
}

// Makes room for at least need more bytes after the bytes held, moving the
// bytes still wanted to the front first.
void make_room(input_stream &in, std::size_t need)
{
    std::size_t used = in.end + in.held;
    if (in.data.size() - used >= need)
        return;
    if (in.at > 0) {
        std::memmove(in.data.data(), in.data.data() + in.at, used - in.at);
        in.data_offset += in.at;
        in.end -= in.at;
        used -= in.at;
        in.at = 0;
    }
    if (in.data.size() - used < need)
        in.data.resize(std::max(used + need, in.data.size() * 2), used);
}

// Gives out the bytes held but the last keep of them.
void release_held(input_stream &in, std::size_t keep)
{
    if (in.held > keep) {
        in.end += in.held - keep;
        in.held = keep;
    }
}

// After damage (or a cut that leaves it unchecked) at byte `damage` of the
// member being inflated: what is held of the member and lies more than
// member_lag bytes before the damage is given out, the rest dropped.
void drop_damaged(input_stream &in, std::uint64_t damage)
{
    std::uint64_t given = in.member_out - in.held;
    std::uint64_t sound = damage > member_lag ? damage - member_lag : 0;
    if (sound > given)
        in.end += static_cast<std::size_t>(std::min<std::uint64_t>(sound - given, in.held));
    in.held = 0;
}

void fill_plain(input_stream &in, std::size_t want)
{
    while (in.end - in.at < want && !in.source_done) {
        make_room(in, std::max(want - (in.end - in.at), in.sizes.read_size));
        in.end += read_source(in, in.data.data() + in.end, in.data.size() - in.end);
    }
}

const char *isal_problem(int code)
{
    switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid gzip data (bad block)";
    case ISAL_INVALID_SYMBOL: return "invalid gzip data (bad symbol)";
    case ISAL_INVALID_LOOKBACK: return "invalid gzip data (distance too far back)";
    case ISAL_INVALID_WRAPPER: return "invalid gzip data (bad gzip header)";
    case ISAL_UNSUPPORTED_METHOD: return "invalid gzip data (not deflate)";
    case ISAL_INCORRECT_CHECKSUM: return "invalid gzip data (wrong CRC-32 or length)";
    default: return "invalid gzip data";
    }
}

// One whole member at raw_at by libdeflate; false (nothing taken) when it
// does not fit the buffers or is not a sound member.
bool inflate_whole_member(input_stream &in)
{
    // libdeflate passes over a header's own CRC; ISA-L checks it, as zlib
    // does, and so reads such a member whatever it fits.
    if (in.raw_end - in.raw_at >= 4 && (in.raw.data()[in.raw_at + 3] & 2) != 0)
        return false;
    if (!in.deflater) {
        in.deflater.reset(libdeflate_alloc_decompressor());
        if (!in.deflater)
            return false;
    }
    make_room(in, in.sizes.member_room);
    std::size_t used = 0, made = 0;
    libdeflate_result r = libdeflate_gzip_decompress_ex(in.deflater.get(), in.raw.data() + in.raw_at,
                                                        in.raw_end - in.raw_at, in.data.data() + in.end,
                                                        in.data.size() - in.end, &used, &made);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE && in.sizes.member_room < in.sizes.most_member_room)
        in.sizes.member_room *= 2;  // so that the next member this large fits
    if (r != LIBDEFLATE_SUCCESS)
        return false;
    in.raw_at += used;
    in.end += made;
    return true;
}

// Inflates the member being read by ISA-L a piece further.
void inflate_member_piece(input_stream &in)
{
    inflate_state &s = in.isal->state;
    if (!in.in_member) {
        isal_inflate_init(&s);
        s.crc_flag = ISAL_GZIP;
        in.isal->header = isal_gzip_header{};
        isal_gzip_header_init(&in.isal->header);
        in.in_member = true;
        in.member_out = 0;
    }
    if (in.raw_at == in.raw_end)
        refill_raw(in);
    make_room(in, in.sizes.read_size);
    unsigned char *in_start = in.raw.data() + in.raw_at;
    unsigned char *out_start = in.data.data() + in.end + in.held;
    s.next_in = in_start;
    s.avail_in = static_cast<std::uint32_t>(std::min(in.raw_end - in.raw_at, isal_most));
    s.next_out = out_start;
    s.avail_out = static_cast<std::uint32_t>(std::min(in.data.size() - in.end - in.held, isal_most));
    const bool in_header = s.wrapper_flag == 0;
    int r = in_header ? isal_read_gzip_header(&s, &in.isal->header) : ISAL_DECOMP_OK;
    if (s.wrapper_flag != 0 && r == ISAL_DECOMP_OK)
        r = isal_inflate(&s);
    else if (in_header && r == ISAL_INCORRECT_CHECKSUM)
        r = ISAL_INVALID_WRAPPER;  // the header's own CRC
    std::size_t taken = static_cast<std::size_t>(s.next_in - in_start);
    std::size_t made = static_cast<std::size_t>(s.next_out - out_start);
    in.raw_at += taken;
    in.held += made;
    in.member_out += made;
    const member_mark member = in.members.back();
    if (r < 0) {
        // ISA-L takes bytes ahead into its bit buffer, as many as it was
        // given room for: the damage begins at the first byte not read
        // whole, which the search for the next member starts from, whatever
        // the sizes of the pieces.
        std::size_t unread = (static_cast<std::size_t>(s.read_in_length) + 7) / 8;
        in.raw_at -= std::min(in.raw_at, unread);
        // The damage lies after what ISA-L inflated, given or not.
        drop_damaged(in, in.member_out + static_cast<std::uint64_t>(s.tmp_out_valid - s.tmp_out_processed));
        set_fault(in, WET_BROKEN_INPUT, isal_problem(r), true, member.file_offset, member.data_offset);
        return;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
        release_held(in, 0);
        in.in_member = false;
        return;
    }
    release_held(in, member_lag);
    if (taken != 0 || made != 0)
        return;
    if (in.raw_at < in.raw_end && in.sizes.read_size < isal_most / 2) {
        // No progress with input to spare: ISA-L wants more room to write
        // (a long match), not more input.
        in.sizes.read_size *= 2;
        return;
    }
    std::size_t ahead = in.raw_end - in.raw_at;
    refill_raw(in);
    if (in.raw_end - in.raw_at != ahead || in.fault.status != WET_OK)
        return;
    // The file ends inside the member, and ISA-L has given all it can.  Cut
    // in its checksum and length, the member's data cannot be checked: it
    // is dropped, as one with a wrong checksum is.  Cut inside its data, what
    // came before the cut is the file's.
    bool in_trailer = s.block_state == ISAL_BLOCK_INPUT_DONE || s.block_state == ISAL_CHECKSUM_CHECK;
    if (in_trailer)
        drop_damaged(in, in.member_out);
    else
        release_held(in, 0);
    set_fault(in, WET_BROKEN_INPUT, "gzip member cut short", true, member.file_offset, member.data_offset,
              !in_trailer);
}

void fill_gzip(input_stream &in, std::size_t want)
{
    while (in.end - in.at < want && in.fault.status == WET_OK) {
        if (in.in_member) {
            inflate_member_piece(in);
            continue;
        }
        if (in.raw_end - in.raw_at < in.sizes.raw_window)
            refill_raw(in);
        if (in.raw_at == in.raw_end)
            return;
        std::uint64_t file_offset = in.raw_file_offset + in.raw_at;
        if (in.raw_end - in.raw_at < 2 || !is_gzip_magic(in.raw.data() + in.raw_at)) {
            set_fault(in, WET_BROKEN_INPUT, "garbage after a gzip member", true, file_offset,
                      in.data_offset + in.end);
            return;
        }
        // Flags that RFC 1952 reserves: ISA-L passes over them, and then reads
        // the member differently in pieces and whole.
        if (in.raw_end - in.raw_at >= 4 && (in.raw.data()[in.raw_at + 3] & 0xe0) != 0) {
            set_fault(in, WET_BROKEN_INPUT, isal_problem(ISAL_INVALID_WRAPPER), true, file_offset,
                      in.data_offset + in.end);
            return;
        }
        in.members.push_back({in.data_offset + in.end, file_offset});
        if (!inflate_whole_member(in))
            inflate_member_piece(in);
    }
}

void start(input_stream &in)
{
    in.started = true;
    in.raw.resize(in.sizes.raw_size);
    refill_raw(in);
    in.gzip = in.raw_end >= 2 && is_gzip_magic(in.raw.data());
    if (in.gzip) {
        in.isal.reset(new member_inflater());  // zeroed: isal_inflate_init leaves fields that ISA-L reads
        return;
    }
    // Plain: what was read is the data, and the rest is read straight there.
    make_room(in, in.raw_end);
    std::memcpy(in.data.data(), in.raw.data(), in.raw_end);
    in.end = in.raw_end;
    in.raw_end = 0;
    in.raw = byte_buffer();
}

} // namespace

void input_open(input_stream &in, const wet_source *source, const buffer_sizes &sizes)
{
    in.source = source;
    in.sizes = sizes;
    in.data.resize(sizes.data_size);
}

std::size_t input_fill(input_stream &in, std::size_t want)
{
    if (!in.started)
        start(in);
    if (in.end - in.at < want) {
        if (in.gzip)
            fill_gzip(in, want);
        else
            fill_plain(in, want);
    }
    return in.end - in.at;
}

std::uint64_t input_skip(input_stream &in, std::uint64_t n)
{
    std::uint64_t skipped = 0;
    while (skipped < n) {
        if (in.end == in.at) {
            if (in.held == 0) {
                // Nothing kept: the next bytes can go where these were.
                in.data_offset += in.at;
                in.at = in.end = 0;
            }
            if (input_fill(in, 1) == 0)
                break;
        }
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n - skipped, in.end - in.at));
        in.at += step;
        skipped += step;
    }
    return skipped;
}

bool input_resync(input_stream &in)
{
    if (!in.gzip || in.fault.status != WET_BROKEN_INPUT || !in.fault.has_offset)
        return false;
    // Reading goes on (read_source reads nothing while a fault stands); the
    // fault comes back if no member follows.
    const input_fault f = in.fault;
    in.fault = input_fault{};
    // What the stream holds of the damaged member is not to be trusted.
    std::uint64_t kept_end = in.data_offset + in.end;
    if (f.member_data_offset < kept_end)
        kept_end = std::max(f.member_data_offset, input_position(in));
    in.end = static_cast<std::size_t>(kept_end - in.data_offset);
    in.held = 0;
    while (!in.members.empty() && in.members.back().data_offset >= kept_end && in.members.size() > 1)
        in.members.pop_back();
    in.in_member = false;
    // The next gzip header after the damaged member's first byte.
    std::uint64_t from = std::max(f.file_offset + 1, in.raw_file_offset + in.raw_at);
    for (;;) {
        if (from >= in.raw_file_offset + in.raw_end) {
            in.raw_at = in.raw_end;
            if (in.source_done) {
                in.fault = f;
                return false;
            }
            refill_raw(in);
            if (in.fault.status != WET_OK || in.raw_end == 0) {
                if (in.fault.status == WET_OK)
                    in.fault = f;
                return false;
            }
            continue;
        }
        std::size_t i = static_cast<std::size_t>(from - in.raw_file_offset);
        const unsigned char *raw = in.raw.data();
        const void *hit = std::memchr(raw + i, 0x1f, in.raw_end - i);
        if (hit == nullptr) {
            from = in.raw_file_offset + in.raw_end;
            continue;
        }
        i = static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - raw);
        if (in.raw_end - i < 4 && !in.source_done) {
            // Too near the end of what is held to see the header.
            in.raw_at = i;
            std::size_t held = in.raw_end;
            refill_raw(in);
            if (in.fault.status != WET_OK || (in.raw_end == held - i && in.source_done)) {
                if (in.fault.status == WET_OK)
                    in.fault = f;
                return false;
            }
            from = in.raw_file_offset + in.raw_at;
            continue;
        }
        if (in.raw_end - i >= 4 && raw[i + 1] == 0x8b && raw[i + 2] == 8 && (raw[i + 3] & 0xe0) == 0) {
            in.raw_at = i;
            return true;
        }
        from = in.raw_file_offset + i + 1;
    }
}

void input_mark_record_start(input_stream &in)
{
    std::uint64_t pos = input_position(in);
    std::size_t keep = 0;
    while (keep + 1 < in.members.size() && in.members[keep + 1].data_offset <= pos)
        ++keep;
    if (keep > 0)
        in.members.erase(in.members.begin(), in.members.begin() + static_cast<long>(keep));
}

member_mark input_member_of(const input_stream &in, std::uint64_t pos)
{
    if (!in.gzip)
        return {pos, pos};
    member_mark found = in.members.empty() ? member_mark{0, 0} : in.members.front();
    for (const member_mark &m : in.members)
        if (m.data_offset <= pos)
            found = m;
    return found;
}
