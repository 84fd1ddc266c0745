// The classes of bytes that the grammar of HTML, as the conversion reads it,
// is written in: each a constant set, named once here, which the byte
// reader's tests (in), its searches (scan.h) and the chunk code's masks
// (set_mask) all take.  Letters and their case too.
#ifndef FENWRACK_BYTE_CLASSES_H
#define FENWRACK_BYTE_CLASSES_H

// A set of bytes as a type, so that a search or a mask over it is compiled
// for its bytes; sets join with |.
template <unsigned char... Bytes>
struct byte_set {
};

template <unsigned char... A, unsigned char... B>
constexpr byte_set<A..., B...> operator|(byte_set<A...>, byte_set<B...>)
{
    return {};
}

template <unsigned char... Bytes>
constexpr bool in(byte_set<Bytes...>, unsigned char c)
{
    return ((c == Bytes) || ...);
}

// The plain modes: text runs to a tag or a reference; the text after '&' is
// collected up to a ';', a space or a LF.
constexpr byte_set<'<', '&'> markup_start{};
constexpr byte_set<';', ' ', '\n'> reference_end{};

// Reader text.  White space in a tag, and what ends a tag's name, an
// attribute's name and a value without quotes.
constexpr byte_set<' ', '\t', '\n', '\f', '\r'> tag_space{};
constexpr auto tag_name_end = tag_space | byte_set<'/', '>'>{};
constexpr auto attribute_name_end = tag_name_end | byte_set<'='>{};
constexpr auto unquoted_value_end = tag_space | byte_set<'>'>{};

// White space in text, which collapses outside preformatted text (a form
// feed is text there).  NUL is dropped from text.
constexpr byte_set<' ', '\t', '\n', '\r'> text_space{};
constexpr auto text_stop = markup_start | byte_set<'\0'>{};
constexpr auto flowing_text_stop = text_stop | text_space;

// The bytes of preformatted text that are not copied as they stand: a CR is
// read as a LF, and NUL is dropped.
constexpr byte_set<'\r', '\0'> preformatted_change{};

// The text after '&' holds no white space, no '<' (a tag is never part of a
// reference) and no other '&'.
constexpr auto reader_reference_end = byte_set<';'>{} | text_space | markup_start;

constexpr bool is_letter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

constexpr unsigned char lower_case(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

#endif
