// A page's character encoding, found as HTML's encoding sniffing finds it
// (a byte order mark, the charset of the HTTP Content-Type, a <meta> in the
// first 1,024 bytes), and the page in UTF-8: through glibc's iconv, with
// U+FFFD for every invalid sequence.  An undeclared page is UTF-8 when it is
// valid UTF-8 and windows-1252 otherwise.  Labels and encodings are the
// WHATWG Encoding Standard's.
#ifndef FENWRACK_WARC_CHARSET_H
#define FENWRACK_WARC_CHARSET_H

#include <cstddef>
#include <string_view>
#include <vector>

// The encodings, as indexes into encodings[].
enum encoding_id : int {
    enc_utf8,
    enc_ibm866,
    enc_iso8859_2,
    enc_iso8859_3,
    enc_iso8859_4,
    enc_iso8859_5,
    enc_iso8859_6,
    enc_iso8859_7,
    enc_iso8859_8,
    enc_iso8859_8_i,
    enc_iso8859_10,
    enc_iso8859_13,
    enc_iso8859_14,
    enc_iso8859_15,
    enc_iso8859_16,
    enc_koi8_r,
    enc_koi8_u,
    enc_macintosh,
    enc_windows_874,
    enc_windows_1250,
    enc_windows_1251,
    enc_windows_1252,
    enc_windows_1253,
    enc_windows_1254,
    enc_windows_1255,
    enc_windows_1256,
    enc_windows_1257,
    enc_windows_1258,
    enc_x_mac_cyrillic,
    enc_gbk,
    enc_gb18030,
    enc_big5,
    enc_euc_jp,
    enc_iso2022_jp,
    enc_shift_jis,
    enc_euc_kr,
    enc_replacement,
    enc_utf16be,
    enc_utf16le,
    enc_x_user_defined,
    encoding_count
};

constexpr int no_encoding = -1;

struct encoding_info {
    const char *name;        // the Encoding Standard's name
    const char *iconv_name;  // glibc's, or nullptr for those decoded here
};

extern const encoding_info encodings[encoding_count];

// The encoding a label names (surrounding white space and letter case do
// not matter), or no_encoding.
int encoding_for_label(std::string_view label);

// The encoding a <meta> declares in the first 1,024 of the n bytes at p, by
// HTML's prescan, or no_encoding.
int prescan_meta(const unsigned char *p, std::size_t n);

// The encoding of a page whose HTTP Content-Type has the given charset
// parameter (empty when none); *bom is set to the length of a byte order
// mark to leave out.
int sniff_encoding(const unsigned char *p, std::size_t n, std::string_view http_charset, std::size_t *bom);

// glibc's converters to UTF-8, opened when first needed.
struct transcoder {
    void *cd[encoding_count] = {};
    bool failed[encoding_count] = {};
};

void close_transcoder(transcoder &t);

// The UTF-8 text of the n bytes at p in encoding e: *text and *len point at
// p itself when it is valid UTF-8 already, else into out.  False when this
// system's iconv lacks the encoding.
bool to_utf8(transcoder &t, int e, const unsigned char *p, std::size_t n, std::vector<unsigned char> &out,
             const unsigned char **text, std::size_t *len);

#endif
