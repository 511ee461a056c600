#pragma once
// The one way image and decoder code runs a loop in parallel. Isolation keeps a thread
// that waits for the loop from picking up unrelated outer work (another render's tile),
// which is what makes nested parallel loops safe; each index is handed to `f` once, from
// any thread, in any order.

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace vesk::image {

// f(first) ... f(last − 1) in parallel, indices batched as the scheduler sees fit.
template <typename Index, typename F> void parallelFor(Index first, Index last, const F& f) {
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<Index>(first, last, 1), [&](const tbb::blocked_range<Index>& r) {
            for (Index i = r.begin(); i != r.end(); ++i) f(i);
        });
    });
}

// The same with one index per task: for items large enough that a thread held up
// elsewhere should delay the loop by one item at most.
template <typename Index, typename F> void parallelForEach(Index first, Index last, const F& f) {
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<Index>(first, last, 1),
            [&](const tbb::blocked_range<Index>& r) {
                for (Index i = r.begin(); i != r.end(); ++i) f(i);
            },
            tbb::simple_partitioner());
    });
}

} // namespace vesk::image
