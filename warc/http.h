// The HTTP response in a WARC "response" record's block: its status line and
// header fields, which are skipped, and its body, decoded from the chunked
// transfer coding and from gzip or deflate content coding.
#ifndef FENWRACK_WARC_HTTP_H
#define FENWRACK_WARC_HTTP_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"

// The most bytes of HTTP header read; a longer one is not taken as HTTP.
constexpr std::size_t most_http_header_bytes = 64 * 1024;

struct http_response {
    std::string content_type;       // the last Content-Type field
    std::string transfer_encoding;  // every Transfer-Encoding field, joined by commas
    std::string content_encoding;   // likewise for Content-Encoding
    std::size_t header_length = 0;  // where the body begins
};

constexpr int http_ok = 0;
constexpr int http_incomplete = 1;  // no blank line in the bytes given
constexpr int http_bad = 2;         // no status line

// Parses the status line and header fields at the start of the n bytes at
// p.  Lines may end in CR LF or LF alone, as HTTP readers accept.  The
// status line begins with "HTTP/", or with any word and "/" when
// any_protocol (the record says that it holds HTTP).
int parse_http_response(const unsigned char *p, std::size_t n, bool any_protocol, http_response *r);

// Whether a Content-Type value is HTML, as Common Crawl decides it: its type
// and subtype hold "html" (text/html, application/xhtml+xml,
// application/vnd.wap.xhtml+xml).
bool is_html_type(std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string charset_parameter(std::string_view content_type);

constexpr int body_ok = 0;
constexpr int body_raw = 1;  // a coding that is unknown or does not decode: the body before it
constexpr int body_bad = 2;  // data of a coding (gzip's magic bytes, a zlib header) that does not decode

struct BrotliDecoderStateStruct;

// What decoding a body needs kept from one record to the next.
struct body_decoder {
    std::unique_ptr<inflate_state, isal_state_deleter> isal;
    BrotliDecoderStateStruct *brotli = nullptr;
    std::vector<unsigned char> buffers[2];
    body_decoder() = default;
    body_decoder(const body_decoder &) = delete;
    body_decoder &operator=(const body_decoder &) = delete;
    ~body_decoder();
};

// Undoes the transfer codings, then the content codings, last applied
// first: chunked, gzip, x-gzip, deflate and br, each giving at most most
// bytes.  *body and *len point at the body given when there is nothing to
// undo, else into d's buffers.  A body cut short (a chunked, gzip or br body
// that ends before its end) gives what there is of it.  A coding that is
// unknown or does not decode leaves the body as it was before it, and
// body_raw is returned, unless that body is plainly of the coding and
// broken: body_bad.
int decode_body(body_decoder &d, const http_response &r, std::size_t most, const unsigned char **body,
                std::size_t *len);

#endif
