#ifndef FENWRACK_ENTITY_H
#define FENWRACK_ENTITY_H

#include <cstddef>

#include "defs.h"

// One listed character reference: both forms with their ';', and the byte
// written for it in ANSI mode (ISO 8859-1) and in ASCII mode (code page 437
// or a plain look-alike).
struct entity_row {
    const char *named_form;
    const char *numeric_form;
    unsigned char ansi_byte;
    unsigned char ascii_byte;
};

constexpr std::size_t entity_row_count = 100;
extern const entity_row entity_table[entity_row_count];

// The byte written for a ';'-terminated reference that no row lists.
constexpr unsigned char unlisted_entity_byte = '~';

// The byte for the reference text (';' included) in the given mode, or
// unlisted_entity_byte.  Every byte counts, NUL included.
unsigned char entity_byte(const unsigned char *text, std::size_t len, int ansi_mode);

// entity_byte for text that is followed by enough readable bytes to make
// entity_padding in all; what they hold does not matter.
unsigned char entity_byte_padded(const unsigned char *text, std::size_t len, int ansi_mode);

// UTF-8 mode: writes the UTF-8 bytes for the reference text (';' included)
// to out, which must have room for most_reference_bytes, and returns how
// many there are (1 to 6; the one byte '~' for an unlisted reference).  The
// padded form needs the text followed by enough readable bytes to make
// entity_utf8_padding in all (a number's digits are read as one word).
std::size_t entity_utf8(const unsigned char *text, std::size_t len, unsigned char *out);
std::size_t entity_utf8_padded(const unsigned char *text, std::size_t len, unsigned char *out);

// The bytes for the reference text in any mode, written to out as above.
inline std::size_t write_entity_padded(const unsigned char *text, std::size_t len, int ansi_mode,
                                       unsigned char *out)
{
    if (ansi_mode == mode_utf8)
        return entity_utf8_padded(text, len, out);
    *out = entity_byte_padded(text, len, ansi_mode);
    return 1;
}

// How a reference collected in a state's entity_name (entity_name_size
// bytes) is written: padded, as entity_name is for all but the longest
// texts, or by the lookups that read only the text.  The one choice for
// every mode, reader text or not.
inline std::size_t write_collected_entity(const unsigned char *text, std::size_t len, int ansi_mode,
                                          unsigned char *out)
{
    if (len + entity_utf8_padding <= entity_name_size)
        return write_entity_padded(text, len, ansi_mode, out);
    if (ansi_mode == mode_utf8)
        return entity_utf8(text, len, out);
    *out = entity_byte(text, len, ansi_mode);
    return 1;
}

#endif
