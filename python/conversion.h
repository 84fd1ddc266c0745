// How one of the module's calls converts a page, as its arguments chose:
// the binding's calls and convert_many()'s threads all size and convert
// pages through the two functions below, so that an option that changes
// the conversion changes this file and the parsing of its keywords alone.
#ifndef FENWRACK_PYTHON_CONVERSION_H
#define FENWRACK_PYTHON_CONVERSION_H

#include <cstddef>

#include "fenwrack.h"

struct conversion {
    // The library's mode, with FENWRACK_READER_TEXT or-ed in or not.
    int mode;
};

// The room that converting n bytes needs, or FENWRACK_ERROR when it does
// not fit in a size_t.
inline std::size_t conversion_bound(const conversion &, std::size_t n)
{
    return fenwrack_bound(n);
}

// Converts the n bytes at in into out (cap at least conversion_bound(n))
// and returns the text's size, or FENWRACK_ERROR.
inline std::size_t convert_page(const conversion &how, const unsigned char *in, std::size_t n, unsigned char *out,
                                std::size_t cap)
{
    return fenwrack_convert(how.mode, in, n, out, cap);
}

#endif
