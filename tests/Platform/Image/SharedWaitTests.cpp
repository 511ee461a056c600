// A piece of work made once while other threads wait for it: under SharedWaitScope the
// waiting threads take the rows of the maker's passes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tbb/collaborative_call_once.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "Platform/Image/Passes.h"

using namespace vesk;

namespace {

// Spins until `done`, giving up after a minute (a broken scope would otherwise hang the
// test instead of failing it); false if it gave up.
bool sharedWaitSpin(const std::atomic<bool>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(SharedWaitScope, ThreadsWaitingForAOnceTakeTheRowsOfItsPasses) {
    // Two threads: the maker, and one that waits for what it makes.
    if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "needs two processors";
    tbb::task_arena arena(2);
    std::atomic<bool> takenByTheWaiter{false};
    std::atomic<bool> gaveUp{false};
    arena.execute([&] {
        tbb::collaborative_once_flag made;
        std::atomic<bool> started{false};
        tbb::task_group waiter;
        waiter.run([&] {
            if (!sharedWaitSpin(started)) gaveUp = true;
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
                if (!sharedWaitSpin(takenByTheWaiter)) gaveUp = true;
            });
        });
        waiter.wait();
    });
    EXPECT_TRUE(takenByTheWaiter);
    EXPECT_FALSE(gaveUp);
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

// Inside a row of a shared pass the maker's own passes are isolated again, and its
// sharing comes back once the row is done.
TEST(SharedWaitScope, IsOffInsideARowOfASharedPass) {
    const image::SharedWaitScope shared;
    std::atomic<int> rowsSharing{0};
    image::forEachBand(0, 4, 1, [&](int, int) {
        if (image::detail::passesJoinWaiters()) ++rowsSharing;
    });
    EXPECT_EQ(rowsSharing.load(), 0);
    EXPECT_TRUE(image::detail::passesJoinWaiters());
}
