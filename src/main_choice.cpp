// Main content's choice.  Each block is read for its words: how many, how
// many of them stop words of the page's language (jusText's lists), its
// letters, links and sentence ends; then classed as jusText classes a
// paragraph, its class smoothed by its neighbours, and the element that
// holds the most good text found by a vote over the nodes.
#include "main_choice.h"

#include <cstring>

#include "elements.h"

namespace main_content {
namespace {

struct stop_word_slot {
    std::uint32_t print;
    std::uint32_t languages;
};

#include "stop_words.inc"

constexpr std::uint64_t fnv_start = 0xcbf29ce484222325u;

constexpr std::uint64_t fnv_byte(std::uint64_t hash, unsigned char c)
{
    return (hash ^ c) * 0x100000001b3u;
}

std::uint32_t stop_languages(std::uint64_t h)
{
    std::uint32_t print = static_cast<std::uint32_t>(h);
    print = print != 0 ? print : 1;
    std::size_t mask = (std::size_t{1} << stop_word_slot_bits) - 1;
    std::size_t at = static_cast<std::size_t>(h >> (64 - stop_word_slot_bits));
    for (;;) {
        const stop_word_slot &s = stop_word_slots[at];
        if (s.print == print)
            return s.languages;
        if (s.print == 0)
            return 0;
        at = (at + 1) & mask;
    }
}

// A code point of UTF-8 at p (before end): its value and length; a byte
// that begins no sequence is itself, one byte long.
struct code_point {
    std::uint32_t value;
    unsigned length;
};

code_point decode(const unsigned char *p, const unsigned char *end)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return {c, 1};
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

// Letters and digits, as scripts/make_stop_words.py reads them.
bool is_word_code_point(std::uint32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c < 0xc0 || c == 0xd7 || c == 0xf7 || c == 0xfffd)
        return false;
    if ((c >= 0x2000 && c <= 0x2bff) || (c >= 0x3000 && c <= 0x303f) || (c >= 0xfe30 && c <= 0xfe4f))
        return false;
    if ((c >= 0xff00 && c <= 0xff0f) || (c >= 0xff1a && c <= 0xff20) || (c >= 0xff3b && c <= 0xff40) ||
        (c >= 0xff5b && c <= 0xff65))
        return false;
    return c < 0x1f000;
}

// Scripts written without spaces between words: Thai, Lao, Khmer, Myanmar,
// kana, Han, and their punctuation-free neighbours.
bool is_spaceless(std::uint32_t c)
{
    return (c >= 0x0e00 && c <= 0x0eff) || (c >= 0x1000 && c <= 0x109f) || (c >= 0x1780 && c <= 0x17ff) ||
           (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x3ffff);
}

std::uint32_t lower_code_point(std::uint32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3ab && c != 0x3a2) ||
        (c >= 0x410 && c <= 0x42f))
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
    if (c < 0x80)
        return fnv_byte(h, static_cast<unsigned char>(c));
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

// Reads a block's words: calls each(languages) for each word (not in a
// spaceless script), and counts.
template <typename Each>
void read_words(const unsigned char *p, const unsigned char *end, block_view &v, Each each)
{
    std::uint64_t h = fnv_start;
    bool in_word = false;
    std::uint32_t last = ' ';
    while (p < end) {
        std::uint32_t c;
        unsigned length;
        if (*p < 0x80) {
            c = *p;
            length = 1;
        } else {
            code_point cp = decode(p, end);
            c = cp.value;
            length = cp.length;
        }
        p += length;
        if (c == ' ' || c == '\n' || c == '\t' || c == 0xa0) {
            if (in_word) {
                each(h);
                in_word = false;
            }
            if (ends_sentence(last))
                ++v.sentence_ends;
            last = ' ';
            continue;
        }
        ++v.chars;
        if (is_word_code_point(c) && !is_spaceless(c)) {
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
            if (is_spaceless(c)) {
                ++v.spaceless;
                if (ends_sentence(c) && v.sentence_ends != 0xffff)
                    ++v.sentence_ends;
            }
        }
        last = c;
    }
    if (in_word)
        each(h);
    if (ends_sentence(last))
        ++v.sentence_ends;
}

// jusText's classes.
enum : std::uint8_t { kind_bad, kind_short, kind_near_good, kind_good };

struct choice_area {
    block_view *views;
    std::int64_t *scores;
};

choice_area lay_out(unsigned char *work, std::size_t block_room)
{
    choice_area a;
    a.views = reinterpret_cast<block_view *>(work);
    a.scores = reinterpret_cast<std::int64_t *>(work + ((block_room * sizeof(block_view) + 7) & ~std::size_t{7}));
    return a;
}

constexpr std::uint32_t boilerplate_hints = hint_navigation | hint_header | hint_footer | hint_sidebar | hint_share |
                                            hint_related | hint_hidden | hint_ad | hint_form | hint_dialog |
                                            hint_breadcrumb | hint_pagination;

// The hints of a node and of every node around it.
std::uint32_t inherited_hints(const page_records &page, std::uint32_t id)
{
    std::uint32_t hints = 0;
    for (;;) {
        const node &n = page.nodes[id];
        hints |= n.hints;
        if (n.parent == id)
            return hints;
        id = n.parent;
    }
}

unsigned char *put_lines(const unsigned char *p, const unsigned char *end, unsigned char *o)
{
    while (p < end) {
        const unsigned char *line_end = static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (line_end == nullptr)
            line_end = end;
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

} // namespace

std::size_t choice_work_size(std::size_t block_room, std::size_t node_room)
{
    return ((block_room * sizeof(block_view) + 7) & ~std::size_t{7}) + (node_room + 1) * sizeof(std::int64_t) +
           (block_room + 1) * sizeof(std::int64_t);
}

std::size_t choose_and_view(const page_records &page, int options, unsigned char *out, block_view *views,
                            int &language)
{
    (void)options;
    choice_area area = lay_out(page.choice_work, page.block_count + 1);
    if (views == nullptr)
        views = area.views;
    const std::size_t nb = page.block_count;
    // The page's language: the list that holds most of its first words.
    std::uint32_t counts[stop_word_language_count] = {};
    std::uint32_t sampled = 0;
    constexpr std::uint32_t sample_words = 2000;
    for (std::size_t i = 0; i < nb && sampled < sample_words; ++i) {
        block_view scratch{};
        read_words(page.text + page.blocks[i].begin, page.text + page.blocks[i].end, scratch,
                   [&](std::uint64_t h) {
                       ++sampled;
                       for (std::uint32_t m = stop_languages(h); m != 0; m &= m - 1)
                           ++counts[__builtin_ctz(m)];
                   });
    }
    language = -1;
    std::uint32_t best = 0;
    for (int l = 0; l < stop_word_language_count; ++l)
        if (counts[l] > best) {
            best = counts[l];
            language = l;
        }
    if (best * 20 < sampled || best < 5)
        language = -1;
    const std::uint32_t bit = language >= 0 ? 1u << language : 0;
    for (std::size_t i = 0; i < nb; ++i) {
        block_view &v = views[i];
        v = block_view{};
        read_words(page.text + page.blocks[i].begin, page.text + page.blocks[i].end, v,
                   [&](std::uint64_t h) { v.stop_words += (stop_languages(h) & bit) != 0; });
    }
    // jusText's classes.
    for (std::size_t i = 0; i < nb; ++i) {
        block_view &v = views[i];
        const block &b = page.blocks[i];
        std::uint32_t bytes = b.end - b.begin;
        double link_density = bytes ? static_cast<double>(b.link_bytes) / bytes : 0;
        std::uint32_t length = v.chars;
        std::uint32_t hints = inherited_hints(page, b.node);
        if (link_density > 0.2 || (hints & boilerplate_hints)) {
            v.kind = kind_bad;
            continue;
        }
        double stop_density = v.words ? static_cast<double>(v.stop_words) / v.words : 0;
        if (language < 0)
            stop_density = v.spaceless * 2 >= v.chars ? 0.5 : stop_density;
        if (length < 70) {
            v.kind = b.link_bytes ? kind_bad : kind_short;
            continue;
        }
        if (stop_density >= 0.32)
            v.kind = length > 200 ? kind_good : kind_near_good;
        else if (stop_density >= 0.30)
            v.kind = kind_near_good;
        else
            v.kind = kind_bad;
    }
    // The vote: the node whose blocks hold the most good text less the rest.
    std::int64_t *prefix = area.scores;
    prefix[0] = 0;
    for (std::size_t i = 0; i < nb; ++i) {
        const block_view &v = views[i];
        std::int64_t s = v.kind == kind_good ? v.chars : v.kind == kind_near_good ? v.chars / 2 : -static_cast<std::int64_t>(v.chars) / 3;
        prefix[i + 1] = prefix[i] + s;
    }
    std::uint32_t main_node = 0;
    std::int64_t best_score = prefix[nb];
    for (std::size_t k = 0; k < page.node_count; ++k) {
        const node &n = page.nodes[k];
        std::int64_t s = prefix[n.end_block] - prefix[n.first_block];
        if (s > best_score) {
            best_score = s;
            main_node = static_cast<std::uint32_t>(k);
        }
    }
    const node &m = page.nodes[main_node];
    for (std::size_t i = 0; i < nb; ++i) {
        block_view &v = views[i];
        bool inside = i >= m.first_block && i < m.end_block;
        bool keep = inside && v.kind != kind_bad;
        if (inside && v.kind == kind_short) {
            // Short blocks between good ones stay.
            keep = false;
            for (std::size_t j = i + 1; j < m.end_block && j < i + 4; ++j)
                if (views[j].kind >= kind_near_good) {
                    keep = true;
                    break;
                }
        }
        v.chosen = keep;
    }
    unsigned char *o = out;
    o = put_lines(page.text, page.text + page.title_end, o);
    for (std::size_t i = 0; i < nb; ++i)
        if (views[i].chosen)
            o = put_lines(page.text + page.blocks[i].begin, page.text + page.blocks[i].end, o);
    return static_cast<std::size_t>(o - out);
}

std::size_t choose(const page_records &page, int options, unsigned char *out)
{
    int language = -1;
    return choose_and_view(page, options, out, nullptr, language);
}

} // namespace main_content
