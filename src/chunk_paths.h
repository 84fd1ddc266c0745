// The ways of converting whole 64-byte chunks that this build has, one row
// each, best last: the conversion, the tests, the fuzz target and the
// benchmark all go through this table.  Every row gives the same output,
// and each needs all that the rows before it need, so that a CPU has every
// row up to its best.
#ifndef FENWRACK_CHUNK_PATHS_H
#define FENWRACK_CHUNK_PATHS_H

#include <cstddef>
#include <cstdlib>

#include "fenwrack.h"

// Converts whole chunks of [p, end), stopping before the last partial chunk,
// at a '&' whose reference runs past what it may read, or at a chunk that
// would read too far.  slack is the number of readable bytes after end: 0,
// or read_slack, which lets a chunk with references read up to a chunk past
// itself.  Writes up to write_slack bytes past the output it gives.
using chunk_converter = const unsigned char *(*)(const unsigned char *p, const unsigned char *end,
                                                 std::size_t slack, unsigned char *&o, bool &in_tag,
                                                 int ansi_mode);

// Reader text: converts the text and tags of [p, end) in whole chunks
// while the state is in the text between tags, and returns where the
// byte-by-byte reader goes on.  Reads and writes as chunk_converter does.
using reader_chunk_converter = const unsigned char *(*)(fenwrack_state *state, const unsigned char *p,
                                                        const unsigned char *end, unsigned char *&o);

struct chunk_path {
    const char *name;
    // Whether this CPU (and its operating system) can run the path.
    bool (*supported)();
    // Null for the path that leaves everything to the byte searches.
    chunk_converter convert;
    reader_chunk_converter convert_reader_text;
};

extern const chunk_path chunk_paths[];
extern const std::size_t chunk_path_count;

// The best row this CPU supports, found once, and no better than the
// ceiling, if one is set.
std::size_t best_chunk_path();

// Sets the row that best_chunk_path gives at most, for the whole process
// (chunk_path_count for none): how a command forces a path in the field
// (FENWRACK_CHUNK_PATH), for every conversion it starts after this and for
// every other choice by instruction set that follows the table (warc/utf8.cpp).
void set_chunk_path_ceiling(std::size_t row);

// The row of that name, or chunk_path_count.
std::size_t chunk_path_named(const char *name);

// The variable that forces a chunk path, in the command, the tests and the
// benchmark.
constexpr const char chunk_path_variable[] = "FENWRACK_CHUNK_PATH";

// The row that chunk_path_variable names: best_chunk_path() when it is
// unset or empty, chunk_path_count when it names no row or one this CPU
// lacks.  Inline: the programs that call it read the environment, never
// the library.
inline std::size_t chunk_path_from_environment()
{
    const char *name = std::getenv(chunk_path_variable);
    if (name == nullptr || *name == '\0')
        return best_chunk_path();
    std::size_t row = chunk_path_named(name);
    return row < chunk_path_count && chunk_paths[row].supported() ? row : chunk_path_count;
}

#endif
