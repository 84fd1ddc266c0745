// The ASCII that HTTP, WARC and HTML headers are read with: letter case
// and blanks, whatever the locale says.
#ifndef FENWRACK_WARC_ASCII_H
#define FENWRACK_WARC_ASCII_H

#include <cstddef>
#include <string_view>

inline unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

// Whether v is lowercase (a lowercase word) but for the case of its letters.
inline bool equals_lowercase(std::string_view v, std::string_view lowercase)
{
    if (v.size() != lowercase.size())
        return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (lower(static_cast<unsigned char>(v[i])) != static_cast<unsigned char>(lowercase[i]))
            return false;
    return true;
}

// v without the blanks at its ends; with cr_at_end, also without the CRs
// among those at its end (a line split at LF alone still has its CR).
inline std::string_view trimmed(std::string_view v, bool cr_at_end = false)
{
    while (!v.empty() && is_blank(static_cast<unsigned char>(v.front())))
        v.remove_prefix(1);
    while (!v.empty() && (is_blank(static_cast<unsigned char>(v.back())) || (cr_at_end && v.back() == '\r')))
        v.remove_suffix(1);
    return v;
}

#endif
