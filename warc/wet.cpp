// The conversion of WARC files to WET: records read in turn, each HTML
// response made into a conversion record, every other record counted and
// passed over.
#include "wet.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset.h"
#include "fenwrack.h"
#include "http.h"
#include "input.h"
#include "output.h"
#include "record.h"
#include "version.h"
#include "wet_internal.h"

namespace {

const char *const skip_names[WET_SKIP_REASONS] = {"not-response", "not-http", "not-html", "encoding"};
const char *const mode_names[] = {"ascii", "ansi", "utf8"};

constexpr std::string_view crlf_crlf = "\r\n\r\n";
// An HTML page is held whole; on a 32-bit system not every length can be.
constexpr std::uint64_t most_block_in_memory = SIZE_MAX / 4;
// The date of a warcinfo record when no input has a record to take one from.
constexpr std::string_view no_date = "1970-01-01T00:00:00Z";

bool equals_ignoring_case(std::string_view a, std::string_view lowercase)
{
    if (a.size() != lowercase.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(a[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(lowercase[i]))
            return false;
    }
    return true;
}

bool is_http_block(std::string_view content_type)
{
    std::string_view essence = content_type.substr(0, content_type.find(';'));
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
        essence.remove_suffix(1);
    return equals_ignoring_case(essence, "application/http");
}

struct converter {
    wet_options options{};
    int conversion_mode = 0;  // the mode, with FENWRACK_READER_TEXT or not
    std::string options_text; // "--mode utf8" and "--keep-scripts" if given
    wet_report *report = nullptr;
    output_writer out;
    buffer_sizes sizes;
    bool read_only = false;
    bool warcinfo_written = false;
    std::uint64_t earlier_input_bytes = 0;
    const input_stream *reading = nullptr;
    transcoder charsets;
    body_decoder bodies;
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

void after_read(void *arg)
{
    auto &c = *static_cast<converter *>(arg);
    c.report->input_bytes = c.earlier_input_bytes + c.reading->bytes_read;
    c.report->output_bytes = c.out.bytes_written;
    if (c.options.progress != nullptr)
        c.options.progress(c.options.arg, c.report);
}

void write_warcinfo(converter &c, std::string_view date, std::string_view first_id)
{
    std::string id = name_based_record_id("warcinfo " + c.options_text + " " + std::string(first_id));
    std::string block = "software: fenwrack-warc " FENWRACK_VERSION "\r\n"
                        "format: WARC File Format 1.1\r\n"
                        "conformsTo: https://iipc.github.io/warc-specifications/specifications/warc-format/warc-1.1/\r\n"
                        "description: the text of each HTML response, as a conversion record\r\n"
                        "fenwrack-options: " + c.options_text + "\r\n";
    const header_field fields[] = {
        {"WARC-Type", "warcinfo"},
        {"WARC-Date", date},
        {"WARC-Record-ID", id},
        {"Content-Type", "application/warc-fields"},
    };
    output_record(c.out, fields, std::size(fields), reinterpret_cast<const unsigned char *>(block.data()),
                  block.size());
    c.warcinfo_written = true;
}

void write_conversion(converter &c)
{
    const warc_header &h = c.header;
    std::string id = name_based_record_id("conversion " + c.options_text + " " + h.record_id);
    std::string digest = sha1_block_digest(c.text.data(), c.text_len);
    header_field fields[7];
    std::size_t n = 0;
    fields[n++] = {"WARC-Type", "conversion"};
    // WARC 1.0 wrote the URI in angle brackets (wget still does); 1.1 does not.
    std::string_view uri = h.target_uri;
    if (uri.size() >= 2 && uri.front() == '<' && uri.back() == '>')
        uri = uri.substr(1, uri.size() - 2);
    if (!uri.empty())
        fields[n++] = {"WARC-Target-URI", uri};
    fields[n++] = {"WARC-Date", h.date};
    fields[n++] = {"WARC-Record-ID", id};
    fields[n++] = {"WARC-Refers-To", h.record_id};
    fields[n++] = {"WARC-Block-Digest", digest};
    fields[n++] = {"Content-Type", "text/plain"};
    output_record(c.out, fields, n, c.text.data(), c.text_len);
}

// The text of an HTML response's block into c.text, or a skip reason.
int convert_html(converter &c, const unsigned char *block, std::size_t block_len)
{
    const unsigned char *body = block + c.http.header_length;
    std::size_t n = block_len - c.http.header_length;
    int decoded = decode_body(c.bodies, c.http, &body, &n);
    if (decoded != body_ok)
        return WET_SKIP_ENCODING;
    if (c.options.mode == FENWRACK_UTF8) {
        std::size_t bom = 0;
        int e = sniff_encoding(body, n, charset_parameter(c.http.content_type), &bom);
        if (!to_utf8(c.charsets, e, body + bom, n - bom, c.utf8, &body, &n))
            return WET_SKIP_ENCODING;
    }
    std::size_t cap = fenwrack_bound(n);
    if (c.text.size() < cap)
        c.text.resize(cap, 0);
    c.text_len = fenwrack_convert(c.conversion_mode, body, n, c.text.data(), cap);
    return -1;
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

    for (;;) {
        input_mark_record_start(in);
        start = input_position(in);
        std::size_t avail = input_fill(in, 5);
        if (avail == 0)
            break;
        if (!may_begin_record(input_data(in), avail)) {
            problem = start == 0 ? "not a WARC file" : "garbage between records";
            break;
        }
        std::size_t want = 4096, header_len = 0;
        int parsed;
        for (;;) {
            avail = input_fill(in, want);
            parsed = parse_warc_header(input_data(in), std::min(avail, most_header_bytes), &c.header, &header_len,
                                       &problem);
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
            break;
        if (!c.warcinfo_written)
            write_warcinfo(c, c.header.date, c.header.record_id);
        input_consume(in, header_len);

        const std::uint64_t length = c.header.content_length;
        int reason = -1;
        bool converted = false;
        std::uint64_t passed = 0;  // bytes of the block already moved past
        if (c.read_only || !equals_ignoring_case(c.header.type, "response")) {
            reason = WET_SKIP_NOT_RESPONSE;
        } else if (c.header.segmented || !is_http_block(c.header.content_type)) {
            reason = WET_SKIP_NOT_HTTP;
        } else {
            std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(length, most_http_header_bytes));
            if (input_fill(in, probe) < probe) {
                problem = "Content-Length runs past the end of the file";
                break;
            }
            if (parse_http_response(input_data(in), probe, &c.http) != http_ok)
                reason = WET_SKIP_NOT_HTTP;
            else if (!is_html_type(c.http.content_type))
                reason = WET_SKIP_NOT_HTML;
            else if (length > most_block_in_memory) {
                problem = "an HTML page too large for this system's memory";
                break;
            } else if (input_fill(in, static_cast<std::size_t>(length)) < length) {
                problem = "Content-Length runs past the end of the file";
                break;
            } else {
                reason = convert_html(c, input_data(in), static_cast<std::size_t>(length));
                converted = reason < 0;
                input_consume(in, static_cast<std::size_t>(length));
                passed = length;
            }
        }
        if (input_skip(in, length - passed) < length - passed) {
            problem = "Content-Length runs past the end of the file";
            break;
        }
        if (input_fill(in, crlf_crlf.size()) < crlf_crlf.size() ||
            std::memcmp(input_data(in), crlf_crlf.data(), crlf_crlf.size()) != 0) {
            problem = "record does not end in CR LF CR LF";
            break;
        }
        input_consume(in, crlf_crlf.size());
        ++c.report->records;
        if (converted) {
            write_conversion(c);
            ++c.report->converted;
        } else {
            ++c.report->skipped[reason];
        }
        if (c.out.status != WET_OK)
            break;
    }

    c.earlier_input_bytes += in.bytes_read;
    c.report->input_bytes = c.earlier_input_bytes;
    c.reading = nullptr;
    if (c.out.status != WET_OK)
        return;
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

int refuse(const wet_options *options, wet_report *report, int status, const char *what)
{
    std::snprintf(report->message, sizeof report->message, "%s", what);
    if (options != nullptr && options->message != nullptr)
        options->message(options->arg, report->message);
    return report->status = status;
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
    if (mode != FENWRACK_ASCII && mode != FENWRACK_ANSI && mode != FENWRACK_UTF8)
        return refuse(options, report, WET_USAGE, "unknown mode");
    c.conversion_mode = mode | (options->keep_scripts ? 0 : FENWRACK_READER_TEXT);
    fenwrack_state probe;
    if (fenwrack_init(&probe, c.conversion_mode) != 0)
        return refuse(options, report, WET_USAGE,
                      "this libfenwrack cannot drop script and style bodies: use --keep-scripts");
    c.options_text = std::string("--mode ") + mode_names[mode] + (options->keep_scripts ? " --keep-scripts" : "");
    if (!output_open(c.out, output, options->gzip != 0, sizes.output_size))
        return refuse(options, report, WET_IO_ERROR, "out of memory");
    for (std::size_t i = 0; i < input_count && c.out.status == WET_OK; ++i)
        convert_source(c, inputs[i]);
    if (!c.warcinfo_written)
        write_warcinfo(c, no_date, "");
    output_flush(c.out);
    if (c.out.status != WET_OK)
        tell(c, WET_IO_ERROR, c.out.problem, c.out.error);
    report->output_bytes = c.out.bytes_written;
    close_transcoder(c.charsets);
    return report->status;
}

} // namespace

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

std::size_t wet_format_summary(const wet_report *r, char *out, std::size_t cap)
{
    std::uint64_t skipped = 0;
    for (std::uint64_t s : r->skipped)
        skipped += s;
    int n = std::snprintf(out, cap,
                          "records %llu read, %llu converted, %llu skipped (%s %llu, %s %llu, %s %llu, %s %llu), "
                          "%llu broken",
                          static_cast<unsigned long long>(r->records), static_cast<unsigned long long>(r->converted),
                          static_cast<unsigned long long>(skipped), skip_names[0],
                          static_cast<unsigned long long>(r->skipped[0]), skip_names[1],
                          static_cast<unsigned long long>(r->skipped[1]), skip_names[2],
                          static_cast<unsigned long long>(r->skipped[2]), skip_names[3],
                          static_cast<unsigned long long>(r->skipped[3]), static_cast<unsigned long long>(r->broken));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

} // extern "C"
