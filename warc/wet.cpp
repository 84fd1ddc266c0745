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
#include "fields.h"
#include "framing.h"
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
// The largest source warcinfo block whose fields are carried over.
constexpr std::uint64_t most_warcinfo_bytes = 64 * 1024;

bool is_http_block(std::string_view content_type)
{
    return equals_lowercase(trimmed(content_type.substr(0, content_type.find(';'))), "application/http");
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
    // Main content's work area, kept from page to page.
    byte_buffer main_work;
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
    count_repair(*c.report, kind);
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
            value = c.options.main_content ? "the main content of each HTML page, as a conversion record"
                                           : "the text of each HTML page, as a conversion record";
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
    header_field_line field;
    std::string value;
    for (std::size_t at = 0; next_header_field(all, &at, false, &field) == field_step::field;) {
        if (has_control_byte(field.raw_value))
            continue;
        for (std::size_t i = 0; i < std::size(carried_fields); ++i) {
            if (field.name == carried_fields[i] && c.carried[i].empty()) {
                unfold_value(field.raw_value, &value);
                c.carried[i] = value;
            }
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
    if (c.options.main_content) {
        std::size_t cap = fenwrack_main_bound(n), work_size = fenwrack_main_work_size(n);
        if (cap == FENWRACK_ERROR || work_size == FENWRACK_ERROR)
            return WET_SKIP_EMPTY;
        if (c.text.size() < cap)
            c.text.resize(cap, 0);
        if (c.main_work.size() < work_size)
            c.main_work.resize(work_size, 0);
        c.text_len = fenwrack_main_content(body, n, c.text.data(), cap, c.main_work.data(), work_size, 0);
        return c.text_len == 0 || c.text_len == FENWRACK_ERROR ? WET_SKIP_EMPTY : -1;
    }
    std::size_t cap = fenwrack_bound(n);
    if (c.text.size() < cap)
        c.text.resize(cap, 0);
    c.text_len = fenwrack_convert(c.conversion_mode, body, n, c.text.data(), cap);
    return c.text_len == 0 ? WET_SKIP_EMPTY : -1;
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
    warc_header &h = c.header;
    framed_block b;
    if (!frame_open(in, kind, h, plan.is_page, b, *c.report, problem))
        return false;
    int reason = plan.reason;
    bool truncated = b.truncated; // the framing knows: a record may follow inside a length past the end
    if (plan.is_page) {
        if (truncated && !(in.fault.status == WET_OK || in.fault.partial_usable))
            return false; // data that cannot be trusted is not converted
        int decoded = body_ok;
        const unsigned char *body = b.data + std::min(plan.page_at, b.held);
        std::size_t n = b.held - std::min(plan.page_at, b.held);
        if (plan.page_at != 0)
            decoded = decode_body(c.bodies, c.http, WET_MOST_PAGE_BYTES, &body, &n);
        if (decoded == body_raw)
            count_repair(*c.report, WET_REPAIR_RAW_BODY);
        reason = decoded == body_bad ? WET_SKIP_ENCODING : convert_page(c, body, n, plan.page_type);
        facts.truncated = truncated || !b.whole;
    }
    if (!frame_close(in, kind, h, b, *c.report, problem)) {
        if (b.truncated)
            count_record(c, reason, facts); // what there is of the page, marked
        return false;
    }
    count_record(c, reason, facts);
    return c.out.status == WET_OK;
}

// Tells of the fault that ended an input: the stream's own, or problem at
// the record that starts at start.
void report_fault(converter &c, const input_stream &in, const wet_source &source, std::uint64_t start,
                  const char *problem, bool first_fault)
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
    c.report->broken += first_fault;
    tell(c, WET_BROKEN_INPUT, message);
}

// One input, record by record, to its end or its first fault; in a gzip
// file, reading goes on at the next gzip member that begins a record after
// each fault, each fault told.
void read_source(converter &c, const wet_source &source)
{
    input_stream in;
    input_open(in, &source, c.sizes);
    in.on_read = after_read;
    in.on_read_arg = &c;
    c.reading = &in;
    bool first = true;
    bool told = false;
    file_kind kind;
    for (;;) {
        std::uint64_t start = 0;
        const char *problem = nullptr;
        bool to_end = false;
        for (;;) {
            input_mark_record_start(in);
            start = input_position(in);
            header_step step = read_record_header(in, kind, first, start, &c.header, &to_end, *c.report, problem);
            if (step == header_step::garbage_passed)
                continue;
            if (step != header_step::record)
                break;
            first = false;
            record_facts facts = facts_of_record(c, source, kind, start);
            record_plan plan = plan_record(c, in, kind);
            if (!take_block(c, in, kind, plan, facts, problem))
                break;
            if (to_end) {
                problem = c.header.has_length_field ? "bad Content-Length, and no record after it"
                                                    : "no Content-Length, and no record after it";
                break;
            }
        }
        if (c.out.status != WET_OK)
            break;
        if (in.fault.status == WET_OK && problem == nullptr)
            break;
        report_fault(c, in, source, start, problem, !told);
        told = true;
        if (in.fault.status == WET_IO_ERROR || !resume_at_next_member(in, kind))
            break;
        first = false;
    }
    c.earlier_input_bytes += in.bytes_read;
    c.report->input_bytes = c.earlier_input_bytes;
    c.reading = nullptr;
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
    if (options->main_content && (mode != FENWRACK_UTF8 || options->keep_scripts))
        return refuse(options, report, WET_USAGE, "main content is UTF-8 text, without --keep-scripts");
    c.options_text = std::string("--mode ") + wet_mode_name(mode) + " --layout " + layout +
                     (options->keep_scripts ? " --keep-scripts" : "") + (options->no_language ? " --no-language" : "") +
                     (options->main_content ? " --main-content" : "");
    if (options->no_language == 0 && !language_open(c.languages, mode))
        return refuse(options, report, WET_USAGE, "this system's iconv lacks the mode's charset: use --no-language");
    if (!output_open(c.out, output, options->gzip != 0, sizes.output_size))
        return refuse(options, report, WET_IO_ERROR, "out of memory");
    for (std::size_t i = 0; i < input_count && c.out.status == WET_OK; ++i) {
        report->input = i;
        convert_source(c, inputs[i]);
    }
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
