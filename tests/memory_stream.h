// Runs the real conversion on bytes in memory, handed over in chosen chunk
// sizes, as a pipe or a slow producer would.
#ifndef FENWRACK_MEMORY_STREAM_H
#define FENWRACK_MEMORY_STREAM_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fenwrack.h"
#include "stream.h"

struct memory_ends {
    std::string_view input;
    std::size_t position = 0;
    std::vector<std::size_t> chunk_sizes; // used in turn; empty means as much as fits
    std::size_t next_chunk = 0;
    std::string output;
};

inline long memory_read(void *context, unsigned char *buf, std::size_t cap)
{
    auto &ends = *static_cast<memory_ends *>(context);
    std::size_t want = cap;
    if (!ends.chunk_sizes.empty()) {
        want = ends.chunk_sizes[ends.next_chunk++ % ends.chunk_sizes.size()];
        if (want == 0)
            want = 1;
        if (want > cap)
            want = cap;
    }
    std::size_t left = ends.input.size() - ends.position;
    std::size_t n = want < left ? want : left;
    std::memcpy(buf, ends.input.data() + ends.position, n);
    ends.position += n;
    return static_cast<long>(n);
}

inline int memory_write(void *context, const unsigned char *buf, std::size_t len)
{
    static_cast<memory_ends *>(context)->output.append(reinterpret_cast<const char *>(buf), len);
    return 0;
}

inline std::string convert_in_chunks(std::string_view input, int ansi_mode,
                                     std::vector<std::size_t> chunk_sizes = {})
{
    memory_ends ends{input, 0, std::move(chunk_sizes), 0, {}};
    ends.output.reserve(input.size());
    stream_open({memory_read, memory_write, &ends});
    filter_markup(ansi_mode);
    return std::move(ends.output);
}

#endif
