/* libfenwrack: HTML to plain text, byte for byte, in memory.
 *
 * The conversion drops every tag, turns character references into bytes of
 * the chosen mode and copies every other byte unchanged, exactly as the
 * fenwrack command does.  It has no global state, does no I/O, allocates
 * nothing and never exits: the caller owns the state and both buffers.
 * States are independent, so threads may convert at once, each with its own.
 *
 *     fenwrack_state s;
 *     fenwrack_init(&s, FENWRACK_UTF8);
 *     for each piece of input:
 *         n = fenwrack_feed(&s, piece, piece_len, out, fenwrack_bound(piece_len));
 *     n = fenwrack_finish(&s, out, fenwrack_bound(0));
 *
 * Any split of the input into pieces, down to single bytes, gives exactly
 * the bytes of one whole conversion.  See fenwrack(3). */
#ifndef FENWRACK_H
#define FENWRACK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define FENWRACK_API __attribute__((visibility("default")))
#else
#define FENWRACK_API
#endif

/* The output modes, with the command's own values: code page 437 bytes or
 * look-alikes, ISO 8859-1 bytes, or UTF-8 for every HTML reference. */
#define FENWRACK_ASCII 0
#define FENWRACK_ANSI 1
#define FENWRACK_UTF8 2

/* Or-ed into a mode: text as a reader sees it, as a browser lays it out
 * with scripting off and its default style sheet: the title's text and a
 * line end, then the body's text, with line ends where blocks, paragraphs,
 * list items and table rows end, a tab between table cells, white space
 * collapsed outside <pre>, and nothing of script, style, comments or
 * hidden elements.  See fenwrack(3) for the rules. */
#define FENWRACK_READER_TEXT 0x100

/* Or-ed into a mode with FENWRACK_READER_TEXT: the reader's text laid out
 * for search indexes and data sets, as Common Crawl's WET files hold it.
 * Each line is trimmed, runs of spaces are one space, there are no empty
 * lines, a space stands between table cells (for the tab) and where an
 * image, a control or another box stands between two words, the no-break
 * and other Unicode spaces of the mode are plain spaces (in UTF-8 mode
 * U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F and U+3000; U+00A0 in
 * ANSI mode; 0xFF in ASCII mode, code page 437's), and text that is not
 * empty ends with a line end.  A reference being collected holds at most
 * 247 bytes after its '&' (251 in reader text alone). */
#define FENWRACK_INDEX_LAYOUT 0x200

/* Or-ed into a mode with FENWRACK_READER_TEXT: the bodies of <script> and
 * <style> are kept, as text, and every other rule of reader text holds. */
#define FENWRACK_KEEP_SCRIPTS 0x400

/* Returned by fenwrack_feed, fenwrack_finish and fenwrack_convert when
 * their arguments are wrong; nothing was consumed or written then. */
#define FENWRACK_ERROR ((size_t)-1)

/* The bytes collected after a '&': up to 254, the byte that ended the
 * collection and a NUL.  Reader text collects up to 251, since the line
 * ends and the space that it owes come out before them: a longer run after
 * '&' is text, never a reference. */
#define FENWRACK_NAME_SIZE 256

/* Reader text's elements whose content is hidden or shown by its own rule
 * (hidden elements, closed <details>, <svg>), as nested as the state can
 * follow them. */
#define FENWRACK_NESTED_ELEMENTS 8

/* A conversion in progress.  Complete here so that it can live on the stack,
 * in an array or in a pool; its members are private to the library, which
 * sets them in fenwrack_init and changes them in the calls below.  It is
 * plain data: a copy goes on as the original would. */
typedef struct fenwrack_state fenwrack_state;
struct fenwrack_state {
    unsigned int check;
    int mode;
    unsigned int path;
    unsigned int phase;
    unsigned int collected;
    unsigned int matched;
    unsigned int element;
    unsigned int index_held; /* the index layout: what waits for the next piece */
    unsigned char entity_name[FENWRACK_NAME_SIZE];
    /* Reader text: the tag being read. */
    unsigned char tag_name[16];
    unsigned char attribute_name[8];
    unsigned char tag_step;
    unsigned char tag_name_length;
    unsigned char attribute_name_length;
    unsigned char style_step;
    unsigned short tag_name_hash;
    unsigned short tag_flags;
    unsigned int style_token;
    /* Reader text: where the text stands. */
    unsigned short layout;
    unsigned short pre_depth;
    unsigned char table_depth;
    unsigned char nested_count;
    unsigned short open_blocks;
    unsigned int paragraph_table_depth;
    unsigned int table_rows;
    unsigned int table_cells;
    unsigned int table_open_cells;
    struct {
        unsigned short element;
        unsigned char kind;
        unsigned char reserved;
        unsigned short depth;
        unsigned short blocks;
    } nested[FENWRACK_NESTED_ELEMENTS];
};

/* Sets up (or resets, for reuse) a state for a new conversion in the given
 * mode, with FENWRACK_READER_TEXT or-ed in or not (and with it, or not,
 * FENWRACK_INDEX_LAYOUT and FENWRACK_KEEP_SCRIPTS).  Returns 0, or -1 for an
 * unknown mode, either of those two without FENWRACK_READER_TEXT, or a null
 * state. */
FENWRACK_API int fenwrack_init(fenwrack_state *state, int mode);

/* The most bytes that fenwrack_feed can write for n bytes of input: their
 * own growth (a few UTF-8 references give one byte more than their text)
 * and the 255 bytes that a reference still being collected can release
 * (in reader text with the line ends and space owed before it).
 * fenwrack_bound(0) is what fenwrack_finish can write.  Returns
 * FENWRACK_ERROR when the bound does not fit in a size_t. */
FENWRACK_API size_t fenwrack_bound(size_t n);

/* Converts the n bytes at in, all of them, and writes their text to out.
 * cap must be at least fenwrack_bound(n), and the n bytes at in must not
 * share a byte with the cap bytes at out: there is no conversion in place,
 * since the text can grow past the input read so far.  Returns the number
 * of bytes written, or FENWRACK_ERROR, having consumed and written nothing,
 * for a bad state, a cap below the bound, a null pointer with a non-zero
 * size, buffers that overlap, or a state that was finished and not set up
 * again.  Nothing is read past in + n and nothing is written past
 * out + cap. */
FENWRACK_API size_t fenwrack_feed(fenwrack_state *state, const void *in, size_t n, void *out, size_t cap);

/* Ends the input: writes what a reference still being collected holds, as
 * at the end of input, and returns the number of bytes written (at most
 * fenwrack_bound(0)), or FENWRACK_ERROR as for fenwrack_feed.  The state
 * then takes no more input until fenwrack_init sets it up again. */
FENWRACK_API size_t fenwrack_finish(fenwrack_state *state, void *out, size_t cap);

/* One whole conversion of n bytes into out: fenwrack_init, fenwrack_feed
 * and fenwrack_finish in one call.  cap must be at least fenwrack_bound(n),
 * and the buffers must not overlap, as for fenwrack_feed.  Returns the
 * number of bytes written, or FENWRACK_ERROR for an unknown mode, a cap
 * below the bound, a null pointer with a non-zero size or buffers that
 * overlap. */
FENWRACK_API size_t fenwrack_convert(int mode, const void *in, size_t n, void *out, size_t cap);

/* Main content: the text a reader came for, out of a whole page (the
 * article, the post, the product's description), without menus, footers,
 * side bars, share buttons and comment forms.  UTF-8 text: the title's
 * line, then the chosen blocks one to a line (a paragraph, a heading, a list
 * item, a table row), each line trimmed, no empty line, a line end after
 * the last.  See fenwrack(3).
 *
 * Or-ed into fenwrack_main_content's options: comments below an article
 * are kept (they are left out by default). */
#define FENWRACK_MAIN_COMMENTS 1

/* The most bytes that the main content of n bytes of HTML can take, or
 * FENWRACK_ERROR above 2 GiB. */
FENWRACK_API size_t fenwrack_main_bound(size_t n);

/* The bytes of work area that fenwrack_main_content needs for n bytes, or
 * FENWRACK_ERROR above 2 GiB: linear in n. */
FENWRACK_API size_t fenwrack_main_work_size(size_t n);

/* Writes the main content of the whole page of n bytes at in to out (cap
 * at least fenwrack_main_bound(n)), using the caller's work area (at least
 * fenwrack_main_work_size(n) bytes, any alignment), and returns the bytes
 * written, or FENWRACK_ERROR, having written nothing, for a null pointer, a
 * buffer or work area below its bound or an unknown option.  The same page
 * always gives the same text; nothing is allocated. */
FENWRACK_API size_t fenwrack_main_content(const void *in, size_t n, void *out, size_t cap, void *work,
                                          size_t work_size, int options);

/* The library's version, the same as the command's: "@PROJECT_VERSION@". */
FENWRACK_API const char *fenwrack_version(void);

#ifdef __cplusplus
}
#endif

#endif
