// What every layer of the conversion shares: the output modes, the bounds
// on output growth and on the bytes read and written past a piece, and how
// the fast paths are inlined.
// Nothing here includes anything of the project's but the public header.
#ifndef FENWRACK_DEFS_H
#define FENWRACK_DEFS_H

#include <cstddef>

#include "fenwrack.h"

// The fast paths go inline into the chunk loops, which compilers otherwise
// find too large to take them; the rare paths stay out of line.
#if defined(__GNUC__)
#define FENWRACK_INLINE [[gnu::always_inline]] inline
#define FENWRACK_INLINE_CONSTEXPR [[gnu::always_inline]] constexpr
#define FENWRACK_OUT_OF_LINE [[gnu::noinline]]
#else
#define FENWRACK_INLINE inline
#define FENWRACK_INLINE_CONSTEXPR constexpr
#define FENWRACK_OUT_OF_LINE
#endif

// The output modes, as the values of ansi_mode: code page 437 bytes or
// look-alikes, ISO 8859-1 bytes, or UTF-8 for every HTML reference.
constexpr int mode_ascii = FENWRACK_ASCII;
constexpr int mode_ansi = FENWRACK_ANSI;
constexpr int mode_utf8 = FENWRACK_UTF8;

// Or-ed into a mode: text as a reader sees it (src/reader.h), and with it
// the lines of text for indexes (src/index_lines.cpp) and script and style
// bodies kept.
constexpr int reader_text_flag = FENWRACK_READER_TEXT;
#ifdef FENWRACK_NO_CRAWL_OPTIONS
// A build without them (the WebAssembly modules, whose package offers
// neither and which must stay small): their flags are no mode's.
constexpr int index_layout_flag = 0;
constexpr int keep_scripts_flag = 0;
#else
constexpr int index_layout_flag = FENWRACK_INDEX_LAYOUT;
constexpr int keep_scripts_flag = FENWRACK_KEEP_SCRIPTS;
#endif
constexpr int reader_options = index_layout_flag | keep_scripts_flag;

// Or-ed into a reader-text mode by main content's scan alone, never by a
// caller: the state is the first member of a scan that observes the pass
// (src/main_content.cpp).  No call of the interface takes it.
constexpr int observed_flag = 0x1000;

// The mode that decides the bytes written for references.
constexpr int output_mode_of(int mode)
{
    return mode & ~(reader_text_flag | reader_options | observed_flag);
}

constexpr bool known_mode(int mode)
{
    int output_mode = output_mode_of(mode);
    bool options_fit = (mode & reader_options) == 0 || (mode & reader_text_flag) != 0;
    return !(mode & observed_flag) && options_fit &&
           (output_mode == mode_ascii || output_mode == mode_ansi || output_mode == mode_utf8);
}

// Only a build with main content (its sources' group in
// src/library_sources.txt defines FENWRACK_HAVE_MAIN_CONTENT) has a scan
// that observes.
#if defined(FENWRACK_HAVE_MAIN_CONTENT)
inline bool observed(const fenwrack_state *state)
{
    return (state->mode & observed_flag) != 0;
}
#else
constexpr bool observed(const fenwrack_state *)
{
    return false;
}
#endif

// In UTF-8 mode a reference can give more bytes than its own text ('&'
// included): &nGt; is 5 bytes and gives 6.  No text of fewer than
// shortest_growing_reference bytes grows, and none grows by more than
// most_reference_growth, so n input bytes give at most most_output_for(n).
constexpr std::size_t shortest_growing_reference = 5;
constexpr std::size_t most_reference_growth = 1;
constexpr std::size_t most_output_for(std::size_t input_bytes)
{
    return input_bytes + input_bytes / shortest_growing_reference * most_reference_growth;
}

// The most bytes one reference gives in UTF-8 mode: two code points.
constexpr std::size_t most_reference_bytes = 8;

// The text after '&': up to entity_capacity bytes, then the byte that ended
// the collection (';', space or LF), then a NUL.
constexpr std::size_t entity_name_size = FENWRACK_NAME_SIZE;
constexpr std::size_t entity_capacity = entity_name_size - 2;

// What a reference still being collected gives back when it turns out not
// to be one: its '&' and every byte collected.
constexpr std::size_t most_released_bytes = 1 + entity_capacity;

// The lookups read a reference's text in whole words: the text must be
// followed by readable bytes up to this many from its start (any bytes).
constexpr std::size_t entity_padding = 8;
constexpr std::size_t entity_utf8_padding = 16;

// The chunk conversion loads and stores whole 64-byte chunks: it reads up to
// this many bytes past the end of its input and writes up to this many past
// the end of its output.
constexpr std::size_t chunk_width = 64;
constexpr std::size_t read_slack = chunk_width;
constexpr std::size_t write_slack = chunk_width;
static_assert(read_slack >= entity_utf8_padding && read_slack >= entity_padding);
static_assert(write_slack >= most_reference_bytes);

// Reader text writes the line breaks that block elements ask for (two at
// most: a new request takes the larger count) and the space that white
// space asks for only before the text that follows them, so a piece can owe
// three bytes from earlier pieces.  A reference being collected in reader
// text holds that many bytes less, so that what it releases and the bytes
// owed before it stay within most_released_bytes; the byte that would go
// past reader_entity_capacity is written with them at once.
constexpr std::size_t most_owed_layout_bytes = 3;
constexpr std::size_t reader_entity_capacity = entity_capacity - most_owed_layout_bytes;

// The lines for indexes hold back up to index_held_bytes of a piece's text
// (a space or line end that the next byte decides, and the start of a
// character that may be a space) for the next piece, and the finish adds a
// line end: a reference being collected holds that many bytes less, so that
// fenwrack_bound still holds.
constexpr std::size_t index_held_bytes = 3;
constexpr std::size_t index_entity_capacity = reader_entity_capacity - index_held_bytes - 1;

// fenwrack_bound: the growth of the bytes fed, and what the state holds from
// earlier pieces.  A piece writes its own bytes (references among them give
// at most one byte more per five of their text: most_output_for), and at
// most once what the state held or owed at its start: a reference being
// collected, '&' and up to 254 bytes (in reader text up to 251, and the
// three bytes owed before it), or in reader text far less (a '<' or "</",
// the start of a raw text's end tag, what a tag cut by the piece's start
// asks for).  Reader text adds fewer bytes for a tag (line breaks, a tab)
// than the tag has.  CONTRIBUTING.md has the whole accounting.
constexpr std::size_t most_output_after_feeding(std::size_t input_bytes)
{
    return most_output_for(input_bytes) + most_released_bytes;
}

#endif
