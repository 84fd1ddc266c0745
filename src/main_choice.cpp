// Main content's choice.  Each block is read for its words (how many, how
// many of them stop words of the page's language, from jusText's lists),
// its letters, links and sentence ends; the nodes add up the text they hold
// and inherit what their ancestors are; and a model (boosted decision trees
// trained on WCXB's development pages, src/main_model.inc) scores each block
// from those features, its neighbours' and its containers'.  Lists, tables
// and code blocks are then kept or left whole, and the chosen lines written.
#include "main_choice.h"

#include <algorithm>
#include <cstring>

#include "elements.h"

namespace main_content {
namespace {

struct stop_word_slot {
    std::uint32_t print;
    std::uint32_t languages;
};

#include "stop_words.inc"

#include "main_model.inc"

#ifdef FENWRACK_STOP_WORDS_AT_START
// The tables made from stop_word_list when the program starts (a
// WebAssembly module is downloaded, and the list is a third of the tables
// gzipped), word by word in the generator's order, so that each slot holds
// what the generator put there.
struct stop_word_tables {
    stop_word_slot slots[1u << stop_word_slot_bits];
    std::uint32_t language_slots[stop_word_language_count][1u << stop_word_language_slot_bits];
};

constexpr void fill_from_stop_word_list(stop_word_tables &t)
{
    unsigned char word[64] = {};
    const char *p = stop_word_list;
    const char *end = p + sizeof stop_word_list - 1;
    while (p < end) {
        std::size_t length = static_cast<unsigned char>(*p++) - 0x20u;
        while (p < end && static_cast<unsigned char>(*p) >= 0x30)
            word[length++] = static_cast<unsigned char>(*p++);
        std::uint64_t h = fnv_start;
        for (std::size_t i = 0; i < length; ++i)
            h = fnv_byte(h, word[i]);
        std::uint32_t print = static_cast<std::uint32_t>(h);
        print = print != 0 ? print : 1;
        std::uint32_t languages = 0;
        for (; p < end && static_cast<unsigned char>(*p) < 0x20; ++p) {
            languages |= 1u << *p;
            std::uint32_t *own = t.language_slots[static_cast<unsigned char>(*p)];
            std::size_t at = static_cast<std::size_t>(h >> (64 - stop_word_language_slot_bits));
            while (own[at] != 0)
                at = (at + 1) & ((std::size_t{1} << stop_word_language_slot_bits) - 1);
            own[at] = print;
        }
        std::size_t at = static_cast<std::size_t>(h >> (64 - stop_word_slot_bits));
        while (t.slots[at].print != 0)
            at = (at + 1) & ((std::size_t{1} << stop_word_slot_bits) - 1);
        t.slots[at] = {print, languages};
    }
}

constexpr bool stop_word_list_gives_the_tables()
{
    stop_word_tables made{};
    fill_from_stop_word_list(made);
    for (std::size_t i = 0; i < (1u << stop_word_slot_bits); ++i)
        if (made.slots[i].print != stop_word_slots[i].print || made.slots[i].languages != stop_word_slots[i].languages)
            return false;
    for (int l = 0; l < stop_word_language_count; ++l)
        for (std::size_t i = 0; i < (1u << stop_word_language_slot_bits); ++i)
            if (made.language_slots[l][i] != stop_word_language_slots[l][i])
                return false;
    return true;
}

static_assert(stop_word_list_gives_the_tables());

stop_word_tables made_stop_words;
const auto &stop_word_table = made_stop_words.slots;
const auto &language_stop_word_table = made_stop_words.language_slots;
#else
constexpr const auto &stop_word_table = stop_word_slots;
constexpr const auto &language_stop_word_table = stop_word_language_slots;
#endif

bool is_stop_word(std::uint64_t h, int language)
{
    const std::uint32_t *slots = language_stop_word_table[language];
    std::uint32_t print = static_cast<std::uint32_t>(h);
    print = print != 0 ? print : 1;
    constexpr std::size_t mask = (std::size_t{1} << stop_word_language_slot_bits) - 1;
    std::size_t at = static_cast<std::size_t>(h >> (64 - stop_word_language_slot_bits));
    for (;;) {
        std::uint32_t v = slots[at];
        if (v == print)
            return true;
        if (v == 0)
            return false;
        at = (at + 1) & mask;
    }
}

std::uint32_t stop_languages(std::uint64_t h)
{
    std::uint32_t print = static_cast<std::uint32_t>(h);
    print = print != 0 ? print : 1;
    constexpr std::size_t mask = (std::size_t{1} << stop_word_slot_bits) - 1;
    std::size_t at = static_cast<std::size_t>(h >> (64 - stop_word_slot_bits));
    for (;;) {
        const stop_word_slot &s = stop_word_table[at];
        if (s.print == print)
            return s.languages;
        if (s.print == 0)
            return 0;
        at = (at + 1) & mask;
    }
}

// A code point of UTF-8 at p (before end), and its length; a byte that
// begins no sequence is U+FFFD, one byte long.
struct code_point {
    std::uint32_t value;
    unsigned length;
};

code_point decode(const unsigned char *p, const unsigned char *end)
{
    unsigned char c = p[0];
    std::size_t left = static_cast<std::size_t>(end - p);
    if (c >= 0xc2 && c < 0xe0 && left >= 2 && (p[1] & 0xc0) == 0x80)
        return {static_cast<std::uint32_t>((c & 0x1f) << 6 | (p[1] & 0x3f)), 2};
    if (c >= 0xe0 && c < 0xf0 && left >= 3 && (p[1] & 0xc0) == 0x80 && (p[2] & 0xc0) == 0x80)
        return {static_cast<std::uint32_t>((c & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f)), 3};
    if (c >= 0xf0 && c < 0xf5 && left >= 4 && (p[1] & 0xc0) == 0x80 && (p[2] & 0xc0) == 0x80 &&
        (p[3] & 0xc0) == 0x80)
        return {static_cast<std::uint32_t>((c & 0x07) << 18 | (p[1] & 0x3f) << 12 | (p[2] & 0x3f) << 6 |
                                           (p[3] & 0x3f)),
                4};
    return {0xfffd, 1};
}

// Letters and digits from U+00C0 up, as scripts/make_stop_words.py reads
// them: not punctuation or symbols.
bool is_word_code_point(std::uint32_t c)
{
    if (c < 0xc0 || c == 0xd7 || c == 0xf7 || c == 0xfffd)
        return false;
    if ((c >= 0x2000 && c <= 0x2bff) || (c >= 0x3000 && c <= 0x303f) || (c >= 0xfe30 && c <= 0xfe4f))
        return false;
    if ((c >= 0xff00 && c <= 0xff0f) || (c >= 0xff1a && c <= 0xff20) || (c >= 0xff3b && c <= 0xff40) ||
        (c >= 0xff5b && c <= 0xff65))
        return false;
    return c < 0x1f000;
}

// Scripts written without spaces between words: Thai, Lao, Myanmar, Khmer,
// kana and Han.
bool is_spaceless(std::uint32_t c)
{
    return (c >= 0x0e00 && c <= 0x0eff) || (c >= 0x1000 && c <= 0x109f) || (c >= 0x1780 && c <= 0x17ff) ||
           (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x3ffff);
}

// Lower case as scripts/make_stop_words.py makes it.
std::uint32_t lower_code_point(std::uint32_t c)
{
    if ((c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3ab && c != 0x3a2) || (c >= 0x410 && c <= 0x42f))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40f)
        return c + 0x50;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14a && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e))
        return c + (c & 1);
    return c;
}

std::uint64_t hash_code_point(std::uint64_t h, std::uint32_t c)
{
    if (c < 0x800)
        return fnv_byte(fnv_byte(h, static_cast<unsigned char>(0xc0 | c >> 6)),
                        static_cast<unsigned char>(0x80 | (c & 0x3f)));
    if (c < 0x10000)
        return fnv_byte(fnv_byte(fnv_byte(h, static_cast<unsigned char>(0xe0 | c >> 12)),
                                 static_cast<unsigned char>(0x80 | (c >> 6 & 0x3f))),
                        static_cast<unsigned char>(0x80 | (c & 0x3f)));
    return fnv_byte(fnv_byte(fnv_byte(fnv_byte(h, static_cast<unsigned char>(0xf0 | c >> 18)),
                                      static_cast<unsigned char>(0x80 | (c >> 12 & 0x3f))),
                             static_cast<unsigned char>(0x80 | (c >> 6 & 0x3f))),
                    static_cast<unsigned char>(0x80 | (c & 0x3f)));
}

bool ends_sentence(std::uint32_t c)
{
    return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xff01 || c == 0xff1f || c == 0x0964 ||
           c == 0x061f || c == 0x06d4;
}

// What an ASCII byte is to the words: white space, a letter or digit (and
// its lower case), or anything else.
enum : unsigned char { ascii_other, ascii_space, ascii_word };

struct ascii_classes {
    unsigned char kind[128];
    unsigned char lower[128];
};

constexpr ascii_classes make_ascii_classes()
{
    ascii_classes t{};
    for (unsigned c = 0; c < 128; ++c) {
        t.lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        t.kind[c] = word ? ascii_word : (c == ' ' || c == '\n' || c == '\t') ? ascii_space : ascii_other;
    }
    return t;
}

constexpr ascii_classes ascii = make_ascii_classes();

// What the choice reads of a block's text.
struct block_words {
    std::uint32_t chars;
    std::uint32_t words;
    std::uint32_t stop_words;
    std::uint32_t spaceless;
    std::uint32_t sentence_ends;
    std::uint32_t digits;
    std::uint32_t capitals;
    // The last character that is not white space.
    std::uint32_t last;
    // Mostly in a script without spaces, whose words and stop words are
    // made up from its length (spaceless_words).
    bool spaceless_text;
};

// Text in a script written without spaces (Chinese, Japanese, Thai) has no
// words to count and, here, no stop words: a block of it counts a word for
// two of its characters, and as many stop words as prose has where it is
// as long as a sentence and ends one (or is twice as long), and few
// elsewhere, so that its length alone tells it, as jusText does for
// languages without a list.
void spaceless_words(block_words &w)
{
    if (w.chars == 0 || w.spaceless * 2 < w.chars)
        return;
    w.spaceless_text = true;
    w.words += w.spaceless / 2;
    bool prose = w.chars >= 40 && (w.sentence_ends != 0 || w.chars >= 80);
    w.stop_words = prose ? w.words * 2 / 5 : w.words / 10;
}

// Reads a block's words, calling each(hash) for each word not in a
// spaceless script.
template <typename Each>
void read_words(const unsigned char *p, const unsigned char *end, block_words &v, Each each)
{
    const unsigned char *start = p;
    std::uint64_t h = fnv_start;
    bool in_word = false;
    std::uint32_t last = ' ';
    while (p < end) {
        unsigned char b = *p;
        if (b < 0x80) {
            unsigned kind = ascii.kind[b];
            ++p;
            if (kind == ascii_word) {
                if (!in_word) {
                    h = fnv_start;
                    in_word = true;
                    ++v.words;
                }
                h = fnv_byte(h, ascii.lower[b]);
                ++v.chars;
                v.digits += b <= '9';
                v.capitals += b >= 'A' && b <= 'Z';
                last = b;
                continue;
            }
            if (in_word) {
                each(h);
                in_word = false;
            }
            if (kind == ascii_space) {
                if (ends_sentence(last))
                    ++v.sentence_ends;
                last = ' ';
                continue;
            }
            ++v.chars;
            last = b;
            continue;
        }
        code_point cp = decode(p, end);
        std::uint32_t c = cp.value;
        p += cp.length;
        if (c == 0xa0) {
            if (in_word) {
                each(h);
                in_word = false;
            }
            last = ' ';
            continue;
        }
        ++v.chars;
        bool spaceless = is_spaceless(c);
        if (!spaceless && is_word_code_point(c)) {
            if (!in_word) {
                h = fnv_start;
                in_word = true;
                ++v.words;
            }
            h = hash_code_point(h, lower_code_point(c));
        } else {
            if (in_word) {
                each(h);
                in_word = false;
            }
            if (spaceless)
                ++v.spaceless;
            if (ends_sentence(c) && c >= 0x3000)
                ++v.sentence_ends;
        }
        last = c;
    }
    if (in_word)
        each(h);
    if (ends_sentence(last))
        ++v.sentence_ends;
    for (const unsigned char *q = end; q > start;) {
        --q;
        if (*q != ' ' && *q != '\n' && *q != '\t') {
            v.last = *q;
            break;
        }
    }
}

// The stop-word language of a lang attribute's first two letters, or -1.
int language_of_code(std::uint32_t code)
{
    if (code == ('i' << 8 | 'w'))
        code = 'h' << 8 | 'e';
    if (code == ('n' << 8 | 'o') || code == ('n' << 8 | 'n'))
        code = 'n' << 8 | 'b';
    for (int l = 0; l < stop_word_language_count; ++l) {
        const char *c = stop_word_language_codes[l];
        if (code == (static_cast<std::uint32_t>(c[0]) << 8 | static_cast<std::uint32_t>(c[1])))
            return l;
    }
    return -1;
}

// Languages written without spaces, which have no stop words here.
bool is_spaceless_language(std::uint32_t code)
{
    return code == ('z' << 8 | 'h') || code == ('j' << 8 | 'a') || code == ('t' << 8 | 'h') ||
           code == ('l' << 8 | 'o') || code == ('k' << 8 | 'm') || code == ('m' << 8 | 'y');
}

// The groups of elements that the model tells apart, by the node's element.
enum element_group : unsigned char {
    group_p, group_li, group_cell, group_row, group_h1, group_h2_h3, group_h4_h6, group_pre, group_quote,
    group_definition, group_div, group_caption, group_details, group_option, group_unnamed, group_section,
    group_form, group_address, group_landmark, group_other, group_count
};

// Elements above a block that the model tells apart.
enum ancestor_kind : unsigned char {
    above_nav, above_header, above_footer, above_aside, above_form, above_li, above_table, above_ul, above_ol,
    above_article, above_main, above_figure, above_blockquote, above_details, above_dl, above_h1, above_section,
    above_td, above_menu, above_select, above_pre, above_count
};

struct element_class {
    const char *name;
    element_group group;
    int above;
};

constexpr element_class element_classes[] = {
    {"p", group_p, -1},           {"li", group_li, above_li},         {"td", group_cell, above_td},
    {"th", group_cell, above_td}, {"tr", group_row, -1},              {"h1", group_h1, above_h1},
    {"h2", group_h2_h3, -1},      {"h3", group_h2_h3, -1},            {"h4", group_h4_h6, -1},
    {"h5", group_h4_h6, -1},      {"h6", group_h4_h6, -1},            {"pre", group_pre, above_pre},
    {"listing", group_pre, above_pre}, {"xmp", group_pre, above_pre}, {"blockquote", group_quote, above_blockquote},
    {"dd", group_definition, -1}, {"dt", group_definition, -1},       {"div", group_div, -1},
    {"figcaption", group_caption, -1}, {"caption", group_caption, -1}, {"summary", group_details, -1},
    {"details", group_details, above_details}, {"option", group_option, -1}, {"optgroup", group_option, -1},
    {"section", group_section, above_section}, {"article", group_section, above_article},
    {"main", group_section, above_main}, {"legend", group_form, -1}, {"fieldset", group_form, -1},
    {"form", group_form, above_form}, {"address", group_address, -1}, {"nav", group_landmark, above_nav},
    {"header", group_landmark, above_header}, {"footer", group_landmark, above_footer},
    {"aside", group_landmark, above_aside}, {"menu", group_landmark, above_menu}, {"table", group_other, above_table},
    {"ul", group_other, above_ul}, {"ol", group_other, above_ol}, {"figure", group_other, above_figure},
    {"dl", group_other, above_dl},
};

struct element_class_table {
    unsigned char group[256];
    std::uint32_t above[256];
    bool unit[256];
    bool heading[256];
};

element_class_table make_element_class_table()
{
    element_class_table t{};
    for (std::size_t r = 0; r < element_count && r < 256; ++r) {
        t.group[r] = r == 0 ? group_unnamed : group_other;
        const char *name = elements[r].name;
        for (const element_class &c : element_classes)
            if (same_name(c.name, name)) {
                t.group[r] = c.group;
                if (c.above >= 0)
                    t.above[r] = 1u << c.above;
            }
        t.unit[r] = same_name(name, "ul") || same_name(name, "ol") || same_name(name, "dl") ||
                    same_name(name, "table") || same_name(name, "pre");
        t.heading[r] = name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == '\0';
    }
    return t;
}

const element_class_table element_kinds = make_element_class_table();

// The work area's parts.
struct node_sums {
    std::uint32_t above;
    std::uint32_t hints_above;
    std::uint32_t repeats;
};

struct repeat_slot {
    std::uint32_t key;
    std::uint32_t count;
};

struct choice_area {
    block_words *words;
    float *scores;
    unsigned char *chosen;
    std::uint32_t *prefix_chars;
    std::uint32_t *prefix_good;
    double *prefix_links;
    node_sums *nodes;
    repeat_slot *repeats;
    std::size_t repeat_mask;
};

// A node's text, good text and link text, from the sums over its blocks.
struct node_text {
    float chars;
    float good;
    float links;
};

node_text text_of(const choice_area &a, const node &n)
{
    return {static_cast<float>(a.prefix_chars[n.end_block] - a.prefix_chars[n.first_block]),
            static_cast<float>(a.prefix_good[n.end_block] - a.prefix_good[n.first_block]),
            static_cast<float>(a.prefix_links[n.end_block] - a.prefix_links[n.first_block])};
}

constexpr std::size_t align8(std::size_t n)
{
    return (n + 7) & ~std::size_t{7};
}

std::size_t repeat_slots_for(std::size_t node_room)
{
    // At least one slot stays empty, where a search for a key stops.
    std::size_t slots = 16;
    while (slots <= node_room)
        slots *= 2;
    return slots;
}

choice_area lay_out(unsigned char *work, std::size_t block_room, std::size_t node_room, std::size_t node_count)
{
    choice_area a;
    a.words = reinterpret_cast<block_words *>(work);
    work += align8(block_room * sizeof(block_words));
    a.scores = reinterpret_cast<float *>(work);
    work += align8(block_room * sizeof(float));
    a.chosen = work;
    work += align8(block_room);
    a.prefix_links = reinterpret_cast<double *>(work);
    work += (block_room + 1) * sizeof(double);
    a.prefix_chars = reinterpret_cast<std::uint32_t *>(work);
    work += align8((block_room + 1) * sizeof(std::uint32_t));
    a.prefix_good = reinterpret_cast<std::uint32_t *>(work);
    work += align8((block_room + 1) * sizeof(std::uint32_t));
    a.nodes = reinterpret_cast<node_sums *>(work);
    work += align8(node_room * sizeof(node_sums));
    a.repeats = reinterpret_cast<repeat_slot *>(work);
    a.repeat_mask = repeat_slots_for(node_count) - 1;
    return a;
}

std::uint32_t repeat_key(const node &n)
{
    std::uint32_t key = (n.class_hash ^ (static_cast<std::uint32_t>(n.element) * 0x9e3779b1u));
    return key != 0 ? key : 1;
}

repeat_slot &repeat_slot_of(const choice_area &a, std::uint32_t key)
{
    std::size_t at = (key * 0x85ebca6bu) & a.repeat_mask;
    while (a.repeats[at].key != 0 && a.repeats[at].key != key)
        at = (at + 1) & a.repeat_mask;
    a.repeats[at].key = key;
    return a.repeats[at];
}

// Whether the text [p, end), trimmed, stands whole in [text, text_end).
bool stands_in(const unsigned char *p, const unsigned char *end, const unsigned char *text, const unsigned char *text_end)
{
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\t'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\n' || end[-1] == '\t'))
        --end;
    std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 0 || n > static_cast<std::size_t>(text_end - text))
        return false;
    for (const unsigned char *t = text; t + n <= text_end; ++t) {
        std::size_t i = 0;
        while (i < n && t[i] == p[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

unsigned char *put_lines(const unsigned char *p, const unsigned char *end, unsigned char *o)
{
    while (p < end) {
        const unsigned char *line_end = p;
        while (line_end < end && *line_end != '\n')
            ++line_end;
        const unsigned char *a = p;
        const unsigned char *b = line_end;
        while (a < b && (*a == ' ' || *a == '\t'))
            ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
            --b;
        if (b > a) {
            std::memcpy(o, a, static_cast<std::size_t>(b - a));
            o += b - a;
            *o++ = '\n';
        }
        p = line_end + 1;
    }
    return o;
}

float ratio(double a, double b)
{
    return b > 0 ? static_cast<float>(a / b) : 0.0f;
}

// A block's score: the model's log-odds that it is main content.  The
// trees are complete, model_depth deep, as heaps (node i's children are
// 2i + 1 and 2i + 2, the second for a feature above the node's threshold),
// and read four at a time, side by side.
float model_score(const float *f)
{
    static_assert(model_tree_count % 4 == 0);
    constexpr unsigned internal = (1u << model_depth) - 1;
    float sum = model_baseline;
    for (std::size_t t = 0; t < model_tree_count; t += 4) {
        unsigned at[4] = {0, 0, 0, 0};
        for (unsigned d = 0; d < model_depth; ++d)
            for (unsigned j = 0; j < 4; ++j) {
                unsigned i = at[j];
                at[j] = 2 * i + 1 + (f[model_features[t + j][i]] > model_thresholds[t + j][i]);
            }
        for (unsigned j = 0; j < 4; ++j)
            sum += model_leaves[t + j][at[j] - internal];
    }
    return sum;
}

// The page's cut-off.  A block whose score is s is main content with
// probability p(s) = 1 / (1 + e^-s); choosing the blocks best first, the
// page's expected F1 is about 2 P / (W + A), where W is the words chosen, P
// their expected words of main content and A those of the whole page; and
// the choice that makes it largest, F*, takes every block with p above F* /
// 2.  So a page whose main content stands out clearly keeps only what is
// likely, and one where it is unclear keeps more (a listing, a product).
// The scores are counted in bins (score_bins, from lowest_score up, in
// steps of 1 / bins_per_score), and the threshold is F* / 2 times
// model_cutoff_scale (from the cross-validation: boilerplate on pages unlike
// the training pages scores higher than it should).
constexpr int score_bins = 256;
constexpr float lowest_score = -8.0f;
constexpr float bins_per_score = 16.0f;

// e^x for |x| <= 9, without the C library: (e^(x / 1024))^1024.
constexpr double exp_of(double x)
{
    double y = x / 1024, sum = 1, term = 1;
    for (int i = 1; i < 10; ++i) {
        term *= y / i;
        sum += term;
    }
    for (int i = 0; i < 10; ++i)
        sum *= sum;
    return sum;
}

struct bin_table {
    double probability[score_bins];
};

constexpr bin_table make_bin_table()
{
    bin_table t{};
    for (int b = 0; b < score_bins; ++b)
        t.probability[b] = 1 / (1 + exp_of(-(lowest_score + (b + 0.5) / bins_per_score)));
    return t;
}

constexpr bin_table score_bin = make_bin_table();

int bin_of(float score)
{
    float x = (score - lowest_score) * bins_per_score;
    return x <= 0 ? 0 : x >= score_bins - 1 ? score_bins - 1 : static_cast<int>(x);
}

float page_cutoff(const float *scores, const block_words *words, std::size_t nb, float scale)
{
    double chosen_words[score_bins] = {}, expected[score_bins] = {};
    double all = 0;
    for (std::size_t k = 0; k < nb; ++k) {
        int b = bin_of(scores[k]);
        chosen_words[b] += words[k].words;
        expected[b] += words[k].words * score_bin.probability[b];
        all += words[k].words * score_bin.probability[b];
    }
    double best = 0, w = 0, p = 0;
    for (int b = score_bins - 1; b >= 0; --b) {
        w += chosen_words[b];
        p += expected[b];
        if (w > 0 && 2 * p / (w + all) > best)
            best = 2 * p / (w + all);
    }
    double threshold = scale * best / 2;
    int b = 0;
    while (b < score_bins && score_bin.probability[b] < threshold)
        ++b;
    return lowest_score + static_cast<float>(b) / bins_per_score;
}

// The stop words' share of a page's prose: the share at or below which
// four fifths of the words of its blocks of ten words or more are, counted
// in bins of 1 / density_bins.  jusText's lists find fewer stop words in
// some languages (Russian, Polish) than in others, and this tells the
// model what a page's own prose has.
constexpr int density_bins = 64;

int density_bin(const block_words &w)
{
    unsigned b = w.words != 0 ? w.stop_words * density_bins / w.words : 0;
    return b < density_bins ? static_cast<int>(b) : density_bins - 1;
}

double prose_density(const double *words)
{
    double all = 0;
    for (int b = 0; b < density_bins; ++b)
        all += words[b];
    double below = 0;
    for (int b = 0; b < density_bins; ++b) {
        below += words[b];
        if (all > 0 && below >= 0.8 * all)
            return (b + 0.5) / density_bins;
    }
    return 0;
}

struct page_facts {
    int language;
    // The stop words' share of the page's prose (prose_density).
    double prose_density;
    // Mostly text in a script written without spaces.
    bool spaceless;
    double total_chars;
    double total_good;
    double comment_chars;
    double boilerplate_chars;
    std::uint32_t vote_node;
    // The first heading whose text is all of the title's, if any.
    std::size_t title_block;
    std::uint32_t title_words;
};

void features_of(const page_records &page, const choice_area &a, const page_facts &facts, std::size_t k, float *f)
{
    const std::size_t nb = page.block_count;
    const block &b = page.blocks[k];
    const block_words &w = a.words[k];
    const node &nd = page.nodes[b.node];
    const node_sums &ns = a.nodes[b.node];
    std::size_t i = 0;
    float bytes = static_cast<float>(b.end - b.begin);
    auto stop_density = [&](const block_words &v) {
        if (facts.language < 0 && !v.spaceless_text)
            return -1.0f;
        return v.words != 0 ? static_cast<float>(v.stop_words) / static_cast<float>(v.words) : 0.0f;
    };
    auto link_density = [&](const block &x) {
        return x.end > x.begin ? static_cast<float>(x.link_bytes) / static_cast<float>(x.end - x.begin) : 0.0f;
    };
    f[i++] = static_cast<float>(w.chars);
    f[i++] = static_cast<float>(w.words);
    f[i++] = stop_density(w);
    f[i++] = bytes > 0 ? static_cast<float>(b.link_bytes) / bytes : 0.0f;
    f[i++] = static_cast<float>(w.sentence_ends) / static_cast<float>(w.words > 0 ? w.words : 1);
    f[i++] = static_cast<float>(b.boxes);
    f[i++] = static_cast<float>(b.controls);
    f[i++] = w.chars != 0 ? static_cast<float>(w.spaceless) / static_cast<float>(w.chars) : 0.0f;
    unsigned group = element_kinds.group[nd.element & 0xff];
    for (unsigned g = 0; g < group_count; ++g)
        f[i++] = g == group;
    std::uint32_t above = ns.above;
    for (unsigned g = 0; g < above_count; ++g)
        f[i++] = static_cast<float>((above >> g) & 1);
    for (unsigned h = 0; h < hint_count; ++h)
        f[i++] = static_cast<float>((nd.hints >> h) & 1);
    for (unsigned h = 0; h < hint_count; ++h)
        f[i++] = static_cast<float>((ns.hints_above >> h) & 1);
    f[i++] = static_cast<float>(nd.depth);
    f[i++] = static_cast<float>(k) / static_cast<float>(nb);
    f[i++] = ratio(a.prefix_chars[k], facts.total_chars);
    constexpr int neighbours[] = {-2, -1, 1, 2};
    for (int d : neighbours) {
        std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k) + d;
        if (j < 0 || j >= static_cast<std::ptrdiff_t>(nb)) {
            for (int z = 0; z < 4; ++z)
                f[i++] = -1.0f;
            continue;
        }
        const block &x = page.blocks[j];
        f[i++] = static_cast<float>(a.words[j].chars);
        f[i++] = link_density(x);
        f[i++] = stop_density(a.words[j]);
        f[i++] = element_kinds.heading[page.nodes[x.node].element & 0xff];
    }
    const node &vote = page.nodes[facts.vote_node];
    f[i++] = k >= vote.first_block && k < vote.end_block;
    f[i++] = ratio(text_of(a, vote).good, facts.total_good);
    std::uint32_t id = b.node;
    std::uint32_t most_repeats = 0;
    for (int level = 0; level < 4; ++level) {
        const node_sums &s = a.nodes[id];
        node_text t = text_of(a, page.nodes[id]);
        f[i++] = ratio(t.chars, facts.total_chars);
        f[i++] = ratio(t.good, facts.total_good);
        f[i++] = ratio(t.links, t.chars);
        most_repeats = s.repeats > most_repeats ? s.repeats : most_repeats;
        id = page.nodes[id].parent;
    }
    f[i++] = static_cast<float>(ns.repeats);
    f[i++] = static_cast<float>(most_repeats);
    f[i++] = k == nd.first_block;
    // Where the block stands against the vote's node, in text.
    f[i++] = ratio(static_cast<double>(a.prefix_chars[k]) - a.prefix_chars[vote.end_block], facts.total_chars);
    f[i++] = ratio(static_cast<double>(a.prefix_chars[vote.first_block]) - a.prefix_chars[k], facts.total_chars);
    f[i++] = static_cast<float>(nd.end_block - nd.first_block);
    f[i++] = static_cast<float>(k - nd.first_block);
    f[i++] = w.chars != 0 ? static_cast<float>(w.digits) / static_cast<float>(w.chars) : 0.0f;
    f[i++] = w.chars != 0 ? static_cast<float>(w.capitals) / static_cast<float>(w.chars) : 0.0f;
    f[i++] = w.last == ':';
    f[i++] = facts.title_words != 0 && k == facts.title_block;
    f[i++] = ratio(facts.comment_chars, facts.total_chars);
    f[i++] = ratio(facts.boilerplate_chars, facts.total_chars);
    f[i++] = static_cast<float>(facts.total_chars);
    f[i++] = facts.language >= 0 || facts.spaceless;
    f[i++] = ratio(facts.total_good, facts.total_chars);
    f[i++] = static_cast<float>(nb);
    f[i++] = static_cast<float>(page.node_count);
    f[i++] = ratio(a.prefix_links[nb], a.prefix_chars[nb]);
    // The stop words' share against that of the page's prose, here and
    // next to it.
    auto against_prose = [&](std::ptrdiff_t j) {
        if (j < 0 || j >= static_cast<std::ptrdiff_t>(nb))
            return -1.0f;
        float d = stop_density(a.words[j]);
        return d < 0 ? -1.0f : d / static_cast<float>(facts.prose_density > 0.05 ? facts.prose_density : 0.05);
    };
    f[i++] = against_prose(static_cast<std::ptrdiff_t>(k));
    f[i++] = static_cast<float>(facts.prose_density);
    f[i++] = against_prose(static_cast<std::ptrdiff_t>(k) - 1);
    f[i++] = against_prose(static_cast<std::ptrdiff_t>(k) + 1);
    while (i < feature_count)
        f[i++] = 0.0f;
}

// Lists, tables and code blocks: one whose text is mostly chosen is kept
// whole, and one of which little is chosen (and that holds less than half
// of the page, unlike a table that lays out the whole page) is left whole.
void keep_units_whole(const page_records &page, const choice_area &a, const page_facts &facts, unsigned char *chosen)
{
    double chosen_chars = 0;
    for (std::size_t k = 0; k < page.block_count; ++k)
        chosen_chars += chosen[k] ? a.words[k].chars : 0;
    for (std::size_t id = 0; id < page.node_count;) {
        const node &n = page.nodes[id];
        if (!element_kinds.unit[n.element & 0xff] || n.end_block == n.first_block) {
            ++id;
            continue;
        }
        double all = a.prefix_chars[n.end_block] - a.prefix_chars[n.first_block];
        double kept = 0;
        for (std::size_t k = n.first_block; k < n.end_block; ++k)
            kept += chosen[k] ? a.words[k].chars : 0;
        if (kept * 2 > chosen_chars) {
            ++id;
            continue;
        }
        if (all > 0 && kept * 2 >= all)
            std::fill(chosen + n.first_block, chosen + n.end_block, 1);
        else if (all > 0 && kept * 5 < all && all * 2 < facts.total_chars)
            std::fill(chosen + n.first_block, chosen + n.end_block, 0);
        // The units inside it go with it.
        id = n.end_node > id ? n.end_node : id + 1;
    }
}

bool under_comment(const page_records &page, const choice_area &a, const block &b)
{
    return ((page.nodes[b.node].hints | a.nodes[b.node].hints_above) & hint_comment) != 0;
}

// Comments below an article are left out: the chosen text under a
// comment's hint, where at least as much chosen text is under none (on a
// forum's page, the posts that such a hint marks are the main content).
void leave_comments_out(const page_records &page, const choice_area &a, unsigned char *chosen)
{
    double comments = 0, rest = 0;
    for (std::size_t k = 0; k < page.block_count; ++k)
        if (chosen[k])
            (under_comment(page, a, page.blocks[k]) ? comments : rest) += a.words[k].chars;
    if (comments == 0 || rest < comments)
        return;
    for (std::size_t k = 0; k < page.block_count; ++k)
        if (under_comment(page, a, page.blocks[k]))
            chosen[k] = 0;
}

// Comments below the article, kept on request: the text of the blocks
// under a comment's hint after the first chosen block, but for forms,
// controls and link lists.
void add_comments(const page_records &page, const choice_area &a, unsigned char *chosen)
{
    std::size_t k = 0;
    while (k < page.block_count && !chosen[k])
        ++k;
    for (; k < page.block_count; ++k) {
        const block &b = page.blocks[k];
        std::uint32_t hints = page.nodes[b.node].hints | a.nodes[b.node].hints_above;
        if (chosen[k] || !(hints & (hint_comment | hint_discussion)) || (hints & (hint_form | hint_hidden)) ||
            b.controls != 0 || a.words[k].words == 0)
            continue;
        chosen[k] = b.link_bytes * 2 < b.end - b.begin;
    }
}

} // namespace

std::size_t choice_work_size(std::size_t block_room, std::size_t node_room)
{
    return align8(block_room * sizeof(block_words)) + align8(block_room * sizeof(float)) + align8(block_room) +
           (block_room + 1) * sizeof(double) + 2 * align8((block_room + 1) * sizeof(std::uint32_t)) +
           align8(node_room * sizeof(node_sums)) +
           repeat_slots_for(node_room) * sizeof(repeat_slot);
}

std::size_t choose_and_study(const page_records &page, int options, unsigned char *out, block_study &study)
{
    choice_area a = lay_out(page.choice_work, page.block_room, page.node_room, page.node_count);
    const std::size_t nb = page.block_count;
    const std::size_t nn = page.node_count;
    page_facts facts{};
    // The page's language: its lang attribute's, or the list that holds
    // most of its first words.
    facts.language = language_of_code(page.lang);
    if (facts.language < 0 && !is_spaceless_language(page.lang)) {
        std::uint32_t counts[stop_word_language_count] = {};
        std::uint32_t sampled = 0;
        constexpr std::uint32_t sample_words = 2000;
        for (std::size_t i = 0; i < nb && sampled < sample_words; ++i) {
            block_words scratch{};
            read_words(page.text + page.blocks[i].begin, page.text + page.blocks[i].end, scratch, [&](std::uint64_t h) {
                ++sampled;
                for (std::uint32_t m = stop_languages(h); m != 0; m &= m - 1)
                    ++counts[__builtin_ctz(m)];
            });
        }
        std::uint32_t best = 0;
        for (int l = 0; l < stop_word_language_count; ++l)
            if (counts[l] > best) {
                best = counts[l];
                facts.language = l;
            }
        if (best * 10 < sampled || best < 5)
            facts.language = -1;
    }
    double spaceless_chars = 0;
    double density_words[density_bins] = {};
    for (std::size_t k = 0; k < nb; ++k) {
        block_words &w = a.words[k];
        w = block_words{};
        const block &b = page.blocks[k];
        if (facts.language >= 0)
            read_words(page.text + b.begin, page.text + b.end, w,
                       [&](std::uint64_t h) { w.stop_words += is_stop_word(h, facts.language); });
        else
            read_words(page.text + b.begin, page.text + b.end, w, [](std::uint64_t) {});
        if (facts.title_words == 0 && page.title_end != 0 && element_kinds.heading[page.nodes[b.node].element & 0xff] &&
            w.words != 0 && stands_in(page.text + b.begin, page.text + b.end, page.text, page.text + page.title_end)) {
            facts.title_words = w.words;
            facts.title_block = k;
        }
        spaceless_words(w);
        spaceless_chars += w.spaceless;
        if (w.words >= 10 && (facts.language >= 0 || w.spaceless_text))
            density_words[density_bin(w)] += w.words;
    }
    facts.prose_density = prose_density(density_words);
    // Prose has stop words: as many as 3 words in 10 (jusText's line), or,
    // in a language whose list finds fewer, nearly as many as the page's
    // prose has.
    double stop_line = facts.prose_density * 0.8;
    stop_line = stop_line > 0.3 ? 0.3 : stop_line < 0.15 ? 0.15 : stop_line;
    a.prefix_chars[0] = 0;
    a.prefix_good[0] = 0;
    a.prefix_links[0] = 0;
    for (std::size_t k = 0; k < nb; ++k) {
        const block_words &w = a.words[k];
        const block &b = page.blocks[k];
        float bytes = static_cast<float>(b.end - b.begin);
        float link_density = bytes > 0 ? static_cast<float>(b.link_bytes) / bytes : 0.0f;
        bool stops = (facts.language < 0 && !w.spaceless_text) || w.stop_words > stop_line * w.words;
        bool good = stops && w.chars > 80 && link_density < 0.3f;
        a.prefix_chars[k + 1] = a.prefix_chars[k] + w.chars;
        a.prefix_good[k + 1] = a.prefix_good[k] + (good ? w.chars : 0u);
        a.prefix_links[k + 1] = a.prefix_links[k] + link_density * static_cast<float>(w.chars);
    }
    facts.total_chars = a.prefix_chars[nb];
    facts.spaceless = is_spaceless_language(page.lang) || spaceless_chars * 2 >= facts.total_chars;
    facts.total_good = a.prefix_good[nb];
    // The nodes: their sums, what is above them, how often their kind of
    // element repeats, and the vote.
    for (std::size_t s = 0; s <= a.repeat_mask; ++s)
        a.repeats[s] = repeat_slot{};
    double best_vote = -1e300;
    for (std::size_t id = 0; id < nn; ++id) {
        const node &n = page.nodes[id];
        node_sums &s = a.nodes[id];
        node_text t = text_of(a, n);
        const node_sums &parent = a.nodes[n.parent];
        s.above = (n.parent != id ? parent.above : 0) | element_kinds.above[n.element & 0xff];
        s.hints_above = n.parent != id ? parent.hints_above | page.nodes[n.parent].hints : 0;
        if (n.class_hash != 0)
            ++repeat_slot_of(a, repeat_key(n)).count;
        double vote = t.good - 0.33 * (t.chars - t.good);
        if (vote > best_vote) {
            best_vote = vote;
            facts.vote_node = static_cast<std::uint32_t>(id);
        }
    }
    constexpr std::uint32_t boilerplate = hint_navigation | hint_header | hint_footer | hint_sidebar;
    for (std::size_t id = 0; id < nn; ++id) {
        const node &n = page.nodes[id];
        node_sums &s = a.nodes[id];
        s.repeats = n.class_hash != 0 ? repeat_slot_of(a, repeat_key(n)).count : 0;
        // Text under a comment or boilerplate hint, counted at the node
        // where the hint starts.
        std::uint32_t own = n.hints & ~s.hints_above;
        if (own & hint_comment)
            facts.comment_chars += text_of(a, n).chars;
        if ((own & boilerplate) && !(s.hints_above & boilerplate))
            facts.boilerplate_chars += text_of(a, n).chars;
    }
    float features[feature_count];
    for (std::size_t k = 0; k < nb; ++k) {
        float *f = study.features != nullptr ? study.features + k * feature_count : features;
        features_of(page, a, facts, k, f);
        a.scores[k] = study.given_scores != nullptr ? study.given_scores[k] : model_score(f);
        if (study.scores != nullptr)
            study.scores[k] = a.scores[k];
    }
    (void)options;
    unsigned char *chosen = a.chosen;
    const float cutoff = page_cutoff(a.scores, a.words, nb, study.given_scores != nullptr ? study.given_scale
                                                                                           : model_cutoff_scale);
    for (std::size_t k = 0; k < nb; ++k)
        chosen[k] = a.scores[k] >= cutoff;
    keep_units_whole(page, a, facts, chosen);
    if (options & FENWRACK_MAIN_COMMENTS)
        add_comments(page, a, chosen);
    else
        leave_comments_out(page, a, chosen);
    unsigned char *o = out;
    // The title's line: the page's headline, where a heading holds most of
    // the title (without the site's name that titles add), and then not
    // again among the blocks; else the title as it is.
    bool headline = facts.title_words != 0 &&
                    (page.blocks[facts.title_block].end - page.blocks[facts.title_block].begin) * 5 >=
                        page.title_end * 2;
    if (headline)
        o = put_lines(page.text + page.blocks[facts.title_block].begin, page.text + page.blocks[facts.title_block].end, o);
    else
        o = put_lines(page.text, page.text + page.title_end, o);
    for (std::size_t k = 0; k < nb; ++k) {
        if (study.chosen != nullptr)
            study.chosen[k] = chosen[k];
        if (chosen[k] && !(headline && k == facts.title_block))
            o = put_lines(page.text + page.blocks[k].begin, page.text + page.blocks[k].end, o);
    }
    study.language = facts.language;
    return static_cast<std::size_t>(o - out);
}

std::size_t choose(const page_records &page, int options, unsigned char *out)
{
    block_study study{};
    return choose_and_study(page, options, out, study);
}

#ifdef FENWRACK_STOP_WORDS_AT_START
// Run once: small rather than fast.
[[clang::minsize]] void fill_stop_word_tables()
{
    made_stop_words = {};
    fill_from_stop_word_list(made_stop_words);
}
#endif

} // namespace main_content
