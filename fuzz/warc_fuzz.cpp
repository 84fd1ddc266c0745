// libFuzzer target for fenwrack-warc's reader: the first bytes choose the
// options, whether the file is gzipped here record by record, the read
// sizes and the buffer sizes; the rest is the file, WARC or ARC, with the
// quirks the reader repairs.  However the file is read, and with the
// smallest buffers or the usual ones, the output, the counts, the repairs
// and the message must be the same; every record read must be counted once;
// a text marked as cut short must come with a fault; and the output must be
// WARC that the reader takes whole with nothing to repair (but the dates
// that pages without one lack), each conversion
// record with the SHA-1 of its text (valid UTF-8 in UTF-8 mode); and the
// fast UTF-8 check must agree with the plain one on the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <libdeflate.h>

#include "fenwrack.h"
#include "output.h"
#include "record.h"
#include "utf8.h"
#include "wet_internal.h"

namespace {

constexpr std::size_t header_size = 3;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "warc_fuzz: %s\n", what);
    std::abort();
}

struct memory_source {
    std::string_view bytes;
    std::size_t at = 0;
    std::size_t piece = 0;  // 0: all that fits
};

long read_memory(void *ctx, void *buf, std::size_t cap)
{
    auto &m = *static_cast<memory_source *>(ctx);
    std::size_t n = std::min(cap, m.bytes.size() - m.at);
    if (m.piece != 0)
        n = std::min(n, m.piece);
    std::memcpy(buf, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<long>(n);
}

int write_memory(void *ctx, const void *buf, std::size_t n)
{
    static_cast<std::string *>(ctx)->append(static_cast<const char *>(buf), n);
    return 0;
}

// The next place after at where a record may begin: "WARC/", or in an ARC
// file a line that begins with a URL.
std::size_t next_record(std::string_view file, std::size_t at)
{
    std::size_t warc = file.find("WARC/", at + 1);
    if (file.substr(0, 11) != "filedesc://")
        return warc;
    std::size_t line = file.find("\nhttp", at);
    return line == std::string_view::npos ? warc : std::min(warc, line + 1);
}

// The file gzipped here, a member for each piece that begins a record.
std::string gzipped_per_record(std::string_view file)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(1);
    std::string out;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t next = next_record(file, at);
        std::size_t n = (next == std::string_view::npos ? file.size() : next) - at;
        std::vector<unsigned char> member(libdeflate_gzip_compress_bound(c, n));
        std::size_t made = libdeflate_gzip_compress(c, file.data() + at, n, member.data(), member.size());
        out.append(reinterpret_cast<const char *>(member.data()), made);
        at += n;
    }
    libdeflate_free_compressor(c);
    return out;
}

struct result {
    int status;
    wet_report report;
    std::string output;
};

result convert(std::string_view file, const wet_options &options, std::size_t piece, const buffer_sizes &sizes)
{
    memory_source m{file, 0, piece};
    wet_source source{read_memory, nullptr, nullptr, &m, "in"};
    result r{};
    wet_sink sink{write_memory, &r.output, "out"};
    r.status = convert_with_sizes(&options, &source, 1, &sink, &r.report, sizes);
    return r;
}

// Everything but the bytes read: after a fault, how far the reader had read
// ahead depends on its buffers.
bool same_report(const wet_report &a, const wet_report &b)
{
    return a.status == b.status && a.records == b.records && a.converted == b.converted &&
           std::memcmp(a.skipped, b.skipped, sizeof a.skipped) == 0 && a.broken == b.broken &&
           a.repaired == b.repaired && std::memcmp(a.repairs, b.repairs, sizeof a.repairs) == 0 &&
           (a.status != WET_OK || a.input_bytes == b.input_bytes) && a.output_bytes == b.output_bytes &&
           std::strcmp(a.message, b.message) == 0;
}

// Walks the plain output record by record.
void check_output(std::string_view out, bool utf8, std::uint64_t converted, bool faulty)
{
    std::uint64_t conversions = 0;
    bool first = true;
    while (!out.empty()) {
        warc_header h;
        std::size_t len = 0;
        const char *problem = nullptr;
        auto *p = reinterpret_cast<const unsigned char *>(out.data());
        if (parse_warc_header(p, out.size(), &h, &len, &problem) != header_ok)
            finding("an output record's header does not parse");
        if (out.size() - len < h.content_length + 4 ||
            out.substr(len + h.content_length, 4) != std::string_view("\r\n\r\n", 4))
            finding("an output record is not whole");
        if (first != (h.type == "warcinfo"))
            finding("the output does not begin with its one warcinfo record");
        if (!first) {
            const unsigned char *block = p + len;
            std::size_t n = static_cast<std::size_t>(h.content_length);
            std::string_view header(out.data(), len);
            if (header.find("WARC-Block-Digest: " + sha1_block_digest(block, n) + "\r\n") == std::string_view::npos)
                finding("a conversion record's digest is wrong");
            if (utf8 && valid_utf8_length(block, n) != n)
                finding("a conversion record's text is not valid UTF-8");
            if (n == 0)
                finding("a conversion record's text is empty");
            if (!faulty && header.find("\r\nWARC-Truncated: length\r\n") != std::string_view::npos)
                finding("a text is marked as cut short in a file without a fault");
            ++conversions;
        }
        first = false;
        out.remove_prefix(len + static_cast<std::size_t>(h.content_length) + 4);
    }
    if (conversions != converted)
        finding("the output's records are not the count of those converted");
}

bool has_reader_text()
{
    fenwrack_state s;
    return fenwrack_init(&s, FENWRACK_UTF8 | FENWRACK_READER_TEXT) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < header_size)
        return 0;
    static const bool reader_text = has_reader_text();
    // Bit 0: gzip the file here; bits 1 and 2: the mode; bit 3: keep
    // scripts; bit 4: gzip the output; bit 5: the smallest buffers; bit 6:
    // the languages; bit 7: the browser's layout.
    const unsigned choice = data[0];
    wet_options options{};
    const int modes[] = {FENWRACK_ASCII, FENWRACK_ANSI, FENWRACK_UTF8, FENWRACK_UTF8};
    options.mode = modes[(choice >> 1) & 3];
    options.keep_scripts = (choice & 8) || !reader_text;
    options.no_language = (choice & 64) == 0;
    options.layout = choice & 128 ? WET_LAYOUT_BROWSER : WET_LAYOUT_INDEX;
    std::string_view raw(reinterpret_cast<const char *>(data + header_size), size - header_size);
    auto *raw_bytes = reinterpret_cast<const unsigned char *>(raw.data());
    if (is_valid_utf8(raw_bytes, raw.size()) != is_valid_utf8_plain(raw_bytes, raw.size()))
        finding("the fast UTF-8 check and the plain one disagree");
    std::string gzipped = choice & 1 ? gzipped_per_record(raw) : std::string();
    std::string_view file = choice & 1 ? std::string_view(gzipped) : raw;

    // The usual sizes, but smaller than a crawl wants, so that runs are quick.
    const buffer_sizes medium{1 << 16, 1 << 15, 1 << 16, 1 << 14, 1 << 16, 1 << 20, 1 << 16};
    const buffer_sizes small{64, 32, 16, 16, 32, 64, 64};
    buffer_sizes sizes = choice & 32 ? small : medium;
    std::size_t piece = std::size_t{data[1]} % 97 + 1;
    result whole = convert(file, options, 0, medium);
    result pieces = convert(file, options, piece, sizes);
    if (whole.output != pieces.output || !same_report(whole.report, pieces.report))
        finding("the read sizes or the buffer sizes change the output, the counts or the message");
    if (whole.status == WET_USAGE)
        finding("the options were turned down");
    const wet_report &r = whole.report;
    std::uint64_t skipped = 0;
    for (std::uint64_t s : r.skipped)
        skipped += s;
    if (r.records != r.converted + skipped)
        finding("a record read is not counted once");
    if ((r.status == WET_OK) != (r.broken == 0 && r.message[0] == '\0'))
        finding("the status does not match the faults");
    check_output(whole.output, options.mode == FENWRACK_UTF8, r.converted, r.status != WET_OK);

    // The output read back: the warcinfo record and the conversion records,
    // none of them a response, and no fault; gzipped, the same records.
    options.gzip = (choice & 16) != 0;
    result written = convert(file, options, 0, sizes);
    result again = convert(written.output, wet_options{FENWRACK_UTF8, 1, 0, nullptr, nullptr, nullptr, 1, nullptr,
                                                       WET_LAYOUT_INDEX, 0}, piece, sizes);
    // A page without a date gives a text without one: nothing else is to repair.
    if (again.status != WET_OK || again.report.records != r.converted + 1 ||
        again.report.repaired != again.report.repairs[WET_REPAIR_NO_DATE] ||
        again.report.skipped[WET_SKIP_NOT_RESPONSE] != again.report.records)
        finding("the reader does not take the output whole");
    return 0;
}
