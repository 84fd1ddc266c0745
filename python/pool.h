// convert_many()'s threads: a list of pages converted on the caller's
// thread and on threads of the module's own, kept from call to call.  This
// side knows nothing of Python: what needs the interpreter (each page's
// bytes object, made before its page converts and finished after, and the
// GIL) the binding does, through a batch_caller.
#ifndef FENWRACK_PYTHON_POOL_H
#define FENWRACK_PYTHON_POOL_H

#include <cstddef>

#include "conversion.h"

// From this many bytes of input on, the caller's runtime lock (the GIL) is
// not held while they convert, however many threads wait for it, so that
// none of them waits long; convert_batch() also holds it back no longer
// than such a conversion takes.
constexpr std::size_t gil_max_size = 1 << 20;

// A batch gives each thread at least split_min_size bytes of pages, and
// wakes a sleeping thread only for wake_min_size bytes in all.  Below those
// the threads cost more than they gain: each page needs the GIL for its
// bytes object before and after, and a thread woken from sleep joins tens
// of µs late (bench/README.md, "Threads").
constexpr std::size_t split_min_size = 131072;
constexpr std::size_t wake_min_size = 1 << 20;

// The most threads that one batch runs on.
constexpr int max_threads = 256;

// One page of a batch: its bytes, and where its text goes (out, set by the
// caller's prepare(), with room for cap bytes, at least conversion_bound()
// of the page's size).
struct pool_page {
    const unsigned char *in;
    std::size_t size;
    unsigned char *out;
    std::size_t cap;
};

// What a batch needs of its caller, always on the caller's own thread:
// prepare() and finish() run with the runtime's lock held, between
// reacquire() and release() or before the first release(); each returns
// false, with the runtime's error set, when it fails.
class batch_caller {
public:
    // Gives page i its output, pages[i].out.
    virtual bool prepare(std::size_t i) = 0;
    // Takes page i's text, made bytes at pages[i].out (FENWRACK_ERROR when
    // the library refused the page).
    virtual bool finish(std::size_t i, std::size_t made) = 0;
    // Lets the runtime's other threads run while the pages convert.
    virtual void release() = 0;
    virtual void reacquire() = 0;

protected:
    ~batch_caller() = default;
};

enum class batch_result { done, failed, no_memory };

// Converts the count pages as how says, on up to threads threads (0: one
// for each CPU this process may run on), the caller's among them: no more
// than it has pages, nor than split_min_size bytes of pages each, and only
// on threads that are awake unless the pages hold wake_min_size bytes.
// Each page is prepared, in the order the threads take them, and each one
// prepared is finished, once its text is made: failed when prepare() or
// finish() failed (every page prepared is still finished or converted
// before it returns), no_memory when there was no room for the batch's own
// records (nothing was prepared).  Called with the runtime's lock held, so
// that one caller at a time starts a batch; one batch at a time has the
// module's threads, and another converts on its caller's thread alone.
batch_result convert_batch(const conversion &how, pool_page *pages, std::size_t count, std::size_t threads,
                           batch_caller &caller);

// Says, once for the process, that a forked child has none of its parent's
// threads (false when the system refuses the fork handler).
bool watch_forks();

// How many times the process has forked since it started: a lock that
// another thread held when the process forked stays taken in the child.
unsigned fork_generation();

#endif
