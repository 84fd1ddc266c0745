#ifndef FENWRACK_ENTITY_H
#define FENWRACK_ENTITY_H

#include <cstddef>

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

// The text after '&': up to entity_capacity bytes, then the byte that ended
// the collection (';', space or LF), then a NUL.
constexpr std::size_t entity_name_size = 256;
constexpr std::size_t entity_capacity = entity_name_size - 2;
extern unsigned char entity_name[entity_name_size];

// The byte for the reference text (';' included) in the given mode, or
// unlisted_entity_byte.  Every byte counts, NUL included.
unsigned char entity_byte(const unsigned char *text, std::size_t len, int ansi_mode);

// Reads the rest of a reference whose '&' was just consumed.  Returns the
// byte for the caller to write, or end_of_input; text after '&' that is not
// a terminated reference has been written back by then.
int read_entity(int ansi_mode);

// entity_byte for text that is followed by enough readable bytes to make
// entity_padding in all; what they hold does not matter.
constexpr std::size_t entity_padding = 8;
unsigned char entity_byte_padded(const unsigned char *text, std::size_t len, int ansi_mode);

#endif
