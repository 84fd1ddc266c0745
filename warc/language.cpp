#include "language.h"

#include <cstring>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <iconv.h>

#include "fenwrack.h"

namespace {

#include "language_codes.inc"

bool is_continuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

} // namespace

bool language_open(language_finder &f, int mode)
{
    f.mode = mode;
    f.table_made = false;
    if (mode == FENWRACK_UTF8)
        return true;
    if (mode == FENWRACK_ANSI) {
        // ISO 8859-1: each byte is the code point of its value.
        for (int b = 128; b < 256; ++b) {
            f.bytes_utf8[b - 128][0] = static_cast<char>(0xc0 | (b >> 6));
            f.bytes_utf8[b - 128][1] = static_cast<char>(0x80 | (b & 0x3f));
        }
        f.table_made = true;
        return true;
    }
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

namespace {

// Code page 437's upper half in UTF-8, from glibc's converter: made when a
// text first needs it, as opening a converter loads a module.
void make_cp437_table(language_finder &f)
{
    f.table_made = true;
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (int b = 128; b < 256; ++b) {
        char in = static_cast<char>(b), *in_at = &in;
        char *out_at = f.bytes_utf8[b - 128];
        std::size_t in_left = 1, out_left = 4;
        if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
            std::memcpy(f.bytes_utf8[b - 128], "?", 2);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
}

} // namespace

std::string identify_languages(language_finder &f, const unsigned char *text, std::size_t n)
{
    const char *utf8 = reinterpret_cast<const char *>(text);
    if (f.mode == FENWRACK_UTF8) {
        if (n > most_language_bytes) {
            n = most_language_bytes;
            while (n > 0 && is_continuation(text[n]))
                --n;  // CLD2 turns down a character cut in two
        }
    } else {
        n = n < most_language_bytes ? n : most_language_bytes;
        f.scratch.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (text[i] >= 128 && !f.table_made)
                make_cp437_table(f);
            if (text[i] < 128)
                f.scratch.push_back(static_cast<char>(text[i]));
            else
                for (const char *c = f.bytes_utf8[text[i] - 128]; *c != '\0' && c < f.bytes_utf8[text[i] - 128] + 4; ++c)
                    f.scratch.push_back(*c);
        }
        utf8 = f.scratch.data();
        n = f.scratch.size();
    }
    // Left as they are when CLD2 turns the text down.
    CLD2::Language found[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {};
    double score[3] = {};
    int text_bytes = 0, valid_bytes = 0;
    bool reliable = false;
    CLD2::CLDHints hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8, static_cast<int>(n), true, &hints, 0, found, percent, score,
                                            nullptr, &text_bytes, &reliable, &valid_bytes);
    // CLD2's languages map to ISO 639-3 many to one (Chinese, simplified and
    // traditional, are both zho): each code once, where it first comes.
    std::string codes;
    const char *given[3] = {};
    for (int i = 0; i < 3; ++i) {
        int value = static_cast<int>(found[i]);
        if (value < 0 || value >= cld2_language_count || cld2_iso_639_3[value][0] == '\0' || percent[i] <= 0)
            continue;
        const char *code = cld2_iso_639_3[value];
        bool repeated = false;
        for (const char *earlier : given)
            repeated = repeated || (earlier != nullptr && std::strcmp(earlier, code) == 0);
        if (repeated)
            continue;
        given[i] = code;
        if (!codes.empty())
            codes.push_back(',');
        codes.append(code);
    }
    return codes;
}
