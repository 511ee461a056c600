/*
 * Tests for MainQueueDebouncedWork on a ManualMainQueue whose clock moves only through advance.
 * schedule takes a delay in seconds or as a chrono duration, and each call replaces the action
 * still pending. cancel empties the stored work item, while an item that has run stays stored and
 * marked as started. The tests trace deadlines in virtual milliseconds and check that an action
 * outlives the owner of its debouncer.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Runtime/MainQueueDebouncedWork.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueDebouncedWork, StartsIdle) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    EXPECT_FALSE(debounce.isPending());
    EXPECT_TRUE(debounce.workItem().isEmpty());
    debounce.cancel(); // nothing pending: no effect
    EXPECT_EQ(queue.pendingCount(), 0u);
}

// The deadline is 400 ms: after 399 ms nothing has run, and one more millisecond runs the action
// exactly once.
TEST(MainQueueDebouncedWork, RunsAfterItsDelayAndKeepsTheSpentItem) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    std::vector<Duration> ranAt;
    debounce.schedule(0.4, [&] { ranAt.push_back(queue.elapsed()); });
    EXPECT_TRUE(debounce.isPending());
    queue.advance(399ms);
    EXPECT_TRUE(ranAt.empty());
    queue.advance(1ms);
    EXPECT_EQ(ranAt, (std::vector<Duration>{400ms}));
    EXPECT_FALSE(debounce.isPending());
    EXPECT_FALSE(debounce.workItem().isEmpty()); // the spent item stays stored
    EXPECT_TRUE(debounce.workItem().hasStarted());
    debounce.cancel(); // cancels nothing that matters
    queue.runUntilIdle();
    EXPECT_EQ(ranAt.size(), 1u);
}

// The first action is due at 500 ms; rescheduling at 300 ms moves the deadline to 800 ms, so
// nothing runs at 600 ms and only "second" runs at 800 ms.
TEST(MainQueueDebouncedWork, RescheduleWithinTheDelayRunsOnlyTheLastActionOnce) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    std::vector<std::string> ran;
    debounce.schedule(0.5, [&] { ran.push_back("first"); });
    queue.advance(300ms);
    debounce.schedule(0.5, [&] { ran.push_back("second"); });
    queue.advance(300ms); // the first deadline (500 ms) has passed
    EXPECT_TRUE(ran.empty());
    queue.advance(200ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
}

// Each of the 20 calls, 100 ms apart, replaces the last; the final one, made at 1900 ms, is due at
// 2150 ms.
TEST(MainQueueDebouncedWork, BurstOfSchedulesCoalescesIntoOneRun) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    int runs = 0;
    Duration lastRun{};
    for (int i = 0; i < 20; ++i) {
        debounce.schedule(250ms, [&] {
            ++runs;
            lastRun = queue.elapsed();
        });
        queue.advance(100ms);
    }
    EXPECT_EQ(runs, 0);
    queue.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(lastRun, 19 * 100ms + 250ms);
}

TEST(MainQueueDebouncedWork, CancelForgetsThePendingAction) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    int runs = 0;
    debounce.schedule(0.25, [&] { ++runs; });
    debounce.cancel();
    EXPECT_FALSE(debounce.isPending());
    EXPECT_TRUE(debounce.workItem().isEmpty());
    queue.runUntilIdle();
    EXPECT_EQ(runs, 0);
}

// A negative delay needs no time to pass: runReady alone runs the action.
TEST(MainQueueDebouncedWork, NegativeDelayRunsAtTheNextTurn) {
    ManualMainQueue queue;
    MainQueueDebouncedWork debounce(queue);
    int runs = 0;
    debounce.schedule(-1.0, [&] { ++runs; });
    queue.runReady();
    EXPECT_EQ(runs, 1);
}

// Destroying the debouncer with its owner does not withdraw the queued action, so the action holds
// only a weak reference and checks it when run.
TEST(MainQueueDebouncedWork, DestroyingTheOwnerLeavesThePendingActionToFindItGone) {
    struct Owner {
        explicit Owner(MainQueue& q) : debounce(q) {}
        int saves = 0;
        MainQueueDebouncedWork debounce;
    };
    ManualMainQueue queue;
    auto owner = std::make_shared<Owner>(queue);
    bool ran = false;
    bool foundOwner = true;
    owner->debounce.schedule(0.4, [weak = std::weak_ptr<Owner>(owner), &ran, &foundOwner] {
        ran = true;
        auto strong = weak.lock();
        foundOwner = strong != nullptr;
        if (strong) ++strong->saves;
    });
    owner.reset();
    queue.runUntilIdle();
    EXPECT_TRUE(ran);         // the action still runs...
    EXPECT_FALSE(foundOwner); // ...and finds its owner gone
}

} // namespace
} // namespace vesk
