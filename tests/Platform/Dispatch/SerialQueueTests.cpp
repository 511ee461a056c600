/*
 * Exercises SerialQueue and ManualSerialQueue, and the helpers threadNameForLabel and
 * niceValueFor, through their public behaviour. Jobs posted with async run one at a time, in
 * posting order, on a worker thread named from the queue's label. sync waits behind earlier jobs,
 * runs inline when called from the queue's own job, rethrows what the job throws, and reports
 * through its result whether the job ran. The shutdown tests compare draining by the destructor
 * with discarding pending jobs, and check the stop token seen by a running job and the refusal
 * from the queue's own thread. ManualSerialQueue runs nothing until runOne or runAll is called.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

// Reads the calling thread's name as the kernel holds it. The zeroed 32-byte buffer is larger than
// the 16 bytes Linux allows, 15 plus the terminator, so the copy always ends in a terminator.
std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// On Linux, getpriority with PRIO_PROCESS and a thread id from gettid addresses only that one
// thread, so this reads the per-thread nice that a quality-of-service hint changes.
int currentThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

TEST(ThreadNameForLabel, FitsLinuxFifteenBytes) {
    struct Case {
        const char* label;
        const char* name;
    };
    // A dotted label keeps as many whole trailing components as fit in 15 bytes: "recipe-save" is
    // 11, and adding "vesk." would make 16. "long.name." is 10, and adding "after." would make 16.
    // When even the last component is longer than 15, that component is cut to its first 15 bytes.
    const Case cases[] = {
        {"app.zavon.vesk.render", "vesk.render"},
        {"app.zavon.vesk.recipe-save", "recipe-save"},
        {"app.zavon.vesk.vision", "vesk.vision"},
        {"vesk.histogram", "vesk.histogram"},
        {"exactly15chars!", "exactly15chars!"},
        {"averyveryverylongsinglelabel", "averyveryverylo"},
        {"a.averyveryverylongsinglelabel", "averyveryverylo"},
        {"trailing.dot.after.long.name.", "long.name."},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threadNameForLabel(c.label), c.name) << c.label;
        // 15 bytes is the Linux thread-name limit without the terminator, so every case must stay
        // within it.
        EXPECT_LE(threadNameForLabel(c.label).size(), 15u);
    }
    // A cut never splits a UTF-8 character: 14 ASCII bytes then a 2-byte character.
    EXPECT_EQ(threadNameForLabel("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

// Only the order is fixed, plus 0 for userInteractive, so the exact nice steps of the other levels
// can change without breaking this test.
TEST(QualityOfService, RanksBackgroundBelowInteractive) {
    EXPECT_EQ(niceValueFor(QualityOfService::userInteractive), 0);
    EXPECT_LT(niceValueFor(QualityOfService::userInteractive), niceValueFor(QualityOfService::userInitiated));
    EXPECT_LT(niceValueFor(QualityOfService::userInitiated), niceValueFor(QualityOfService::utility));
    EXPECT_LT(niceValueFor(QualityOfService::utility), niceValueFor(QualityOfService::background));
}

TEST(SerialQueue, RunsJobsInOrderOnItsOwnNamedThread) {
    SerialQueue queue("app.zavon.vesk.render");
    EXPECT_EQ(queue.label(), "app.zavon.vesk.render");
    EXPECT_EQ(queue.threadName(), "vesk.render");
    std::vector<int> ran;
    std::string name;
    std::thread::id worker;
    bool current = false;
    // 500 jobs give the worker time to start while posting is still going on; is_sorted on the
    // recorded indices then shows that no job overtook an earlier one.
    for (int i = 0; i < 500; ++i)
        queue.async([&, i] {
            ran.push_back(i);
            // Only job 0 records thread facts, and it reads isCurrent from inside the job, where
            // it must be true.
            if (i == 0) {
                name = currentThreadName();
                worker = std::this_thread::get_id();
                current = queue.isCurrent();
            }
        });
    // An empty sync returns only after every earlier async job has run, so the plain vector and
    // strings can be read below without a lock.
    ASSERT_TRUE(queue.sync([] {}));
    ASSERT_EQ(ran.size(), 500u);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
    EXPECT_EQ(name, "vesk.render");
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncIsABarrierForEveryThread) {
    SerialQueue queue("barrier");
    constexpr int kThreads = 4;
    constexpr int kJobs = 200;
    std::vector<int> done(kThreads, 0); // written only on the queue
    // Cleared by any thread whose sync saw fewer than kJobs of its own jobs done.
    std::atomic<bool> barrierHeld{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) queue.async([&, t] { ++done[static_cast<std::size_t>(t)]; });
            int seen = -1;
            // This sync is queued behind this thread's own 200 async jobs, so when it runs done[t]
            // must be exactly kJobs. Other threads' jobs interleave but touch other slots.
            queue.sync([&] { seen = done[static_cast<std::size_t>(t)]; });
            if (seen != kJobs) barrierHeld = false;
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(barrierHeld.load());
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline) {
    SerialQueue queue("reentrant");
    std::vector<std::string> ran;
    queue.async([&] {
        ran.push_back("outer start");
        // A sync from inside a job cannot wait behind the running job. The expected order shows it
        // runs inline and returns true before "outer end", and ahead of "next", which was already
        // queued.
        const bool ok = queue.sync([&] { ran.push_back("inner"); });
        ran.push_back(ok ? "outer end" : "refused");
    });
    queue.async([&] { ran.push_back("next"); });
    queue.sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"outer start", "inner", "outer end", "next"}));
}

TEST(SerialQueue, SyncRethrowsAndReturnsValues) {
    SerialQueue queue("values");
    // The exception thrown by the job reaches the caller of sync.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // syncResult hands back the job's return value, compared here with 42.
    EXPECT_EQ(syncResult(queue, [] { return 42; }), 42);
    // async reports through its bool whether the job was accepted; true shows the worker carried
    // on after the throw.
    EXPECT_TRUE(queue.async([] {})); // still working after the exception
}

TEST(SerialQueue, DestructorDrainsQueuedJobs) {
    std::atomic<int> ran{0};
    // Declared outside the block so the token can still be checked after the queue is destroyed.
    std::stop_token token;
    {
        SerialQueue queue("drain");
        token = queue.stopToken();
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        // The gate holds the worker on this job, so the 50 counters pile up behind it; stop is not
        // yet requested while they wait.
        queue.async([gate] { gate.wait(); });
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
        EXPECT_FALSE(token.stop_requested());
        release.set_value();
    }
    // All 50 ran, so destruction drains queued jobs rather than dropping them, and the token it
    // handed out reports stop afterwards.
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(token.stop_requested());
}

TEST(SerialQueue, DiscardingShutdownDropsQueuedJobsAndReleasesWaiters) {
    SerialQueue queue("discard");
    std::promise<void> release;
    std::promise<void> started;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> sawStop{false};
    std::atomic<int> ran{0};
    queue.async([&, gate, token = queue.stopToken()] {
        started.set_value();
        gate.wait();
        sawStop = token.stop_requested(); // the running job learns of the shutdown
    });
    // Waiting for started makes the gate job running, not pending, before the ten counters are
    // queued behind it.
    started.get_future().wait();
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    // This sync blocks on another thread; its barrier job becomes the eleventh pending entry.
    auto waiter = std::async(std::launch::async, [&] { return queue.sync([&] { ++ran; }); });
    // Let the waiter's barrier job reach the queue before shutting down.
    while (queue.pendingCount() < 11) std::this_thread::yield();
    // shutdown is called on its own thread so that the test can open the gate while shutdown is in
    // progress.
    std::thread stopper([&] { queue.shutdown(SerialQueue::Shutdown::discardPending); });
    while (!queue.stopToken().stop_requested()) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_TRUE(sawStop.load());
    // Neither the ten queued jobs nor the waiter's job ran: discardPending drops pending work
    // instead of running it.
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(waiter.get()); // released, reporting that its job did not run
    // After shutdown, async and sync both refuse with false and run nothing.
    EXPECT_FALSE(queue.async([&] { ++ran; }));
    EXPECT_FALSE(queue.sync([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
    queue.shutdown(); // idempotent
}

TEST(SerialQueue, ShutdownFromItsOwnJobIsRefused) {
    SerialQueue queue("self-stop");
    bool refused = false;
    queue.sync([&] {
        try {
            // Called from inside the queue's own job, shutdown throws std::logic_error instead of
            // proceeding.
            queue.shutdown();
        } catch (const std::logic_error&) { refused = true; }
    });
    EXPECT_TRUE(refused);
}

TEST(SerialQueue, NiceHintLowersOnlyItsOwnThread) {
    // The test thread's nice, which each worker thread starts from.
    const int mine = currentThreadNice();
    SerialQueue background("bg", QualityOfService::background);
    SerialQueue interactive("ui", QualityOfService::userInteractive);
    const auto bgNice = syncResult(background, [] { return currentThreadNice(); });
    const auto uiNice = syncResult(interactive, [] { return currentThreadNice(); });
    ASSERT_TRUE(bgNice && uiNice);
    // The background worker ends at the larger of the inherited nice and the background value.
    // Raising nice needs no privilege; lowering it below the inherited value would.
    EXPECT_EQ(*bgNice, std::max(mine, niceValueFor(QualityOfService::background)));
    EXPECT_EQ(*uiNice, mine); // never made less nice than it inherited
    // The hints changed only the worker threads; the test thread's nice is unchanged.
    EXPECT_EQ(currentThreadNice(), mine);
}

TEST(ManualSerialQueue, RunsOnlyWhenToldInOrder) {
    ManualSerialQueue queue("app.zavon.vesk.render");
    std::vector<int> ran;
    bool current = false;
    for (int i = 0; i < 3; ++i)
        queue.async([&, i] {
            ran.push_back(i);
            current = queue.isCurrent();
        });
    // Nothing runs at async time; jobs wait for runOne or runAll.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingCount(), 3u);
    EXPECT_TRUE(queue.runOne());
    EXPECT_EQ(ran, (std::vector<int>{0}));
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    // A job that posts a job. runAll returns 4, counting jobs 1 and 2, this poster and the job it
    // adds, so runAll keeps going until the queue is empty, including jobs added while it runs.
    queue.async([&] { queue.async([&] { ran.push_back(9); }); });
    EXPECT_EQ(queue.runAll(), 4u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9}));
    // runOne returns false when the queue is empty.
    EXPECT_FALSE(queue.runOne());
}

TEST(ManualSerialQueue, SyncRunsEarlierJobsFirstAndInlineFromAJob) {
    ManualSerialQueue queue;
    std::vector<std::string> ran;
    queue.async([&] {
        ran.push_back("a");
        queue.sync([&] { ran.push_back("inline"); });
    });
    queue.async([&] { ran.push_back("b"); });
    // On a manual queue, sync first runs the earlier jobs "a" and "b" on the caller's thread and
    // then its own; the nested sync inside "a" runs inline.
    EXPECT_TRUE(queue.sync([&] { ran.push_back("sync"); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "inline", "b", "sync"}));
    // After shutdown the stop token is set, and async and sync both return false.
    queue.shutdown();
    EXPECT_TRUE(queue.stopToken().stop_requested());
    EXPECT_FALSE(queue.async([] {}));
    EXPECT_FALSE(queue.sync([] {}));
}

} // namespace
} // namespace vesk
