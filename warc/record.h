// The header of a WARC record, as WARC 1.1 writes it:
//
//     version CRLF *( field-name ":" field-value CRLF ) CRLF
//
// with version "WARC/" digits "." digits, field names compared without
// regard to letter case, and a value continued on lines that begin with a
// space or tab.  Read as writers write it: lines may end in LF alone, the
// version line may be in lower case, and a record may lack its ID or date;
// each such departure is noted in the header, for the count of repairs.
// Only the fields this tool uses are kept.
//
// The header line of an ARC record (the Internet Archive's format before
// WARC) is read here too: "URL IP-address date content-type length" in
// version 1, with five more fields before the length in version 2.
#ifndef FENWRACK_WARC_RECORD_H
#define FENWRACK_WARC_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest record header read; one longer is a fault.
constexpr std::size_t most_header_bytes = 256 * 1024;

struct warc_header {
    std::string type;          // WARC-Type
    std::string record_id;     // WARC-Record-ID, as written: "<urn:uuid:...>"
    std::string date;          // WARC-Date
    std::string target_uri;    // WARC-Target-URI
    std::string content_type;  // Content-Type
    std::string payload_type;  // WARC-Identified-Payload-Type
    std::uint64_t content_length = 0;
    bool length_known = false; // a Content-Length that is a number
    bool has_length_field = false; // a Content-Length, a number or not
    bool has_target_uri = false;
    bool has_record_id = false;
    bool has_date = false;
    bool has_payload_type = false;
    bool segmented = false;    // WARC-Segment-Number: a block in pieces
    bool lower_case_version = false;  // "warc/1.0"
    bool bare_line_feeds = false;     // lines that end in LF alone
};

constexpr int header_ok = 0;
constexpr int header_incomplete = 1;  // no blank line yet: more bytes needed
constexpr int header_bad = 2;

// Parses a header from the n bytes at p, which must begin where the record
// does.  On header_ok, *h is set and *length is the header's size, blank
// line included; on header_bad, *problem says what is wrong.  A field given
// twice counts once, as first given (Content-Length twice is bad unless both
// agree); no WARC-Type is an empty type.  The version
// line is checked as soon as it is there, so a bad one is told as such
// however long the rest is.
int parse_warc_header(const unsigned char *p, std::size_t n, warc_header *h, std::size_t *length,
                      const char **problem);

// Whether the n bytes at p can begin a record: a prefix of "WARC/", in
// either case.
bool may_begin_record(const unsigned char *p, std::size_t n);

// Whether the n bytes at p begin a record: "WARC/" in either case and a digit.
bool begins_record(const unsigned char *p, std::size_t n);

// The file's first bytes, when it is an ARC file.
constexpr std::string_view arc_file_start = "filedesc://";

// Parses the header line of an ARC record at p (n bytes) into *h: the URL
// as WARC-Target-URI, the date as WARC-Date, the content type, the length;
// the record has no ID.  version is the file's ARC version (1 or 2).
// Returns as parse_warc_header does; *length is the line's size with its LF.
int parse_arc_header(const unsigned char *p, std::size_t n, int version, warc_header *h, std::size_t *length,
                     const char **problem);

// The ARC version that the block of a file's first record ("filedesc://")
// gives on its first line ("1 0 InternetArchive"), or 0.
int arc_version_of(const unsigned char *block, std::size_t n);

#endif
