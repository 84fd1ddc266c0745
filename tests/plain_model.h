// A plain model of the conversion and helpers for comparing the tool's
// paths with it, shared by the in-process tests.
#ifndef FENWRACK_PLAIN_MODEL_H
#define FENWRACK_PLAIN_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "entity.h"
#include "split_convert.h"

// The rules in their plainest form, one byte at a time over the whole input,
// as an oracle for the block-wise conversion.  Reader text's plainest form
// is the library's own byte-by-byte path on the whole input (its rules are
// held against a browser's text in tests/reader).
inline std::string plain_conversion(std::string_view in, int mode)
{
    if (mode & reader_text_flag)
        return convert_in_pieces(in, mode, {}, 0);
    const int ansi_mode = output_mode_of(mode);
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i++];
        if (c == '<') {
            std::size_t after = in.find('>', i);
            if (after == std::string_view::npos)
                break;
            i = after + 1;
        } else if (c == '&') {
            std::size_t end = in.find_first_of(std::string_view("; \n"), i);
            if (end == std::string_view::npos) {
                out += '&';
                out += in.substr(i);
                break;
            }
            std::string_view text = in.substr(i, end - i + 1);
            auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
            if (in[end] == ';' && end - i <= entity_capacity && ansi_mode == mode_utf8) {
                unsigned char utf8[most_reference_bytes];
                out.append(reinterpret_cast<const char *>(utf8), entity_utf8(bytes, text.size(), utf8));
            } else if (in[end] == ';' && end - i <= entity_capacity)
                out += static_cast<char>(entity_byte(bytes, text.size(), ansi_mode));
            else
                out += '&' + std::string(text);
            i = end + 1;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::size_t first_difference(const std::string &a, const std::string &b)
{
    auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() && ib == b.end() ? std::string::npos
                                          : static_cast<std::size_t>(ia - a.begin());
}

// Long outputs differ somewhere in the middle: show the input's and the
// outputs' sizes and the outputs around the first difference.
inline std::string describe(const std::string &input, const std::string &got, const std::string &expected)
{
    std::size_t at = first_difference(got, expected);
    std::size_t from = at < 40 ? 0 : at - 40;
    auto around = [&](const std::string &s) {
        return testing::PrintToString(s.substr(std::min(from, s.size()), 80));
    };
    return "input " + std::to_string(input.size()) + " bytes, output differs at " +
           std::to_string(at) + "\n  got      " + around(got) + "\n  expected " + around(expected);
}

#endif
