// The C interface: its argument checks, its bound, buffers that end flush
// against an unreadable or unwritable page, splits at every point of short
// inputs, and states converting in several threads at once.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fenwrack.h"
#include "plain_model.h"
#include "version.h"

using namespace std::string_literals;

namespace {

// Short inputs whose bytes sit on every kind of edge: tags, references that
// end in each terminator or at the end, text that outgrows entity_name.
const std::vector<std::string> short_inputs = {
    "",
    "<p>Caf&eacute; &amp; more</p>",
    "AT&T<br>\nNext",
    "x<abc",
    "&amp",
    "&&amp;&",
    "&a b;&#233;&#x1F600;&nGt;&fjlig;",
    "<!-- a > b -->c&lt;b&gt;",
    "&a\0b;&a\0b "s,
    "&" + std::string(300, 'x') + "<b> tail;&amp;",
    "&" + std::string(254, 'y') + ";&" + std::string(253, 'z') + "\n",
    "\xff<\xff>\xff&\xff;",
};

// n must be a true byte count no larger than bytes.size(). The callers therefore assert the
// returned size first, since FENWRACK_ERROR used as a length would run past the end of the vector.
std::string text_of(const std::vector<unsigned char> &bytes, std::size_t n)
{
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

TEST(Interface, BoundCoversGrowthAndTheReleaseOfAPendingReference)
{
    // These values fit n + n / 5 + 255. The fifth covers growth such as "&nGt;", whose 5 bytes
    // become 6 in UTF-8, and the 255 is the room asked for even when n is 0.
    EXPECT_EQ(fenwrack_bound(0), 255u);
    EXPECT_EQ(fenwrack_bound(5), 5u + 1 + 255);
    EXPECT_EQ(fenwrack_bound(1000), 1000u + 200 + 255);
    EXPECT_EQ(fenwrack_bound(SIZE_MAX), FENWRACK_ERROR);
    // This is where the sum itself overflows rather than n. SIZE_MAX / 6 * 5 plus a fifth of it
    // comes to just under SIZE_MAX, and the 255 then no longer fits. Half of SIZE_MAX grows only
    // to about 0.6 of it, so the next check expects a real bound.
    EXPECT_EQ(fenwrack_bound(SIZE_MAX / 6 * 5), FENWRACK_ERROR);
    EXPECT_NE(fenwrack_bound(SIZE_MAX / 2), FENWRACK_ERROR);
    EXPECT_STREQ(fenwrack_version(), FENWRACK_VERSION);
}

// Each bad call fails with nothing consumed and nothing written: the state
// is as before, the output untouched, and the conversion goes on exactly.
TEST(Interface, BadArgumentsFailAndChangeNothing)
{
    // The page stops inside a reference, so the feed writes just the "a" and the state holds
    // "&eac". The failing calls below then have something to lose if they disturb the state.
    const std::string page = "a&eac";
    std::vector<unsigned char> out(fenwrack_bound(page.size()) + 16, '@');
    fenwrack_state state;
    ASSERT_EQ(fenwrack_init(&state, FENWRACK_UTF8), 0);
    ASSERT_EQ(fenwrack_feed(&state, page.data(), page.size(), out.data(), out.size()), 1u);
    const fenwrack_state before = state;
    // The successful feed has already written into out, so the buffer is refilled with a known
    // byte before the failing calls. One comparison of the whole vector then shows a stray write
    // at whatever place it lands.
    std::vector<unsigned char> untouched(out.size(), '#');
    out = untouched;

    // A row holds the arguments of one call to fenwrack_feed, and what names the row in a failure
    // message.
    struct bad_feed {
        const char *what;
        fenwrack_state *state;
        const void *in;
        std::size_t n;
        void *out;
        std::size_t cap;
    };
    const char in[] = "ute;";
    // The rows start from a good call that feeds the 4 bytes of "ute;" and spoil it in one
    // respect. For 4 bytes the bound is 4 + 0 + 255 = 259, so the fourth row passes 258. The last
    // row claims far more input than in holds, so the refusal has to come before a byte is read.
    const bad_feed feeds[] = {
        {"null state", nullptr, in, 4, out.data(), out.size()},
        {"null input with a size", &state, nullptr, 4, out.data(), out.size()},
        {"null output", &state, in, 4, nullptr, out.size()},
        {"cap one below the bound", &state, in, 4, out.data(), fenwrack_bound(4) - 1},
        {"cap 0", &state, in, 4, out.data(), 0},
        {"size past any bound", &state, in, SIZE_MAX, out.data(), SIZE_MAX},
    };
    for (const bad_feed &f : feeds) {
        EXPECT_EQ(fenwrack_feed(f.state, f.in, f.n, f.out, f.cap), FENWRACK_ERROR) << f.what;
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << f.what;
        EXPECT_EQ(out, untouched) << f.what;
    }
    // Finishing needs the full bound of an empty input, 255 bytes, although just the 4 bytes of
    // "&eac" are waiting. With 254 it must refuse and keep them.
    EXPECT_EQ(fenwrack_finish(&state, out.data(), fenwrack_bound(0) - 1), FENWRACK_ERROR);
    EXPECT_EQ(fenwrack_finish(&state, nullptr, 1000), FENWRACK_ERROR);
    EXPECT_EQ(fenwrack_finish(nullptr, out.data(), out.size()), FENWRACK_ERROR);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    EXPECT_EQ(out, untouched);

    // The same 4 bytes now go in with good arguments. Had a failed call consumed or dropped
    // something, "&eac" and "ute;" would not join into the two bytes of é.
    std::size_t made = fenwrack_feed(&state, in, 4, out.data(), out.size());
    ASSERT_EQ(made, 2u);
    EXPECT_EQ(text_of(out, made), "\xc3\xa9");
    EXPECT_EQ(fenwrack_finish(&state, out.data(), out.size()), 0u);
}

// Input and output that share a byte are refused, whatever the layout:
// the text can outgrow the input read so far (converted in place, 600
// "&nGt;" would give 2,970 bytes instead of 3,600), so no layout that
// overlaps is safe.  Buffers that only touch are not refused.
TEST(Interface, OverlappingBuffersAreRefused)
{
    // 600 references of 5 bytes make n = 3,000, the text is 600 times 6 = 3,600 bytes, and cap is
    // 3,000 + 600 + 255 = 3,855. The accepted layouts therefore have the room they need, and
    // overlap is the sole reason for the others to fail.
    std::string page;
    for (int i = 0; i < 600; ++i)
        page += "&nGt;";
    const std::size_t n = page.size();
    const std::size_t cap = fenwrack_bound(n);
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "\u226B\u20D2";
    struct layout {
        // in_at and out_at are offsets into one arena of n + cap bytes. The input takes n bytes
        // from in_at and the output cap bytes from out_at, and both ranges must stay inside the
        // arena.
        const char *what;
        std::size_t in_at, out_at;
        bool overlaps;
    };
    // The second and third rows share exactly one byte: the last of the input with the first of
    // the output, or the reverse. The last two rows move the later buffer on by that one byte, so
    // the ranges touch without sharing, which pins the check from both sides.
    const layout layouts[] = {
        {"in place", 0, 0, true},
        {"the output starts inside the input", 0, n - 1, true},
        {"the input starts inside the output", cap - 1, 0, true},
        {"the input at the end of the output", cap - n, 0, true},
        {"the input right after the output", cap, 0, false},
        {"the output right after the input", 0, n, false},
    };
    for (const layout &l : layouts) {
        // The arena is built anew for each layout because an accepted conversion writes into it.
        // It is one allocation, so the two buffers can be placed at exact distances from each
        // other.
        std::vector<unsigned char> arena(n + cap, '#');
        std::memcpy(arena.data() + l.in_at, page.data(), n);
        const std::vector<unsigned char> before = arena;
        unsigned char *in = arena.data() + l.in_at;
        unsigned char *out = arena.data() + l.out_at;
        std::size_t made = fenwrack_convert(FENWRACK_UTF8, in, n, out, cap);
        if (l.overlaps) {
            EXPECT_EQ(made, FENWRACK_ERROR) << l.what;
            EXPECT_EQ(arena, before) << l.what;
            // The call that takes a state has to refuse the same layouts, and must also leave a
            // newly set up state byte for byte as it was.
            fenwrack_state state;
            ASSERT_EQ(fenwrack_init(&state, FENWRACK_UTF8), 0);
            const fenwrack_state fresh = state;
            EXPECT_EQ(fenwrack_feed(&state, in, n, out, cap), FENWRACK_ERROR) << l.what;
            EXPECT_EQ(std::memcmp(&state, &fresh, sizeof state), 0) << l.what;
            EXPECT_EQ(arena, before) << l.what;
        } else {
            // made is used as a string length on the next line, so an error value has to stop the
            // test here.
            ASSERT_NE(made, FENWRACK_ERROR) << l.what;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), made), text) << l.what;
        }
    }
}

TEST(Interface, UnknownModesAndStatesThatWereNeverSetUpAreRefused)
{
    fenwrack_state state;
    // The list has values outside the three output modes, bits that stand alone, a good mode with
    // an unknown bit added, and a known flag joined to the bad mode 3. A valid part must not make
    // up for an invalid one.
    for (int mode : {-1, 3, 4, 0x80, 0x200, FENWRACK_UTF8 | 0x400, FENWRACK_READER_TEXT | 3, INT32_MIN}) {
        EXPECT_EQ(fenwrack_init(&state, mode), -1) << mode;
        // One byte of input needs 1 + 0 + 255 = 256 bytes of room. With 300 the buffer is large
        // enough, so the refusal can be put down to the mode.
        unsigned char out[300];
        EXPECT_EQ(fenwrack_convert(mode, "x", 1, out, sizeof out), FENWRACK_ERROR) << mode;
    }
    EXPECT_EQ(fenwrack_init(nullptr, FENWRACK_ANSI), -1);

    unsigned char out[300];
    // Memory that was merely cleared must not pass for a state that fenwrack_init has set up.
    std::memset(&state, 0, sizeof state);
    EXPECT_EQ(fenwrack_feed(&state, "x", 1, out, sizeof out), FENWRACK_ERROR);
    // The seed is fixed, so a failing round comes back with the same bytes on the next run. Both
    // calls get enough room, as the bound for the 2 bytes of "x&" is 257, so it is the state that
    // has to be refused.
    std::mt19937 rng(5);
    for (int round = 0; round < 1000; ++round) {
        auto *bytes = reinterpret_cast<unsigned char *>(&state);
        for (std::size_t i = 0; i < sizeof state; ++i)
            bytes[i] = static_cast<unsigned char>(rng());
        EXPECT_EQ(fenwrack_feed(&state, "x&", 2, out, sizeof out), FENWRACK_ERROR);
        EXPECT_EQ(fenwrack_finish(&state, out, sizeof out), FENWRACK_ERROR);
    }
}

// A state damaged between calls (a caller's stray write, a state saved by
// an older build): each counter of each phase set to every value of a byte,
// or a byte of the state to every value.  The library either refuses the
// state or converts within the bound, touching nothing else (the sanitizer
// build sees any byte read or written out of place), and a state that was
// saved where a better chunk path existed goes on with this CPU's best.
TEST(Interface, DamagedStatesAreRefusedOrConvertSafely)
{
    // The prefixes stop at different places: inside a comment, a doctype, a half-matched end tag,
    // a reference, an attribute value, or an open element. Different parts of the state are in use
    // each time, so damage to the same byte can have a different effect under another prefix.
    const char *const prefixes[] = {"<!-", "<!doc", "<!-- x -", "<script>x</scr", "<title>a</ti", "<xmp>a</x",
                                    "&eacut", "<a b='x", "<div style=\"display: no", "<details><summary>x",
                                    "<table><tr><td>a", "<svg><text>", "<p hidden>x"};
    unsigned char out[2048];
    for (int mode : {FENWRACK_UTF8 | FENWRACK_READER_TEXT, FENWRACK_ANSI | FENWRACK_READER_TEXT, FENWRACK_UTF8}) {
        for (const char *prefix : prefixes) {
            fenwrack_state fed;
            ASSERT_EQ(fenwrack_init(&fed, mode), 0);
            ASSERT_NE(fenwrack_feed(&fed, prefix, std::strlen(prefix), out, sizeof out), FENWRACK_ERROR);
            // One byte at a time is changed, through all 256 values. One of these values is the
            // byte's own, so the undamaged state goes through the same steps as well.
            for (std::size_t at = 0; at < sizeof fed; ++at) {
                for (unsigned value = 0; value < 256; ++value) {
                    // Each trial starts from a new copy of the fed state, so damage does not add
                    // up and a failure message names the one byte that caused it.
                    fenwrack_state state = fed;
                    reinterpret_cast<unsigned char *>(&state)[at] = static_cast<unsigned char>(value);
                    // This text closes what the prefixes leave open: a tag, a comment, a
                    // reference, raw text and the open elements. An accepted state is thus driven
                    // through its ends, where a damaged counter would be used.
                    const char more[] = "x>-->;</script></title></xmp></a></details></table>y";
                    // The cap is the exact bound, 52 + 10 + 255 = 317, rather than the 2,048 bytes
                    // of out, so the library has to manage with the least room it accepts. sizeof
                    // more - 1 leaves out the terminating NUL.
                    std::size_t made = fenwrack_feed(&state, more, sizeof more - 1, out, fenwrack_bound(sizeof more - 1));
                    // A refusal is a correct answer here. Once the feed accepts the state, though,
                    // the finish below must accept it too and stay within its own bound of 255
                    // bytes.
                    if (made == FENWRACK_ERROR)
                        continue;
                    ASSERT_LE(made, fenwrack_bound(sizeof more - 1)) << prefix << ", byte " << at << " = " << value;
                    made = fenwrack_finish(&state, out, fenwrack_bound(0));
                    ASSERT_NE(made, FENWRACK_ERROR) << prefix << ", byte " << at << " = " << value;
                    ASSERT_LE(made, fenwrack_bound(0)) << prefix << ", byte " << at << " = " << value;
                }
            }
        }
    }
    // A path past this CPU's best, as a state saved on another CPU has it.
    for (std::size_t row = best_chunk_path() + 1; row < chunk_path_count; ++row) {
        fenwrack_state state;
        ASSERT_EQ(fenwrack_init(&state, FENWRACK_UTF8), 0);
        // The field is overwritten after the setup, so the state is valid in every other respect
        // and differs from a normal one in its path alone.
        state.path = static_cast<unsigned short>(row);
        // The 300 letters fill several 64-byte chunks, so the feed has whole chunks to convert
        // before it meets the reference and the tags. The page ends with a complete tag, so the
        // output can be compared without a call to fenwrack_finish.
        const std::string page = std::string(300, 'x') + "&eacute;<b>y</b>";
        std::size_t made = fenwrack_feed(&state, page.data(), page.size(), out, sizeof out);
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out), made), plain_conversion(page, FENWRACK_UTF8)) << chunk_paths[row].name;
        // The feed must also write the replacement path back into the state, not merely use it for
        // this one call.
        EXPECT_EQ(state.path, best_chunk_path());
    }
}

TEST(Interface, FinishEndsTheInputUntilTheStateIsSetUpAgain)
{
    unsigned char out[600];
    fenwrack_state state;
    ASSERT_EQ(fenwrack_init(&state, FENWRACK_ANSI), 0);
    // Nothing comes out yet, because the next piece could still bring the ";" that completes the
    // reference. At the finish it is known that none comes, and the 7 bytes are released as they
    // stand.
    ASSERT_EQ(fenwrack_feed(&state, "&eacute", 7, out, sizeof out), 0u);
    ASSERT_EQ(fenwrack_finish(&state, out, sizeof out), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 7), "&eacute");
    EXPECT_EQ(fenwrack_feed(&state, "x", 1, out, sizeof out), FENWRACK_ERROR);
    // Even an empty feed is refused after the finish, while the same call on a live state further
    // down succeeds with 0 bytes.
    EXPECT_EQ(fenwrack_feed(&state, nullptr, 0, out, sizeof out), FENWRACK_ERROR);
    EXPECT_EQ(fenwrack_finish(&state, out, sizeof out), FENWRACK_ERROR);
    // Set up again, in another mode, the state starts afresh.
    ASSERT_EQ(fenwrack_init(&state, FENWRACK_ASCII), 0);
    // In this mode é is the single byte 130. The "<b" after it is the start of a tag and stays in
    // the state without output.
    ASSERT_EQ(fenwrack_feed(&state, "&eacute;<b", 10, out, sizeof out), 1u);
    EXPECT_EQ(out[0], 130);
    EXPECT_EQ(fenwrack_feed(&state, nullptr, 0, out, sizeof out), 0u);
    // "x>" ends the tag begun two calls earlier, so of these 3 bytes only "y" is text. The empty
    // feed in between must not have ended or reset that tag.
    EXPECT_EQ(fenwrack_feed(&state, "x>y", 3, out, sizeof out), 1u);
    EXPECT_EQ(out[0], 'y');
    EXPECT_EQ(fenwrack_finish(&state, out, sizeof out), 0u);
}

// A state is plain bytes: a copy taken in the middle of a reference goes on
// exactly as the original does.
TEST(Interface, CopiedStateGoesOnLikeTheOriginal)
{
    unsigned char out[600];
    fenwrack_state state;
    ASSERT_EQ(fenwrack_init(&state, FENWRACK_UTF8), 0);
    // The tag gives nothing, "x" is the 1 byte written, and "&mda" stays in the state, so the copy
    // is taken with a reference open.
    ASSERT_EQ(fenwrack_feed(&state, "<b>x&mda", 8, out, sizeof out), 1u);
    fenwrack_state copy;
    std::memcpy(&copy, &state, sizeof state);
    // The original goes first and the copy second. If the two shared something behind the plain
    // bytes, finishing the reference in the original would spoil it for the copy. Both must give
    // the 3 bytes of the dash.
    for (fenwrack_state *s : {&state, &copy}) {
        ASSERT_EQ(fenwrack_feed(s, "sh;", 3, out, sizeof out), 3u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "\u2014");
    }
}

TEST(Interface, ConvertIsOneWholeConversion)
{
    for (const std::string &page : short_inputs) {
        for (int mode : every_mode) {
            // The buffer is exactly the bound, so the call below with one byte less must fail even
            // where the text itself would have fitted. The check is on the room offered, not on
            // the room used.
            std::vector<unsigned char> out(fenwrack_bound(page.size()));
            std::size_t made = fenwrack_convert(mode, page.data(), page.size(), out.data(), out.size());
            ASSERT_NE(made, FENWRACK_ERROR);
            EXPECT_EQ(text_of(out, made), plain_conversion(page, mode)) << testing::PrintToString(page);
            EXPECT_EQ(fenwrack_convert(mode, page.data(), page.size(), out.data(), out.size() - 1),
                      FENWRACK_ERROR);
        }
    }
    unsigned char out[300];
    // A null input is allowed when its size is 0 and stands for an empty page. With a size of 1 it
    // is an error.
    EXPECT_EQ(fenwrack_convert(FENWRACK_ANSI, nullptr, 0, out, sizeof out), 0u);
    EXPECT_EQ(fenwrack_convert(FENWRACK_ANSI, nullptr, 1, out, sizeof out), FENWRACK_ERROR);
}

// Every split of each short input into two or three pieces, and empty
// pieces between them, give the whole conversion's bytes.
TEST(Splits, EveryOneAndTwoCutsOfShortInputs)
{
    for (std::size_t path : available_chunk_paths()) {
        for (const std::string &page : short_inputs) {
            const std::size_t n = page.size();
            // Long inputs: every single cut, and pairs of cuts a prime step apart.
            const std::size_t step = n > 100 ? 7 : 1;
            for (int mode : every_mode) {
                // The model's answer depends on the page and the mode but not on the cuts or the
                // path, so it is worked out once and reused for the cuts below.
                const std::string expected = plain_conversion(page, mode);
                for (std::size_t i = 1; i < n; ++i) {
                    ASSERT_EQ(convert_in_pieces(page, mode, {i, n - i}, path), expected)
                        << chunk_paths[path].name << " cut " << i << " " << testing::PrintToString(page);
                    // The step keeps the long inputs affordable. The one with 300 letters is 315
                    // bytes long, which would mean 49,141 pairs of cuts for each mode and path; a
                    // step of 7 brings that to about 7,000. Since i still moves by 1, the first
                    // cut falls on every position.
                    for (std::size_t j = i + 1; j < n; j += step)
                        ASSERT_EQ(convert_in_pieces(page, mode, {i, j - i, n - j}, path), expected)
                            << chunk_paths[path].name << " cuts " << i << ", " << j << " "
                            << testing::PrintToString(page);
                }
            }
        }
    }
}

// Reader text: a case for each rule of the tokenizer and the layout, with
// the text that Chromium gives for it (with its leading line end when the
// page has no title left out), with every one and two cuts, on every path.
TEST(ReaderText, RulesHoldInEveryPiece)
{
    struct reader_case {
        std::string input;
        std::string utf8_text;
    };
    // The expected texts are written out by hand, so this table does not depend on the plain
    // model. A paragraph boundary gives two line ends and a br one, which is why
    // "<p>a<br></p><p>b</p>" expects three. Literals are split after some hex escapes, because a
    // following letter such as "b" would be read as another hex digit. The entry with a zero byte
    // states its length of 10, as the string would otherwise end at that byte.
    const reader_case cases[] = {
        {"<title> Intro -  Docs </title><div>Main Menu</div><ul>\n  <li>Home</li>\n  <li>Intro</li>\n</ul><p hidden>draft</p><details><summary>More</summary>secret</details><table><tr><td>a<td>b</table>", "Intro - Docs\nMain Menu\nHome\nIntro\nMore\na\tb"},
        {"a<script>x<y</script>b", "ab"},
        {"a<SCRIPT type=x>if (a<b) {}</ScRiPt >b", "ab"},
        {"a<script>x</scripts>y</script>b", "ab"},
        {"a<style>p{}</style\tx>b", "ab"},
        {"a<style/>x</style/>b", "ab"},
        {"a<script>b&amp;c</script>d", "ad"},
        {"a<script>never closed", "a"},
        {"a</script>b", "ab"},
        {"<a href='<script>'>t</a>", "t"},
        {"<a title=\"x>y\" b=c>t</a>", "t"},
        {"<a title = \"x>y\">t</a>", "t"},
        {"<a t=x>y>t", "y>t"},
        {"a<!-- x > y -->b", "ab"},
        {"a<!-->b", "ab"},
        {"a<!--->b", "ab"},
        {"a<!--x--!>b-->c", "ab-->c"},
        {"a<!-x>b", "ab"},
        {"a<!>b", "ab"},
        {"a<!DOCTYPE html>b", "ab"},
        {"a<?xml x?>b", "ab"},
        {"a</>b", "ab"},
        {"a</ x>b", "ab"},
        {"a < b", "a < b"},
        {"a <", "a <"},
        {"a</", "a</"},
        {"a<3", "a<3"},
        {"&x<b>y;", "&xy;"},
        {"AT&T<br>\nNext", "AT&T\nNext"},
        {"&lt;b&gt;x", "<b>x"},
        {"<p>Caf&eacute; &amp; more</p>", "Caf\xc3""\xa9"" & more"},
        {"a&#32;&#32;b", "a b"},
        {"a&#10;b", "a b"},
        {"a&nbsp;&nbsp;b", "a\xc2""\xa0""\xc2""\xa0""b"},
        {"&&amp;", "&&"},
        {"a&b c;", "a&b c;"},
        {"<p>a</p><p>b</p>", "a\n\nb"},
        {"<p>a<div>b</div>", "a\n\nb"},
        {"<h1>T</h1>\n<p>x</p>", "T\n\nx"},
        {"a<br><br>b", "a\n\nb"},
        {"<p>a<br></p><p>b</p>", "a\n\n\nb"},
        {"a <br> b", "a\nb"},
        {"<br>x", "\nx"},
        {"<pre>\n  a\n b</pre>c", "  a\n b\nc"},
        {"<pre>a\r\nb\rc</pre>", "a\nb\nc"},
        {"<pre><b>\nx</b></pre>", "\nx"},
        {"<xmp>\n<b>x</b></xmp>", "\n<b>x</b>"},
        {"<listing>\nx</listing>", "x"},
        {"<plaintext>a<b>c\n  d", "a<b>c\n  d"},
        {"<table>\n<tr>\n<td> a </td>\n<td> b </td>\n</tr>\n<tr><th>c</th></tr></table>", "a\tb\nc"},
        {"<table><tr><td><table><tr><td>a<td>b</table><td>c</table>", "a\tb\n\tc"},
        {"<table><td>a</td><td></td></table>", "a\t"},
        {"<table>x<tr><td>a</table>", "x\na"},
        {"<tr><td>a<td>b", "ab"},
        {"<div hidden><div>a</div>b</div>c", "c"},
        {"<ul><li hidden>a<li>b</ul>", "b"},
        {"<div><span hidden>a</div>b", "b"},
        {"<p hidden>x<div>y</div>", "y"},
        {"<i style=\"color:red; DISPLAY : none !important\">h</i>v", "v"},
        {"<i style=\"display:none;display:inline\">h</i>v", "hv"},
        {"<i style='xdisplay:none'>h</i>v", "hv"},
        {"<i style=display:none>h</i>v", "v"},
        {"<i style=\"\" style=\"display:none\">h</i>v", "hv"},
        {"<details><p>x</p><summary>S</summary>y</details>z", "S\nz"},
        {"<details open><summary>S</summary>body</details>", "S\nbody"},
        {"<details><summary>A<details><summary>B</summary>c</details></summary>d</details>e", "A\nB\ne"},
        {"a<template><p>t</p></template>b", "ab"},
        {"a<textarea>t</textarea>b", "ab"},
        {"a<select><option>A<option>B</select>b", "a\nA\nB\nb"},
        {"<dialog>d</dialog><dialog open>o</dialog>", "o"},
        {"a<svg><text>x<tspan>y</tspan></text><title>t</title></svg>b", "a\nxy\nb"},
        {"<svg><foreignObject><p>x</p></foreignObject></svg>z", "x\n\nz"},
        {"<ruby>k<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>", "kkan"},
        {"<video>fb</video>v", "v"},
        {"a<b>\n</b>b", "a b"},
        {"<p>a\tb\fc\rd</p>", "a b\fc d"},
        {std::string("<p>a\0b</p>", 10), "ab"},
        {"<title>a&amp;b &lt;c&gt;</title>x", "a&b <c>\nx"},
        {"<title>a<b>c</title >x", "a<b>c\nx"},
        {"<title>a</tit x</title>", "a</tit x\n"},
    };
    const int mode = FENWRACK_UTF8 | FENWRACK_READER_TEXT;
    for (std::size_t path : available_chunk_paths()) {
        for (const reader_case &c : cases) {
            const std::string &page = c.input;
            ASSERT_EQ(convert_in_pieces(page, mode, {}, path), c.utf8_text)
                << chunk_paths[path].name << " " << testing::PrintToString(page);
            const std::size_t n = page.size();
            // Pairs of cuts are not thinned out here, so the work grows steeply with the length of
            // an input. The first entry, at 189 bytes, already takes 188 single cuts and 17,578
            // pairs on each path; new entries should stay short.
            for (std::size_t i = 1; i < n; ++i) {
                ASSERT_EQ(convert_in_pieces(page, mode, {i, n - i}, path), c.utf8_text)
                    << chunk_paths[path].name << " cut " << i << " " << testing::PrintToString(page);
                for (std::size_t j = i + 1; j < n; ++j)
                    ASSERT_EQ(convert_in_pieces(page, mode, {i, j - i, n - j}, path), c.utf8_text)
                        << chunk_paths[path].name << " cuts " << i << ", " << j << " " << testing::PrintToString(page);
            }
        }
    }
}

// The same markup placed at every offset of a long text, so that each
// element starts, ends and is cut by chunk edges everywhere, in every mode.
TEST(ReaderText, ElementsAcrossChunkEdgesAtEveryOffset)
{
    // The unit mixes real markup with near misses: "</scr" in quotes inside a script, "<scripts>",
    // which is not a script, "<!--->", a ">" inside an attribute value, and a "<" that starts no
    // tag. Elements that hide text or set white space sit next to them, so state carried from one
    // to the next is tested too.
    std::string unit = "caf&eacute; <b>x</b><script>if (a<b) x='</scr';</script>&amp;<STYLE>p{}</style >"
                       "<!-- a > b -- -->&#233;<!--->&nGt;<scripts>t</scripts><span>s</span>AT&T\n"
                       "<p class=\"a>b\">para <i style='display: none'>x</i> text</p>\n  <ul><li>one<li hidden>"
                       "two</ul><table><tr><td> a <td>b<tr><th>c</table><pre>\n pre  text\r\n</pre>"
                       "<details><summary>s</summary>d</details> &#32; a < b &#x20; <br/>";
    std::string body;
    for (int i = 0; i < 12; ++i)
        body += unit;
    for (std::size_t path : available_chunk_paths()) {
        // 80 shifts are more than the 64 bytes of a chunk, so each byte of the body falls on every
        // position within a chunk at least once.
        for (std::size_t shift = 0; shift < 80; ++shift) {
            std::string page = std::string(shift, 'x') + body;
            for (int mode : every_mode) {
                // mode is the loop's own copy, so adding the flag leaves every_mode as it was.
                mode |= FENWRACK_READER_TEXT;
                std::string expected = plain_conversion(page, mode);
                // Pieces of 61 bytes end 3 bytes earlier in the chunk each time, so the cuts
                // wander through it. The pair 1000 and 3 alternates a long run of whole chunks
                // with a piece too short to hold one.
                for (const std::vector<std::size_t> &pieces : {std::vector<std::size_t>{}, {61}, {1000, 3}}) {
                    std::string got = convert_in_pieces(page, mode, pieces, path);
                    ASSERT_EQ(first_difference(got, expected), std::string::npos)
                        << chunk_paths[path].name << ", shift " << shift << "\n" << describe(page, got, expected);
                }
            }
        }
    }
}

// Pages of an unreadable page's size and less, placed so that the input
// ends flush against a page that cannot be read, with the output buffer
// exactly fenwrack_bound long and flush against one that cannot be written.
class GuardPages : public testing::Test {
protected:
    void SetUp() override
    {
        // Access can be taken away by whole pages only, so the sizes have to be multiples of the
        // page size of the system the test runs on.
        page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // The output needs more room than the input. With pages of 4,096 bytes, 8,192 bytes of
        // input have a bound of 8,192 + 1,638 + 255 = 10,085, which fits in the four pages.
        input = map_with_guard(2 * page_size);
        output = map_with_guard(4 * page_size);
    }

    void TearDown() override
    {
        // The lengths count the guard page as well, 2 + 1 and 4 + 1 pages, and have to change
        // together with the sizes in SetUp.
        munmap(input, 3 * page_size);
        munmap(output, 5 * page_size);
    }

    // size bytes of memory followed by a page with no access.
    unsigned char *map_with_guard(std::size_t size)
    {
        void *p = mmap(nullptr, size + page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            ADD_FAILURE() << "mmap failed";
        auto *bytes = static_cast<unsigned char *>(p);
        // size must be a multiple of the page size, so that the guard starts right after the last
        // usable byte. Touching even one byte too many then stops the test with a fault.
        mprotect(bytes + size, page_size, PROT_NONE);
        return bytes;
    }

    std::size_t page_size = 0;
    unsigned char *input = nullptr;
    unsigned char *output = nullptr;
};

TEST_F(GuardPages, NoFaultAndExactOutputAtTheEdges)
{
    const std::size_t input_room = 2 * page_size;
    const std::size_t output_room = 4 * page_size;
    std::mt19937 rng(17);
    const std::vector<std::string> pieces = {"<b>", "</p>", "&amp;", "&eacute;", "&nGt;", "&#x1F600;",
                                             "&#150;", "x", " ", "\n", "&", "<", "&nosuch;", "text"};
    std::vector<std::string> pages;
    for (std::size_t len : {0u, 1u, 7u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 1000u, 4000u})
        for (int copy = 0; copy < 3; ++copy) {
            // Whole pieces are added until the page is long enough, and then it is cut to exactly
            // len bytes. The cut can fall inside a tag or a reference, which leaves it open at the
            // end of the input. A len of 0 gives the empty page.
            std::string page;
            while (page.size() < len)
                page += pieces[rng() % pieces.size()];
            page.resize(len);
            pages.push_back(page);
        }
    // The longest ending in each kind of byte, and all growing references.
    for (const std::string &tail : {"&amp;"s, "&amp"s, "<b"s, "&nGt;"s, "&"s, "&" + std::string(300, 'q')}) {
        // The letters fill up whatever the tail leaves, so the page takes the whole input room and
        // its tail ends against the guard.
        std::string page(input_room - tail.size(), 'a');
        pages.push_back(page + tail);
    }
    // This page comes close to using up the growth that the bound allows. With pages of 4,096
    // bytes it holds 1,638 references in 8,190 bytes, which become 9,828 bytes in UTF-8 and leave
    // just 255 of the bound.
    std::string growing;
    while (growing.size() + 5 <= input_room)
        growing += "&nGt;";
    pages.push_back(growing);

    for (std::size_t path : available_chunk_paths()) {
        for (int mode : every_mode) {
            for (const std::string &page : pages) {
                const std::size_t n = page.size();
                ASSERT_LE(n, input_room);
                // Counting back from the end puts the last byte of the page right before the
                // guard. For an empty page, in points at the guard itself, so reading a single
                // byte would fault.
                unsigned char *in = input + input_room - n;
                std::memcpy(in, page.data(), n);
                const std::size_t cap = fenwrack_bound(n);
                ASSERT_LE(cap, output_room);
                unsigned char *out = output + output_room - cap;

                fenwrack_state state;
                ASSERT_EQ(fenwrack_init(&state, mode), 0);
                ASSERT_TRUE(use_chunk_path(&state, path));
                std::size_t made = fenwrack_feed(&state, in, n, out, cap);
                ASSERT_NE(made, FENWRACK_ERROR);
                // The text has to be copied out before the finish, because end_out lies in the
                // last 255 bytes of the same room and the finish may write over what the feed put
                // there.
                std::string got(reinterpret_cast<char *>(out), made);
                unsigned char *end_out = output + output_room - fenwrack_bound(0);
                std::size_t rest = fenwrack_finish(&state, end_out, fenwrack_bound(0));
                got.append(reinterpret_cast<char *>(end_out), rest);
                ASSERT_EQ(first_difference(got, plain_conversion(page, mode)), std::string::npos)
                    << chunk_paths[path].name << ", mode " << mode << ", " << n << " bytes";

                // One byte below the bound: refused, nothing consumed or written.
                ASSERT_EQ(fenwrack_init(&state, mode), 0);
                const fenwrack_state before = state;
                std::memset(out, '#', cap);
                // Moving the start up by one byte while taking one off the cap keeps the end of
                // the buffer against the guard. The comparison below still covers all cap bytes,
                // including the one before the buffer passed in.
                EXPECT_EQ(fenwrack_feed(&state, in, n, out + 1, cap - 1), FENWRACK_ERROR);
                EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(out), cap), std::string(cap, '#'));
            }
        }
    }
}

// Eight threads, each with its own state, mode and chunk path, feeding their
// pieces in step: each gives what one thread alone gives.
TEST(Threads, StatesAreIndependent)
{
    // The variable's value is taken as the emulator's name and shown in the skip message.
    if (const char *emulator = std::getenv("FENWRACK_NO_THREADS"))
        GTEST_SKIP() << emulator << " cannot run threads";
    constexpr std::size_t thread_count = 8;
    std::mt19937 rng(3);
    const std::vector<std::string> pieces = {"<i>", "&amp;", "&eacute;", "&rsquo;", "&#233;", "abc ", "\n",
                                             "&x", "<!-- > -->", "&nGt;"};
    std::string page;
    while (page.size() < 200000)
        page += pieces[rng() % pieces.size()];
    const std::vector<std::size_t> paths = available_chunk_paths();
    // 997 is 15 chunks of 64 bytes and 37 more, so the ends of the pieces keep moving within the
    // chunk instead of settling on one position.
    constexpr std::size_t piece = 997;

    // Both vectors get their full size before a thread starts. A thread then appends to its own
    // got[t] alone, so no lock is needed and no element moves while another thread is using it.
    std::vector<std::string> expected(thread_count), got(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t)
        expected[t] = convert_in_pieces(page, every_mode[t % 3], {}, paths[t % paths.size()]);

    // The barrier lets a round begin once all eight threads have arrived, so their feeds overlap
    // in time. This works because they step through the same page with the same piece size and so
    // arrive equally often. A thread that left its loop early would leave the others waiting.
    std::barrier step(static_cast<std::ptrdiff_t>(thread_count));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < thread_count; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and must outlive the threads, which the join below takes care of.
        threads.emplace_back([&, t] {
            fenwrack_state state;
            fenwrack_init(&state, every_mode[t % 3]);
            use_chunk_path(&state, paths[t % paths.size()]);
            // The buffer is sized for the largest piece, 997 + 199 + 255 = 1,451 bytes. That also
            // covers the shorter last piece and the 255 bytes that the finish asks for.
            std::vector<unsigned char> out(fenwrack_bound(piece));
            for (std::size_t at = 0; at < page.size(); at += piece) {
                std::size_t n = std::min(piece, page.size() - at);
                step.arrive_and_wait();
                std::size_t made = fenwrack_feed(&state, page.data() + at, n, out.data(), out.size());
                got[t].append(reinterpret_cast<char *>(out.data()), made);
            }
            std::size_t made = fenwrack_finish(&state, out.data(), out.size());
            got[t].append(reinterpret_cast<char *>(out.data()), made);
        });
    }
    // The results may be read only after the threads have ended, so the joins come before the
    // comparison.
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < thread_count; ++t)
        EXPECT_EQ(first_difference(got[t], expected[t]), std::string::npos) << "thread " << t;
}

} // namespace
