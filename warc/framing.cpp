#include "framing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ascii.h"

namespace {

// How far past a block's end its line ends and the next record's start are
// looked for, to tell a Content-Length that is off from one that is wrong;
// as far back from its end, a record header that the block runs into.
constexpr std::size_t tail_window = 320;
// In an ARC file, where the next record's header line must be read whole.
constexpr std::size_t arc_tail_window = 8192;
// The most bytes past its Content-Length that a block is taken to run on
// for: the rest of its last line, as warcio passes over it.
constexpr std::size_t most_run_on = 256;
constexpr std::uint64_t most_held = WET_MOST_PAGE_BYTES;

bool is_line_end(unsigned char c)
{
    return c == '\r' || c == '\n';
}

bool starts_with(const unsigned char *p, std::size_t n, std::string_view s)
{
    return n >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// Whether the n bytes at p begin a record: a WARC version line, or in an ARC
// file a whole line that reads as an ARC record's header.
bool starts_record(const file_kind &kind, const unsigned char *p, std::size_t n)
{
    if (!kind.arc)
        return begins_record(p, n);
    const unsigned char *lf = static_cast<const unsigned char *>(std::memchr(p, '\n', n));
    if (lf == nullptr || lf == p || is_line_end(*p))
        return false;
    warc_header h;
    std::size_t length = 0;
    const char *problem = nullptr;
    return parse_arc_header(p, static_cast<std::size_t>(lf - p) + 1, kind.arc_version, &h, &length, &problem) ==
               header_ok &&
           h.has_date;
}

// Whether a WARC record header begins at p (n bytes there): its version
// line whole and sound, and *ends set to where the header ends (SIZE_MAX
// when that is past the n bytes).
bool header_begins(const unsigned char *p, std::size_t n, std::size_t *ends)
{
    n = std::min(n, most_header_bytes);
    if (!begins_record(p, n) || std::memchr(p, '\n', n) == nullptr)
        return false;
    warc_header h;
    std::size_t length = 0;
    const char *problem = nullptr;
    int parsed = parse_warc_header(p, n, &h, &length, &problem);
    *ends = parsed == header_ok ? length : SIZE_MAX;
    return parsed != header_bad;
}

// The first place in [from, n) of the n bytes at d where a record begins:
// at the start of a line, or anywhere with its header whole; n when there
// is none.
std::size_t record_start_in(const file_kind &kind, const unsigned char *d, std::size_t n, std::size_t from)
{
    for (std::size_t i = from; i < n; ++i) {
        const unsigned char *next = d + i;
        if (d[i - 1] != '\n') {
            // The next line start, or the next "WARC/" in a line.
            const auto *lf = static_cast<const unsigned char *>(std::memchr(d + i, '\n', n - i));
            const auto *w = kind.arc ? nullptr : static_cast<const unsigned char *>(std::memchr(d + i, 'W', n - i));
            next = lf == nullptr ? w : w == nullptr || lf + 1 < w ? lf + 1 : w;
            if (next == nullptr || next >= d + n)
                return n;
            i = static_cast<std::size_t>(next - d);
        }
        std::size_t ends = 0;
        bool line_start = d[i - 1] == '\n';
        bool found = kind.arc ? line_start && starts_record(kind, d + i, n - i)
                              : header_begins(d + i, n - i, &ends) && (line_start || ends != SIZE_MAX);
        if (found)
            return i;
    }
    return n;
}

// Where the block that ends at `at` would end without the line ends before
// `at` (at most four of them): they belong between the records.
std::size_t before_line_ends(const unsigned char *d, std::size_t at)
{
    std::size_t i = at;
    while (i > 0 && at - i < 4 && is_line_end(d[i - 1]))
        --i;
    return i;
}

// How a block ends, from its last k bytes and what follows them (w, wn
// bytes; all there is when eof).  A block is to be followed by line ends,
// then a record or the end of the file.
struct block_end {
    long delta = 0;    // bytes to add to the Content-Length
    int repaired = -1; // the repair made, or -1
    bool bad = false;  // the Content-Length is wrong: the record does not end
};

block_end end_of_block(const file_kind &kind, const unsigned char *w, std::size_t wn, std::size_t k, bool eof)
{
    auto ends_here = [&](std::size_t i) { return (i == wn && eof) || starts_record(kind, w + i, wn - i); };
    block_end e;
    // A record header that begins in the block's last bytes: unless the
    // block ends exactly (CR LF CR LF, then a record or the end of the
    // file), the Content-Length counts some of the next record, and no
    // repair at its end may pass over that.
    bool exact = k + 4 <= wn && std::memcmp(w + k, "\r\n\r\n", 4) == 0 && ends_here(k + 4);
    for (std::size_t i = 1; !kind.arc && !exact && i < k; ++i) {
        std::size_t ends = 0;
        if (w[i - 1] == '\n' && (w[i] | 0x20) == 'w' && header_begins(w + i, wn - i, &ends)) {
            e.bad = true;
            return e;
        }
    }
    if (k < wn && is_line_end(w[k]))
        return e; // line ends: the record ends, whatever follows (garbage is passed over later)
    if (starts_record(kind, w + k, wn - k)) {
        // The next record at once: a Content-Length that counts the line
        // ends after the block, when those are its last bytes, or no line
        // ends at all.  ARC records need none.
        bool crlf_twice = !kind.arc && k >= 4 && std::memcmp(w + k - 4, "\r\n\r\n", 4) == 0;
        bool lf_twice = !kind.arc && !crlf_twice && k >= 2 && std::memcmp(w + k - 2, "\n\n", 2) == 0;
        bool counted = crlf_twice || lf_twice;
        e.delta = crlf_twice ? -4 : lf_twice ? -2 : 0;
        e.repaired = counted ? WET_REPAIR_LENGTH : kind.arc ? -1 : WET_REPAIR_LINE_ENDS;
        return e;
    }
    if (ends_here(k)) {
        e.repaired = kind.arc ? -1 : WET_REPAIR_LINE_ENDS; // none at the end of the file
        return e;
    }
    // The block runs on past its Content-Length to the end of its line,
    // then the line ends and the next record.
    std::size_t i = k;
    while (i < wn && i - k < most_run_on && !is_line_end(w[i]))
        ++i;
    std::size_t j = i;
    while (j < wn && is_line_end(w[j]))
        ++j;
    if ((j > i || (i == wn && eof)) && ends_here(j)) {
        e.delta = static_cast<long>(i - k);
        e.repaired = WET_REPAIR_LENGTH;
        return e;
    }
    e.bad = true;
    return e;
}

// Moves past the line ends after a record; true when they were CR LF CR LF.
bool pass_line_ends(input_stream &in)
{
    unsigned char seen[5];
    std::size_t count = 0;
    for (;;) {
        std::size_t avail = input_fill(in, 1);
        if (avail == 0 || !is_line_end(*input_data(in)))
            break;
        if (count < sizeof seen)
            seen[count] = *input_data(in);
        ++count;
        input_consume(in, 1);
    }
    return count == 4 && std::memcmp(seen, "\r\n\r\n", 4) == 0;
}

// Whether a line that begins at p names a field only a record header has:
// garbage that holds one holds a record.
bool names_record_field(const unsigned char *p, std::size_t n)
{
    for (std::string_view name : {std::string_view("warc-type:"), std::string_view("warc-record-id:")}) {
        bool same = n >= name.size();
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = lower(p[i]) == static_cast<unsigned char>(name[i]);
        if (same)
            return true;
    }
    return false;
}

enum class garbage_step { record, end, header_passed };

// Moves past bytes that are no record up to the next record: a WARC/ line
// at the start of a line, or a whole record header anywhere.  Garbage that
// holds a record header's lines is a record passed over, and no repair.
garbage_step pass_garbage(const file_kind &kind, input_stream &in)
{
    constexpr std::size_t piece = 4096;
    bool line_start = false;
    for (;;) {
        std::size_t avail = input_fill(in, piece);
        if (avail == 0)
            return garbage_step::end;
        const unsigned char *d = input_data(in);
        std::size_t i = 0;
        for (; i < avail; ++i) {
            bool candidate = (line_start && (kind.arc || may_begin_record(d + i, avail - i))) ||
                             (!kind.arc && (d[i] == 'W' || d[i] == 'w'));
            if (candidate) {
                if (avail - i >= (kind.arc ? piece / 2 : 16) || avail < piece) {
                    std::size_t ends = 0;
                    bool found = line_start ? starts_record(kind, d + i, avail - i)
                                            : header_begins(d + i, avail - i, &ends) && ends != SIZE_MAX;
                    if (found) {
                        input_consume(in, i);
                        return garbage_step::record;
                    }
                    if (line_start && !kind.arc && names_record_field(d + i, avail - i))
                        return garbage_step::header_passed;
                } else {
                    break; // too near the end of what is here: look again with more
                }
            }
            line_start = d[i] == '\n';
        }
        if (i == 0) {
            input_fill(in, avail + piece);
            if (input_available(in) == avail)
                return garbage_step::end;
            continue;
        }
        line_start = d[i - 1] == '\n';
        input_consume(in, i);
    }
}

// How far it is from the current position to the next record at the start
// of a line, looking as far as a page may be long; *found says whether one
// was found (else the distance is to the end of the file, or UINT64_MAX
// when nothing ends so soon).
std::uint64_t distance_to_record(const file_kind &kind, input_stream &in, bool *found)
{
    std::size_t looked = 1, want = 4096;
    *found = false;
    for (;;) {
        std::size_t avail = std::min<std::size_t>(input_fill(in, want), most_held);
        bool last = avail < want || avail >= most_held;
        // A place is judged only with a whole header's room after it (or all
        // there is): a header seen in part may pass for one that its next
        // lines show to be bad, and the block's end would then depend on how
        // the file's bytes arrived.
        std::size_t judged = last ? avail : avail > most_header_bytes ? avail - most_header_bytes : 0;
        std::size_t at = record_start_in(kind, input_data(in), avail, looked);
        if (at < judged) {
            *found = true;
            return at;
        }
        if (avail < want)
            return avail; // the end of the file
        if (last)
            return UINT64_MAX;
        looked = std::max<std::size_t>(judged, 1);
        want = std::min<std::size_t>(want * 4, most_held);
    }
}

// A block cut where a record begins inside it (at `at`, of the n bytes at
// d): the Content-Length was too long.
void cut_block(framed_block &b, const unsigned char *d, std::size_t at)
{
    b.held = before_line_ends(d, at);
    b.whole = true;
    b.truncated = false;
    b.checked = true;
    b.delta = 0;
    b.repaired = WET_REPAIR_LENGTH;
}

} // namespace

void count_repair(wet_report &report, int kind)
{
    ++report.repairs[kind];
    ++report.repaired;
}

header_step read_record_header(input_stream &in, file_kind &kind, bool first, std::uint64_t start, warc_header *h,
                               bool *to_end, wet_report &report, const char *&problem)
{
    *to_end = false;
    std::size_t avail = input_fill(in, arc_file_start.size());
    if (avail == 0 && first && in.fault.status == WET_OK) {
        problem = "no records";
        return header_step::fault;
    }
    if (avail == 0)
        return header_step::end;
    if (first) {
        // An ARC file begins with its "filedesc://" record, or (cut from
        // one) with any record whose header line reads as ARC's.
        std::size_t line = input_fill(in, 4096);
        kind.arc = starts_with(input_data(in), line, arc_file_start) ||
                   (!may_begin_record(input_data(in), line) && starts_record(file_kind{true, 1}, input_data(in), line));
        avail = line;
    }
    if (!kind.arc && !may_begin_record(input_data(in), avail)) {
        if (start == 0) {
            problem = "not a WARC file";
            return header_step::fault;
        }
        garbage_step step = pass_garbage(kind, in);
        if (step != garbage_step::record) {
            problem = step == garbage_step::end ? "garbage between records" : "garbage between records holds a record";
            return header_step::fault;
        }
        count_repair(report, WET_REPAIR_GARBAGE);
        return header_step::garbage_passed;
    }
    std::size_t want = 4096, header_len = 0;
    int parsed;
    for (;;) {
        avail = input_fill(in, want);
        std::size_t n = std::min(avail, most_header_bytes);
        parsed = kind.arc ? parse_arc_header(input_data(in), n, kind.arc_version, h, &header_len, &problem)
                          : parse_warc_header(input_data(in), n, h, &header_len, &problem);
        if (parsed != header_incomplete || avail < want)
            break;
        if (avail >= most_header_bytes) {
            problem = "record header longer than 256 KiB";
            break;
        }
        want = std::min(want * 4, most_header_bytes);
    }
    if (parsed == header_incomplete && problem == nullptr)
        problem = "record header cut short";
    if (parsed != header_ok)
        return header_step::fault;
    input_consume(in, header_len);
    if (!h->length_known) {
        // No length to go by (none, not a number, too many digits): the
        // block runs to the next record, or where none follows, to the end
        // of the file, which is then cut.
        bool found = false;
        std::uint64_t distance = distance_to_record(kind, in, &found);
        if (distance == UINT64_MAX) {
            problem = "no Content-Length";
            return header_step::fault;
        }
        h->content_length = distance;
        *to_end = !found;
        if (found)
            count_repair(report, WET_REPAIR_LENGTH);
    }
    return header_step::record;
}

bool frame_open(input_stream &in, const file_kind &kind, warc_header &h, bool hold, framed_block &b,
                wet_report &report, const char *&problem)
{
    (void)report;
    b = framed_block{};
    const std::uint64_t length = h.content_length;
    const std::size_t window = kind.arc ? arc_tail_window : tail_window;
    const bool short_enough = length <= most_held;
    if (!hold && !short_enough)
        return true; // passed over in frame_close
    std::size_t held = static_cast<std::size_t>(std::min(length, most_held));
    std::size_t got = input_fill(in, short_enough ? held + window : held);
    std::size_t here = std::min(got, held);
    const unsigned char *d = input_data(in);
    b.data = d;
    b.held = here;
    b.whole = short_enough;
    if (here < held) {
        // The file ends inside the block: a Content-Length past the end,
        // unless a record follows inside what there is, where the block
        // then ends.
        std::size_t at = in.fault.status == WET_OK ? record_start_in(kind, d, here, 1) : here;
        if (at < here)
            cut_block(b, d, at);
        else
            b.truncated = true;
        return true;
    }
    if (!short_enough)
        return true; // the rest passed over in frame_close
    std::size_t k = std::min(here, tail_window);
    block_end e = end_of_block(kind, d + here - k, got - (here - k), k, got < held + window);
    if (e.bad) {
        // A record that begins inside the block, or just past it.
        std::size_t seen = std::min(got, held + window);
        std::size_t at = record_start_in(kind, d, seen, 1);
        if (at < seen) {
            cut_block(b, d, at);
            return true;
        }
        problem = "record does not end in CR LF CR LF";
        return false;
    }
    b.checked = true;
    b.delta = e.delta;
    b.repaired = e.repaired;
    b.held = static_cast<std::size_t>(static_cast<long>(here) + e.delta);
    return true;
}

bool frame_close(input_stream &in, const file_kind &kind, const warc_header &h, framed_block &b, wet_report &report,
                 const char *&problem)
{
    const bool cut = b.checked && b.repaired == WET_REPAIR_LENGTH && b.delta == 0;
    if (b.truncated) {
        input_consume(in, b.held);
        problem = "Content-Length runs past the end of the file";
        return false;
    }
    input_consume(in, b.held);
    if (!b.checked) {
        // The rest of a block too long to hold, up to its last bytes, which
        // are read with what follows them.
        const std::size_t window = kind.arc ? arc_tail_window : tail_window;
        std::uint64_t rest = h.content_length - b.held;
        std::uint64_t k = std::min<std::uint64_t>(rest, tail_window);
        std::uint64_t moved = input_skip(in, rest - k);
        std::size_t got = moved == rest - k ? input_fill(in, static_cast<std::size_t>(k) + window) : 0;
        if (got < k) {
            b.truncated = true;
            problem = "Content-Length runs past the end of the file";
            return false;
        }
        block_end e = end_of_block(kind, input_data(in), got, static_cast<std::size_t>(k),
                                   got < static_cast<std::size_t>(k) + window);
        if (e.bad) {
            problem = "record does not end in CR LF CR LF";
            return false;
        }
        input_consume(in, static_cast<std::size_t>(static_cast<long>(k) + e.delta));
        b.repaired = e.repaired;
    }
    if (b.repaired >= 0 && (h.length_known || cut))
        count_repair(report, b.repaired);
    bool crlf_twice = pass_line_ends(in);
    if (!cut && !crlf_twice && b.repaired < 0 && h.length_known && !kind.arc)
        count_repair(report, WET_REPAIR_LINE_ENDS);
    return true;
}

bool resume_at_next_member(input_stream &in, const file_kind &kind)
{
    if (!in.gzip || in.fault.status == WET_IO_ERROR)
        return false;
    // A member that begins after the record at fault, or at the first byte
    // after a damaged member.
    std::uint64_t first_allowed = input_position(in) + 1;
    if (in.fault.status != WET_OK) {
        if (!input_resync(in))
            return false;
        first_allowed = std::min(first_allowed, input_position(in) + input_available(in));
    }
    for (;;) {
        std::uint64_t pos = input_position(in);
        std::size_t avail = input_available(in);
        for (std::size_t m = 0; m < in.members.size(); ++m) {
            std::uint64_t start = in.members[m].data_offset;
            if (start < first_allowed || start < pos || start > pos + avail)
                continue;
            std::size_t at = static_cast<std::size_t>(start - pos);
            std::size_t got = input_fill(in, at + (kind.arc ? 4096 : 16));
            if (got > at && starts_record(kind, input_data(in) + at, got - at)) {
                input_consume(in, at);
                return true;
            }
        }
        input_consume(in, avail);
        if (input_fill(in, 1) == 0) {
            if (in.fault.status != WET_BROKEN_INPUT || !input_resync(in))
                return false;
            first_allowed = std::min(first_allowed, input_position(in) + input_available(in));
        }
    }
}
