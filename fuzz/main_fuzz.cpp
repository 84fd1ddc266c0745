// libFuzzer target for main content: the first byte chooses the options
// (bit 0: comments kept) and how far the work area stands from an 8-byte
// boundary (bits 1 to 3); the rest is the page.  The output and the work
// area are each exactly their bound, at the end of their allocation, so
// that the sanitizers see any byte past them.  The text must be the same
// twice, whatever the work area's alignment; no longer than its bound; its
// lines trimmed, none empty, each ended by a line end; and the text with
// comments must hold every line of the text without them, in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fenwrack.h"

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "main_fuzz: %s\n", what);
    std::abort();
}

std::string main_content(std::string_view page, int options, std::size_t misalign)
{
    std::vector<unsigned char> in(page.begin(), page.end());
    std::size_t cap = fenwrack_main_bound(in.size());
    std::size_t work_size = fenwrack_main_work_size(in.size());
    if (cap == FENWRACK_ERROR || work_size == FENWRACK_ERROR)
        finding("a page of this size has no bound");
    std::vector<unsigned char> out(cap);
    std::vector<unsigned char> work(work_size + misalign);
    std::size_t made = fenwrack_main_content(in.data(), in.size(), out.data(), cap, work.data() + misalign,
                                             work_size, options);
    if (made == FENWRACK_ERROR || made > cap)
        finding("main content was refused, or wrote past its bound");
    return std::string(out.begin(), out.begin() + static_cast<long>(made));
}

void check_lines(const std::string &text)
{
    if (!text.empty() && text.back() != '\n')
        finding("the text does not end with a line end");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == start)
            finding("an empty line");
        char first = text[start], last = text[end - 1];
        if (first == ' ' || first == '\t' || last == ' ' || last == '\t')
            finding("a line is not trimmed");
        start = end + 1;
    }
}

// Whether every line of part stands in whole, in the same order.
bool lines_within(const std::string &part, const std::string &whole)
{
    std::size_t at = 0;
    for (std::size_t start = 0; start < part.size();) {
        std::size_t end = part.find('\n', start);
        std::string line = "\n" + part.substr(start, end + 1 - start);
        std::size_t found = ("\n" + whole).find(line, at);
        if (found == std::string::npos)
            return false;
        at = found + line.size() - 1;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    int options = data[0] & 1 ? FENWRACK_MAIN_COMMENTS : 0;
    std::size_t misalign = (data[0] >> 1) & 7;
    std::string_view page(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string text = main_content(page, options, misalign);
    if (main_content(page, options, (misalign + 3) & 7) != text)
        finding("the same page gave another text");
    check_lines(text);
    if (options != 0 && !lines_within(main_content(page, 0, misalign), text))
        finding("the text without comments is not part of the text with them");
    return 0;
}
