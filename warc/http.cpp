#include "http.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <brotli/decode.h>
#include <isa-l/igzip_lib.h>

#include "ascii.h"
#include "fields.h"

namespace {

constexpr std::size_t most_codings = 4;

void append_listed(std::string &list, std::string_view value)
{
    if (!list.empty())
        list.push_back(',');
    list.append(value);
}

// The codings of a comma-separated list, in the order applied, lowercased,
// without "identity"; false when there are too many.
bool codings_of(std::string_view list, std::string (&out)[most_codings], std::size_t &count)
{
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = trimmed(list.substr(0, comma), true);
        // Parameters of a coding (";q=...") do not change how it decodes.
        item = trimmed(item.substr(0, item.find(';')), true);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (item.empty() || equals_lowercase(item, "identity"))
            continue;
        if (count == most_codings)
            return false;
        std::string &coding = out[count++];
        coding.clear();
        for (char c : item)
            coding.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
    }
    return true;
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The chunked transfer coding.  A body that does not begin with a chunk
// size line is taken as it is: some crawlers store bodies already
// dechunked but keep the header that says chunked.
void dechunk(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out)
{
    out.clear();
    std::size_t i = 0;
    bool first = true;
    while (i < n) {
        std::uint64_t size = 0;
        std::size_t digits = 0;
        int v;
        while (i < n && (v = hex_value(p[i])) >= 0) {
            if (size >> 56)
                return;  // no such chunk fits any block
            size = size * 16 + static_cast<unsigned>(v);
            ++i;
            ++digits;
        }
        const unsigned char *eol = i < n ? static_cast<const unsigned char *>(std::memchr(p + i, '\n', n - i))
                                         : nullptr;
        if (digits == 0 || eol == nullptr) {
            if (first && digits == 0)
                out.assign(p, p + n);
            return;
        }
        first = false;
        i = static_cast<std::size_t>(eol - p) + 1;
        if (size == 0)
            return;
        std::size_t take = size < n - i ? static_cast<std::size_t>(size) : n - i;
        out.insert(out.end(), p + i, p + i + take);
        i += take;
        if (i < n && p[i] == '\r')
            ++i;
        if (i < n && p[i] == '\n')
            ++i;
    }
}

bool is_zlib_header(const unsigned char *p, std::size_t n)
{
    return n >= 2 && (p[0] & 0x0f) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
}

// gzip (members one after another) or deflate (zlib-wrapped, or raw as
// some servers send it) with ISA-L, up to most bytes out.  A body cut short
// gives what there is of it.
int inflate_body(inflate_state &s, bool gzip, const unsigned char *p, std::size_t n, std::size_t most,
                 std::vector<unsigned char> &out)
{
    constexpr std::size_t isal_most = std::size_t{1} << 30;
    if (n >= isal_most)
        return body_bad;
    out.resize(std::min(n * 4 + 4096, most + 4096));
    std::size_t made = 0;
    std::size_t at = 0;
    bool more_members = true;
    while (more_members && made < most) {
        isal_inflate_init(&s);
        s.crc_flag = gzip ? ISAL_GZIP : is_zlib_header(p + at, n - at) ? ISAL_ZLIB : ISAL_DEFLATE;
        s.next_in = const_cast<unsigned char *>(p + at);
        s.avail_in = static_cast<std::uint32_t>(n - at);
        more_members = false;
        while (made < most) {
            if (out.size() - made < 4096)
                out.resize(std::min(out.size() * 2, most + 4096));
            s.next_out = out.data() + made;
            s.avail_out = static_cast<std::uint32_t>(std::min(out.size() - made, isal_most));
            unsigned char *before = s.next_out;
            int r = isal_inflate(&s);
            if (r < 0) {
                // Broken further on: what came before this piece (ISA-L
                // does not say how much of the piece's output is sound).
                out.resize(std::min(made, most));
                return made == 0 ? body_bad : body_ok;
            }
            made += static_cast<std::size_t>(s.next_out - before);
            if (s.block_state == ISAL_BLOCK_FINISH) {
                at = static_cast<std::size_t>(s.next_in - p);
                more_members = gzip && n - at >= 2 && p[at] == 0x1f && p[at + 1] == 0x8b;
                break;
            }
            if (s.avail_in == 0 && s.avail_out != 0)
                break;  // cut short: what there is
        }
    }
    if (made == 0 && n != 0 && s.block_state != ISAL_BLOCK_FINISH)
        return body_bad;  // not one byte of it inflates
    out.resize(std::min(made, most));
    return body_ok;
}

int unbrotli_body(BrotliDecoderState *&state, const unsigned char *p, std::size_t n, std::size_t most,
                  std::vector<unsigned char> &out)
{
    if (state == nullptr && (state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) == nullptr)
        throw std::bad_alloc();
    BrotliDecoderSetParameter(state, BROTLI_DECODER_PARAM_LARGE_WINDOW, 0);
    out.resize(std::min(n * 4 + 4096, most + 4096));
    std::size_t made = 0, avail_in = n, avail_out = 0;
    const std::uint8_t *next_in = p;
    BrotliDecoderResult r;
    do {
        if (out.size() - made < 4096)
            out.resize(std::min(out.size() * 2, most + 4096));
        avail_out = out.size() - made;
        std::uint8_t *next_out = out.data() + made;
        r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        made = static_cast<std::size_t>(next_out - out.data());
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && made < most);
    // Ready for the next body, whatever became of this one.
    BrotliDecoderDestroyInstance(state);
    state = nullptr;
    if (r == BROTLI_DECODER_RESULT_ERROR && made == 0)
        return body_bad;
    out.resize(std::min(made, most));
    return body_ok;
}

} // namespace

int parse_http_response(const unsigned char *p, std::size_t n, bool any_protocol, http_response *r)
{
    std::string_view all(reinterpret_cast<const char *>(p), n);
    if (all.substr(0, 5) != "HTTP/") {
        // "HTTPX/1.1 200 OK", "ICY 200 OK": a word and a slash will do
        // where the record says it holds HTTP.
        std::size_t letters = 0;
        while (letters < n && letters < 16 && ((p[letters] | 0x20) >= 'a' && (p[letters] | 0x20) <= 'z'))
            ++letters;
        if (!any_protocol || letters == 0 || letters == n || p[letters] != '/')
            return http_bad;
    }
    std::size_t eol = all.find('\n');
    if (eol == std::string_view::npos)
        return http_incomplete;
    // The header's lines, up to the empty one.
    std::size_t fields_at = eol + 1, at = fields_at;
    for (;;) {
        eol = all.find('\n', at);
        if (eol == std::string_view::npos)
            return http_incomplete;
        std::string_view line = all.substr(at, eol - at);
        at = eol + 1;
        if (line.empty() || line == "\r")
            break;
    }
    r->content_type.clear();
    r->transfer_encoding.clear();
    r->content_encoding.clear();
    std::string_view head = all.substr(fields_at, at - fields_at);
    header_field_line field;
    std::string value;
    for (std::size_t i = 0; next_header_field(head, &i, false, &field) == field_step::field;) {
        unfold_value(field.raw_value, &value);
        if (equals_lowercase(field.name, "content-type"))
            r->content_type = value;
        else if (equals_lowercase(field.name, "transfer-encoding"))
            append_listed(r->transfer_encoding, value);
        else if (equals_lowercase(field.name, "content-encoding"))
            append_listed(r->content_encoding, value);
    }
    r->header_length = at;
    return http_ok;
}

bool is_html_type(std::string_view content_type)
{
    std::string_view essence = trimmed(content_type.substr(0, content_type.find(';')), true);
    for (std::size_t i = 0; i + 4 <= essence.size(); ++i)
        if (equals_lowercase(essence.substr(i, 4), "html"))
            return true;
    return false;
}

std::string charset_parameter(std::string_view content_type)
{
    const std::string_view &t = content_type;
    std::size_t i = t.find(';');
    while (i != std::string_view::npos) {
        ++i;
        std::size_t eq = i;
        while (eq < t.size() && t[eq] != '=' && t[eq] != ';')
            ++eq;
        if (eq == t.size())
            return {};
        if (t[eq] == ';') {
            i = eq;
            continue;
        }
        std::string_view name = trimmed(t.substr(i, eq - i), true);
        std::size_t v = eq + 1;
        while (v < t.size() && is_blank(static_cast<unsigned char>(t[v])))
            ++v;
        std::string value;
        if (v < t.size() && t[v] == '"') {
            // A quoted string, with backslash escapes.
            for (++v; v < t.size() && t[v] != '"'; ++v) {
                if (t[v] == '\\' && v + 1 < t.size())
                    ++v;
                value.push_back(t[v]);
            }
            i = t.find(';', v);
        } else {
            i = t.find(';', v);
            value.assign(trimmed(t.substr(v, i == std::string_view::npos ? std::string_view::npos : i - v), true));
        }
        if (equals_lowercase(name, "charset"))
            return value;
    }
    return {};
}

body_decoder::~body_decoder()
{
    if (brotli != nullptr)
        BrotliDecoderDestroyInstance(brotli);
}

int decode_body(body_decoder &d, const http_response &r, std::size_t most, const unsigned char **body,
                std::size_t *len)
{
    std::string codings[2 * most_codings];
    std::string transfer[most_codings], content[most_codings];
    std::size_t transfer_count = 0, content_count = 0;
    if (!codings_of(r.transfer_encoding, transfer, transfer_count) ||
        !codings_of(r.content_encoding, content, content_count))
        return body_raw;
    // Last applied, first undone: the transfer codings, then the content ones.
    std::size_t count = 0;
    for (std::size_t i = transfer_count; i-- > 0;)
        codings[count++] = transfer[i];
    for (std::size_t i = content_count; i-- > 0;)
        codings[count++] = content[i];
    const unsigned char *p = *body;
    std::size_t n = *len;
    int result = body_ok;
    for (std::size_t i = 0; i < count && result == body_ok; ++i) {
        std::vector<unsigned char> &out = d.buffers[i % 2];
        const std::string &c = codings[i];
        int step = body_ok;
        if (c == "chunked") {
            dechunk(p, n, out);
        } else if (c == "gzip" || c == "x-gzip" || c == "deflate") {
            if (!d.isal)
                d.isal.reset(new inflate_state());
            step = inflate_body(*d.isal, c != "deflate", p, n, most, out);
        } else if (c == "br") {
            step = unbrotli_body(d.brotli, p, n, most, out);
        } else {
            step = body_raw;
        }
        // A coding that does not decode: the body as it stands before it,
        // as warcio and browsers fall back to; but data that is of the
        // coding (gzip's magic bytes, a zlib header) and broken is no page.
        if (step != body_ok) {
            bool looks_coded = c == "deflate" ? is_zlib_header(p, n) : c != "br" && n >= 2 && p[0] == 0x1f && p[1] == 0x8b;
            result = step == body_bad && looks_coded ? body_bad : body_raw;
            break;
        }
        p = out.data();
        n = out.size();
    }
    *body = p;
    *len = n;
    return result;
}
