// The conversion of WARC and ARC files to WET: records read in turn, each
// HTML page made into a conversion record, every other record counted and
// passed over; where each record ends is found as lenient readers find it,
// and every repair on the way is counted.
#include "wet.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ascii.h"
#include "charset.h"
#include "fenwrack.h"
#include "http.h"
#include "input.h"
#include "language.h"
#include "output.h"
#include "record.h"
#include "version.h"
#include "wet_internal.h"

namespace {

const char *const skip_names[WET_SKIP_REASONS] = {"not-response", "not-http", "not-html", "encoding", "empty"};
const char *const repair_names[WET_REPAIR_KINDS] = {"line-ends", "length",  "version", "header-lines",
                                                    "garbage",   "no-id",   "no-date", "raw-body"};
// The text's charset, as Common Crawl labels it, by mode.
const char *const text_types[] = {"text/plain; charset=IBM437", "text/plain; charset=ISO-8859-1", "text/plain"};

// The date of a warcinfo record when no input has a record to take one from.
constexpr std::string_view no_date = "1970-01-01T00:00:00Z";
// How far past a block's end its line ends and the next record's start are
// looked for, to tell a Content-Length that is off from one that is wrong.
constexpr std::size_t tail_window = 320;
// In an ARC file, where the next record's header line must be read whole.
constexpr std::size_t arc_tail_window = 8192;
// The largest source warcinfo block whose fields are carried over.
constexpr std::uint64_t most_warcinfo_bytes = 64 * 1024;

bool is_http_block(std::string_view content_type)
{
    return equals_lowercase(trimmed(content_type.substr(0, content_type.find(';'))), "application/http");
}

bool is_line_end(unsigned char c)
{
    return c == '\r' || c == '\n';
}

bool starts_with(const unsigned char *p, std::size_t n, std::string_view s)
{
    return n >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// The fields of the source's warcinfo record that a WET file carries on.
// Common Crawl's, in its order.
constexpr std::string_view carried_fields[] = {"robots", "isPartOf", "operator", "description", "publisher"};

struct converter {
    wet_options options{};
    int conversion_mode = 0;  // the mode, with reader text's flags
    std::string options_text; // "--mode utf8 --layout index", and "--keep-scripts" if given
    wet_report *report = nullptr;
    output_writer out;
    buffer_sizes sizes;
    bool read_only = false;
    // The warcinfo record: written before the first conversion record, with
    // the date and ID of the first record read and the fields of the first
    // input's warcinfo record, if it begins with one.
    bool warcinfo_written = false;
    bool first_record_seen = false;
    std::string first_date, first_id;
    std::string carried[std::size(carried_fields)];
    std::uint64_t earlier_input_bytes = 0;
    const input_stream *reading = nullptr;
    transcoder charsets;
    body_decoder bodies;
    language_finder languages;
    warc_header header;
    http_response http;
    std::vector<unsigned char> utf8;
    byte_buffer text;
    std::size_t text_len = 0;
};

void tell(converter &c, int status, const std::string &message, int error = 0)
{
    wet_report &r = *c.report;
    if (r.message[0] == '\0')
        std::snprintf(r.message, sizeof r.message, "%s", message.c_str());
    if (status == WET_IO_ERROR && r.error == 0)
        r.error = error;
    if (status == WET_IO_ERROR || r.status == WET_OK)
        r.status = status;
    if (c.options.message != nullptr)
        c.options.message(c.options.arg, message.c_str());
}

void repair(converter &c, int kind)
{
    ++c.report->repairs[kind];
    ++c.report->repaired;
}

void after_read(void *arg)
{
    auto &c = *static_cast<converter *>(arg);
    c.report->input_bytes = c.earlier_input_bytes + c.reading->bytes_read;
    c.report->output_bytes = c.out.bytes_written;
    if (c.options.progress != nullptr)
        c.options.progress(c.options.arg, c.report);
}

void write_warcinfo(converter &c)
{
    std::string_view date = c.first_record_seen && !c.first_date.empty() ? std::string_view(c.first_date) : no_date;
    std::string id = name_based_record_id("warcinfo " + c.options_text + " " + c.first_id);
    std::string block = "software: fenwrack-warc " FENWRACK_VERSION "\r\n"
                        "format: WARC File Format 1.0\r\n"
                        "conformsTo: https://iipc.github.io/warc-specifications/specifications/warc-format/warc-1.0/\r\n";
    for (std::size_t i = 0; i < std::size(carried_fields); ++i) {
        std::string_view value = c.carried[i];
        if (value.empty() && carried_fields[i] == "description")
            value = "the text of each HTML page, as a conversion record";
        if (!value.empty())
            block.append(carried_fields[i]).append(": ").append(value).append("\r\n");
    }
    block += "fenwrack-options: " + c.options_text + "\r\n";
    block += std::string("fenwrack-layout: ") + wet_layout_name(c.options.layout) + "\r\n";
    header_field fields[5];
    std::size_t n = 0;
    fields[n++] = {"WARC-Type", "warcinfo"};
    fields[n++] = {"WARC-Date", date};
    if (c.options.output_name != nullptr && c.options.output_name[0] != '\0')
        fields[n++] = {"WARC-Filename", c.options.output_name};
    fields[n++] = {"WARC-Record-ID", id};
    fields[n++] = {"Content-Type", "application/warc-fields"};
    output_record(c.out, fields, n, reinterpret_cast<const unsigned char *>(block.data()), block.size());
    c.warcinfo_written = true;
}

// The fields of a warcinfo block (application/warc-fields) to carry on.
void take_warcinfo_fields(converter &c, const unsigned char *block, std::size_t n)
{
    std::string_view all(reinterpret_cast<const char *>(block), n);
    while (!all.empty()) {
        std::size_t eol = all.find('\n');
        std::string_view line = all.substr(0, eol);
        all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        for (std::size_t i = 0; i < std::size(carried_fields); ++i) {
            bool control = false;
            for (char ch : value)
                control = control || static_cast<unsigned char>(ch) < 32;
            if (name == carried_fields[i] && c.carried[i].empty() && !control)
                c.carried[i].assign(value);
        }
    }
}

// What a record is, for the conversion record written of it.
struct record_facts {
    std::string source_id;  // the ID of the record (empty when it has none)
    std::string name;       // what its conversion record's ID is made of
    bool truncated = false; // the text is of a part of the page only
};

// Bytes that a URI may not hold (RFC 3986): controls, the space, bytes past
// ASCII and "<>\\^`{|}, percent-encoded as warcio writes them; '%' and
// every other byte stay as they are.
bool uri_may_hold(unsigned char c)
{
    return c > 0x20 && c < 0x7f && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

// The WARC-Target-URI of a conversion record: the source's, without the
// angle brackets of WARC 1.0 (wget still writes them; 1.1 does not), and
// percent-encoded where it holds what a URI may not (ARC files, writers
// that copy a link as it was written).
std::string target_uri_of(std::string_view uri)
{
    if (uri.size() >= 2 && uri.front() == '<' && uri.back() == '>')
        uri = uri.substr(1, uri.size() - 2);
    uri = trimmed(uri);
    std::string out;
    out.reserve(uri.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : uri) {
        auto b = static_cast<unsigned char>(ch);
        if (uri_may_hold(b)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

void write_conversion(converter &c, const record_facts &facts)
{
    const warc_header &h = c.header;
    if (!c.warcinfo_written)
        write_warcinfo(c);
    std::string id = name_based_record_id("conversion " + c.options_text + " " + facts.name);
    std::string digest = sha1_block_digest(c.text.data(), c.text_len);
    std::string languages;
    if (c.options.no_language == 0)
        languages = identify_languages(c.languages, c.text.data(), c.text_len);
    header_field fields[10];
    std::size_t n = 0;
    fields[n++] = {"WARC-Type", "conversion"};
    std::string uri = target_uri_of(h.target_uri);
    if (!uri.empty())
        fields[n++] = {"WARC-Target-URI", uri};
    if (h.has_date)
        fields[n++] = {"WARC-Date", h.date};
    fields[n++] = {"WARC-Record-ID", id};
    if (!facts.source_id.empty())
        fields[n++] = {"WARC-Refers-To", facts.source_id};
    fields[n++] = {"WARC-Block-Digest", digest};
    if (!languages.empty())
        fields[n++] = {"WARC-Identified-Content-Language", languages};
    if (facts.truncated)
        fields[n++] = {"WARC-Truncated", "length"};
    fields[n++] = {"Content-Type", text_types[c.options.mode]};
    output_record(c.out, fields, n, c.text.data(), c.text_len);
}

// The text of an HTML page (its bytes at body, n of them, whose charset is
// that of content_type when it names one) into c.text, or a skip reason.
int convert_page(converter &c, const unsigned char *body, std::size_t n, std::string_view content_type)
{
    if (c.options.mode == FENWRACK_UTF8) {
        std::size_t bom = 0;
        int e = sniff_encoding(body, n, charset_parameter(content_type), &bom);
        if (!to_utf8(c.charsets, e, body + bom, n - bom, c.utf8, &body, &n))
            return WET_SKIP_ENCODING;
    }
    std::size_t cap = fenwrack_bound(n);
    if (c.text.size() < cap)
        c.text.resize(cap, 0);
    c.text_len = fenwrack_convert(c.conversion_mode, body, n, c.text.data(), cap);
    return c.text_len == 0 ? WET_SKIP_EMPTY : -1;
}

// What records look like in the file being read.
struct file_kind {
    bool arc = false;
    int arc_version = 1;
};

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

// The first gzip member that begins after data position pos, or none.
std::uint64_t next_member_start(const input_stream &in, std::uint64_t pos)
{
    for (const member_mark &m : in.members)
        if (m.data_offset > pos)
            return m.data_offset;
    return UINT64_MAX;
}

// Where, in the n available bytes from the current position, a gzip member
// begins that begins a record: the end of a member ends its record.  n when
// none does.
std::size_t member_cut(const file_kind &kind, const input_stream &in, std::size_t n)
{
    std::uint64_t pos = input_position(in);
    for (const member_mark &m : in.members)
        if (m.data_offset > pos && m.data_offset < pos + n) {
            std::size_t at = static_cast<std::size_t>(m.data_offset - pos);
            if (starts_record(kind, input_data(in) + at, n - at))
                return at;
        }
    return n;
}

// Moves past n bytes of a block, as far as the file goes, and stops early
// (*cut set) where a gzip member begins that begins a record.
std::uint64_t pass_block(const file_kind &kind, input_stream &in, std::uint64_t n, bool *cut)
{
    std::uint64_t passed = 0;
    *cut = false;
    while (passed < n) {
        std::size_t avail = input_available(in) != 0 ? input_available(in) : input_fill(in, 1);
        if (avail == 0)
            break;
        std::uint64_t pos = input_position(in);
        std::uint64_t step = std::min<std::uint64_t>(n - passed, avail);
        std::uint64_t member = next_member_start(in, pos);
        bool at_member = member <= pos + step && member < pos + (n - passed);
        if (at_member)
            step = member - pos;
        input_consume(in, static_cast<std::size_t>(step));
        passed += step;
        if (at_member) {
            std::size_t got = input_fill(in, kind.arc ? 4096 : 6);
            if (starts_record(kind, input_data(in), got)) {
                *cut = true;
                break;
            }
        }
    }
    return passed;
}

// How a block ends, from its last k bytes and what follows them (w, wn
// bytes; all there is when eof).  A block is to be followed by line ends,
// then a record, the end of a gzip member or the end of the file.
struct block_end {
    long delta = 0;         // bytes to add to the Content-Length
    int repaired = -1;      // the repair made, or -1
    bool bad = false;       // the Content-Length is wrong: the record does not end
};

// The most bytes past its Content-Length that a block is taken to run on
// for: the rest of its last line, as warcio passes over it.
constexpr std::size_t most_run_on = 256;

block_end end_of_block(const file_kind &kind, const input_stream &in, const unsigned char *w, std::size_t wn,
                       std::size_t k, bool eof)
{
    const std::uint64_t pos = input_position(in);
    auto member_at = [&](std::size_t i) {
        for (const member_mark &m : in.members)
            if (m.data_offset == pos + i)
                return true;
        return false;
    };
    auto ends_here = [&](std::size_t i) {
        return (i == wn && eof) || starts_record(kind, w + i, wn - i) || member_at(i);
    };
    block_end e;
    if (k < wn && is_line_end(w[k]))
        return e;  // line ends: the record ends, whatever follows (garbage is passed over later)
    if (starts_record(kind, w + k, wn - k)) {
        // The next record at once: a Content-Length that counts the line
        // ends after the block, when those are its last bytes, or no line
        // ends at all.  ARC records need none.
        bool crlf_twice = !kind.arc && k == 4 && std::memcmp(w, "\r\n\r\n", 4) == 0;
        bool lf_twice = !kind.arc && !crlf_twice && k >= 2 && std::memcmp(w + k - 2, "\n\n", 2) == 0;
        bool counted = crlf_twice || lf_twice;
        e.delta = crlf_twice ? -4 : lf_twice ? -2 : 0;
        e.repaired = counted ? WET_REPAIR_LENGTH : kind.arc ? -1 : WET_REPAIR_LINE_ENDS;
        return e;
    }
    if (ends_here(k)) {
        e.repaired = kind.arc ? -1 : WET_REPAIR_LINE_ENDS;  // none at the end of a member or of the file
        return e;
    }
    // The block runs on past its Content-Length to the end of its line,
    // then the line ends and the next record.
    std::size_t i = k;
    while (i < wn && i - k < most_run_on && !is_line_end(w[i]) && !member_at(i))
        ++i;
    std::size_t j = i;
    while (j < wn && is_line_end(w[j]))
        ++j;
    if ((j > i || member_at(i) || (i == wn && eof)) && ends_here(j)) {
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

// Moves past bytes that are no record up to the next "WARC/" at the start
// of a line (or of a gzip member); false when the file ends first.
bool pass_garbage(const file_kind &kind, input_stream &in)
{
    constexpr std::size_t piece = 4096;
    bool line_start = false;
    for (;;) {
        std::size_t avail = input_fill(in, piece);
        if (avail == 0)
            return false;
        const unsigned char *d = input_data(in);
        std::uint64_t pos = input_position(in);
        std::uint64_t member = next_member_start(in, pos);
        std::size_t i = 0;
        for (; i < avail; ++i) {
            bool at_member = pos + i == member;
            if ((line_start || at_member) && (kind.arc || may_begin_record(d + i, avail - i))) {
                if (avail - i >= (kind.arc ? piece / 2 : 6) || avail < piece) {
                    if (starts_record(kind, d + i, avail - i)) {
                        input_consume(in, i);
                        return true;
                    }
                } else {
                    break;  // too near the end of what is here: look again with more
                }
            }
            if (at_member)
                member = next_member_start(in, pos + i);
            line_start = d[i] == '\n';
        }
        if (i == 0) {
            input_fill(in, avail + piece);
            if (input_available(in) == avail)
                return false;
            continue;
        }
        line_start = d[i - 1] == '\n';
        input_consume(in, i);
    }
}

// How far it is from the current position to the next record (at the start
// of a line or of a gzip member), looking as far as a page may be long; the
// end of the file when it comes first, UINT64_MAX when nothing ends so soon.
std::uint64_t distance_to_record(const file_kind &kind, input_stream &in)
{
    constexpr std::size_t most = WET_MOST_PAGE_BYTES;
    std::size_t looked = 0, want = 4096;
    for (;;) {
        std::size_t avail = input_fill(in, want);
        const unsigned char *d = input_data(in);
        std::uint64_t pos = input_position(in);
        std::uint64_t member = next_member_start(in, pos + (looked > 0 ? looked - 1 : 0));
        for (std::size_t i = looked; i < avail; ++i) {
            bool line_start = i > 0 && d[i - 1] == '\n';
            bool at_member = i > 0 && pos + i == member;
            if (at_member)
                member = next_member_start(in, pos + i);
            if ((line_start || at_member) && starts_record(kind, d + i, avail - i))
                return i;
        }
        if (avail < want)
            return avail;  // the end of the file
        if (avail >= most)
            return UINT64_MAX;
        looked = avail > 4096 ? avail - 4096 : 0;  // a record start may straddle what was here
        want = std::min(want * 4, most);
    }
}

// The name-based ID of a record without one: the file's name and the
// record's place in it (decompressed), which do not depend on how the file
// is compressed.
std::string name_of_place(const wet_source &source, std::uint64_t start)
{
    std::string_view name = source.name;
    std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return std::string(name) + " " + std::to_string(start);
}

// What reading the next record's header came to.
enum class header_step {
    record,         // a header, in c.header
    garbage_passed, // bytes that are no record, passed over up to the next one
    end,            // the end of the file, between records
    fault,          // problem says what
};

// Reads the header of the record at the current position into c.header, and
// finds out on the first one whether the file is ARC.
header_step read_record_header(converter &c, input_stream &in, file_kind &kind, bool first, std::uint64_t start,
                               const char *&problem)
{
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
        if (!pass_garbage(kind, in)) {
            problem = "garbage between records";
            return header_step::fault;
        }
        repair(c, WET_REPAIR_GARBAGE);
        return header_step::garbage_passed;
    }
    std::size_t want = 4096, header_len = 0;
    int parsed;
    for (;;) {
        avail = input_fill(in, want);
        std::size_t n = std::min(avail, most_header_bytes);
        parsed = kind.arc ? parse_arc_header(input_data(in), n, kind.arc_version, &c.header, &header_len, &problem)
                          : parse_warc_header(input_data(in), n, &c.header, &header_len, &problem);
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
    warc_header &h = c.header;
    input_consume(in, header_len);
    if (!h.length_known) {
        // No length to go by: the block runs to the next record.
        std::uint64_t found = distance_to_record(kind, in);
        if (found == UINT64_MAX) {
            problem = "no Content-Length";
            return header_step::fault;
        }
        h.content_length = found;
        repair(c, WET_REPAIR_LENGTH);
    }
    return header_step::record;
}

// The header's repairs counted, and what names the record (the warcinfo
// record's date and ID come from the first one).
record_facts facts_of_record(converter &c, const wet_source &source, const file_kind &kind, std::uint64_t start)
{
    const warc_header &h = c.header;
    record_facts facts;
    facts.source_id = h.has_record_id ? h.record_id : std::string();
    facts.name = h.has_record_id ? h.record_id : name_of_place(source, start);
    if (!kind.arc) {
        if (h.lower_case_version)
            repair(c, WET_REPAIR_VERSION);
        if (h.bare_line_feeds)
            repair(c, WET_REPAIR_HEADER_LINES);
        if (!h.has_record_id)
            repair(c, WET_REPAIR_NO_ID);
        if (!h.has_date)
            repair(c, WET_REPAIR_NO_DATE);
    }
    if (!c.first_record_seen) {
        c.first_record_seen = true;
        c.first_date = h.has_date ? h.date : std::string();
        c.first_id = facts.name;
    }
    return facts;
}

// What a record is: a page to convert, or a reason to pass over it.
struct record_plan {
    int reason = -1;            // the skip reason, or -1 for a page
    bool is_page = false;
    bool truncated = false;     // the file ends inside the block
    std::string_view page_type; // where its charset is said
    std::size_t page_at = 0;    // where the page begins in the block
};

record_plan plan_record(converter &c, input_stream &in, file_kind &kind)
{
    const warc_header &h = c.header;
    const std::uint64_t length = h.content_length;
    const bool arc = kind.arc;
    record_plan plan;
    bool response = equals_lowercase(h.type, "response");
    bool resource = equals_lowercase(h.type, "resource");
    if (c.read_only || !(response || resource)) {
        plan.reason = WET_SKIP_NOT_RESPONSE;
        if (equals_lowercase(h.type, "warcinfo") && !arc && !c.warcinfo_written && c.report->records == 0 &&
            length <= most_warcinfo_bytes) {
            std::size_t n = static_cast<std::size_t>(length);
            take_warcinfo_fields(c, input_data(in), std::min(input_fill(in, n), n));
        }
        if (arc && equals_lowercase(h.type, "warcinfo")) {
            std::size_t got = input_fill(in, 2);
            int v = arc_version_of(input_data(in), std::min<std::size_t>(got, length));
            kind.arc_version = v != 0 ? v : kind.arc_version;
        }
    } else if (resource) {
        // The block is the page, its type the record's own.
        plan.is_page = is_html_type(h.has_payload_type ? h.payload_type : h.content_type);
        plan.reason = plan.is_page ? -1 : WET_SKIP_NOT_HTML;
        plan.page_type = h.content_type;
    } else if (h.segmented) {
        plan.reason = WET_SKIP_NOT_HTTP;
    } else {
        std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(length, most_http_header_bytes));
        std::size_t got = input_fill(in, probe);
        plan.truncated = got < probe;
        probe = std::min(got, probe);
        const unsigned char *block = input_data(in);
        bool says_http = !arc && is_http_block(h.content_type);
        if (parse_http_response(block, probe, says_http, &c.http) != http_ok) {
            plan.reason = WET_SKIP_NOT_HTTP;
        } else {
            std::string_view type = h.has_payload_type ? std::string_view(h.payload_type)
                                    : !c.http.content_type.empty() || !arc ? std::string_view(c.http.content_type)
                                                                           : std::string_view(h.content_type);
            if (!is_html_type(type)) {
                plan.reason = WET_SKIP_NOT_HTML;
            } else {
                plan.is_page = true;
                plan.page_at = c.http.header_length;
                plan.page_type = c.http.content_type;
            }
        }
    }
    return plan;
}

// A record read whole (or as far as its file goes), counted and, when it is
// a page with text, written.
void count_record(converter &c, int reason, const record_facts &facts)
{
    ++c.report->records;
    if (reason < 0) {
        write_conversion(c, facts);
        ++c.report->converted;
    } else {
        ++c.report->skipped[reason];
    }
}

// The block of the record whose header was read, as planned: the page held
// and converted, or passed over; then the line ends after it.  False, with
// problem set, when the file cannot be read past it.
bool take_block(converter &c, input_stream &in, const file_kind &kind, const record_plan &plan, record_facts &facts,
                const char *&problem)
{
    const warc_header &h = c.header;
    const std::uint64_t length = h.content_length;
    const bool arc = kind.arc;
    int reason = plan.reason;
    bool truncated = plan.truncated;
    block_end ending;
    bool cut = false;
    std::uint64_t passed = 0;
    constexpr std::uint64_t most_page = WET_MOST_PAGE_BYTES;
    const std::size_t window = arc ? arc_tail_window : tail_window;
    if (plan.is_page) {
        bool whole = length <= most_page;
        std::size_t held = static_cast<std::size_t>(std::min(length, most_page));
        std::size_t got = input_fill(in, whole ? held + window : held);
        std::size_t here = std::min(got, held);
        std::size_t cut_at = member_cut(kind, in, here);
        if (cut_at < here) {
            cut = true;
            held = here = cut_at;
            repair(c, WET_REPAIR_LENGTH);
        }
        if (here < held)
            truncated = true;
        std::size_t block_len = here;
        if (whole && !truncated && !cut) {
            std::size_t k = std::min<std::size_t>(block_len, 4);
            const unsigned char *w = input_data(in) + block_len - k;
            ending = end_of_block(kind, in, w, got - (block_len - k), k, got < held + window);
            if (ending.bad) {
                problem = "record does not end in CR LF CR LF";
                return false;
            }
            block_len = static_cast<std::size_t>(static_cast<long>(block_len) + ending.delta);
        }
        if (truncated && !(in.fault.status == WET_OK || in.fault.partial_usable))
            return false;  // data that cannot be trusted is not converted
        const unsigned char *block = input_data(in);
        int decoded = body_ok;
        const unsigned char *body = block + std::min(plan.page_at, block_len);
        std::size_t n = block_len - std::min(plan.page_at, block_len);
        if (plan.page_at != 0)
            decoded = decode_body(c.bodies, c.http, most_page, &body, &n);
        if (decoded == body_raw)
            repair(c, WET_REPAIR_RAW_BODY);
        reason = decoded == body_bad ? WET_SKIP_ENCODING : convert_page(c, body, n, plan.page_type);
        facts.truncated = truncated || !whole;
        input_consume(in, block_len);
        passed = block_len;
        if (!whole) {
            // The rest of a page too long to hold.
            std::uint64_t rest = length - passed;
            std::uint64_t k = std::min<std::uint64_t>(rest, 4);
            std::uint64_t moved = pass_block(kind, in, rest - k, &cut);
            passed += moved;
            truncated = moved < rest - k;
            if (cut)
                repair(c, WET_REPAIR_LENGTH);
        }
    } else {
        std::uint64_t k = std::min<std::uint64_t>(length, 4);
        passed = pass_block(kind, in, length - k, &cut);
        if (cut)
            repair(c, WET_REPAIR_LENGTH);
        else if (passed < length - k)
            truncated = true;
    }
    if (!cut && !truncated && !(plan.is_page && length <= most_page)) {
        std::size_t k = static_cast<std::size_t>(length - passed);
        std::size_t got = input_fill(in, k + window);
        if (got < k) {
            truncated = true;
        } else {
            ending = end_of_block(kind, in, input_data(in), got, k, got < k + window);
            if (ending.bad) {
                problem = "record does not end in CR LF CR LF";
                return false;
            }
            input_consume(in, static_cast<std::size_t>(static_cast<long>(k) + ending.delta));
        }
    }
    if (truncated) {
        // The file ends inside the block: what there is of the page is
        // written, marked, and the file is reported as cut.
        count_record(c, reason, facts);
        problem = "Content-Length runs past the end of the file";
        return false;
    }
    if (ending.repaired >= 0 && h.length_known)
        repair(c, ending.repaired);
    if (!cut && !pass_line_ends(in) && ending.repaired < 0 && h.length_known && !arc)
        repair(c, WET_REPAIR_LINE_ENDS);
    count_record(c, reason, facts);
    return c.out.status == WET_OK;
}

// Tells of the fault that ended an input: the stream's own, or problem at
// the record that starts at start.
void report_fault(converter &c, const input_stream &in, const wet_source &source, std::uint64_t start,
                  const char *problem)
{
    const input_fault &f = in.fault;
    if (f.status == WET_IO_ERROR) {
        tell(c, WET_IO_ERROR, std::string(source.name) + ": " + f.what, f.error);
        return;
    }
    if (f.status == WET_OK && problem == nullptr)
        return;
    // Where: the stream's own fault, or the start of the record at fault
    // (in a gzip file, the member that holds it).
    std::uint64_t file_offset, member_start;
    if (f.status != WET_OK) {
        problem = f.what.c_str();
        file_offset = f.file_offset;
        member_start = f.member_data_offset;
    } else {
        member_mark m = input_member_of(in, start);
        file_offset = m.file_offset;
        member_start = m.data_offset;
    }
    std::string message = std::string(source.name) + ": offset " + std::to_string(file_offset);
    if (in.gzip && member_start < start)
        message += " (uncompressed " + std::to_string(start) + ")";
    message += std::string(": ") + problem;
    ++c.report->broken;
    tell(c, WET_BROKEN_INPUT, message);
}

// One input, record by record, to its end or its first fault.
void read_source(converter &c, const wet_source &source)
{
    input_stream in;
    input_open(in, &source, c.sizes);
    in.on_read = after_read;
    in.on_read_arg = &c;
    c.reading = &in;
    std::uint64_t start = 0;
    const char *problem = nullptr;
    bool first = true;
    file_kind kind;
    for (;;) {
        input_mark_record_start(in);
        start = input_position(in);
        header_step step = read_record_header(c, in, kind, first, start, problem);
        if (step == header_step::garbage_passed)
            continue;
        if (step != header_step::record)
            break;
        first = false;
        record_facts facts = facts_of_record(c, source, kind, start);
        record_plan plan = plan_record(c, in, kind);
        if (!take_block(c, in, kind, plan, facts, problem))
            break;
    }
    c.earlier_input_bytes += in.bytes_read;
    c.report->input_bytes = c.earlier_input_bytes;
    c.reading = nullptr;
    if (c.out.status == WET_OK)
        report_fault(c, in, source, start, problem);
}

void convert_source(converter &c, const wet_source &source)
{
    if (source.open != nullptr && source.open(source.ctx) != 0) {
        int error = errno;
        tell(c, WET_IO_ERROR, std::string(source.name) + ": " + std::strerror(error), error);
        return;
    }
    struct closer {
        const wet_source &s;
        ~closer()
        {
            if (s.close != nullptr)
                s.close(s.ctx);
        }
    } closing{source};
    read_source(c, source);
}

int convert_all(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                const wet_sink *output, wet_report *report, const buffer_sizes &sizes, bool read_only)
{
    converter c;
    c.read_only = read_only;
    c.report = report;
    if (options == nullptr || output == nullptr || (inputs == nullptr && input_count != 0))
        return refuse(options, report, WET_USAGE, "no options, inputs or output");
    c.options = *options;
    c.sizes = sizes;
    int mode = options->mode;
    if (wet_mode_name(mode) == nullptr)
        return refuse(options, report, WET_USAGE, "unknown mode");
    const char *layout = wet_layout_name(options->layout);
    if (layout == nullptr)
        return refuse(options, report, WET_USAGE, "unknown layout");
    c.conversion_mode = mode | FENWRACK_READER_TEXT | (options->layout == WET_LAYOUT_INDEX ? FENWRACK_INDEX_LAYOUT : 0) |
                        (options->keep_scripts ? FENWRACK_KEEP_SCRIPTS : 0);
    fenwrack_state probe;
    if (fenwrack_init(&probe, c.conversion_mode) != 0)
        return refuse(options, report, WET_USAGE, "this libfenwrack lacks reader text's layouts");
    c.options_text = std::string("--mode ") + wet_mode_name(mode) + " --layout " + layout +
                     (options->keep_scripts ? " --keep-scripts" : "") + (options->no_language ? " --no-language" : "");
    if (options->no_language == 0 && !language_open(c.languages, mode))
        return refuse(options, report, WET_USAGE, "this system's iconv lacks the mode's charset: use --no-language");
    if (!output_open(c.out, output, options->gzip != 0, sizes.output_size))
        return refuse(options, report, WET_IO_ERROR, "out of memory");
    for (std::size_t i = 0; i < input_count && c.out.status == WET_OK; ++i)
        convert_source(c, inputs[i]);
    if (!c.warcinfo_written)
        write_warcinfo(c);
    output_flush(c.out);
    if (c.out.status != WET_OK)
        tell(c, WET_IO_ERROR, c.out.problem, c.out.error);
    report->output_bytes = c.out.bytes_written;
    // What the output holds: the records after its warcinfo record.
    report->converted = c.out.records_written > 0 ? c.out.records_written - 1 : 0;
    close_transcoder(c.charsets);
    return report->status;
}

} // namespace

int refuse(const wet_options *options, wet_report *report, int status, const std::string &message, int error)
{
    std::snprintf(report->message, sizeof report->message, "%s", message.c_str());
    if (error != 0)
        report->error = error;
    if (options != nullptr && options->message != nullptr)
        options->message(options->arg, report->message);
    return report->status = status;
}

int convert_with_sizes(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                       const wet_sink *output, wet_report *report, const buffer_sizes &sizes, bool read_only)
{
    if (report == nullptr)
        return WET_USAGE;
    *report = wet_report{};
    try {
        return convert_all(options, inputs, input_count, output, report, sizes, read_only);
    } catch (const std::bad_alloc &) {
        return refuse(options, report, WET_IO_ERROR, "out of memory");
    }
}

extern "C" {

int wet_convert(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                const wet_sink *output, wet_report *report)
{
    return convert_with_sizes(options, inputs, input_count, output, report, buffer_sizes{});
}

const char *wet_skip_reason_name(int reason)
{
    return reason >= 0 && reason < WET_SKIP_REASONS ? skip_names[reason] : nullptr;
}

const char *wet_repair_name(int kind)
{
    return kind >= 0 && kind < WET_REPAIR_KINDS ? repair_names[kind] : nullptr;
}

std::size_t wet_format_summary(const wet_report *r, char *out, std::size_t cap)
{
    std::uint64_t skipped = 0;
    for (std::uint64_t s : r->skipped)
        skipped += s;
    std::string line = "records " + std::to_string(r->records) + " read, " + std::to_string(r->converted) +
                       " converted, " + std::to_string(skipped) + " skipped (";
    for (int i = 0; i < WET_SKIP_REASONS; ++i)
        line += std::string(i ? ", " : "") + skip_names[i] + " " + std::to_string(r->skipped[i]);
    line += "), " + std::to_string(r->broken) + " broken, " + std::to_string(r->repaired) + " repaired";
    std::string kinds;
    for (int i = 0; i < WET_REPAIR_KINDS; ++i)
        if (r->repairs[i] != 0)
            kinds += std::string(kinds.empty() ? "" : ", ") + repair_names[i] + " " + std::to_string(r->repairs[i]);
    if (!kinds.empty())
        line += " (" + kinds + ")";
    if (cap != 0) {
        std::size_t n = std::min(line.size(), cap - 1);
        std::memcpy(out, line.data(), n);
        out[n] = '\0';
    }
    return line.size();
}

} // extern "C"
