// How one of the module's calls converts a page, as its arguments chose:
// the binding's calls and convert_many()'s threads all size and convert
// pages through the two functions below, so that an option that changes
// the conversion changes this file and the parsing of its keywords alone.
#ifndef FENWRACK_PYTHON_CONVERSION_H
#define FENWRACK_PYTHON_CONVERSION_H

#include <cstddef>
#include <cstdlib>

#include "fenwrack.h"

struct conversion {
    // The library's mode, with FENWRACK_READER_TEXT or-ed in or not.
    int mode;
    // Main content instead (fenwrack_main_content: UTF-8, the whole page).
    bool main_content;
};

// The room that converting n bytes needs, or FENWRACK_ERROR when it does
// not fit in a size_t.
inline std::size_t conversion_bound(const conversion &how, std::size_t n)
{
    return how.main_content ? fenwrack_main_bound(n) : fenwrack_bound(n);
}

// Converts the n bytes at in into out (cap at least conversion_bound(n))
// and returns the text's size, or FENWRACK_ERROR (also where main content's
// work area cannot be had).
inline std::size_t convert_page(const conversion &how, const unsigned char *in, std::size_t n, unsigned char *out,
                                std::size_t cap)
{
    if (!how.main_content)
        return fenwrack_convert(how.mode, in, n, out, cap);
    std::size_t work_size = fenwrack_main_work_size(n);
    void *work = work_size != FENWRACK_ERROR ? std::malloc(work_size) : nullptr;
    if (work == nullptr)
        return FENWRACK_ERROR;
    std::size_t made = fenwrack_main_content(in, n, out, cap, work, work_size, 0);
    std::free(work);
    return made;
}

#endif
