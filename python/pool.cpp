// convert_many()'s threads (see pool.h).
#include "pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A batch's threads claim pages about this many bytes at a time.
constexpr std::size_t claim_size = 16384;

// What the caller of a batch takes, in ns, to finish a page's text after
// the threads made it, as measured with four threads.
constexpr std::int64_t finish_ns = 150;

// How long, in ns, a thread of the pool waits for work before it sleeps:
// as long as the last call took, within these bounds.
constexpr std::int64_t spin_min_ns = 50000;
constexpr std::int64_t spin_max_ns = 2000000;

// Bumped in a forked child, where none of the parent's other threads runs:
// the pool's threads are gone, and a lock that one of them held stays taken.
std::atomic<unsigned> forks{0};

void after_fork_in_child()
{
    forks.fetch_add(1, std::memory_order_relaxed);
}


// The size of a text not made yet.
constexpr std::size_t pending = FENWRACK_ERROR - 1;

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// A batch's pages, claimed step pages (about claim_size bytes)
// at a time, in order, by whichever of its threads is free, so that a long
// page holds up no other; on threads the longest pages come first, so that
// none is left for one thread at the end.  Only the first ready pages have
// their outputs yet; unclaimed and unfinished count the bytes of the pages
// not claimed and not converted.
struct page_batch {
    conversion how;
    pool_page *pages;
    const std::size_t *order; // the items in the order claimed, or null for their own
    // The size of each text, in the order claimed: pending until converted.
    // Apart from the items, so that the threads' stores share few lines
    // with what the caller reads.
    std::atomic<std::size_t> *made;
    std::size_t count;
    std::size_t step;
    alignas(64) std::atomic<std::size_t> next;
    std::atomic<std::size_t> ready;
    std::atomic<std::size_t> unclaimed;
    std::atomic<std::size_t> unfinished;
};

std::size_t page_at(const page_batch *batch, std::size_t k)
{
    return batch->order != nullptr ? batch->order[k] : k;
}

// Claims the next pages of the batch and converts them, unless none is
// left, or reserve is not 0 and no more than reserve bytes are unclaimed;
// says whether it converted, adding their bytes to *converted.
bool convert_claim(page_batch *batch, std::size_t reserve, std::size_t *converted)
{
    std::size_t first = batch->next.load(std::memory_order_relaxed);
    std::size_t end;
    for (;;) {
        if (first >= batch->count ||
            (reserve != 0 && batch->unclaimed.load(std::memory_order_relaxed) <= reserve))
            return false;
        std::size_t ready = batch->ready.load(std::memory_order_acquire);
        if (first >= ready) {
            spin_pause();
            first = batch->next.load(std::memory_order_relaxed);
            continue;
        }
        end = ready - first > batch->step ? first + batch->step : ready;
        if (batch->next.compare_exchange_weak(first, end, std::memory_order_relaxed))
            break;
    }
    std::size_t bytes = 0;
    for (std::size_t k = first; k < end; ++k)
        bytes += batch->pages[page_at(batch, k)].size;
    batch->unclaimed.fetch_sub(bytes, std::memory_order_relaxed);
    for (std::size_t k = first; k < end; ++k) {
        const pool_page &p = batch->pages[page_at(batch, k)];
        batch->made[k].store(convert_page(batch->how, p.in, p.size, p.out, p.cap), std::memory_order_release);
    }
    batch->unfinished.fetch_sub(bytes, std::memory_order_release);
    *converted += bytes;
    return true;
}

// Leaves no page of the batch for any thread to claim.
void stop_batch(page_batch *batch)
{
    batch->next.store(batch->count, std::memory_order_relaxed);
}

// The module's threads, the helpers: started when a call first needs them
// and kept for the next.  The helpers that a call asks for join it as they
// wake, and the call waits only for those that joined, so a helper that
// wakes late costs it nothing.  A helper waits for the next call for as long
// as the last call took (from 50 µs to 2 ms) before it sleeps, since
// waking a thread takes tens of µs in a virtual machine, longer than
// converting a batch of small pages, and costs the waker several µs: so the
// caller wakes only the first helper, and helper i wakes helpers 2i + 1 and
// 2i + 2.  One call at a time has the pool (call_lock).
struct worker {
    pthread_t thread;
    sem_t wake;
    std::atomic<bool> sleeping;
    int index;
    std::uint32_t seen; // the last call it saw
};

// state: the number of the call (the high 32 bits), whether it takes no
// more helpers (closed_bit) and how many helpers are at work on it.
constexpr std::uint64_t closed_bit = std::uint64_t{1} << 31;
constexpr std::uint64_t helper_mask = closed_bit - 1;

struct thread_pool {
    pthread_mutex_t call_lock;
    alignas(64) std::atomic<std::uint32_t> call;
    std::atomic<std::uint64_t> state;
    std::atomic<page_batch *> batch;
    std::atomic<int> helpers;
    std::atomic<int> started;
    std::atomic<std::int64_t> spin_ns;
    // How fast the caller converted in the last call (see tail_for_helpers).
    std::int64_t bytes_per_us;
    bool set_up;
    unsigned generation;
    worker workers[max_threads - 1];
};

thread_pool pool;

// Converts pages until none is left to claim, or, while helpers are at
// work on the call, until no more than reserve bytes are (see
// convert_claim); returns the bytes it converted.
std::size_t convert_pages(page_batch *batch, std::size_t reserve = 0)
{
    std::size_t converted = 0;
    auto helpers_at_work = [] { return (pool.state.load(std::memory_order_relaxed) & helper_mask) != 0; };
    while (convert_claim(batch, reserve != 0 && helpers_at_work() ? reserve : 0, &converted)) {
    }
    return converted;
}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for done() to hold, checking it between pauses, for up to ns
// nanoseconds; says whether it held.
template <typename Done>
bool spin_until(Done done, std::int64_t ns)
{
    std::int64_t start = now_ns();
    for (unsigned spins = 1;; ++spins) {
        if (done())
            return true;
        spin_pause();
        if (spins % 64 == 0 && now_ns() - start > ns)
            return false;
    }
}

// Waits for done() to hold: a while spinning, then in short sleeps.
template <typename Done>
void wait_until(Done done)
{
    if (spin_until(done, spin_min_ns))
        return;
    const timespec nap = {0, 20000};
    while (!done())
        nanosleep(&nap, nullptr);
}

std::uint32_t wait_for_call(worker *self, std::uint32_t seen)
{
    for (;;) {
        std::uint32_t call = seen;
        if (spin_until([&] { return (call = pool.call.load(std::memory_order_acquire)) != seen; },
                       pool.spin_ns.load(std::memory_order_relaxed)))
            return call;
        // The caller reads sleeping after it sets call, so one of the two
        // sees the other's store: a wake is never lost, though it may come
        // to a helper that did not sleep, which then sleeps once more.
        self->sleeping.store(true, std::memory_order_seq_cst);
        if (pool.call.load(std::memory_order_seq_cst) == seen)
            while (sem_wait(&self->wake) != 0 && errno == EINTR) {
            }
        self->sleeping.store(false, std::memory_order_relaxed);
    }
}

bool join_call(std::uint32_t call)
{
    std::uint64_t state = pool.state.load(std::memory_order_relaxed);
    do {
        if (state >> 32 != call || (state & closed_bit) != 0)
            return false;
    } while (!pool.state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return true;
}

void wake_helper(int index)
{
    if (index < pool.helpers.load(std::memory_order_relaxed) &&
        pool.workers[index].sleeping.load(std::memory_order_seq_cst))
        sem_post(&pool.workers[index].wake);
}

void *pool_worker(void *arg)
{
    worker *self = static_cast<worker *>(arg);
    std::uint32_t seen = self->seen;
    for (;;) {
        seen = wait_for_call(self, seen);
        if (self->index >= pool.helpers.load(std::memory_order_relaxed) || !join_call(seen))
            continue;
        // Joined: until it leaves, the call cannot end, so this is its batch.
        if (self->index < pool.helpers.load(std::memory_order_relaxed)) {
            wake_helper(2 * self->index + 1);
            wake_helper(2 * self->index + 2);
            convert_pages(pool.batch.load(std::memory_order_relaxed));
        }
        pool.state.fetch_sub(1, std::memory_order_release);
    }
    return nullptr;
}

// Whether a call can have helpers without waking one: they are still
// waiting after the call before.
bool helpers_awake()
{
    return pool.set_up && pool.generation == forks.load(std::memory_order_relaxed) &&
           pool.started.load(std::memory_order_relaxed) > 0 &&
           !pool.workers[0].sleeping.load(std::memory_order_relaxed);
}

// Takes the pool for a call, with the caller's runtime lock held (which
// keeps two threads of a forked child from both setting it up anew); false
// when another call has it.
bool take_pool()
{
    unsigned generation = forks.load(std::memory_order_relaxed);
    if (!pool.set_up || pool.generation != generation) {
        pthread_mutex_init(&pool.call_lock, nullptr);
        pool.call.store(0, std::memory_order_relaxed);
        pool.state.store(0, std::memory_order_relaxed);
        pool.started.store(0, std::memory_order_relaxed);
        pool.spin_ns.store(spin_min_ns, std::memory_order_relaxed);
        pool.bytes_per_us = 4000;
        pool.set_up = true;
        pool.generation = generation;
    }
    return pthread_mutex_trylock(&pool.call_lock) == 0;
}

// Makes sure that the pool has at least wanted threads and returns how many
// it has: fewer where the system refuses to start one.  Threads block every
// signal, which Python handles in its main thread.
int start_workers(int wanted)
{
    int next = pool.started.load(std::memory_order_relaxed);
    if (next >= wanted)
        return next;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (; next < wanted; ++next) {
        worker *w = &pool.workers[next];
        sem_init(&w->wake, 0, 0);
        w->sleeping.store(false, std::memory_order_relaxed);
        w->index = next;
        w->seen = pool.call.load(std::memory_order_relaxed);
        if (pthread_create(&w->thread, nullptr, pool_worker, w) != 0) {
            sem_destroy(&w->wake);
            break;
        }
        pthread_detach(w->thread);
        pool.started.store(next + 1, std::memory_order_relaxed);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return next;
}

// Starts a call of the pool (taken) on the batch, with up to threads - 1
// helpers.
void start_call(page_batch *batch, int threads)
{
    int helpers = start_workers(threads - 1);
    if (helpers > threads - 1)
        helpers = threads - 1;
    std::uint32_t call = pool.call.load(std::memory_order_relaxed) + 1;
    pool.batch.store(batch, std::memory_order_relaxed);
    pool.helpers.store(helpers, std::memory_order_relaxed);
    pool.state.store(std::uint64_t{call} << 32, std::memory_order_relaxed);
    pool.call.store(call, std::memory_order_seq_cst);
    wake_helper(0);
}

// How many bytes of pages the caller leaves to the helpers, to finish the
// texts of the others while they convert them: as many as they convert in
// the time that takes (finish_ns a page, as measured with four threads),
// at the speed the caller converted last time, up to half of gil_max_size
// (the caller holds the GIL meanwhile).
std::size_t tail_for_helpers(std::size_t pages)
{
    std::int64_t helpers = pool.helpers.load(std::memory_order_relaxed);
    auto bytes = static_cast<std::size_t>(finish_ns * helpers * pool.bytes_per_us / 1000) * pages;
    return bytes < gil_max_size / 2 ? bytes : gil_max_size / 2;
}

// Ends the call once every page is converted: no helper joins it from now
// on, and those that did have left it when this returns.  The helpers wait
// as long as this call took (call_ns) for the next; the caller converted
// converted bytes in converting_ns.
void end_call(std::int64_t call_ns, std::size_t converted, std::int64_t converting_ns)
{
    pool.state.fetch_or(closed_bit, std::memory_order_relaxed);
    wait_until([] { return (pool.state.load(std::memory_order_acquire) & helper_mask) == 0; });
    pool.spin_ns.store(call_ns < spin_min_ns ? spin_min_ns : call_ns > spin_max_ns ? spin_max_ns : call_ns,
                       std::memory_order_relaxed);
    if (converting_ns > 10000 && converted > 0)
        pool.bytes_per_us = static_cast<std::int64_t>(converted) * 1000 / converting_ns;
    pthread_mutex_unlock(&pool.call_lock);
}

// The CPUs that this process may run on.
int usable_cpus()
{
#ifdef __linux__
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return CPU_COUNT(&cpus);
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online < max_threads ? online : max_threads) : 1;
}

// How many threads a batch is worth: as many as were asked for, but no
// more than it has pages, nor one for less than split_min_size bytes; and
// where that would mean waking a sleeping helper, none for less than
// wake_min_size bytes in all.
int threads_for(std::size_t asked, std::size_t pages, std::size_t total_size)
{
    std::size_t n = asked == 0 ? static_cast<std::size_t>(usable_cpus()) : asked;
    std::size_t by_size = total_size / split_min_size;
    if (n > pages)
        n = pages;
    if (n > by_size)
        n = by_size;
    if (n > static_cast<std::size_t>(max_threads))
        n = max_threads;
    if (n > 1 && total_size < wake_min_size && !helpers_awake())
        n = 1;
    return n < 1 ? 1 : static_cast<int>(n);
}



// The pages in the order to claim them on threads: those of more than
// twice the mean size first, longest first, then the rest in their own
// order.  Null when there is no room for it.
std::size_t *claim_order(const pool_page *pages, std::size_t count, std::size_t total_size)
{
    auto *order = static_cast<std::size_t *>(std::malloc((count ? count : 1) * sizeof(std::size_t)));
    if (order == nullptr)
        return nullptr;
    std::size_t big = count == 0 ? 0 : 2 * (total_size / count);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (pages[i].size > big)
            order[n++] = i;
    std::sort(order, order + n, [&](std::size_t a, std::size_t b) { return pages[a].size > pages[b].size; });
    for (std::size_t i = 0; i < count; ++i)
        if (pages[i].size <= big)
            order[n++] = i;
    return order;
}

} // namespace

// The pages are prepared with the runtime's lock held, converted with it
// released, and finished with it held again.  On threads, the helpers start
// on each page as soon as it is prepared, and the caller takes the lock back
// to finish the texts while they convert the last pages (when those hold up
// to gil_max_size bytes), so the parts that need the lock overlap the
// conversion.
batch_result convert_batch(const conversion &how, pool_page *pages, std::size_t count, std::size_t threads,
                           batch_caller &caller)
{
    std::size_t total_size = 0;
    for (std::size_t i = 0; i < count; ++i)
        total_size += pages[i].size;
    page_batch batch;
    batch.how = how;
    batch.pages = pages;
    batch.order = nullptr;
    batch.count = count;
    batch.step = total_size == 0 ? 1 : claim_size * count / total_size;
    batch.step = batch.step < 1 ? 1 : batch.step > 64 ? 64 : batch.step;
    batch.next.store(0, std::memory_order_relaxed);
    batch.ready.store(0, std::memory_order_relaxed);
    batch.unclaimed.store(total_size, std::memory_order_relaxed);
    batch.unfinished.store(total_size, std::memory_order_relaxed);
    int used = threads_for(threads, count, total_size);
    std::size_t *order = used > 1 ? claim_order(pages, count, total_size) : nullptr;
    auto *made = static_cast<std::atomic<std::size_t> *>(
        std::malloc((count ? count : 1) * sizeof(std::atomic<std::size_t>)));
    for (std::size_t k = 0; made != nullptr && k < count; ++k)
        new (&made[k]) std::atomic<std::size_t>(pending);
    batch.made = made;
    const bool have_room = (used == 1 || order != nullptr) && made != nullptr;
    bool ok = have_room;
    bool pooled = ok && used > 1 && take_pool();
    batch.order = order;
    std::int64_t start = pooled ? now_ns() : 0;
    if (pooled)
        start_call(&batch, used);
    for (std::size_t k = 0; ok && k < count; ++k) {
        ok = caller.prepare(page_at(&batch, k));
        if (ok)
            batch.ready.store(k + 1, std::memory_order_release);
    }
    if (!ok)
        stop_batch(&batch);
    std::size_t ready = batch.ready.load(std::memory_order_relaxed);
    std::int64_t converting = now_ns();
    caller.release();
    std::size_t converted = convert_pages(&batch, pooled ? tail_for_helpers(ready) : 0);
    converting = now_ns() - converting;
    // What the helpers still convert beyond the tail left to them, the
    // caller waits out here, with the lock released.
    std::size_t not_ready = 0;
    for (std::size_t k = ready; k < count; ++k)
        not_ready += pages[page_at(&batch, k)].size;
    if (pooled)
        wait_until([&] { return batch.unfinished.load(std::memory_order_acquire) <= not_ready + gil_max_size; });
    caller.reacquire();
    std::size_t converted_late = 0;
    for (std::size_t k = 0; k < ready; ++k) {
        std::size_t text_size;
        // A page left to the helpers that none has claimed yet, the caller
        // converts itself.
        wait_until([&] {
            if ((text_size = made[k].load(std::memory_order_acquire)) != pending)
                return true;
            if (batch.next.load(std::memory_order_relaxed) <= k)
                convert_claim(&batch, 0, &converted_late);
            return false;
        });
        if (ok)
            ok = caller.finish(page_at(&batch, k), text_size);
    }
    if (pooled)
        end_call(now_ns() - start, converted, converting);
    std::free(order);
    std::free(made);
    return !have_room ? batch_result::no_memory : ok ? batch_result::done : batch_result::failed;
}

bool watch_forks()
{
    static bool watching = false;
    if (!watching)
        watching = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
    return watching;
}

unsigned fork_generation()
{
    return forks.load(std::memory_order_relaxed);
}
