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
// p.  Lines may end in CR LF or LF alone, as HTTP readers accept.
int parse_http_response(const unsigned char *p, std::size_t n, http_response *r);

// Whether a Content-Type value is HTML: text/html or application/xhtml+xml.
bool is_html_type(std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string charset_parameter(std::string_view content_type);

constexpr int body_ok = 0;
constexpr int body_unsupported = 1;  // a coding other than chunked, gzip, deflate, identity
constexpr int body_bad = 2;          // gzip or deflate data that does not inflate

// What decoding a body needs kept from one record to the next.
struct body_decoder {
    std::unique_ptr<inflate_state, isal_state_deleter> isal;
    std::vector<unsigned char> buffers[2];
};

// Undoes the transfer codings, then the content codings, last applied
// first.  *body and *len point at the body given when there is nothing to
// undo, else into d's buffers.  A body cut short (a chunked or gzip body
// that ends before its end) gives what there is of it.
int decode_body(body_decoder &d, const http_response &r, const unsigned char **body, std::size_t *len);

#endif
