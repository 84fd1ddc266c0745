// The header of a WARC record, as WARC 1.1 writes it:
//
//     version CRLF *( field-name ":" field-value CRLF ) CRLF
//
// with version "WARC/" digits "." digits, field names compared without
// regard to letter case, and a value continued on lines that begin with a
// space or tab.  Only the fields this tool uses are kept.
#ifndef FENWRACK_WARC_RECORD_H
#define FENWRACK_WARC_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

// The longest record header read; one longer is a fault.
constexpr std::size_t most_header_bytes = 256 * 1024;

struct warc_header {
    std::string type;          // WARC-Type
    std::string record_id;     // WARC-Record-ID, as written: "<urn:uuid:...>"
    std::string date;          // WARC-Date
    std::string target_uri;    // WARC-Target-URI
    std::string content_type;  // Content-Type
    std::uint64_t content_length = 0;
    bool has_target_uri = false;
    bool segmented = false;    // WARC-Segment-Number: a block in pieces
};

constexpr int header_ok = 0;
constexpr int header_incomplete = 1;  // no blank line yet: more bytes needed
constexpr int header_bad = 2;

// Parses a header from the n bytes at p, which must begin where the record
// does.  On header_ok, *h is set and *length is the header's size, blank
// line included; on header_bad, *problem says what is wrong.
int parse_warc_header(const unsigned char *p, std::size_t n, warc_header *h, std::size_t *length,
                      const char **problem);

// Whether the n bytes at p can begin a record: a prefix of "WARC/".
bool may_begin_record(const unsigned char *p, std::size_t n);

#endif
