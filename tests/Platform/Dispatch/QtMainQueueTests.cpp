/*
 * Runs QtMainQueue under a real Qt event loop to check the manual queue's contract against
 * wall-clock time. No action runs before its delay, and order is by deadline, then posting.
 * Cancelled or stopped work never runs, posts from several threads run on the main thread, and
 * pending work dies with its queue. A global gtest environment creates a QCoreApplication when
 * none exists, and runEventLoopUntil pumps events until a condition holds.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "Platform/Dispatch/MainQueue.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Makes one QCoreApplication for the whole test program unless one already exists, and in TearDown
// destroys only one it made itself.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // The program name lives in a member array so argv points at writable storage that lasts as
    // long as the application.
    char name_[16] = "dispatch-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Runs the event loop until `done` holds. The guard only keeps a broken build from
// hanging forever; nothing here asserts how long anything took.
void runEventLoopUntil(const std::function<bool()>& done) {
    bool gaveUp = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { gaveUp = true; });
    // On timeout the guard sets gaveUp, which ends the wait loop below, and the failed assertion
    // reports it.
    guard.start(20s);
    while (!done() && !gaveUp) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_FALSE(gaveUp) << "the main queue did not run the expected work";
}

TEST(QtMainQueue, NeverRunsBeforeItsDeadline) {
    QtMainQueue queue;
    struct Probe {
        MonotonicTime postedBefore;
        Duration delay;
        MonotonicTime ranAt;
        bool ran = false;
    };
    std::vector<Probe> probes;
    // The delays include sub-millisecond and fractional millisecond values, where a timer rounding
    // down to whole milliseconds would fire early.
    for (Duration delay : std::vector<Duration>{0ms, 1ms, 2ms, 5ms, 999us, 1500us, 10ms, 20ms, 33ms})
        probes.push_back({{}, delay, {}, false});
    for (Probe& p : probes) {
        // Reading the time before posting means the measured gap can only overstate how long the
        // action waited.
        p.postedBefore = MonotonicClock::now();
        queue.postAfter(p.delay, [&p] {
            p.ranAt = MonotonicClock::now();
            p.ran = true;
        });
    }
    runEventLoopUntil([&] {
        for (const Probe& p : probes)
            if (!p.ran) return false;
        return true;
    });
    for (const Probe& p : probes)
        EXPECT_GE(p.ranAt - p.postedBefore, p.delay) << "ran early, delay " << p.delay.count() << " ns";
}

TEST(QtMainQueue, RunsByDeadlineThenPostingOrder) {
    QtMainQueue queue;
    std::vector<int> ran;
    // Delays far longer than the gap between two posts, so a busy machine that pauses
    // this thread for a few milliseconds cannot move a delayed deadline before an
    // immediate one.
    queue.postAfter(200ms, [&] { ran.push_back(3); });
    queue.post([&] { ran.push_back(1); });
    queue.post([&] { ran.push_back(2); });
    queue.postAfter(400ms, [&] { ran.push_back(5); });
    queue.postAfter(200ms, [&] { ran.push_back(4); });
    runEventLoopUntil([&] { return ran.size() == 5; });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(QtMainQueue, CancelledWorkNeverRuns) {
    QtMainQueue queue;
    bool cancelledRan = false;
    bool laterRan = false;
    std::stop_source source;
    // The handle is cancelled and the stop requested before the loop runs. The 10ms item marks a
    // point by which the 2ms action would otherwise have run.
    WorkHandle handle = queue.postAfter(2ms, [&] { cancelledRan = true; });
    queue.post([&] { cancelledRan = true; }, source.get_token());
    queue.postAfter(10ms, [&] { laterRan = true; });
    EXPECT_TRUE(handle.cancel());
    source.request_stop();
    runEventLoopUntil([&] { return laterRan; });
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(handle.hasStarted());
}

TEST(QtMainQueue, PostingFromOtherThreadsIsSafe) {
    QtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> ran{0};
    std::atomic<bool> allOnMain{true};
    std::vector<std::vector<int>> orderPerThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // allOnMain is cleared if a worker counts as main, or if any action runs off the main
            // thread or before its delay. Every third post waits 1ms, so delayed and immediate
            // work interleave.
            if (queue.isMainThread()) allOnMain = false;
            for (int i = 0; i < kPerThread; ++i) {
                const MonotonicTime postedBefore = MonotonicClock::now();
                const Duration delay = (i % 3 == 0) ? 1ms : 0ms;
                queue.postAfter(delay, [&, t, i, postedBefore, delay] {
                    if (!queue.isMainThread() || MonotonicClock::now() - postedBefore < delay) allOnMain = false;
                    orderPerThread[static_cast<std::size_t>(t)].push_back(i);
                    ++ran;
                });
            }
        });
    }
    for (auto& th : threads) th.join();
    runEventLoopUntil([&] { return ran.load() == kThreads * kPerThread; });
    EXPECT_TRUE(allOnMain.load());
    // Only per-thread counts are checked, since a 1ms post and a later 0ms post from one thread
    // may run in either order.
    for (const auto& order : orderPerThread) EXPECT_EQ(order.size(), static_cast<std::size_t>(kPerThread));
}

TEST(QtMainQueue, PendingWorkDiesWithTheQueue) {
    bool ran = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        QtMainQueue queue;
        // Destroying the queue must free the capture at once. The second queue then runs long
        // enough to show that the dropped 1ms action never fired.
        queue.postAfter(1ms, [&ran, t = std::move(token)] { ran = true; });
        EXPECT_EQ(queue.pendingCount(), 1u);
    }
    EXPECT_TRUE(watch.expired());
    QtMainQueue other;
    bool sentinel = false;
    other.postAfter(5ms, [&] { sentinel = true; });
    runEventLoopUntil([&] { return sentinel; });
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vesk
