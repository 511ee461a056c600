// A piece of work made once while other threads wait for it: under SharedWaitScope the
// waiting threads take the rows of the maker's passes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <tbb/collaborative_call_once.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "Platform/Image/Passes.h"

using namespace vesk;

TEST(SharedWaitScope, ThreadsWaitingForAOnceTakeTheRowsOfItsPasses) {
    // Two threads: the maker, and one that waits for what it makes.
    tbb::task_arena arena(2);
    std::atomic<bool> takenByTheWaiter{false};
    arena.execute([&] {
        tbb::collaborative_once_flag made;
        std::atomic<bool> started{false};
        tbb::task_group waiter;
        waiter.run([&] {
            while (!started) std::this_thread::yield();
            tbb::collaborative_call_once(made, [] {});
        });
        const std::thread::id maker = std::this_thread::get_id();
        tbb::collaborative_call_once(made, [&] {
            started = true;
            const image::SharedWaitScope shared;
            // Two rows, one per task: the one the maker runs goes on only once the
            // other has been run by the waiting thread, which an isolated pass would
            // never let it take (the maker would wait for ever).
            image::forEachBand(0, 2, 1, [&](int, int) {
                if (std::this_thread::get_id() != maker) {
                    takenByTheWaiter = true;
                    return;
                }
                while (!takenByTheWaiter) std::this_thread::yield();
            });
        });
        waiter.wait();
    });
    EXPECT_TRUE(takenByTheWaiter);
}

TEST(SharedWaitScope, EndsWithItsScopeAndNests) {
    EXPECT_FALSE(image::detail::passesJoinWaiters());
    {
        const image::SharedWaitScope outer;
        {
            const image::SharedWaitScope inner;
            EXPECT_TRUE(image::detail::passesJoinWaiters());
        }
        EXPECT_TRUE(image::detail::passesJoinWaiters());
    }
    EXPECT_FALSE(image::detail::passesJoinWaiters());
}
