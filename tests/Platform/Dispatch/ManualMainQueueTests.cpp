/*
 * Pins the contract of ManualMainQueue, a main queue run by hand on a virtual clock, and of
 * secondsToDuration. Work runs only inside runReady, advance or runUntilIdle. It runs by deadline
 * and then by posting order, and each action sees its own deadline as the current time. WorkHandle
 * reports pending, started and cancelled states. Running, cancelling or destroying the queue
 * releases an action's captures. A run call from inside an action or from another thread throws
 * std::logic_error.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/MainQueue.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(SecondsToDuration, ConvertsAndSaturates) {
    struct Case {
        double seconds;
        Duration expected;
    };
    // 1e-9 seconds gives 1ns. Negative input and NaN clamp to zero, and infinity or values past
    // the range saturate at Duration::max instead of overflowing.
    const Case cases[] = {
        {0.25, 250ms},
        {3.5, 3500ms},
        {1e-9, 1ns},
        {0.0, 0ns},
        {-1.0, 0ns},
        {std::nan(""), 0ns},
        {std::numeric_limits<double>::infinity(), Duration::max()},
        {1e300, Duration::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(secondsToDuration(c.seconds), c.expected) << c.seconds;
}

TEST(ManualMainQueue, RunsByDeadlineThenPostingOrder) {
    ManualMainQueue queue;
    std::vector<std::string> ran;
    // Returns an action that appends name, capturing its own copy so the text outlives the call to
    // record.
    auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    queue.postAfter(30ms, record("c30"));
    queue.postAfter(10ms, record("a10"));
    queue.post(record("now1"));
    queue.postAfter(10ms, record("b10"));
    queue.postAfterSeconds(0.03, record("d30"));
    queue.post(record("now2"));
    queue.postAfter(-5ms, record("negative")); // counts as no delay

    // At zero elapsed, only the two immediate posts and the negative delay are due, and they run
    // in posting order.
    EXPECT_EQ(queue.runReady(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now1", "now2", "negative"}));
    // advance runs all work due up to the new time. At 10ms that is a10 and b10, nothing comes due
    // by 29ms, and at 30ms c30 and d30 run. postAfterSeconds(0.03) lands on the same 30ms deadline
    // and follows by posting order.
    EXPECT_EQ(queue.advance(10ms), 2u);
    EXPECT_EQ(queue.advance(19ms), 0u);
    EXPECT_EQ(queue.advance(1ms), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now1", "now2", "negative", "a10", "b10", "c30", "d30"}));
    EXPECT_EQ(queue.elapsed(), 30ms);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(ManualMainQueue, ActionsSeeTheirDeadlineAsNow) {
    ManualMainQueue queue;
    std::vector<Duration> seen;
    // The clock jumps a full second at once, yet each action reads elapsed as its own deadline, 1,
    // 3 and 5ms.
    for (auto delay : {5ms, 1ms, 3ms}) queue.postAfter(delay, [&] { seen.push_back(queue.elapsed()); });
    queue.advance(1s);
    EXPECT_EQ(seen, (std::vector<Duration>{1ms, 3ms, 5ms}));
    EXPECT_EQ(queue.elapsed(), 1s);
}

TEST(ManualMainQueue, WorkPostedByActionsIsTimedFromTheirDeadline) {
    ManualMainQueue queue;
    std::vector<std::string> ran;
    // Follow-up work is timed from this action's 10ms deadline. The plain post runs at 10ms, and
    // the 10ms delay runs at 20ms, after the 15ms item. The 100ms delay falls at 110ms, beyond
    // this advance.
    queue.postAfter(10ms, [&] {
        ran.push_back("first");
        queue.post([&] { ran.push_back("follow-up"); });
        queue.postAfter(10ms, [&] { ran.push_back("at 20"); });
        queue.postAfter(100ms, [&] { ran.push_back("at 110"); });
    });
    queue.postAfter(15ms, [&] { ran.push_back("at 15"); });
    EXPECT_EQ(queue.advance(50ms), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "follow-up", "at 15", "at 20"}));
    EXPECT_EQ(queue.nextDeadline(), MonotonicTime{} + 110ms);
    // runUntilIdle moves the clock to the remaining deadline and runs it.
    EXPECT_EQ(queue.runUntilIdle(), 1u);
    EXPECT_EQ(queue.elapsed(), 110ms);
}

TEST(ManualMainQueue, CancelledWorkNeverRuns) {
    ManualMainQueue queue;
    int runs = 0;
    WorkHandle kept = queue.postAfter(10ms, [&] { ++runs; });
    WorkHandle cancelled = queue.postAfter(5ms, [&] { runs += 100; });
    EXPECT_TRUE(cancelled.isPending());
    // cancel reports true only when it actually moves work out of pending. The cancelled work then
    // drops out of pendingCount and nextDeadline at once.
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel()); // only the first cancel counts
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(cancelled.isPending());
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_EQ(queue.nextDeadline(), MonotonicTime{} + 10ms);

    queue.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(kept.hasStarted());
    EXPECT_FALSE(kept.isPending());
    EXPECT_FALSE(kept.cancel()); // too late: no effect
    EXPECT_FALSE(kept.isCancelled());
    EXPECT_FALSE(cancelled.hasStarted());
}

TEST(ManualMainQueue, EmptyHandleIsHarmless) {
    WorkHandle handle;
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_FALSE(handle.cancel());
    EXPECT_FALSE(handle.isPending());
    EXPECT_FALSE(handle.hasStarted());
    EXPECT_FALSE(handle.isCancelled());
}

TEST(ManualMainQueue, AnActionCanCancelALaterOneDueAtTheSameTime) {
    ManualMainQueue queue;
    std::vector<int> ran;
    WorkHandle second;
    queue.postAfter(1ms, [&] {
        ran.push_back(1);
        // Work due at the same instant is checked for cancellation when its turn comes, so the
        // first action stops the second within one advance.
        second.cancel();
    });
    second = queue.postAfter(1ms, [&] { ran.push_back(2); });
    queue.advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST(ManualMainQueue, StopTokenSkipsWorkNotYetStarted) {
    ManualMainQueue queue;
    std::stop_source source;
    int runs = 0;
    // One stop token covers both posts. The immediate one already ran in runReady; the delayed one
    // turns cancelled as soon as stop is requested and leaves nothing pending.
    WorkHandle handle = queue.postAfter(
        1ms, [&] { ++runs; }, source.get_token());
    queue.post([&] { ++runs; }, source.get_token());
    EXPECT_EQ(queue.runReady(), 1u);
    source.request_stop();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(queue.runUntilIdle(), 0u);
    EXPECT_EQ(runs, 1);
}

TEST(ManualMainQueue, ReleasesCapturesAfterRunningCancellingOrDestruction) {
    auto ranToken = std::make_shared<int>(0);
    auto cancelledToken = std::make_shared<int>(0);
    auto droppedToken = std::make_shared<int>(0);
    std::weak_ptr<int> ran = ranToken, cancelled = cancelledToken, dropped = droppedToken;
    WorkHandle cancelledHandle, ranHandle;
    {
        ManualMainQueue queue;
        ranHandle = queue.post([t = std::move(ranToken)] {});
        cancelledHandle = queue.postAfter(1ms, [t = std::move(cancelledToken)] {});
        // Run and cancelled actions drop their captures at once even while their handles live. The
        // hour-long pending action is freed only when the queue is destroyed.
        queue.postAfter(1h, [t = std::move(droppedToken)] {});
        cancelledHandle.cancel();
        queue.advance(1ms);
        EXPECT_TRUE(ran.expired()) << "released although a handle is kept";
        EXPECT_TRUE(cancelled.expired());
        EXPECT_FALSE(dropped.expired());
    }
    EXPECT_TRUE(dropped.expired()) << "pending work is dropped with the queue";
}

TEST(ManualMainQueue, SelfReschedulingWorkStopsRunUntilIdle) {
    ManualMainQueue queue;
    // The action reposts itself on every run, so runUntilIdle(50) throws instead of looping
    // forever.
    std::function<void()> again = [&] { queue.postAfter(1ms, again); };
    queue.post(again);
    EXPECT_THROW(queue.runUntilIdle(50), std::logic_error);
}

TEST(ManualMainQueue, RunCallsFromInsideAnActionAreRefused) {
    ManualMainQueue queue;
    bool threw = false;
    queue.post([&] {
        try {
            // A run call nested in an action throws, and the action catches it here.
            queue.advance(1ms);
        } catch (const std::logic_error&) { threw = true; }
    });
    queue.runReady();
    EXPECT_TRUE(threw);
}

TEST(ManualMainQueue, WorkPostedFromOtherThreadsRunsOnTheMainThread) {
    ManualMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    std::vector<int> ran;
    bool allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(queue.isMainThread());
        // Posting from a worker is allowed but running there throws. The posted actions then run
        // on the thread that built the queue, in posting order.
        for (int i = 0; i < 100; ++i)
            queue.post([&, i] {
                allOnMain = allOnMain && queue.isMainThread();
                ran.push_back(i);
            });
        EXPECT_THROW(queue.runReady(), std::logic_error);
    });
    worker.join();
    EXPECT_EQ(queue.runReady(), 100u);
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnMain);
}

} // namespace
} // namespace vesk
