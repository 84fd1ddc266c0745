// Main content.  The scan: the reader's byte-by-byte pass over the whole
// page, observed at its tags, records the text's blocks and the elements
// that hold them (main_content.h).  The choice (main_choice.cpp) then picks
// the blocks, and their lines are written.
#include "main_content.h"

#include <cstring>

#include "byte_classes.h"
#include "convert.h"
#include "defs.h"
#include "elements.h"
#include "main_choice.h"
#include "reader.h"
#include "reader_layout.h"

namespace main_content {
namespace {

constexpr std::size_t most_depth = 256;
constexpr std::size_t most_values = 6;

// Which attribute's value the tag is reading.
enum value_kind : unsigned { value_none, value_hints, value_id, value_class, value_lang };

struct scan {
    // First, so that the reader's state is the scan's address.
    fenwrack_state reader;
    unsigned char *text;
    node *nodes;
    std::uint32_t node_count;
    std::uint32_t node_room;
    block *blocks;
    std::uint32_t block_count;
    std::uint32_t block_room;
    std::uint32_t stack[most_depth];
    std::uint32_t depth;
    // Start tags of nodes past most_depth, whose end tags are not looked for.
    std::uint32_t overflow;
    // The tag being read: the values of its attributes that the scan reads.
    unsigned value;
    const unsigned char *value_from;
    struct {
        unsigned kind;
        const unsigned char *from;
        const unsigned char *to;
    } values[most_values];
    unsigned value_count;
    // The block being read.
    block current;
    bool in_link;
    std::uint32_t link_from;
    std::uint32_t title_end;
    std::uint32_t lang;
};

static_assert(offsetof(scan, reader) == 0);

scan *scan_of(fenwrack_state *s)
{
    return reinterpret_cast<scan *>(s);
}

// Lower-case ASCII letters and digits of a class, id or role, split into
// words where a letter or digit run ends and where a capital follows a
// small letter ("articleBody"): each word's hints.
struct hint_word {
    const char *word;
    std::uint32_t hints;
};

constexpr hint_word hint_words[] = {
    {"content", hint_content},
    {"contents", hint_content},
    {"entry", hint_content | hint_article},
    {"main", hint_content},
    {"maincontent", hint_content},
    {"text", hint_content},
    {"body", hint_content},
    {"bodytext", hint_content},
    {"story", hint_content | hint_article},
    {"prose", hint_content},
    {"markdown", hint_content},
    {"rte", hint_content},
    {"richtext", hint_content},
    {"wysiwyg", hint_content},
    {"articlebody", hint_content | hint_article},
    {"postcontent", hint_content | hint_post},
    {"entrycontent", hint_content | hint_article},
    {"article", hint_article},
    {"articles", hint_article},
    {"hentry", hint_article},
    {"blog", hint_article},
    {"single", hint_article},
    {"post", hint_post},
    {"posts", hint_post},
    {"message", hint_post},
    {"thread", hint_post},
    {"topic", hint_post},
    {"nav", hint_navigation},
    {"navigation", hint_navigation},
    {"navbar", hint_navigation},
    {"menu", hint_navigation},
    {"menus", hint_navigation},
    {"submenu", hint_navigation},
    {"megamenu", hint_navigation},
    {"dropdown", hint_navigation},
    {"skip", hint_navigation},
    {"toolbar", hint_navigation},
    {"topbar", hint_navigation | hint_header},
    {"header", hint_header},
    {"masthead", hint_header},
    {"banner", hint_header | hint_ad},
    {"footer", hint_footer},
    {"copyright", hint_footer},
    {"colophon", hint_footer},
    {"contentinfo", hint_footer},
    {"sidebar", hint_sidebar},
    {"aside", hint_sidebar},
    {"widget", hint_sidebar},
    {"widgets", hint_sidebar},
    {"rail", hint_sidebar},
    {"complementary", hint_sidebar},
    {"share", hint_share},
    {"sharing", hint_share},
    {"social", hint_share},
    {"addthis", hint_share},
    {"sharethis", hint_share},
    {"follow", hint_share},
    {"related", hint_related},
    {"recommended", hint_related},
    {"recommendations", hint_related},
    {"popular", hint_related},
    {"trending", hint_related},
    {"teaser", hint_related | hint_card},
    {"promo", hint_related | hint_ad},
    {"newsletter", hint_related | hint_form},
    {"subscribe", hint_related | hint_form},
    {"subscription", hint_related | hint_form},
    {"signup", hint_form},
    {"comment", hint_comment},
    {"comments", hint_comment},
    {"commentlist", hint_comment},
    {"disqus", hint_comment},
    {"respond", hint_comment},
    {"reply", hint_comment},
    {"replies", hint_comment},
    {"hidden", hint_hidden},
    {"hide", hint_hidden},
    {"visually", hint_hidden},
    {"visuallyhidden", hint_hidden},
    {"invisible", hint_hidden},
    {"offscreen", hint_hidden},
    {"sr", hint_hidden},
    {"meta", hint_meta},
    {"byline", hint_meta | hint_author},
    {"date", hint_meta},
    {"tags", hint_meta},
    {"tag", hint_meta},
    {"category", hint_meta},
    {"categories", hint_meta},
    {"ad", hint_ad},
    {"ads", hint_ad},
    {"advert", hint_ad},
    {"advertisement", hint_ad},
    {"adsense", hint_ad},
    {"sponsor", hint_ad},
    {"sponsored", hint_ad},
    {"outbrain", hint_ad | hint_related},
    {"taboola", hint_ad | hint_related},
    {"form", hint_form},
    {"search", hint_form},
    {"login", hint_form},
    {"signin", hint_form},
    {"modal", hint_dialog},
    {"popup", hint_dialog},
    {"overlay", hint_dialog},
    {"cookie", hint_dialog},
    {"cookies", hint_dialog},
    {"consent", hint_dialog},
    {"gdpr", hint_dialog},
    {"title", hint_title},
    {"headline", hint_title},
    {"heading", hint_title},
    {"author", hint_author},
    {"bio", hint_author},
    {"avatar", hint_author},
    {"profile", hint_author},
    {"user", hint_author},
    {"username", hint_author},
    {"breadcrumb", hint_breadcrumb},
    {"breadcrumbs", hint_breadcrumb},
    {"crumbs", hint_breadcrumb},
    {"pagination", hint_pagination},
    {"pager", hint_pagination},
    {"paging", hint_pagination},
    {"card", hint_card},
    {"cards", hint_card},
    {"tile", hint_card},
    {"item", hint_card},
    {"product", hint_card},
    {"description", hint_description},
    {"summary", hint_description},
    {"excerpt", hint_description},
    {"intro", hint_description},
    {"lead", hint_description},
    {"abstract", hint_description},
    {"fail", hint_status},
    {"error", hint_status},
    {"success", hint_status},
    {"alert", hint_status},
    {"notice", hint_status},
    {"notification", hint_status},
    {"toast", hint_status},
    {"loading", hint_status},
    {"references", hint_references},
    {"reference", hint_references},
    {"citation", hint_references},
    {"citations", hint_references},
    {"footnote", hint_references},
    {"footnotes", hint_references},
    {"bibliography", hint_references},
    {"sources", hint_references},
    {"disclaimer", hint_disclaimer},
    {"disclosure", hint_disclaimer},
    {"affiliate", hint_disclaimer},
    {"legal", hint_disclaimer},
    {"cta", hint_promotion},
    {"callout", hint_promotion},
    {"offer", hint_promotion},
    {"upsell", hint_promotion},
    {"download", hint_promotion},
    {"discussion", hint_discussion},
    {"discuss", hint_discussion},
    {"wpdiscuz", hint_discussion | hint_comment},
    {"forum", hint_discussion},
    {"review", hint_discussion},
    {"reviews", hint_discussion},
    {"answer", hint_discussion},
    {"answers", hint_discussion},
    {"question", hint_discussion},
    // role's values
    {"navigation", hint_navigation},
    {"complementary", hint_sidebar},
    {"dialog", hint_dialog},
    {"alertdialog", hint_dialog},
    {"menubar", hint_navigation},
};

constexpr std::size_t hint_slot_bits = 9;
constexpr std::size_t hint_slot_count = std::size_t{1} << hint_slot_bits;
constexpr std::size_t longest_hint_word = 16;

struct hint_slot {
    std::uint64_t hash;
    std::uint32_t hints;
};

struct hint_table {
    hint_slot slots[hint_slot_count];
};

constexpr hint_table make_hint_table()
{
    hint_table t{};
    for (const hint_word &w : hint_words) {
        std::uint64_t h = fnv_start;
        for (const char *c = w.word; *c != '\0'; ++c)
            h = fnv_byte(h, static_cast<unsigned char>(*c));
        std::size_t at = static_cast<std::size_t>(h >> (64 - hint_slot_bits));
        while (t.slots[at].hash != 0 && t.slots[at].hash != h)
            at = (at + 1) & (hint_slot_count - 1);
        t.slots[at].hash = h;
        t.slots[at].hints |= w.hints;
    }
    return t;
}

constexpr hint_table hint_slots = make_hint_table();

std::uint32_t hints_of_word(std::uint64_t h)
{
    std::size_t at = static_cast<std::size_t>(h >> (64 - hint_slot_bits));
    while (hint_slots.slots[at].hash != 0) {
        if (hint_slots.slots[at].hash == h)
            return hint_slots.slots[at].hints;
        at = (at + 1) & (hint_slot_count - 1);
    }
    return 0;
}

constexpr bool is_lower(unsigned char c)
{
    return c >= 'a' && c <= 'z';
}

constexpr bool is_upper(unsigned char c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The hints of a value's words; only its first bytes are read.
std::uint32_t hints_of_value(const unsigned char *p, const unsigned char *end)
{
    constexpr std::size_t most_bytes = 160;
    if (static_cast<std::size_t>(end - p) > most_bytes)
        end = p + most_bytes;
    std::uint32_t hints = 0;
    while (p != end) {
        while (p != end && !is_lower(*p) && !is_upper(*p))
            ++p;
        if (p == end)
            break;
        std::uint64_t h = fnv_start;
        std::size_t n = 0;
        bool small_before = false;
        while (p != end && (is_lower(*p) || is_upper(*p))) {
            unsigned char c = *p;
            if (is_upper(c) && small_before)
                break;
            small_before = is_lower(c);
            h = fnv_byte(h, static_cast<unsigned char>(c | 0x20));
            ++n;
            ++p;
        }
        // A word's digits ("sidebar2") are left out.
        while (p != end && is_digit(*p))
            ++p;
        if (n <= longest_hint_word)
            hints |= hints_of_word(h);
    }
    return hints;
}

// What an element's own name says.
std::uint32_t hints_of_element(const element_info &e)
{
    const char *name = e.name;
    auto is = [name](const char *word) { return same_name(name, word); };
    if (is("nav") || is("menu"))
        return hint_navigation;
    if (is("header"))
        return hint_header;
    if (is("footer"))
        return hint_footer;
    if (is("aside"))
        return hint_sidebar;
    if (is("form") || is("fieldset"))
        return hint_form;
    if (is("main"))
        return hint_main_element | hint_content;
    if (is("article"))
        return hint_article;
    if (is("dialog"))
        return hint_dialog;
    return 0;
}

struct element_hints_table {
    std::uint32_t hints[256];
};

element_hints_table make_element_hints()
{
    element_hints_table t{};
    for (std::size_t r = 0; r < element_count && r < 256; ++r)
        t.hints[r] = hints_of_element(elements[r]);
    return t;
}

const element_hints_table element_hints = make_element_hints();

constexpr std::uint32_t node_flags = block_flag | table_row_flag | table_cell_flag;

std::uint32_t offset_of(const scan *sc, const unsigned char *o)
{
    return static_cast<std::uint32_t>(o - sc->text);
}

// The block being read ends at offset at (text was written since it began)
// and the next begins there.
void end_block(scan *sc, std::uint32_t at)
{
    block &b = sc->current;
    if (sc->in_link) {
        b.link_bytes += at - sc->link_from;
        sc->link_from = at;
    }
    if (at > b.begin && sc->block_count < sc->block_room) {
        b.end = at;
        sc->blocks[sc->block_count++] = b;
    }
    b.begin = at;
    b.link_bytes = 0;
    b.boxes = 0;
    b.controls = 0;
    b.node = sc->depth != 0 ? sc->stack[sc->depth - 1] : 0;
}

void pop_node(scan *sc)
{
    node &n = sc->nodes[sc->stack[--sc->depth]];
    n.end_node = sc->node_count;
    n.end_block = sc->block_count;
}

void push_node(scan *sc, unsigned row, std::uint32_t hints, std::uint32_t class_hash)
{
    if (sc->depth == most_depth || sc->node_count == sc->node_room) {
        ++sc->overflow;
        return;
    }
    std::uint32_t id = sc->node_count++;
    node &n = sc->nodes[id];
    n.parent = sc->depth != 0 ? sc->stack[sc->depth - 1] : id;
    n.end_node = id + 1;
    n.first_block = sc->block_count;
    n.end_block = sc->block_count;
    n.element = static_cast<std::uint16_t>(row);
    n.depth = static_cast<std::uint16_t>(sc->depth);
    n.hints = hints;
    n.class_hash = class_hash;
    sc->stack[sc->depth++] = id;
}

// Elements that end where the parser ends them for a start tag of e: a
// paragraph before a block, a list item before the next.
void close_for_start(scan *sc, const element_info &e)
{
    while (sc->depth != 0) {
        const element_info &top = elements[sc->nodes[sc->stack[sc->depth - 1]].element];
        if (!(top.group & e.starts_end))
            break;
        pop_node(sc);
    }
}

bool bounds_scope(const element_info &e)
{
    return (e.flags & (table_flag | table_cell_flag)) != 0;
}

void close_for_end(scan *sc, unsigned code, const element_info &e)
{
    if (sc->overflow != 0) {
        --sc->overflow;
        return;
    }
    while (sc->depth != 0 && (elements[sc->nodes[sc->stack[sc->depth - 1]].element].group & e.ends_end) &&
           sc->nodes[sc->stack[sc->depth - 1]].element != code)
        pop_node(sc);
    for (std::uint32_t d = sc->depth; d != 0; --d) {
        const node &n = sc->nodes[sc->stack[d - 1]];
        if (n.element == code) {
            while (sc->depth >= d)
                pop_node(sc);
            return;
        }
        if (bounds_scope(elements[n.element]) && !bounds_scope(e))
            return;
    }
}

} // namespace
} // namespace main_content

using namespace main_content;

namespace {

unsigned value_kind_of(const unsigned char *name, std::size_t n)
{
    auto is = [name, n](const char *word) {
        std::size_t i = 0;
        for (; i < n && word[i] != '\0'; ++i)
            if (lower_case(name[i]) != static_cast<unsigned char>(word[i]))
                return false;
        return i == n && word[i] == '\0';
    };
    if (is("class"))
        return value_class;
    if (is("id"))
        return value_id;
    if (is("role") || is("itemprop"))
        return value_hints;
    if (is("lang"))
        return value_lang;
    return value_none;
}

} // namespace

void observe_attribute(fenwrack_state *state)
{
    scan_of(state)->value = value_kind_of(state->attribute_name, state->attribute_name_length);
}

void observe_attribute_name(fenwrack_state *state, const unsigned char *name, std::size_t n)
{
    scan_of(state)->value = value_kind_of(name, n);
}

void observe_value_start(fenwrack_state *state, const unsigned char *p)
{
    scan_of(state)->value_from = p;
}

void observe_value_end(fenwrack_state *state, const unsigned char *p)
{
    scan *sc = scan_of(state);
    if (sc->value_from != nullptr)
        observe_value(state, sc->value_from, p);
    sc->value_from = nullptr;
}

void observe_value(fenwrack_state *state, const unsigned char *from, const unsigned char *to)
{
    scan *sc = scan_of(state);
    unsigned kind = sc->value;
    sc->value = value_none;
    if (kind == value_none || sc->value_count == most_values)
        return;
    // The chunk code may read a tag, give up on it and leave it to the
    // byte-by-byte reader, which reads the same values again.
    for (unsigned i = 0; i < sc->value_count; ++i)
        if (sc->values[i].from == from)
            return;
    sc->values[sc->value_count++] = {kind, from, to};
}

namespace {

// A part of the page that React's streaming server rendering sends after
// the rest, hidden, for its script to move in place: <div hidden
// id="S:0">, which a browser with scripting shows where its placeholder
// stands.  Main content reads it as shown.
bool is_streamed_part(const scan *sc, unsigned value_count)
{
    for (unsigned i = 0; i < value_count; ++i) {
        const auto &v = sc->values[i];
        if (v.kind != value_id || v.to - v.from < 3 || v.from[0] != 'S' || v.from[1] != ':')
            continue;
        const unsigned char *d = v.from + 2;
        while (d != v.to && *d >= '0' && *d <= '9')
            ++d;
        if (d == v.to)
            return true;
    }
    return false;
}

} // namespace

void observe_tag(fenwrack_state *state, unsigned char *&o)
{
    scan *sc = scan_of(state);
    unsigned code = state->element;
    bool end = (state->tag_flags & reader::end_tag) != 0;
    if (!end && (state->tag_flags & reader::hidden_attribute) && is_streamed_part(sc, sc->value_count))
        state->tag_flags &= static_cast<unsigned short>(~reader::hidden_attribute);
    bool hidden_before = reader::skipping(state);
    bool title_open = (state->layout & reader::title_open) != 0;
    unsigned hidden_code = hidden_before ? state->nested[state->nested_count - 1].element : 0;
    unsigned value_count = sc->value_count;
    sc->value_count = 0;
    sc->value = value_none;
    sc->value_from = nullptr;
    reader::apply_tag(state, o);
    bool hidden_after = reader::skipping(state);
    unsigned row = reader::row_of(code);
    const element_info &e = elements[row];
    if (e.flags & title_flag) {
        if (end && title_open && !(state->layout & reader::title_open)) {
            sc->title_end = offset_of(sc, o);
            sc->current.begin = sc->title_end;
        }
        return;
    }
    if (hidden_before && (hidden_after || !end || code == hidden_code))
        return;
    if (!end && hidden_after)
        return;
    // What the tag's values hint at, for the elements that may be nodes
    // (and the page's language from the root's lang).
    std::uint32_t hints = 0;
    std::uint32_t class_hash = 0;
    if (!end && ((e.flags & node_flags) || row == 0 || (e.flags & document_flag))) {
        for (unsigned i = 0; i < value_count; ++i) {
            const auto &v = sc->values[i];
            if (v.kind == value_lang) {
                if (sc->lang == 0 && v.to - v.from >= 2)
                    sc->lang = static_cast<std::uint32_t>((v.from[0] | 0x20) << 8 | (v.from[1] | 0x20));
                continue;
            }
            hints |= hints_of_value(v.from, v.to);
            if (v.kind == value_class) {
                std::uint32_t h = 2166136261u;
                for (const unsigned char *c = v.from; c != v.to; ++c)
                    h = (h ^ *c) * 16777619u;
                class_hash = h != 0 ? h : 1;
            }
        }
    }
    std::uint32_t at = offset_of(sc, o);
    bool is_node = (e.flags & node_flags) || (row == 0 && hints != 0);
    if (is_node && (e.flags & void_flag)) {
        end_block(sc, at);
        return;
    }
    if (row == 1) {
        // a
        if (!end) {
            if (sc->in_link)
                sc->current.link_bytes += at - sc->link_from;
            sc->in_link = true;
            sc->link_from = at;
        } else if (sc->in_link) {
            sc->current.link_bytes += at - sc->link_from;
            sc->in_link = false;
        }
        return;
    }
    if (!is_node) {
        if (!end && (e.flags & (atomic_flag | inline_block_flag))) {
            if (e.flags & (typed_flag | inline_block_flag))
                ++sc->current.controls;
            else
                ++sc->current.boxes;
        }
        return;
    }
    end_block(sc, at);
    if (end) {
        close_for_end(sc, code, e);
    } else {
        close_for_start(sc, e);
        push_node(sc, row, hints | element_hints.hints[row & 0xff], class_hash);
    }
    sc->current.node = sc->depth != 0 ? sc->stack[sc->depth - 1] : 0;
}

namespace main_content {
namespace {

constexpr std::size_t align8(std::size_t n)
{
    return (n + 7) & ~std::size_t{7};
}

struct work_plan {
    std::size_t text;
    std::size_t block_room;
    std::size_t node_room;
    std::size_t choice;
    std::size_t total;
};

work_plan plan_for(std::size_t n)
{
    work_plan w;
    w.text = align8(most_output_after_feeding(n) + write_slack + 8);
    w.block_room = n / 4 + 4;
    w.node_room = n / 3 + 2;
    w.choice = choice_work_size(w.block_room, w.node_room);
    w.total = 8 + align8(sizeof(scan)) + w.text + align8(w.block_room * sizeof(block)) +
              align8(w.node_room * sizeof(node)) + w.choice;
    return w;
}

} // namespace

// The reader's pass over the page.  The chunk code reads and writes whole
// chunks past the ends of its piece, so the last bytes go through a padded
// copy, as the library's feeds do; a value that began before the copy is
// not read.
unsigned char *read_page(scan *sc, const unsigned char *in, std::size_t n)
{
    constexpr std::size_t tail_bytes = 2 * chunk_width;
    unsigned char *o = sc->text;
    if (n > tail_bytes) {
        o = convert_reader_text(&sc->reader, in, in + n - tail_bytes, o);
        in += n - tail_bytes;
        n = tail_bytes;
    }
    sc->value_count = 0;
    sc->value_from = nullptr;
    alignas(64) unsigned char copy[tail_bytes + read_slack];
    if (n != 0)
        std::memcpy(copy, in, n);
    std::memset(copy + n, ' ', read_slack);
    o = convert_reader_text(&sc->reader, copy, copy + n, o);
    return finish_reader_text(&sc->reader, o);
}

bool scan_page(const unsigned char *in, std::size_t n, void *work, std::size_t work_size, page_records &records)
{
    work_plan plan = plan_for(n);
    if (work_size < plan.total)
        return false;
    auto *base = static_cast<unsigned char *>(work);
    base += (8 - reinterpret_cast<std::uintptr_t>(base) % 8) % 8;
    auto *sc = reinterpret_cast<scan *>(base);
    *sc = scan{};
    start_conversion(&sc->reader, mode_utf8 | reader_text_flag);
    sc->reader.mode |= observed_flag;
    unsigned char *at = base + align8(sizeof(scan));
    sc->text = at;
    at += plan.text;
    sc->blocks = reinterpret_cast<block *>(at);
    sc->block_room = static_cast<std::uint32_t>(plan.block_room);
    at += align8(plan.block_room * sizeof(block));
    sc->nodes = reinterpret_cast<node *>(at);
    sc->node_room = static_cast<std::uint32_t>(plan.node_room);
    // Node 0 is the page, around every other.
    push_node(sc, 0, 0, 0);
    sc->current.node = 0;
    unsigned char *o = read_page(sc, in, n);
    end_block(sc, offset_of(sc, o));
    while (sc->depth != 0)
        pop_node(sc);
    records.text = sc->text;
    records.text_size = offset_of(sc, o);
    records.title_end = sc->title_end;
    records.nodes = sc->nodes;
    records.node_count = sc->node_count;
    records.blocks = sc->blocks;
    records.block_count = sc->block_count;
    records.lang = sc->lang;
    records.choice_work = at + align8(plan.node_room * sizeof(node));
    records.block_room = plan.block_room;
    records.node_room = plan.node_room;
    return true;
}

std::size_t work_size_for(std::size_t n)
{
    return plan_for(n).total;
}

} // namespace main_content

namespace {

// Offsets in the text are 32-bit: pages up to 2 GiB.
constexpr std::size_t largest_page = std::size_t{1} << 31;

bool overlap(const void *a, std::size_t a_size, const void *b, std::size_t b_size)
{
    auto a_start = reinterpret_cast<std::uintptr_t>(a);
    auto b_start = reinterpret_cast<std::uintptr_t>(b);
    return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

} // namespace

extern "C" {

std::size_t fenwrack_main_bound(std::size_t n)
{
    if (n > largest_page)
        return FENWRACK_ERROR;
    return most_output_after_feeding(n) + 1;
}

std::size_t fenwrack_main_work_size(std::size_t n)
{
    if (n > largest_page)
        return FENWRACK_ERROR;
    return work_size_for(n);
}

std::size_t fenwrack_main_content(const void *in, std::size_t n, void *out, std::size_t cap, void *work,
                                  std::size_t work_size, int options)
{
    if ((in == nullptr && n != 0) || out == nullptr || work == nullptr || n > largest_page ||
        cap < fenwrack_main_bound(n) || (options & ~FENWRACK_MAIN_COMMENTS) != 0 || overlap(in, n, out, cap) ||
        overlap(in, n, work, work_size) || overlap(out, cap, work, work_size))
        return FENWRACK_ERROR;
    page_records page;
    static constexpr unsigned char nothing = 0;
    if (!scan_page(n != 0 ? static_cast<const unsigned char *>(in) : &nothing, n, work, work_size, page))
        return FENWRACK_ERROR;
    return choose(page, options, static_cast<unsigned char *>(out));
}

} // extern "C"
