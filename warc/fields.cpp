/*
 * Splits a header into fields without copying: next_header_field hands out views into head, valid
 * only while its bytes are, and the caller's *at carries the position between calls. A field is
 * measured with all its continuation lines before it is checked, so *at is past it even when an
 * error is returned. The raw value keeps its line ends until unfold_value joins the lines into a
 * string.
 */
#include "fields.h"

#include "ascii.h"

namespace {

// The bytes of a token: any ASCII character but controls and separators.
struct byte_set {
    bool has[256];
};

// Bytes outside 33 to 126 stay false from the zero initialisation, so space and non-ASCII bytes
// end a token.
constexpr byte_set make_token_bytes()
{
    byte_set set{};
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
    for (int c = 33; c < 127; ++c)
        set.has[c] = separators.find(static_cast<char>(c)) == std::string_view::npos;
    return set;
}

constexpr byte_set token_bytes = make_token_bytes();

bool is_control(unsigned char c)
{
    return (c < 32 && c != '\t') || c == 127;
}

// The end of the line that begins at i: past its LF, or the end of head.
std::size_t line_end(std::string_view head, std::size_t i)
{
    std::size_t lf = head.find('\n', i);
    return lf == std::string_view::npos ? head.size() : lf + 1;
}

} // namespace

std::string_view without_line_end(std::string_view line)
{
    // One LF goes at most, then every CR before it; a line without an LF loses its closing CRs
    // too.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

field_step next_header_field(std::string_view head, std::size_t *at, bool strict, header_field_line *f)
{
    // With "A: b\r\n c\r\nD: e\r\n" and *at 0, the first line ends at 6, the blank there draws in
    // the next line, and *at becomes 10.
    while (*at < head.size()) {
        std::size_t start = *at;
        std::size_t end = line_end(head, start);
        // The field's continuation lines.
        while (end < head.size() && is_blank(static_cast<unsigned char>(head[end])))
            end = line_end(head, end);
        std::string_view field = head.substr(start, end - start);
        *at = end;
        if (strict) {
            std::size_t name_end = 0;
            while (name_end < field.size() && token_bytes.has[static_cast<unsigned char>(field[name_end])])
                ++name_end;
            // field holds at least one byte here, so field[0] exists.
            if (name_end == 0 || name_end == field.size() || field[name_end] != ':')
                return is_blank(static_cast<unsigned char>(field[0])) ? field_step::continues_none
                                                                       : field_step::bad_line;
            f->name = field.substr(0, name_end);
            f->raw_value = field.substr(name_end + 1);
            return has_control_byte(f->raw_value) ? field_step::control_byte : field_step::field;
        }
        // The colon must be in the first line; one in a continuation line makes no field.
        std::string_view first = without_line_end(field.substr(0, line_end(field, 0)));
        std::size_t colon = first.find(':');
        if (colon == std::string_view::npos || is_blank(static_cast<unsigned char>(field[0])))
            continue; // no field: passed over, with what continues it
        f->name = trimmed(first.substr(0, colon), true);
        f->raw_value = field.substr(colon + 1);
        return field_step::field;
    }
    return field_step::end;
}

void unfold_value(std::string_view raw, std::string *out)
{
    out->clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t end = line_end(raw, i);
        std::string_view line = trimmed(without_line_end(raw.substr(i, end - i)));
        // A line left empty adds no space either.
        if (!line.empty()) {
            if (!out->empty())
                out->push_back(' ');
            out->append(line);
        }
        i = end;
    }
}

bool has_control_byte(std::string_view raw)
{
    for (std::size_t k = 0; k < raw.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(raw[k]);
        std::size_t after_cr = k;
        while (after_cr < raw.size() && raw[after_cr] == '\r')
            ++after_cr;
        // A CR passes only in a run of CRs that leads to an LF: "a\r\r\n" is accepted, "a\rb" is
        // not.
        bool ends_line = c == '\n' || (c == '\r' && after_cr < raw.size() && raw[after_cr] == '\n');
        if (!ends_line && is_control(c))
            return true;
    }
    return false;
}
