#pragma once
// Passes over whole buffers: the scheduler's side of the work that is not a graph node
// (a decoder filling its picture, a converter, an encoder's row feed). A pass hands over
// what to do for one row, one group of rows, one band or one tile; where the work runs,
// on how many threads and in what batches is decided here, as it is for the render
// context's tiles. Filters never start loops or tasks of their own.
//
// Each index is handed to the function once, from any thread, in any order, so the
// result must not depend on which thread runs it. Waits are isolated: a thread waiting
// for a pass never picks up unrelated outer work (another render's tile), which is what
// makes a pass inside a render, or a render inside a pass, safe. A pass runs on the
// threads of the arena it is started from (the render context's, inside a render).

#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace vesk::image {

namespace detail {

// Set while this thread makes a piece of work that other threads wait for inside the
// same isolation (see SharedWaitScope).
inline bool& passesJoinWaiters() {
    thread_local bool on = false;
    return on;
}

// Runs f isolated, unless this thread's passes are to be shared with the threads
// waiting for its work: f then runs in the isolation it is already in.
template <typename F> void isolatedPass(const F& f) {
    if (passesJoinWaiters())
        f();
    else
        tbb::this_task_arena::isolate(f);
}

// f(i) with this thread's sharing off, so that a pass the item itself starts is isolated
// as usual: while the maker waits inside such a pass it must not take another row of the
// shared pass (whose per-thread scratch the waiting row may still be using).
template <typename F, typename... Args> void runItem(const F& f, Args... args) {
    bool& on = passesJoinWaiters();
    if (!on) {
        f(args...);
        return;
    }
    on = false;
    struct Restore {
        bool& on;
        ~Restore() { on = true; }
    } restore{on};
    f(args...);
}

// f(first) ... f(last − 1), indices batched as the scheduler sees fit.
template <typename Index, typename F> void parallelFor(Index first, Index last, const F& f) {
    isolatedPass([&] {
        tbb::parallel_for(tbb::blocked_range<Index>(first, last, 1), [&](const tbb::blocked_range<Index>& r) {
            for (Index i = r.begin(); i != r.end(); ++i) runItem(f, i);
        });
    });
}

// The same with one index per task: for items large enough that a thread held up
// elsewhere should delay the loop by one item at most.
template <typename Index, typename F> void parallelForEach(Index first, Index last, const F& f) {
    isolatedPass([&] {
        tbb::parallel_for(
            tbb::blocked_range<Index>(first, last, 1),
            [&](const tbb::blocked_range<Index>& r) {
                for (Index i = r.begin(); i != r.end(); ++i) runItem(f, i);
            },
            tbb::simple_partitioner());
    });
}

} // namespace detail

// For a piece of work made once while other threads wait for it in an isolation of its
// own (a tbb::collaborative_call_once, whose waiters join the maker's isolation): while
// the scope lives, the passes the making thread starts stay in that isolation instead
// of opening one of their own, so the waiting threads take their rows instead of idling.
// Only the work's own pieces carry that isolation, so a waiting thread still never
// picks up unrelated outer work. Passes started inside a row, on any thread, are
// isolated as usual.
class SharedWaitScope {
public:
    SharedWaitScope() : was_(detail::passesJoinWaiters()) { detail::passesJoinWaiters() = true; }
    ~SharedWaitScope() { detail::passesJoinWaiters() = was_; }
    SharedWaitScope(const SharedWaitScope&) = delete;
    SharedWaitScope& operator=(const SharedWaitScope&) = delete;

private:
    bool was_;
};

// row(y) for every y in [first, last): a per-row pass (rows are independent).
template <typename F> void forEachRow(int first, int last, const F& row) {
    if (first < last) detail::parallelFor(first, last, row);
}
template <typename F> void forEachRow(int rows, const F& row) { forEachRow(0, rows, row); }

// group(y0, y1) over [0, rows) in consecutive groups of `groupRows` rows (the last may be
// shorter): for a kernel that works several rows side by side, or reads a row's
// neighbours kept in memory of its own per group. The groups are small; the scheduler
// batches them.
template <typename F> void forEachRowGroup(int rows, int groupRows, const F& group) {
    if (rows <= 0) return;
    groupRows = std::max(1, groupRows);
    detail::parallelFor(0, (rows + groupRows - 1) / groupRows, [&](int g) {
        const int y0 = g * groupRows;
        group(y0, std::min(rows, y0 + groupRows));
    });
}

// band(y0, y1) over [first, last) in bands of `bandRows` rows (the last may be shorter),
// one band per task: for bands large enough (a band's own scratch, its rows beyond its
// edges) that a thread held up elsewhere should delay the pass by one band at most.
template <typename F> void forEachBand(int first, int last, int bandRows, const F& band) {
    if (first >= last) return;
    bandRows = std::max(1, bandRows);
    detail::parallelForEach(0, (last - first + bandRows - 1) / bandRows, [&](int b) {
        const int y0 = first + b * bandRows;
        band(y0, std::min(last, y0 + bandRows));
    });
}

// item(i) for every i in [0, count): independent pieces of work of any kind (tiles of a
// file, stretches of memory), batched as the scheduler sees fit.
template <typename Index, typename F> void forEachItem(Index count, const F& item) {
    if (count > Index(0)) detail::parallelFor(Index(0), count, item);
}

// tile(x0, y0, x1, y1) over a width × height area in square tiles of the scheduler's
// size: for a pass whose reads wander (a turned picture), so each tile's reads stay
// within the cache.
template <typename F> void forEachTile(int width, int height, const F& tile) {
    constexpr int kTile = 64;
    if (width <= 0 || height <= 0) return;
    detail::isolatedPass([&] {
        tbb::parallel_for(tbb::blocked_range2d<int>(0, height, kTile, 0, width, kTile),
                          [&](const tbb::blocked_range2d<int>& r) {
                              detail::runItem(tile, r.cols().begin(), r.rows().begin(), r.cols().end(),
                                              r.rows().end());
                          });
    });
}

// Pieces of work started now and waited for later, on the scheduler's threads: an
// encoder's bands, encoded while later rows still arrive. Each piece runs once, from any
// thread; wait() (also on destruction) returns once every piece started has run, the
// waiting thread lending a hand. The pieces are their own group, not part of the work
// that started them: a render that ends (or fails) first neither cancels them nor leaves
// them tied to its finished context.
class Tasks {
public:
    Tasks() = default;
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;
    ~Tasks() { group_.wait(); }

    template <typename F> void start(F&& piece) { group_.run(std::forward<F>(piece)); }
    void wait() { group_.wait(); }

private:
    tbb::task_group_context context_{tbb::task_group_context::isolated};
    tbb::task_group group_{context_};
};

// Runs work that a request from another thread may cut short: every pass started inside
// run() ends after the items already running once cancel() is called (from any thread);
// what the body then makes of its passes' partial results is its own to discard.
class CancellableWork {
public:
    CancellableWork() = default;
    CancellableWork(const CancellableWork&) = delete;
    CancellableWork& operator=(const CancellableWork&) = delete;

    template <typename F> void run(const F& body) {
        tbb::task_group group(context_);
        group.run_and_wait([&] { body(); });
    }
    void cancel() { context_.cancel_group_execution(); }

private:
    tbb::task_group_context context_;
};

} // namespace vesk::image
