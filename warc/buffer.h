// A byte buffer that grows without setting its new bytes: the large
// buffers of the reader and writer are filled before they are read, and
// setting megabytes that are written over at once costs as much as a copy.
#ifndef FENWRACK_WARC_BUFFER_H
#define FENWRACK_WARC_BUFFER_H

#include <cstddef>
#include <cstring>
#include <memory>

struct byte_buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t length = 0;

    unsigned char *data() { return bytes.get(); }
    const unsigned char *data() const { return bytes.get(); }
    std::size_t size() const { return length; }

    // Makes the buffer n bytes long, keeping the first keep bytes it held.
    void resize(std::size_t n, std::size_t keep = static_cast<std::size_t>(-1))
    {
        if (n == length)
            return;
        std::unique_ptr<unsigned char[]> grown(new unsigned char[n]);
        keep = keep < length ? keep : length;
        if (keep != 0)
            std::memcpy(grown.get(), bytes.get(), n < keep ? n : keep);
        bytes = std::move(grown);
        length = n;
    }
};

#endif
