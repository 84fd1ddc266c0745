#include "entity.h"

#include <bit>
#include <cstdint>
#include <cstring>


// Named form, numeric form, ANSI byte, ASCII byte.
constexpr entity_row entity_table[entity_row_count] = {
    {"quot;",    "#34;",    34,  34},
    {"amp;",     "#38;",    38,  38},
    {"lt;",      "#60;",    60,  60},
    {"gt;",      "#62;",    62,  62},
    {"nbsp;",    "#160;",  160,  32},
    {"iexcl;",   "#161;",  161, 173},
    {"cent;",    "#162;",  162, 155},
    {"pound;",   "#163;",  163, 156},
    {"curren;",  "#164;",  164, 111},
    {"yen;",     "#165;",  165, 157},
    {"brvbar;",  "#166;",  166, 124},
    {"sect;",    "#167;",  167,  83},
    {"uml;",     "#168;",  168, 126},
    {"copy;",    "#169;",  169,  99},
    {"ordf;",    "#170;",  170, 166},
    {"laquo;",   "#171;",  171, 174},
    {"not;",     "#172;",  172, 170},
    {"shy;",     "#173;",  173,  45},
    {"reg;",     "#174;",  174, 114},
    {"macr;",    "#175;",  175, 126},
    {"deg;",     "#176;",  176, 248},
    {"plusmn;",  "#177;",  177, 241},
    {"sup2;",    "#178;",  178, 253},
    {"sup3;",    "#179;",  179, 126},
    {"acute;",   "#180;",  180,  39},
    {"micro;",   "#181;",  181, 230},
    {"para;",    "#182;",  182,  80},
    {"middot;",  "#183;",  183, 249},
    {"cedil;",   "#184;",  184,  44},
    {"sup1;",    "#185;",  185, 126},
    {"ordm;",    "#186;",  186, 167},
    {"raquo;",   "#187;",  187, 175},
    {"frac14;",  "#188;",  188, 172},
    {"frac12;",  "#189;",  189, 171},
    {"frac34;",  "#190;",  190, 126},
    {"iquest;",  "#191;",  191, 168},
    {"Agrave;",  "#192;",  192,  65},
    {"Aacute;",  "#193;",  193,  65},
    {"Acirc;",   "#194;",  194,  65},
    {"Atilde;",  "#195;",  195,  65},
    {"Auml;",    "#196;",  196, 142},
    {"Aring;",   "#197;",  197, 143},
    {"AElig;",   "#198;",  198, 146},
    {"Ccedil;",  "#199;",  199, 128},
    {"Egrave;",  "#200;",  200,  69},
    {"Eacute;",  "#201;",  201, 144},
    {"Ecirc;",   "#202;",  202,  69},
    {"Euml;",    "#203;",  203,  69},
    {"Igrave;",  "#204;",  204,  73},
    {"Iacute;",  "#205;",  205,  73},
    {"Icirc;",   "#206;",  206,  73},
    {"Iuml;",    "#207;",  207,  73},
    {"ETH;",     "#208;",  208,  68},
    {"Ntilde;",  "#209;",  209, 165},
    {"Ograve;",  "#210;",  210,  79},
    {"Oacute;",  "#211;",  211,  79},
    {"Ocirc;",   "#212;",  212,  79},
    {"Otilde;",  "#213;",  213,  79},
    {"Ouml;",    "#214;",  214, 153},
    {"times;",   "#215;",  215, 120},
    {"Oslash;",  "#216;",  216,  79},
    {"Ugrave;",  "#217;",  217,  85},
    {"Uacute;",  "#218;",  218,  85},
    {"Ucirc;",   "#219;",  219,  85},
    {"Uuml;",    "#220;",  220, 154},
    {"Yacute;",  "#221;",  221,  89},
    {"THORN;",   "#222;",  222, 126},
    {"szlig;",   "#223;",  223, 225},
    {"agrave;",  "#224;",  224, 133},
    {"aacute;",  "#225;",  225, 160},
    {"acirc;",   "#226;",  226,  97},
    {"atilde;",  "#227;",  227,  97},
    {"auml;",    "#228;",  228, 132},
    {"aring;",   "#229;",  229, 134},
    {"aelig;",   "#230;",  230, 145},
    {"ccedil;",  "#231;",  231, 135},
    {"egrave;",  "#232;",  232, 138},
    {"eacute;",  "#233;",  233, 130},
    {"ecirc;",   "#234;",  234, 101},
    {"euml;",    "#235;",  235, 137},
    {"igrave;",  "#236;",  236, 141},
    {"iacute;",  "#237;",  237, 161},
    {"icirc;",   "#238;",  238, 140},
    {"iuml;",    "#239;",  239, 139},
    {"eth;",     "#240;",  240, 126},
    {"ntilde;",  "#241;",  241, 164},
    {"ograve;",  "#242;",  242, 149},
    {"oacute;",  "#243;",  243, 162},
    {"ocirc;",   "#244;",  244, 147},
    {"otilde;",  "#245;",  245, 111},
    {"ouml;",    "#246;",  246, 148},
    {"divide;",  "#247;",  247, 246},
    {"oslash;",  "#248;",  248, 111},
    {"ugrave;",  "#249;",  249, 151},
    {"uacute;",  "#250;",  250, 163},
    {"ucirc;",   "#251;",  251, 150},
    {"uuml;",    "#252;",  252, 129},
    {"yacute;",  "#253;",  253, 121},
    {"thorn;",   "#254;",  254, 126},
    {"yuml;",    "#255;",  255, 152},
};

namespace {

// Every form is short enough to pack, with its length, into one 64-bit key,
// and the multiplier below sends the 200 keys to 200 different slots of the
// index, so a lookup is one multiplication and one comparison.  The
// multiplier is the first of a fixed sequence of random odd numbers that
// does so: scripts/find_form_multiplier.py finds it again after a change to
// the table.
constexpr std::size_t max_form_length = entity_padding - 1;
constexpr unsigned index_bits = 11;
constexpr std::size_t index_slots = std::size_t{1} << index_bits;
constexpr std::uint64_t index_multiplier = 0x1f3c42b2e2cbbb93;
constexpr std::size_t form_count = 2 * entity_row_count;
constexpr unsigned char empty_slot = 0xff;
static_assert(form_count < empty_slot);

constexpr std::uint64_t form_key(const unsigned char *text, std::size_t len)
{
    std::uint64_t key = std::uint64_t{len} << 56;
    for (std::size_t i = 0; i < len; ++i)
        key |= std::uint64_t{text[i]} << (8 * i);
    return key;
}

constexpr std::size_t form_slot(std::uint64_t key)
{
    return static_cast<std::size_t>((key * index_multiplier) >> (64 - index_bits));
}

constexpr std::size_t form_length(const char *form)
{
    std::size_t len = 0;
    while (form[len] != '\0')
        ++len;
    return len;
}

// The one-byte modes' columns of the index.
constexpr std::size_t ascii_column = 0;
constexpr std::size_t ansi_column = 1;
constexpr std::size_t mode_columns = 2;

// Form 2r is the named form of row r, form 2r + 1 its numeric form.  An
// empty slot leads to a key that no text has (every text has a length) and
// to the byte for an unlisted reference, so a lookup needs no branch.
struct form_index {
    std::uint64_t key[empty_slot + 1];
    unsigned char byte[mode_columns][empty_slot + 1];
    unsigned char form_at[index_slots];
    bool form_too_long;
    bool slot_shared;
};

// The table packed, as the index is built from it: the named forms one
// after another (each ends in its ';') and each row's bytes.  A row's
// numeric form is '#', its ANSI byte in decimal and ';': the rows are code
// points below 256, which ANSI mode writes as themselves.
constexpr std::size_t named_form_bytes = [] {
    std::size_t bytes = 0;
    for (const entity_row &row : entity_table)
        bytes += form_length(row.named_form);
    return bytes;
}();

struct packed_form_list {
    char named[named_form_bytes];
    unsigned char ansi_byte[entity_row_count];
    unsigned char ascii_byte[entity_row_count];
};

constexpr packed_form_list pack_forms()
{
    packed_form_list list{};
    std::size_t at = 0;
    for (std::size_t r = 0; r < entity_row_count; ++r) {
        for (const char *c = entity_table[r].named_form; *c != '\0'; ++c)
            list.named[at++] = *c;
        list.ansi_byte[r] = entity_table[r].ansi_byte;
        list.ascii_byte[r] = entity_table[r].ascii_byte;
    }
    return list;
}

constexpr packed_form_list packed_forms = pack_forms();

// The numeric form of a row, as the text of a key: its length.
constexpr std::size_t numeric_form_of(unsigned char byte, unsigned char (&text)[max_form_length])
{
    std::size_t len = 0;
    text[len++] = '#';
    if (byte >= 100)
        text[len++] = static_cast<unsigned char>('0' + byte / 100);
    if (byte >= 10)
        text[len++] = static_cast<unsigned char>('0' + byte / 10 % 10);
    text[len++] = static_cast<unsigned char>('0' + byte % 10);
    text[len++] = ';';
    return len;
}

constexpr bool numeric_forms_are_the_bytes()
{
    for (const entity_row &row : entity_table) {
        unsigned char text[max_form_length] = {};
        std::size_t len = numeric_form_of(row.ansi_byte, text);
        if (len != form_length(row.numeric_form))
            return false;
        for (std::size_t i = 0; i < len; ++i)
            if (text[i] != static_cast<unsigned char>(row.numeric_form[i]))
                return false;
    }
    return true;
}

static_assert(numeric_forms_are_the_bytes());

constexpr form_index build_form_index()
{
    form_index index{};
    for (auto &form : index.form_at)
        form = empty_slot;
    for (auto &bytes : index.byte)
        for (auto &byte : bytes)
            byte = unlisted_entity_byte;
    const char *named = packed_forms.named;
    for (std::size_t f = 0; f < form_count; ++f) {
        std::size_t r = f / 2;
        index.byte[ascii_column][f] = packed_forms.ascii_byte[r];
        index.byte[ansi_column][f] = packed_forms.ansi_byte[r];
        unsigned char text[max_form_length] = {};
        std::size_t len = 0;
        if (f % 2 == 0) {
            while (named[len] != ';')
                ++len;
            ++len;
            if (len > max_form_length) {
                index.form_too_long = true;
                named += len;
                continue;
            }
            for (std::size_t i = 0; i < len; ++i)
                text[i] = static_cast<unsigned char>(named[i]);
            named += len;
        } else {
            len = numeric_form_of(packed_forms.ansi_byte[r], text);
        }
        index.key[f] = form_key(text, len);
        std::size_t slot = form_slot(index.key[f]);
        if (index.form_at[slot] != empty_slot)
            index.slot_shared = true;
        index.form_at[slot] = static_cast<unsigned char>(f);
    }
    return index;
}

static_assert(!build_form_index().form_too_long, "a form does not fit in a key");
static_assert(!build_form_index().slot_shared, "two forms share a slot: the table has a repeated form, "
                                               "or needs a new multiplier (scripts/find_form_multiplier.py)");

#ifdef FENWRACK_NAME_INDEX_AT_START
// Built when the program starts, by fill_form_index, from the table above:
// a WebAssembly module is downloaded, and the index is most of its size.
form_index forms;

} // namespace

// Run once: small rather than fast.
[[clang::minsize]] void fill_form_index()
{
    forms = build_form_index();
}
#else
constexpr form_index forms = build_form_index();

} // namespace
#endif

unsigned char entity_byte_padded(const unsigned char *text, std::size_t len, int ansi_mode)
{
    // No branch: text longer than any form keeps its length in the key,
    // which then matches no form.  (The conversion looks up several
    // references at once, and a mispredicted branch would stall them all.)
    std::uint64_t key;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&key, text, sizeof key);
        std::uint64_t kept = len > max_form_length ? 0 : (std::uint64_t{1} << (8 * (len & 7))) - 1;
        key = (key & kept) | std::uint64_t{len} << 56;
    } else {
        if (len > max_form_length)
            return unlisted_entity_byte;
        key = form_key(text, len);
    }
    unsigned char form = forms.form_at[form_slot(key)];
    unsigned char byte = forms.byte[ansi_mode == mode_ansi ? ansi_column : ascii_column][form];
    unsigned char listed = forms.key[form] == key ? 0xff : 0;
    return static_cast<unsigned char>((byte & listed) | (unlisted_entity_byte & ~listed));
}

unsigned char entity_byte(const unsigned char *text, std::size_t len, int ansi_mode)
{
    unsigned char padded[max_form_length + 1] = {};
    if (len > max_form_length)
        return unlisted_entity_byte;
    std::memcpy(padded, text, len);
    return entity_byte_padded(padded, len, ansi_mode);
}

namespace {

#include "html_legacy_names.inc"

constexpr bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(unsigned char c)
{
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

} // namespace

std::size_t unterminated_reference_length(const unsigned char *text, std::size_t n)
{
    if (n >= 2 && text[0] == '#') {
        bool hex = (text[1] | 0x20) == 'x';
        std::size_t at = hex ? 2 : 1;
        while (at < n && (hex ? is_hex_digit(text[at]) : is_digit(text[at])))
            ++at;
        return at > (hex ? 2u : 1u) ? at : 0;
    }
    // Longest first, so the first that begins the text is the longest.
    for (const char *name = html_legacy_names; *name != '\0';) {
        std::size_t length = 0;
        while (name[length] != '\0' && length < n && text[length] == static_cast<unsigned char>(name[length]))
            ++length;
        if (name[length] == '\0')
            return length;
        while (name[length] != '\0')
            ++length;
        name += length + 1;
    }
    return 0;
}
