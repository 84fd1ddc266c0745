/*
 * Keeps what each HTML element does to the text in one table and derives from it, at compile time,
 * a hash index by name and two yes-or-no arrays. The row number ties them together: the index
 * gives it, and the table and both arrays are read with it, so rows can be added or moved without
 * touching the derived parts. A lookup packs the name into a two-word key, hashes it with the
 * index's multiplier and compares it with the keys of two neighbouring slots. Row 0 means "no such
 * element" throughout and has to stay first. A build with FENWRACK_NAME_INDEX_AT_START fills the
 * index at run time instead, before the first lookup.
 */
#include "elements.h"

#include <cstring>

namespace {

constexpr std::uint32_t block = block_flag;
// In a row's last two columns this says that the start tag, or the end tag, ends an open
// paragraph: hr has it in the first of them alone, so only its start tag does.
constexpr std::uint16_t p = paragraph_group;

// The elements that end an open <p> by their start tag or their end tag are
// the block elements; the rest is spelled out.
constexpr element_info block_element(const char *name, std::uint32_t more = 0, std::uint16_t group = 0,
                                     std::uint16_t starts_end = 0, std::uint16_t ends_end = 0)
{
    // The casts are needed because | on 16-bit operands gives an int, which braces refuse to
    // narrow when it comes from parameters. For li, starts_end becomes 1 | 2 = 3 (paragraph and
    // list item) and ends_end stays 1.
    element_info e{{}, block | more, group, static_cast<std::uint16_t>(p | starts_end),
                   static_cast<std::uint16_t>(p | ends_end)};
    // The name starts out all zeros, so the copy needs no terminator of its own as long as the
    // text has at most 13 bytes; a longer one fails to compile, since the table is a constant.
    for (std::size_t i = 0; name[i] != '\0'; ++i)
        e.name[i] = name[i];
    return e;
}

// Nested sets: a tr start tag ends an open row or cell, while a tbody start tag ends those and
// also an open section or caption.
constexpr std::uint16_t rows = table_row_group | table_cell_group;
constexpr std::uint16_t table_parts = rows | table_section_group | caption_group;

} // namespace

// From the default style sheet (what is a block, what is hidden, where white
// space is kept) and the parser (raw text, void elements, end tags that may
// be left out).
constexpr element_info elements[] = {
    {"", 0, 0, 0, 0},
    {"a", 0, 0, 0, 0},
    {"abbr", 0, 0, 0, 0},
    {"address", block, 0, p, p},
    {"area", void_flag, 0, 0, 0},
    {"article", block, 0, p, p},
    {"aside", block, 0, p, p},
    {"audio", hidden_flag, 0, 0, 0},
    {"b", foreign_breakout_flag, 0, 0, 0},
    {"base", void_flag, 0, 0, 0},
    {"basefont", void_flag, 0, 0, 0},
    {"bdi", 0, 0, 0, 0},
    {"bdo", 0, 0, 0, 0},
    {"bgsound", void_flag, 0, 0, 0},
    {"big", foreign_breakout_flag, 0, 0, 0},
    block_element("blockquote", foreign_breakout_flag),
    {"body", document_flag | foreign_breakout_flag, 0, 0, 0},
    {"br", void_flag | line_end_flag | foreign_breakout_flag, 0, 0, 0},
    {"button", inline_block_flag, 0, 0, 0},
    {"caption", block, caption_group, p, p},
    block_element("center", foreign_breakout_flag),
    {"cite", 0, 0, 0, 0},
    {"code", foreign_breakout_flag, 0, 0, 0},
    {"col", void_flag, 0, 0, 0},
    {"colgroup", hidden_flag, 0, 0, 0},
    {"data", 0, 0, 0, 0},
    {"datalist", hidden_flag, 0, 0, 0},
    block_element("dd", foreign_breakout_flag, definition_group, definition_group),
    {"desc", svg_integration_flag, 0, 0, 0},
    {"del", 0, 0, 0, 0},
    block_element("details", details_flag),
    {"dfn", 0, 0, 0, 0},
    block_element("dialog", needs_open_flag),
    block_element("dir", 0, 0, 0, list_item_group),
    block_element("div", foreign_breakout_flag),
    block_element("dl", foreign_breakout_flag, 0, 0, definition_group),
    block_element("dt", foreign_breakout_flag, definition_group, definition_group),
    {"em", foreign_breakout_flag, 0, 0, 0},
    {"embed", void_flag | atomic_flag | foreign_breakout_flag, 0, 0, 0},
    block_element("fieldset"),
    block_element("figcaption"),
    block_element("figure"),
    {"font", 0, 0, 0, 0},
    block_element("footer"),
    {"foreignobject", foreign_object_flag, 0, 0, 0},
    block_element("form", form_flag),
    {"frame", void_flag, 0, 0, 0},
    block_element("frameset"),
    block_element("h1", foreign_breakout_flag),
    block_element("h2", foreign_breakout_flag),
    block_element("h3", foreign_breakout_flag),
    block_element("h4", foreign_breakout_flag),
    block_element("h5", foreign_breakout_flag),
    block_element("h6", foreign_breakout_flag),
    {"head", document_flag | foreign_breakout_flag, 0, 0, 0},
    block_element("header"),
    block_element("hgroup"),
    {"hr", block | void_flag | foreign_breakout_flag, 0, p, 0},
    {"html", document_flag, 0, 0, 0},
    {"i", foreign_breakout_flag, 0, 0, 0},
    {"iframe", raw_text_flag | hidden_flag | atomic_flag, 0, 0, 0},
    {"image", void_flag | atomic_flag, 0, 0, 0},
    {"img", void_flag | atomic_flag | foreign_breakout_flag, 0, 0, 0},
    {"input", void_flag | atomic_flag | typed_flag, 0, 0, 0},
    {"ins", 0, 0, 0, 0},
    {"kbd", 0, 0, 0, 0},
    {"keygen", void_flag, 0, 0, 0},
    {"label", 0, 0, 0, 0},
    block_element("legend"),
    block_element("li", foreign_breakout_flag | list_item_flag, list_item_group, list_item_group),
    {"link", void_flag, 0, 0, 0},
    block_element("listing", preformatted_flag | drops_first_line_end_flag | foreign_breakout_flag),
    block_element("main"),
    {"mark", 0, 0, 0, 0},
    // MathML: an inline box whose token elements are lines of their own.
    {"math", inline_block_flag, 0, 0, 0},
    block_element("menu", foreign_breakout_flag, 0, 0, list_item_group),
    {"meta", void_flag | foreign_breakout_flag, 0, 0, 0},
    {"meter", hidden_flag | atomic_flag, 0, 0, 0},
    {"mi", block, 0, 0, 0},
    {"mn", block, 0, 0, 0},
    {"mo", block, 0, 0, 0},
    {"ms", block, 0, 0, 0},
    {"mtext", block, 0, 0, 0},
    block_element("nav"),
    {"nobr", foreign_breakout_flag, 0, 0, 0},
    {"noembed", raw_text_flag | hidden_flag, 0, 0, 0},
    {"noframes", raw_text_flag | hidden_flag, 0, 0, 0},
    block_element("ol", foreign_breakout_flag, 0, 0, list_item_group),
    {"optgroup", block, option_list_group, option_group | option_list_group, option_group},
    {"option", block, option_group, option_group, 0},
    {"p", block | paragraph_flag | foreign_breakout_flag, paragraph_group, p, p},
    {"param", void_flag, 0, 0, 0},
    {"plaintext", block | plaintext_flag | preformatted_flag, 0, p, 0},
    block_element("pre", preformatted_flag | drops_first_line_end_flag | foreign_breakout_flag),
    {"progress", hidden_flag | atomic_flag, 0, 0, 0},
    {"q", 0, 0, 0, 0},
    {"rb", 0, ruby_text_group, ruby_text_group, 0},
    {"rp", hidden_flag, ruby_text_group, ruby_text_group, 0},
    {"rt", 0, ruby_text_group, ruby_text_group, 0},
    {"rtc", 0, ruby_text_group, ruby_text_group, 0},
    {"ruby", foreign_breakout_flag, 0, 0, ruby_text_group},
    {"s", foreign_breakout_flag, 0, 0, 0},
    {"samp", 0, 0, 0, 0},
    {"script", raw_text_flag | hidden_flag | script_flag, 0, 0, 0},
    block_element("search"),
    block_element("section"),
    {"select", inline_block_flag | select_flag, 0, 0, option_group | option_list_group},
    {"small", foreign_breakout_flag, 0, 0, 0},
    {"source", void_flag, 0, 0, 0},
    {"span", foreign_breakout_flag, 0, 0, 0},
    {"strike", foreign_breakout_flag, 0, 0, 0},
    {"strong", foreign_breakout_flag, 0, 0, 0},
    {"style", raw_text_flag | hidden_flag, 0, 0, 0},
    {"sub", foreign_breakout_flag, 0, 0, 0},
    block_element("summary", summary_flag),
    {"sup", foreign_breakout_flag, 0, 0, 0},
    {"svg", svg_flag | atomic_flag, 0, 0, 0},
    {"table", block | table_flag | foreign_breakout_flag, 0, p, static_cast<std::uint16_t>(p | table_parts)},
    {"tbody", 0, table_section_group, static_cast<std::uint16_t>(p | table_parts), static_cast<std::uint16_t>(p | rows)},
    {"td", table_cell_flag, table_cell_group, static_cast<std::uint16_t>(p | table_cell_group), p},
    {"template", hidden_flag, 0, 0, 0},
    {"text", svg_text_flag, 0, 0, 0},
    {"textarea", escapable_raw_text_flag | hidden_flag | drops_first_line_end_flag | atomic_flag, 0, 0, 0},
    {"tfoot", 0, table_section_group, static_cast<std::uint16_t>(p | table_parts), static_cast<std::uint16_t>(p | rows)},
    {"th", table_cell_flag, table_cell_group, static_cast<std::uint16_t>(p | table_cell_group), p},
    {"thead", 0, table_section_group, static_cast<std::uint16_t>(p | table_parts), static_cast<std::uint16_t>(p | rows)},
    {"time", 0, 0, 0, 0},
    {"title", escapable_raw_text_flag | title_flag | svg_integration_flag, 0, 0, 0},
    {"tr", table_row_flag, table_row_group, static_cast<std::uint16_t>(p | rows), static_cast<std::uint16_t>(p | table_cell_group)},
    {"track", void_flag, 0, 0, 0},
    {"tt", foreign_breakout_flag, 0, 0, 0},
    {"u", foreign_breakout_flag, 0, 0, 0},
    block_element("ul", foreign_breakout_flag, 0, 0, list_item_group),
    {"var", foreign_breakout_flag, 0, 0, 0},
    {"video", hidden_flag | atomic_flag, 0, 0, 0},
    {"wbr", void_flag | break_opportunity_flag, 0, 0, 0},
    {"xmp", block | raw_text_flag | preformatted_flag, 0, p, p},
};

// Counted here because the header declares the table without a bound, so sizeof works on it only
// in this file. The count includes row 0.
const std::size_t element_count = sizeof elements / sizeof elements[0];

namespace {

// Shifts rather than a memory copy make the key the same on either byte order. "li" gives low =
// 0x696c and high = 0; "blockquote" puts "blockquo" in low and "te" in high, 0x6574. Bytes from
// the 17th on are ignored, so callers must bound the length.
constexpr element_key key_of(const unsigned char *name, std::size_t length)
{
    element_key key{0, 0};
    for (std::size_t i = 0; i < length && i < 16; ++i) {
        std::uint64_t byte = name[i];
        if (i < 8)
            key.low |= byte << (8 * i);
        else
            key.high |= byte << (8 * (i - 8));
    }
    return key;
}

// The first condition keeps the slots at most half full. The second is the tighter one: at most
// 256 rows, which also lets the last row number, 255, fit the index's unsigned char entries.
static_assert(sizeof elements / sizeof elements[0] * 2 <= element_slot_count &&
              sizeof elements / sizeof elements[0] <= sizeof element_index::key / sizeof(element_key));

// Stands in for strlen, which is not usable in a constant expression; it relies on the NUL that
// every name leaves within its 14 bytes.
constexpr std::size_t length_of(const char *name)
{
    std::size_t n = 0;
    while (name[n] != '\0')
        ++n;
    return n;
}

// The index with a multiplier, or one whose multiplier is 0 when some name
// would stand further than one slot from its own.
constexpr element_index index_with(std::uint64_t multiplier)
{
    // Zeroed slots read as row 0, which is how an empty slot is told from a taken one.
    element_index index{};
    index.multiplier = multiplier;
    // No name's key has a 0xff byte.
    index.key[0] = {~std::uint64_t{0}, ~std::uint64_t{0}};
    // Row 0 is left out: its number marks empty slots. Each name should have one row only, since a
    // repeated name could take two slots and element_row would then return the second.
    for (std::size_t r = 1; r < sizeof elements / sizeof elements[0]; ++r) {
        // Copied byte by byte because key_of takes unsigned char and a constant expression allows
        // no reinterpret_cast.
        unsigned char name[16]{};
        std::size_t length = length_of(elements[r].name);
        for (std::size_t i = 0; i < length; ++i)
            name[i] = static_cast<unsigned char>(elements[r].name[i]);
        element_key key = key_of(name, length);
        std::size_t slot = element_slot_of(key, multiplier);
        if (index.row[slot] != 0)
            ++slot;
        // The slot count needs its own test, as the spare entry at 1024 is empty and would
        // otherwise be taken: a name whose home is slot 1023, already filled, moves to 1024 and so
        // rejects the multiplier. After a rejection the index is only partly filled, and nothing
        // but its multiplier may be used.
        if (index.row[slot] != 0 || slot == element_slot_count) {
            index.multiplier = 0;
            return index;
        }
        index.key[r] = key;
        index.row[slot] = static_cast<unsigned char>(r);
    }
    return index;
}

// Starting odd and adding 2 keeps the multiplier odd, so it never becomes the 0 that signals
// failure. The loop ends only on success; adding a row may settle on another multiplier, which
// lookups pick up from the index itself.
constexpr element_index build_index()
{
    std::uint64_t multiplier = 0x9e37'79b9'7f4a'7c15u;
    while (index_with(multiplier).multiplier == 0)
        multiplier += 2;
    return index_with(multiplier);
}

// Both arrays are indexed by row number and are as long as the table, so they must be asked only
// with a row that a lookup gave.
struct row_kinds {
    bool inert[sizeof elements / sizeof elements[0]];
    bool plain_block[sizeof elements / sizeof elements[0]];
};

constexpr row_kinds build_row_kinds()
{
    row_kinds kinds{};
    // The groups a plain block may belong to; caption, option and optgroup are blocks too, but
    // their groups keep them out.
    constexpr std::uint16_t plain_groups = paragraph_group | list_item_group | definition_group;
    for (std::size_t r = 0; r < sizeof elements / sizeof elements[0]; ++r) {
        const element_info &e = elements[r];
        // What a start tag does inside svg or math, and li's own rule, are
        // no concern outside every nesting.
        std::uint32_t flags = e.flags & ~(foreign_breakout_flag | list_item_flag | script_flag | svg_integration_flag | form_flag);
        // So b is inert, its only flag being masked, but ruby is not: it has no effect flag left,
        // yet its end tag ends open ruby texts.
        kinds.inert[r] = flags == 0 && e.group == 0 && e.starts_end == 0 && e.ends_end == 0;
        // p passes because its paragraph flag is masked here; table and hr fail on their further
        // flags. What the tags end is hardly tested: ul is plain although its end tag ends open
        // list items, so a plain block can still have groups to end.
        kinds.plain_block[r] = (flags & ~paragraph_flag) == block_flag && (e.group & ~plain_groups) == 0 &&
                               !(e.ends_end & option_group);
    }
    return kinds;
}

constexpr row_kinds kinds = build_row_kinds();

} // namespace

#ifdef FENWRACK_NAME_INDEX_AT_START
// All zeros until fill_element_index has run, and until then every lookup gives row 0, as if no
// element were known.
element_index element_slots;

// Run once: small rather than fast.
[[clang::minsize]] void fill_element_index()
{
    // Being constexpr, the search for the multiplier happens in the compiler, which leaves a
    // single pass over the names for run time.
    constexpr std::uint64_t multiplier = build_index().multiplier;
    element_slots = index_with(multiplier);
}
#else
// A constexpr variable is normally private to its file; the extern declaration in the header, seen
// first, is what lets other files link to it.
constexpr element_index element_slots = build_index();
#endif

// The arrays have internal linkage, so other files reach them through these pointers, which are
// constant-initialized and valid even during start-up.
const bool *const element_inert_rows = kinds.inert;
const bool *const element_plain_block_rows = kinds.plain_block;

// Expects lower case and does not fold: "DIV" gives 0, the same answer as an unknown name.
std::size_t element_named(const unsigned char *name, std::size_t length)
{
    // No longer name has a row, so this answers without hashing, and it keeps the length within
    // the 16 bytes that a key can hold. Raise longest_element_name along with the name field if a
    // longer name is added.
    if (length == 0 || length > longest_element_name)
        return 0;
    return element_row(key_of(name, length));
}
