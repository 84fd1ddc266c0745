/*
 * Works in two steps that meet in an index into encodings[]: sniff_encoding chooses the encoding
 * and to_utf8 converts the bytes with it. The choice falls through from byte order mark to HTTP
 * label to meta tags to the bytes themselves, and labels from either source are looked up by
 * encoding_for_label. Conversion keeps or repairs UTF-8, handles the replacement encoding and
 * x-user-defined here, and sends the rest through iconv. Converters stay open in the caller's
 * transcoder from page to page, so each use first resets their state, and close_transcoder
 * releases them.
 */
#include "charset.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <iconv.h>

#include "ascii.h"
#include "utf8.h"

// Indexed by encoding_id, so the rows must stand in the enum's order. A forgotten row would still
// compile and leave null pointers at the end. A null iconv name belongs to an encoding that
// to_utf8 handles before it could reach iconv_open.
const encoding_info encodings[encoding_count] = {
    {"utf-8", nullptr},
    {"ibm866", "IBM866"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "WINDOWS-874"},
    {"windows-1250", "WINDOWS-1250"},
    {"windows-1251", "WINDOWS-1251"},
    {"windows-1252", "WINDOWS-1252"},
    {"windows-1253", "WINDOWS-1253"},
    {"windows-1254", "WINDOWS-1254"},
    {"windows-1255", "WINDOWS-1255"},
    {"windows-1256", "WINDOWS-1256"},
    {"windows-1257", "WINDOWS-1257"},
    {"windows-1258", "WINDOWS-1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    // The Encoding Standard decodes GBK as gb18030, Big5 with the Hong Kong
    // additions, Shift_JIS as Windows-31J and EUC-KR as Windows-949.
    {"gbk", "GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "WINDOWS-31J"},
    {"euc-kr", "CP949"},
    {"replacement", nullptr},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", nullptr},
};

namespace {

struct label_entry {
    const char *label;
    int encoding;
};

// Compared with labels already folded to lowercase and at most 32 bytes long, so an entry with a
// capital or a longer name would never match.
constexpr label_entry labels[] = {
#include "charset_labels.inc"
};

constexpr std::size_t prescan_limit = 1024;
constexpr unsigned char replacement_character[] = {0xef, 0xbf, 0xbd};

bool is_ascii_space(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the bytes at p[i] begin with word (lowercase), letter case aside.
bool starts_with(const unsigned char *p, std::size_t n, std::size_t i, std::string_view word)
{
    // i must not be past n, or the unsigned difference would wrap.
    if (n - i < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(p[i + k]) != static_cast<unsigned char>(word[k]))
            return false;
    return true;
}

// HTML's "get an attribute": 1 with a name and value (both lowercased), 0
// when the tag has no more, -1 when the bytes end first.
int get_attribute(const unsigned char *p, std::size_t n, std::size_t &i, std::string &name, std::string &value)
{
    while (i < n && (is_ascii_space(p[i]) || p[i] == '/'))
        ++i;
    if (i >= n)
        return -1;
    // i stays on the '>'; prescan_meta steps over it.
    if (p[i] == '>')
        return 0;
    name.clear();
    value.clear();
    for (;; ++i) {
        if (i >= n)
            return -1;
        unsigned char c = p[i];
        // An '=' ends the name only once there is one; as the first byte it becomes part of the
        // name.
        if (c == '=' && !name.empty()) {
            ++i;
            break;
        }
        if (is_ascii_space(c)) {
            while (i < n && is_ascii_space(p[i]))
                ++i;
            if (i >= n)
                return -1;
            if (p[i] != '=')
                return 1;
            ++i;
            break;
        }
        if (c == '/' || c == '>')
            return 1;
        name.push_back(static_cast<char>(lower(c)));
    }
    while (i < n && is_ascii_space(p[i]))
        ++i;
    if (i >= n)
        return -1;
    unsigned char c = p[i];
    if (c == '"' || c == '\'') {
        for (++i; i < n; ++i) {
            if (p[i] == c) {
                ++i;
                return 1;
            }
            value.push_back(static_cast<char>(lower(p[i])));
        }
        // A value that reaches the end, quoted or not, gives -1, so one cut off by the prescan
        // limit is never taken for a whole one.
        return -1;
    }
    if (c == '>')
        return 1;
    for (; i < n; ++i) {
        if (is_ascii_space(p[i]) || p[i] == '>')
            return 1;
        value.push_back(static_cast<char>(lower(p[i])));
    }
    return -1;
}

// HTML's "extracting a character encoding from a meta element".
int encoding_from_content(std::string_view s)
{
    std::size_t pos = 0;
    // A "charset" with no '=' after it is passed over and the search goes on behind it. Looking
    // for lowercase alone is enough because get_attribute has folded the value. "text/html;
    // charset=koi8-r" ends with pos on the 'k'.
    for (;;) {
        std::size_t found = s.find("charset", pos);
        if (found == std::string_view::npos)
            return no_encoding;
        pos = found + 7;
        while (pos < s.size() && is_ascii_space(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (pos < s.size() && s[pos] == '=')
            break;
    }
    ++pos;
    while (pos < s.size() && is_ascii_space(static_cast<unsigned char>(s[pos])))
        ++pos;
    if (pos >= s.size())
        return no_encoding;
    char c = s[pos];
    if (c == '"' || c == '\'') {
        std::size_t close = s.find(c, pos + 1);
        if (close == std::string_view::npos)
            return no_encoding;
        return encoding_for_label(s.substr(pos + 1, close - pos - 1));
    }
    std::size_t stop = pos;
    while (stop < s.size() && !is_ascii_space(static_cast<unsigned char>(s[stop])) && s[stop] != ';')
        ++stop;
    return encoding_for_label(s.substr(pos, stop - pos));
}

// The attributes of a <meta> from p[i]: its encoding, no_encoding when it
// declares none, or -2 when the bytes end first.
int meta_encoding(const unsigned char *p, std::size_t n, std::size_t &i)
{
    // Both are negative, so charset < 0 below covers a charset never given as well as one with an
    // unknown label.
    constexpr int unset = -1, failure = -2;
    std::vector<std::string> seen;
    std::string name, value;
    bool got_pragma = false;
    int need_pragma = unset;  // or 0, 1
    int charset = unset;      // or failure, or an encoding
    for (;;) {
        int r = get_attribute(p, n, i, name, value);
        if (r < 0)
            return -2;
        if (r == 0)
            break;
        bool repeated = false;
        for (const std::string &earlier : seen)
            repeated = repeated || earlier == name;
        if (repeated)
            continue;
        seen.push_back(name);
        if (name == "http-equiv") {
            got_pragma = got_pragma || value == "content-type";
        } else if (name == "content") {
            int e = encoding_from_content(value);
            // content fills charset only while it is unset, whereas a charset attribute overwrites
            // it in either order. A known charset label therefore wins and lifts the need for
            // http-equiv, and an unknown one makes the whole tag declare nothing.
            if (e != no_encoding && charset == unset) {
                charset = e;
                need_pragma = 1;
            }
        } else if (name == "charset") {
            int e = encoding_for_label(value);
            charset = e == no_encoding ? failure : e;
            need_pragma = 0;
        }
    }
    // An encoding from content counts only with an http-equiv of content-type in the same tag. The
    // test waits until here because the attributes may come in any order.
    if (need_pragma == unset || (need_pragma == 1 && !got_pragma) || charset < 0)
        return no_encoding;
    // A tag that could be read byte by byte as ASCII cannot itself be in UTF-16.
    if (charset == enc_utf16be || charset == enc_utf16le)
        return enc_utf8;
    if (charset == enc_x_user_defined)
        return enc_windows_1252;
    return charset;
}

std::size_t find_byte(const unsigned char *p, std::size_t n, std::size_t from, unsigned char c)
{
    // A start at or past the end finds nothing, and n - from cannot wrap.
    if (from >= n)
        return n;
    const void *hit = std::memchr(p + from, c, n - from);
    return hit == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - p);
}

// x-user-defined: bytes 80 to FF are U+F780 to U+F7FF.
void append_x_user_defined(const unsigned char *p, std::size_t n, std::vector<unsigned char> &out)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out.push_back(p[i]);
        } else {
            // Each such code point takes three bytes: 0x80 becomes U+F780, written EF 9E 80, and
            // 0xFF becomes U+F7FF, written EF 9F BF.
            unsigned cp = 0xf780u + (p[i] - 0x80u);
            out.push_back(static_cast<unsigned char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3f)));
        }
    }
}

bool append_through_iconv(transcoder &t, int e, const unsigned char *p, std::size_t n,
                          std::vector<unsigned char> &out)
{
    // A failed open is remembered as well, so later pages in that encoding return false at once.
    if (t.cd[e] == nullptr) {
        if (t.failed[e])
            return false;
        iconv_t cd = iconv_open("UTF-8", encodings[e].iconv_name);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            t.failed[e] = true;
            return false;
        }
        t.cd[e] = cd;
    }
    auto cd = static_cast<iconv_t>(t.cd[e]);
    // The converter may still be in the shift state the page before left it in.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A unit of UTF-16 is two bytes: skipping one would lose the alignment.
    std::size_t unit = e == enc_utf16be || e == enc_utf16le ? 2 : 1;
    std::size_t start = out.size();
    // A first guess only: when it falls short, iconv reports E2BIG and the buffer doubles.
    out.resize(start + n * 3 + 16);
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
    std::size_t in_left = n;
    std::size_t made = start;
    for (;;) {
        // Taken afresh each turn, as a resize may have moved the buffer. iconv advances in,
        // in_left and room even when it fails, so made is worked out from room before the result
        // is tested, and a retry goes on where the call stopped.
        char *o = reinterpret_cast<char *>(out.data() + made);
        std::size_t room = out.size() - made;
        std::size_t r = iconv(cd, in_left != 0 ? &in : nullptr, &in_left, &o, &room);
        made = out.size() - room;
        if (r != static_cast<std::size_t>(-1)) {
            if (in_left == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ, or EINVAL for a sequence cut off at the end.
        if (out.size() - made < sizeof replacement_character)
            out.resize(out.size() + sizeof replacement_character);
        std::memcpy(out.data() + made, replacement_character, sizeof replacement_character);
        made += sizeof replacement_character;
        // Stepping over a unit when less than one is left would wrap in_left, so a bad last unit
        // ends the input just as a cut-off sequence does.
        if (errno == EINVAL || in_left <= unit) {
            in_left = 0;
            break;
        }
        in += unit;
        in_left -= unit;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // What a stateful encoding (ISO-2022-JP) still holds.
    for (;;) {
        char *o = reinterpret_cast<char *>(out.data() + made);
        std::size_t room = out.size() - made;
        std::size_t r = iconv(cd, nullptr, nullptr, &o, &room);
        made = out.size() - room;
        if (r != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(made);
    return true;
}

} // namespace

int encoding_for_label(std::string_view label)
{
    while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.front())))
        label.remove_prefix(1);
    while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.back())))
        label.remove_suffix(1);
    char folded[32];
    // Tested before folding, which keeps the writes inside folded.
    if (label.size() > sizeof folded)
        return no_encoding;
    for (std::size_t i = 0; i < label.size(); ++i)
        folded[i] = static_cast<char>(lower(static_cast<unsigned char>(label[i])));
    std::string_view key(folded, label.size());
    for (const label_entry &entry : labels)
        if (key == entry.label)
            return entry.encoding;
    return no_encoding;
}

int prescan_meta(const unsigned char *p, std::size_t n)
{
    // Everything below sees the clamped n, so a tag or comment that crosses the limit counts as
    // cut off and ends the scan with no encoding.
    if (n > prescan_limit)
        n = prescan_limit;
    std::string name, value;
    for (std::size_t i = 0; i < n;) {
        if (starts_with(p, n, i, "<!--")) {
            // Starting at i + 2 lets the opening's own dashes serve as the closing ones: with i at
            // 0 and a '>' right after the opening, at is 2, p[4] is the '>' and the scan resumes
            // at 5.
            std::size_t at = i + 2;
            for (;; ++at) {
                at = find_byte(p, n, at, '-');
                // Also true when find_byte saw no dash and returned n.
                if (at + 2 >= n)
                    return no_encoding;
                if (p[at + 1] == '-' && p[at + 2] == '>')
                    break;
            }
            i = at + 3;
            continue;
        }
        // The byte after the name is tested so that a longer name beginning with "meta" goes to
        // the general branch below.
        if (starts_with(p, n, i, "<meta") && i + 5 < n && (is_ascii_space(p[i + 5]) || p[i + 5] == '/')) {
            i += 6;
            int e = meta_encoding(p, n, i);
            if (e == -2)
                return no_encoding;
            if (e != no_encoding)
                return e;
            ++i;
            continue;
        }
        // Attributes of other tags are read and dropped, so that a '>' or a meta tag inside a
        // quoted value is not taken for markup.
        if (p[i] == '<' && i + 1 < n &&
            (is_ascii_letter(p[i + 1]) || (p[i + 1] == '/' && i + 2 < n && is_ascii_letter(p[i + 2])))) {
            while (i < n && !is_ascii_space(p[i]) && p[i] != '>')
                ++i;
            int r;
            while ((r = get_attribute(p, n, i, name, value)) == 1) {
            }
            if (r < 0)
                return no_encoding;
            ++i;
            continue;
        }
        // Must come after the branches above, since comments and ordinary end tags match here too.
        if (starts_with(p, n, i, "<!") || starts_with(p, n, i, "</") || starts_with(p, n, i, "<?")) {
            i = find_byte(p, n, i + 2, '>');
            if (i >= n)
                return no_encoding;
        }
        ++i;
    }
    return no_encoding;
}

int sniff_encoding(const unsigned char *p, std::size_t n, std::string_view http_charset, std::size_t *bom)
{
    *bom = 0;
    if (n >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf) {
        *bom = 3;
        return enc_utf8;
    }
    if (n >= 2 && p[0] == 0xfe && p[1] == 0xff) {
        *bom = 2;
        return enc_utf16be;
    }
    if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
        *bom = 2;
        return enc_utf16le;
    }
    // An unknown label is treated like none, so the meta tags still get their turn.
    int e = http_charset.empty() ? no_encoding : encoding_for_label(http_charset);
    if (e == no_encoding)
        e = prescan_meta(p, n);
    // This reads the whole page, not just the prescanned part; a page of pure ASCII comes out as
    // UTF-8.
    if (e == no_encoding)
        e = is_valid_utf8(p, n) ? enc_utf8 : enc_windows_1252;
    return e;
}

void close_transcoder(transcoder &t)
{
    for (void *&cd : t.cd) {
        if (cd != nullptr)
            iconv_close(static_cast<iconv_t>(cd));
        // Nulled so that a second call does nothing and a later page opens the converter again.
        cd = nullptr;
    }
}

// *text borrows from p or out and holds only until that one changes; on false, *text and *len are
// left unset. e must be a real index, not no_encoding.
bool to_utf8(transcoder &t, int e, const unsigned char *p, std::size_t n, std::vector<unsigned char> &out,
             const unsigned char **text, std::size_t *len)
{
    out.clear();
    if (e == enc_utf8) {
        if (is_valid_utf8(p, n)) {
            *text = p;
            *len = n;
            return true;
        }
        append_repaired_utf8(p, n, out);
    } else if (e == enc_replacement) {
        // The whole page becomes a single U+FFFD, however long it is; an empty page stays empty.
        if (n != 0)
            out.assign(replacement_character, replacement_character + sizeof replacement_character);
    } else if (e == enc_x_user_defined) {
        append_x_user_defined(p, n, out);
    } else if (!append_through_iconv(t, e, p, n, out)) {
        return false;
    }
    *text = out.data();
    *len = out.size();
    return true;
}
