#include "record.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view version_prefix = "WARC/";

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The bytes of a token: any ASCII character but controls and separators.
struct byte_set {
    bool has[256];
};

constexpr byte_set make_token_bytes()
{
    byte_set set{};
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
    for (int c = 33; c < 127; ++c)
        set.has[c] = separators.find(static_cast<char>(c)) == std::string_view::npos;
    return set;
}

constexpr byte_set token_bytes = make_token_bytes();

bool is_token_byte(unsigned char c)
{
    return token_bytes.has[c];
}

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool is_control(unsigned char c)
{
    return (c < 32 && c != '\t') || c == 127;
}

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool name_is(std::string_view name, std::string_view lowercase)
{
    if (name.size() != lowercase.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(lowercase[i]))
            return false;
    return true;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && is_blank(static_cast<unsigned char>(v.front())))
        v.remove_prefix(1);
    while (!v.empty() && is_blank(static_cast<unsigned char>(v.back())))
        v.remove_suffix(1);
    return v;
}

// The fields kept, and which of them a record may have only once.
enum field_slot { slot_type, slot_id, slot_date, slot_uri, slot_content_type, slot_length, slot_segment, slot_other };

struct known_field {
    std::string_view name;
    field_slot slot;
};

constexpr known_field known_fields[] = {
    {"warc-type", slot_type},          {"warc-record-id", slot_id}, {"warc-date", slot_date},
    {"warc-target-uri", slot_uri},     {"content-type", slot_content_type},
    {"content-length", slot_length},   {"warc-segment-number", slot_segment},
};

field_slot slot_of(std::string_view name)
{
    for (const known_field &f : known_fields)
        if (name_is(name, f.name))
            return f.slot;
    return slot_other;
}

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

std::string *string_of(warc_header *h, field_slot slot)
{
    switch (slot) {
    case slot_type: return &h->type;
    case slot_id: return &h->record_id;
    case slot_date: return &h->date;
    case slot_uri: return &h->target_uri;
    case slot_content_type: return &h->content_type;
    default: return nullptr;
    }
}

// One field's value with its continuation lines joined by single spaces.
void unfold(std::string_view raw, std::string *out)
{
    out->clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t crlf = raw.find("\r\n", i);
        std::string_view line = raw.substr(i, crlf == std::string_view::npos ? std::string_view::npos : crlf - i);
        line = trimmed(line);
        if (!line.empty()) {
            if (!out->empty())
                out->push_back(' ');
            out->append(line);
        }
        if (crlf == std::string_view::npos)
            break;
        i = crlf + 2;
    }
}

} // namespace

bool may_begin_record(const unsigned char *p, std::size_t n)
{
    std::size_t k = n < version_prefix.size() ? n : version_prefix.size();
    return std::memcmp(p, version_prefix.data(), k) == 0;
}

int parse_warc_header(const unsigned char *p, std::size_t n, warc_header *h, std::size_t *length,
                      const char **problem)
{
    std::string_view all(reinterpret_cast<const char *>(p), n);
    std::size_t blank = all.find("\r\n\r\n");
    if (blank == std::string_view::npos)
        return header_incomplete;
    std::string_view head = all.substr(0, blank + 2);  // every line with its CRLF
    *length = blank + 4;

    // The version line: "WARC/", digits, ".", digits.
    std::size_t eol = head.find("\r\n");
    std::string_view version = head.substr(0, eol);
    std::size_t i = version_prefix.size();
    std::size_t major = i;
    while (i < version.size() && is_digit(static_cast<unsigned char>(version[i])))
        ++i;
    bool good = i > major && i < version.size() && version[i] == '.';
    std::size_t minor = ++i;
    while (i < version.size() && is_digit(static_cast<unsigned char>(version[i])))
        ++i;
    if (version.substr(0, version_prefix.size()) != version_prefix || !good || i == minor || i != version.size()) {
        *problem = "bad WARC version line";
        return header_bad;
    }

    *h = warc_header{};
    bool seen[slot_other] = {};
    std::size_t at = eol + 2;
    while (at < head.size()) {
        // A field: its first line, then any that begin with a space or tab.
        std::size_t name_end = at;
        while (name_end < head.size() && is_token_byte(static_cast<unsigned char>(head[name_end])))
            ++name_end;
        if (name_end == at || name_end == head.size() || head[name_end] != ':') {
            *problem = is_blank(static_cast<unsigned char>(head[at])) ? "a header line continues no field"
                                                                       : "bad header line";
            return header_bad;
        }
        std::size_t value_end = head.find("\r\n", name_end);
        while (value_end + 2 < head.size() && is_blank(static_cast<unsigned char>(head[value_end + 2])))
            value_end = head.find("\r\n", value_end + 2);
        std::string_view name = head.substr(at, name_end - at);
        std::string_view raw_value = head.substr(name_end + 1, value_end - name_end - 1);
        for (std::size_t k = 0; k < raw_value.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(raw_value[k]);
            bool line_break = c == '\r' && k + 1 < raw_value.size() && raw_value[k + 1] == '\n';
            if (line_break) {
                ++k;
                continue;
            }
            if (is_control(c)) {
                *problem = "a control byte in a header line";
                return header_bad;
            }
        }
        at = value_end + 2;

        field_slot slot = slot_of(name);
        if (slot == slot_other)
            continue;
        if (seen[slot]) {
            *problem = slot == slot_length ? "Content-Length given twice"
                       : slot == slot_id   ? "WARC-Record-ID given twice"
                       : slot == slot_type ? "WARC-Type given twice"
                       : slot == slot_date ? "WARC-Date given twice"
                                           : nullptr;
            if (*problem != nullptr)
                return header_bad;
            continue;  // the first one counts
        }
        seen[slot] = true;
        if (slot == slot_segment) {
            h->segmented = true;
        } else if (slot == slot_length) {
            std::string value;
            unfold(raw_value, &value);
            if (!parse_length(value, &h->content_length)) {
                *problem = "bad Content-Length";
                return header_bad;
            }
        } else {
            unfold(raw_value, string_of(h, slot));
        }
    }
    h->has_target_uri = seen[slot_uri];
    if (!seen[slot_length])
        *problem = "no Content-Length";
    else if (!seen[slot_type])
        *problem = "no WARC-Type";
    else if (!seen[slot_id])
        *problem = "no WARC-Record-ID";
    else if (!seen[slot_date])
        *problem = "no WARC-Date";
    else
        return header_ok;
    return header_bad;
}
