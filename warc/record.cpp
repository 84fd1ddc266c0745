/*
 * Turns the raw bytes at the start of a WARC or ARC record into a warc_header. parse_warc_header
 * checks the version line, finds the blank line that ends the header, and only then walks the
 * fields, sorting each by slot_of into a string, a number or a flag. parse_arc_header fills the
 * same struct from a single line, so that both formats can be handled alike afterwards. The
 * functions keep no state between calls: after header_incomplete, the caller tries again from the
 * record's start with more bytes.
 */
#include "record.h"

#include <cstring>
#include <string_view>

#include "ascii.h"
#include "fields.h"

namespace {

constexpr std::string_view version_prefix = "WARC/";

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The fields kept, and which of them a record may have only once.
enum field_slot {
    // slot_other must stay last: its value is the number of kept slots and sizes the seen array in
    // parse_warc_header.
    slot_type, slot_id, slot_date, slot_uri, slot_content_type, slot_payload_type, slot_length, slot_segment, slot_other
};

struct known_field {
    std::string_view name;
    field_slot slot;
};

// Names stand in lower case, as equals_lowercase is given them as the side to match.
constexpr known_field known_fields[] = {
    {"warc-type", slot_type},          {"warc-record-id", slot_id}, {"warc-date", slot_date},
    {"warc-target-uri", slot_uri},     {"content-type", slot_content_type},
    {"content-length", slot_length},   {"warc-segment-number", slot_segment},
    {"warc-identified-payload-type", slot_payload_type},
};

field_slot slot_of(std::string_view name)
{
    for (const known_field &f : known_fields)
        if (equals_lowercase(name, f.name))
            return f.slot;
    return slot_other;
}

// At most 18 digits, so the sum stays below 10^18 and cannot overflow 64 bits. Empty text, a sign
// or a space fails, and *length is then left untouched.
bool parse_length(std::string_view v, std::uint64_t *length)
{
    if (v.empty() || v.size() > 18)
        return false;
    std::uint64_t n = 0;
    for (char c : v) {
        if (!is_digit(static_cast<unsigned char>(c)))
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    *length = n;
    return true;
}

// Null for the slots that hold no text. parse_warc_header deals with length, segment and other
// fields before it calls this, so a new text slot needs a case here.
std::string *string_of(warc_header *h, field_slot slot)
{
    switch (slot) {
    case slot_type: return &h->type;
    case slot_id: return &h->record_id;
    case slot_date: return &h->date;
    case slot_uri: return &h->target_uri;
    case slot_content_type: return &h->content_type;
    case slot_payload_type: return &h->payload_type;
    default: return nullptr;
    }
}

// Takes "WARC/1.0" and "warc/1.0", but not "WARC/1", "WARC/1." or anything after the minor digits.
// A single lower-case letter in the prefix is enough to set *lower_case, which means something
// only when the result is true.
bool is_version_line(std::string_view line, bool *lower_case)
{
    if (line.size() < version_prefix.size())
        return false;
    *lower_case = false;
    for (std::size_t k = 0; k < version_prefix.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(line[k]);
        if (c != static_cast<unsigned char>(version_prefix[k])) {
            if (lower(static_cast<unsigned char>(version_prefix[k])) != c)
                return false;
            *lower_case = true;
        }
    }
    std::size_t i = version_prefix.size();
    std::size_t major = i;
    while (i < line.size() && is_digit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == major || i == line.size() || line[i] != '.')
        return false;
    std::size_t minor = ++i;
    while (i < line.size() && is_digit(static_cast<unsigned char>(line[i])))
        ++i;
    return i > minor && i == line.size();
}

} // namespace

// With fewer than five bytes only those present are compared, so "wa" and even no bytes at all
// give true: more input may still complete the prefix.
bool may_begin_record(const unsigned char *p, std::size_t n)
{
    std::size_t k = n < version_prefix.size() ? n : version_prefix.size();
    for (std::size_t i = 0; i < k; ++i)
        if (lower(p[i]) != lower(static_cast<unsigned char>(version_prefix[i])))
            return false;
    return true;
}

bool begins_record(const unsigned char *p, std::size_t n)
{
    return n > version_prefix.size() && may_begin_record(p, n) && is_digit(p[version_prefix.size()]);
}

// *h is not touched before the blank line is found. From there on it is reset and filled, so after
// header_bad from a field it may hold part of a header.
int parse_warc_header(const unsigned char *p, std::size_t n, warc_header *h, std::size_t *length,
                      const char **problem)
{
    std::string_view all(reinterpret_cast<const char *>(p), n);
    std::size_t eol = all.find('\n');
    if (eol == std::string_view::npos)
        return header_incomplete;
    bool lower_case = false;
    if (!is_version_line(without_line_end(all.substr(0, eol + 1)), &lower_case)) {
        *problem = "bad WARC version line";
        return header_bad;
    }
    // The blank line: a line end alone after a line end.
    std::size_t at = eol + 1;
    // CR CR LF does not count as a proper CRLF here, so such a line sets bare_line_feeds too.
    auto crlf_ended = [&](std::size_t lf) { return lf > 0 && all[lf - 1] == '\r' && (lf < 2 || all[lf - 2] != '\r'); };
    bool bare = !crlf_ended(eol);
    std::size_t blank = std::string_view::npos;
    for (std::size_t line = at; line < all.size();) {
        std::size_t end = all.find('\n', line);
        if (end == std::string_view::npos)
            break;
        if (!crlf_ended(end))
            bare = true;
        if (without_line_end(all.substr(line, end + 1 - line)).empty()) {
            blank = line;
            *length = end + 1;
            break;
        }
        line = end + 1;
    }
    if (blank == std::string_view::npos)
        return header_incomplete;
    std::string_view head = all.substr(0, blank);  // every line with its line end

    *h = warc_header{};
    h->lower_case_version = lower_case;
    h->bare_line_feeds = bare;
    bool seen[slot_other] = {};
    header_field_line field;
    for (;;) {
        field_step step = next_header_field(head, &at, true, &field);
        if (step == field_step::end)
            break;
        if (step != field_step::field) {
            *problem = step == field_step::continues_none ? "a header line continues no field"
                       : step == field_step::control_byte ? "a control byte in a header line"
                                                          : "bad header line";
            return header_bad;
        }
        std::string_view raw_value = field.raw_value;
        field_slot slot = slot_of(field.name);
        if (slot == slot_other)
            continue;
        if (seen[slot] && slot == slot_length) {
            // Two lengths: which one is right cannot be told, unless they agree.
            std::string value;
            unfold_value(raw_value, &value);
            std::uint64_t again = 0;
            // After a first length of 10, another 10 passes, while 12 or a value that is no number
            // makes the header bad.
            if (h->length_known != (parse_length(value, &again) && again == h->content_length)) {
                *problem = "Content-Length given twice";
                return header_bad;
            }
            continue;
        }
        if (seen[slot])
            continue;  // the first one counts
        seen[slot] = true;
        if (slot == slot_segment) {
            h->segmented = true;
        } else if (slot == slot_length) {
            std::string value;
            unfold_value(raw_value, &value);
            h->has_length_field = true;
            h->length_known = parse_length(value, &h->content_length);
        } else {
            unfold_value(raw_value, string_of(h, slot));
        }
    }
    // An empty target URI still counts as given, but an empty ID, date or payload type counts as
    // missing.
    h->has_target_uri = seen[slot_uri];
    h->has_record_id = seen[slot_id] && !h->record_id.empty();
    h->has_date = seen[slot_date] && !h->date.empty();
    h->has_payload_type = seen[slot_payload_type] && !h->payload_type.empty();
    if (!h->length_known)
        h->content_length = 0;
    return header_ok;
}

namespace {

// An ARC date, "YYYYMMDDhhmmss" (or fewer digits, from the left), as WARC
// writes a date: "YYYY-MM-DDThh:mm:ssZ".
bool arc_date(std::string_view v, std::string *out)
{
    if (v.size() > 14)
        v = v.substr(0, 14);  // more digits than seconds, as some writers give
    if (v.size() < 4)
        return false;
    for (char c : v)
        if (!is_digit(static_cast<unsigned char>(c)))
            return false;
    // Missing digits come from the same places in least, which holds month and day 01 and time
    // zero: "2008" becomes 20080101000000, written 2008-01-01T00:00:00Z.
    std::string d(v);
    static constexpr std::string_view least = "00000101000000";
    d.append(least.substr(d.size()));
    *out = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" +
           d.substr(10, 2) + ":" + d.substr(12, 2) + "Z";
    return true;
}

} // namespace

int parse_arc_header(const unsigned char *p, std::size_t n, int version, warc_header *h, std::size_t *length,
                     const char **problem)
{
    std::string_view all(reinterpret_cast<const char *>(p), n);
    std::size_t eol = all.find('\n');
    // Without a line end, more bytes are asked for until most_header_bytes are there; then the
    // line is given up as bad, which keeps a caller from reading on without limit.
    if (eol == std::string_view::npos)
        return all.size() >= most_header_bytes ? (*problem = "ARC header line longer than 256 KiB", header_bad)
                                               : header_incomplete;
    *length = eol + 1;
    std::string_view line = without_line_end(all.substr(0, eol + 1));
    if (has_control_byte(line)) {
        *problem = "a control byte in a header line";
        return header_bad;
    }
    // The fields from the right, as a URL may hold spaces: version 1 has
    // four after the URL, version 2 nine.
    std::string_view fields[10];
    // Address, date and content type are fields 0, 1 and 2 in both versions, and the length is the
    // last, so the code below needs no other case for version 2.
    const std::size_t after_url = version == 2 ? 9 : 4;
    std::size_t count = 0;
    std::string_view rest = trimmed(line);
    while (count < after_url) {
        std::size_t space = rest.rfind(' ');
        if (space == std::string_view::npos)
            break;
        // Filled from the last slot down: in version 1 the length goes to fields[3], then the type
        // to fields[2]. From "a b address date type 42" the four fields are taken and rest is left
        // as "a b", the URL with its space.
        fields[after_url - 1 - count++] = rest.substr(space + 1);
        rest = trimmed(rest.substr(0, space));
    }
    *h = warc_header{};
    if (count < after_url || rest.empty()) {
        *problem = "bad ARC header line";
        return header_bad;
    }
    // A length or date that cannot be read does not make the line bad; its flag stays false for
    // the caller to judge.
    h->length_known = parse_length(fields[after_url - 1], &h->content_length);
    h->has_date = arc_date(fields[1], &h->date);
    h->target_uri.assign(rest);
    h->has_target_uri = true;
    h->content_type.assign(fields[2]);
    // The record that opens an ARC file describes the file itself, as a warcinfo record does in
    // WARC.
    h->type = rest.substr(0, arc_file_start.size()) == arc_file_start ? "warcinfo" : "response";
    return header_ok;
}

int arc_version_of(const unsigned char *block, std::size_t n)
{
    // The byte after the digit must end the number, so "10 " gives 0 rather than 1.
    if (n >= 2 && (block[0] == '1' || block[0] == '2') && (block[1] == ' ' || block[1] == '\n'))
        return block[0] - '0';
    return 0;
}
