// Header fields, as WARC record headers, HTTP response headers and
// warcinfo blocks (application/warc-fields) all write them, read by one
// reader as warcio reads them:
//
//     name ":" value line-end *( (SP / HTAB) continued-value line-end )
//
// lines ending in LF, CR LF or CR CR LF, a value continued on the lines that
// begin with a space or tab, each value trimmed and its lines joined by
// single spaces.  Strict, a line must be a field (a token before ':', no
// control byte), as WARC headers are checked; lenient, lines that are no
// field are passed over, as HTTP readers and warcinfo readers do.
#ifndef FENWRACK_WARC_FIELDS_H
#define FENWRACK_WARC_FIELDS_H

#include <cstddef>
#include <string>
#include <string_view>

struct header_field_line {
    std::string_view name;      // as written (trimmed when lenient)
    std::string_view raw_value; // after the ':', continuation lines and line ends included
};

enum class field_step {
    field,           // *f holds the next field
    end,             // no more lines
    bad_line,        // strict: a line that is no "token:" field
    continues_none,  // strict: a continuation line before any field
    control_byte,    // strict: a control byte in a line
};

// Reads the field that begins at *at in head (whole lines, up to the
// header's end), and moves *at past it.
field_step next_header_field(std::string_view head, std::size_t *at, bool strict, header_field_line *f);

// A value with its continuation lines joined by single spaces, each line
// trimmed (of its CRs too), into *out.
void unfold_value(std::string_view raw_value, std::string *out);

// A line without its line end: LF, CR LF, or (as some writers end lines)
// CR CR LF.
std::string_view without_line_end(std::string_view line);

// Whether a value holds a byte that no line may (a control other than tab).
bool has_control_byte(std::string_view raw_value);

#endif
