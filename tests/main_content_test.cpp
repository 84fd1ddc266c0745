// Main content's C interface: its bounds, a table of bad calls (each
// refused with nothing written), buffers and a work area that end flush
// against a page with no access, any alignment of the work area, comments
// on request, and threads each with their own work area.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fenwrack.h"

namespace {

// Ends with a space, so two copies in a row still read as separate sentences. The tests look for
// its first 60 characters only, which leaves that last space out of the match.
const std::string paragraph =
    "The river rose for three days in a row, and the people of the valley moved their animals to the hills "
    "before the water reached the lower fields, as their parents had done before them. ";

// The html element is never closed, so comments or a cut-off tail can be appended and still belong
// to the same document. "Home" occurs in the menu alone, which makes it the word that shows
// whether the menu leaked into the text.
const std::string article = "<!doctype html><html lang=en><title>Flood</title><header class=site-header><nav><ul>"
                            "<li><a href=/>Home</a><li><a href=/news>News</a><li><a href=/about>About</a></ul></nav>"
                            "</header><main><article class=post><h1>Flood</h1><div class=entry-content><p>" +
                            paragraph + paragraph + "</p><p>" + paragraph + paragraph + "</p><p>" + paragraph +
                            "</p><p>" + paragraph + paragraph + "</p></div></article></main>";

const std::string comments = "<section id=comments class=comments-area><h2>3 comments</h2><ol class=comment-list>"
                             "<li class=comment><div class=comment-body><p>I remember that flood well; our house "
                             "was on the hill, and we watched the water cover the fields for a week.</p></div>"
                             "<li class=comment><div class=comment-body><p>Thank you for writing this down, my "
                             "grandmother told the same story every spring when the snow melted.</p></div></ol>"
                             "<form class=comment-form><textarea name=c></textarea><input type=submit value=Post>"
                             "</form></section><footer>&copy; 2026 <a href=/privacy>Privacy</a></footer>";

// Converts a page with buffers of exactly the sizes the library asks for, so each test that calls
// this also checks that those sizes are enough. A refusal fails the test and gives "(refused)",
// which keeps the error value from being used as a length.
std::string main_content(const std::string &page, int options = 0, std::size_t misalign = 0)
{
    std::vector<unsigned char> out(fenwrack_main_bound(page.size()));
    // The extra bytes make up for the shifted start: with a work size of W and a misalign of 3,
    // the vector holds W + 3 bytes, the area starts at byte 3 and W bytes are still passed.
    std::vector<unsigned char> work(fenwrack_main_work_size(page.size()) + misalign);
    std::size_t made = fenwrack_main_content(page.data(), page.size(), out.data(), out.size(), work.data() + misalign,
                                             work.size() - misalign, options);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns a string.
    EXPECT_NE(made, FENWRACK_ERROR);
    if (made == FENWRACK_ERROR)
        return "(refused)";
    return std::string(out.begin(), out.begin() + static_cast<long>(made));
}

TEST(MainContent, Bounds)
{
    EXPECT_EQ(fenwrack_main_bound(0), fenwrack_bound(0) + 1);
    EXPECT_EQ(fenwrack_main_bound(1000), fenwrack_bound(1000) + 1);
    // Adding anything to SIZE_MAX wraps round to a small number, which a caller would then
    // allocate; the error value has to come back instead.
    EXPECT_EQ(fenwrack_main_bound(SIZE_MAX), FENWRACK_ERROR);
    EXPECT_EQ(fenwrack_main_work_size(SIZE_MAX), FENWRACK_ERROR);
    // The limit is 2^31 bytes inclusive: one byte more is refused here, and the next line checks
    // that the limit itself is accepted.
    EXPECT_EQ(fenwrack_main_bound((std::size_t{1} << 31) + 1), FENWRACK_ERROR);
    EXPECT_NE(fenwrack_main_work_size(std::size_t{1} << 31), FENWRACK_ERROR);
    // Linear in the page's size: no more than 40 bytes a byte, and 16 KB.
    for (std::size_t n : {0u, 1u, 100u, 10000u, 1000000u})
        EXPECT_LE(fenwrack_main_work_size(n), 40 * n + 16384) << n;
}

TEST(MainContent, TheArticleWithoutItsMenu)
{
    std::string text = main_content(article);
    EXPECT_EQ(text.substr(0, 6), "Flood\n");
    EXPECT_NE(text.find(paragraph.substr(0, 60)), std::string::npos) << text;
    EXPECT_EQ(text.find("Home"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // An empty page gives no text at all, not a lone newline.
    EXPECT_EQ(main_content(""), "");
}

TEST(MainContent, CommentsOnRequest)
{
    std::string page = article + comments;
    std::string without = main_content(page);
    std::string with = main_content(page, FENWRACK_MAIN_COMMENTS);
    EXPECT_EQ(without.find("grandmother"), std::string::npos) << without;
    EXPECT_NE(with.find("grandmother"), std::string::npos) << with;
    EXPECT_NE(with.find("I remember that flood well"), std::string::npos) << with;
    EXPECT_EQ(with.find("Privacy"), std::string::npos) << with;
    // Asking for comments may only add text after the article. The last character, the closing
    // newline, is left out on both sides so that the comparison doesn't depend on what follows the
    // last paragraph.
    EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
}

TEST(MainContent, AnyAlignmentOfTheWorkAreaGivesTheSameText)
{
    std::string page = article + comments;
    // The text from an unshifted work area is the reference; shifts of 1 to 7 then cover the other
    // offsets within eight bytes.
    std::string text = main_content(page);
    for (std::size_t misalign = 1; misalign < 8; ++misalign)
        EXPECT_EQ(main_content(page, 0, misalign), text) << misalign;
}

// Each bad call is refused with nothing written.
TEST(MainContent, BadCallsAreRefused)
{
    const std::string &page = article;
    std::size_t n = page.size();
    std::size_t cap = fenwrack_main_bound(n), work_size = fenwrack_main_work_size(n);
    // The output starts filled with 0xee, so a stray write shows up as a changed byte.
    std::vector<unsigned char> out(cap + 16, 0xee), work(work_size + 16);
    // The fields follow the order of the call's parameters, and each row starts from a good call
    // and spoils it in one way. The row for the oversized page passes SIZE_MAX for both
    // capacities, so that neither buffer can be called too small.
    struct bad_call {
        const char *what;
        const void *in;
        std::size_t n;
        void *out;
        std::size_t cap;
        void *work;
        std::size_t work_size;
        int options;
    };
    const bad_call calls[] = {
        {"no input with a size", nullptr, n, out.data(), cap, work.data(), work_size, 0},
        {"no output", page.data(), n, nullptr, cap, work.data(), work_size, 0},
        {"no work area", page.data(), n, out.data(), cap, nullptr, work_size, 0},
        {"an output below the bound", page.data(), n, out.data(), cap - 1, work.data(), work_size, 0},
        {"a work area below its size", page.data(), n, out.data(), cap, work.data(), work_size - 1, 0},
        {"an unknown option", page.data(), n, out.data(), cap, work.data(), work_size, 2},
        {"a page over 2 GiB", page.data(), (std::size_t{1} << 31) + 1, out.data(), SIZE_MAX, work.data(), SIZE_MAX, 0},
        {"an output inside the work area", page.data(), n, work.data(), cap, work.data(), work_size, 0},
        {"an output over the input", page.data(), n, const_cast<char *>(page.data()) + 1, cap, work.data(), work_size, 0},
        {"a work area over the output", page.data(), n, out.data(), cap, out.data() + 8, work_size, 0},
    };
    for (const bad_call &c : calls) {
        // A wrong result lets the remaining rows run, while a changed output byte ends the test at
        // once: the buffer would stay dirty for later rows, and each changed byte would be
        // reported.
        EXPECT_EQ(fenwrack_main_content(c.in, c.n, c.out, c.cap, c.work, c.work_size, c.options), FENWRACK_ERROR)
            << c.what;
        for (unsigned char b : out)
            ASSERT_EQ(b, 0xee) << c.what << ": the output was written";
    }
    // No page with a size of 0 and no input is fine.
    EXPECT_EQ(fenwrack_main_content(nullptr, 0, out.data(), fenwrack_main_bound(0), work.data(),
                                    fenwrack_main_work_size(0), 0),
              0u);
}

// The page, the output and the work area each end flush against a page
// with no access, at exactly their bounds.
TEST(MainContent, NoFaultAtTheEdges)
{
    // mprotect works on whole pages, so the guard has to start on a page boundary, whatever the
    // page size is here.
    const std::size_t page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto map_before_guard = [&](std::size_t size) {
        // Rounds up to whole pages: with 4096-byte pages, a size of 5000 gives a room of 8192, and
        // the caller's data starts at 8192 - 5000 = 3192. A size of 0 gives no room, so the
        // returned pointer is the guard page itself and a read of even one byte faults.
        std::size_t room = (size + page_size - 1) / page_size * page_size;
        // The added page is the guard; it also keeps the length above zero, which mmap requires.
        void *p = mmap(nullptr, room + page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        auto *bytes = static_cast<unsigned char *>(p);
        mprotect(bytes + room, page_size, PROT_NONE);
        return std::pair<unsigned char *, std::size_t>(bytes, room);
    };
    // Each tail stops the page partway through something, such as a tag name, a quoted value, an
    // entity, a comment or a script, where a parser is tempted to look at the byte after the end.
    const std::string tails[] = {"", "<", "<p", "<p class=", "<p class=\"a b", "&amp", "&", "<!--", "<script>x",
                                 "<a href=x>link"};
    for (const std::string &tail : tails) {
        for (const std::string &body : {std::string(), article, article + comments}) {
            std::string page = body + tail;
            std::size_t n = page.size();
            auto [in, in_room] = map_before_guard(n);
            auto [out, out_room] = map_before_guard(fenwrack_main_bound(n));
            auto [work, work_room] = map_before_guard(fenwrack_main_work_size(n));
            // Placed so that the page's last byte is the last readable one.
            unsigned char *in_at = in + in_room - n;
            std::memcpy(in_at, page.data(), n);
            std::size_t cap = fenwrack_main_bound(n), work_size = fenwrack_main_work_size(n);
            std::size_t made = fenwrack_main_content(in_at, n, out + out_room - cap, cap, work + work_room - work_size,
                                                     work_size, FENWRACK_MAIN_COMMENTS);
            EXPECT_NE(made, FENWRACK_ERROR) << tail;
            // The same page converted in ordinary vectors is the expected text. After a refusal
            // the length is taken as 0, so the error value never sizes the string.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out + out_room - cap), made == FENWRACK_ERROR ? 0 : made),
                      main_content(page, FENWRACK_MAIN_COMMENTS))
                << tail;
            // The guard page was mapped together with the room, so its size is added to unmap the
            // whole range.
            munmap(in, in_room + page_size);
            munmap(out, out_room + page_size);
            munmap(work, work_room + page_size);
        }
    }
}

TEST(MainContent, ThreadsEachWithTheirOwnWorkArea)
{
    if (std::getenv("FENWRACK_NO_THREADS") != nullptr)
        GTEST_SKIP() << "no threads under " << std::getenv("FENWRACK_NO_THREADS");
    std::string page = article + comments;
    std::string text = main_content(page);
    // Sized before any thread starts, because each thread keeps a reference to its own element and
    // a growing vector would move them.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::string &t : texts)
        threads.emplace_back([&t, &page] {
            // Repeated so that the threads' calls overlap; each call allocates its own output and
            // work area inside main_content. The text of the last round is the one compared.
            for (int i = 0; i < 50; ++i)
                t = main_content(page);
        });
    // The texts may be read only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread &t : threads)
        t.join();
    for (const std::string &t : texts)
        EXPECT_EQ(t, text);
}

} // namespace
