#pragma once
// The main queue: the one way to run something on the main thread, now or after a
// delay, with a handle that cancels it.
//
// Two implementations share the interface:
//   QtMainQueue      the Qt event loop of the main thread; delays use precise timers on
//                    the monotonic clock and an action never runs before its deadline.
//   ManualMainQueue  virtual time for tests: nothing runs until the test calls
//                    runReady(), advance(by) or runUntilIdle(); no test ever sleeps.
//
// Ordering, the same for both: actions run one at a time on the main thread, ordered
// by deadline (posting time + delay), and actions with equal deadlines in posting
// order. An action posted without delay runs after every already-due action posted
// before it. Posting is safe from any thread; the queue itself must be created and
// destroyed on the main thread and must outlive everything that posts to it. Actions
// still pending when the queue is destroyed never run.
//
// Cancelling: WorkHandle::cancel() before the action starts guarantees that it never
// runs. An action may also be tied to a std::stop_token; it is skipped when stop was
// requested before it starts. Neither interrupts an action that is already running.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vesk {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;
using Duration = std::chrono::nanoseconds;

// Seconds as the callers write them (0.25, 3.5) to a Duration. Negative and NaN give
// zero, +infinity and values beyond the range give the largest duration.
Duration secondsToDuration(double seconds);

namespace detail {
struct WorkState;
}

// A handle to one posted action. Cheap to copy; all copies refer to the same action.
// A default-constructed handle refers to nothing and every operation on it is a no-op.
// Every member may be called from any thread.
class WorkHandle {
public:
    WorkHandle() = default;

    // Prevents the action from running if it has not started. Answers true when this
    // call cancelled it; false when it had already started or run, was already
    // cancelled, or the handle is empty.
    bool cancel() const;

    bool isCancelled() const; // cancel() succeeded (or the stop token stopped it)
    bool hasStarted() const;  // the action began running (it may still be running)
    bool isPending() const;   // posted and neither started nor cancelled
    bool isEmpty() const { return state_ == nullptr; }

    friend bool operator==(const WorkHandle&, const WorkHandle&) = default;

private:
    friend class MainQueue;
    explicit WorkHandle(std::shared_ptr<detail::WorkState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::WorkState> state_;
};

class MainQueue {
public:
    using Action = std::function<void()>;

    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    virtual ~MainQueue() = default;

    // Runs `action` on the main thread at the next turn of the queue.
    WorkHandle post(Action action, std::stop_token stop = {});
    // Runs `action` on the main thread at now() + delay or later (a negative delay
    // counts as zero).
    WorkHandle postAfter(Duration delay, Action action, std::stop_token stop = {});
    // The same with a delay in seconds (see secondsToDuration).
    WorkHandle postAfterSeconds(double seconds, Action action, std::stop_token stop = {});

    // The queue's clock: the monotonic clock for QtMainQueue, virtual time for
    // ManualMainQueue. Deadlines are measured on it.
    virtual MonotonicTime now() const = 0;
    // Whether the calling thread is the queue's main thread.
    virtual bool isMainThread() const = 0;

protected:
    // One scheduled entry, shared between the queue and the handles.
    struct Entry {
        MonotonicTime due;
        std::uint64_t sequence = 0;
        std::shared_ptr<detail::WorkState> state;
    };
    // A min-heap of entries by (due, sequence), kept with the std heap algorithms so
    // that it can also be scanned.
    using EntryHeap = std::vector<Entry>;
    static void pushEntry(EntryHeap& heap, Entry entry);
    static Entry popEntry(EntryHeap& heap);

    // Stores the entry (any thread); the implementation wakes itself as needed.
    virtual void enqueue(Entry entry) = 0;

    // Runs the entry's action unless it was cancelled or its token stopped, and
    // releases the action. Answers whether it ran. Main thread.
    static bool runEntry(const Entry& entry);
    // Whether the entry can be dropped without running (cancelled or stopped).
    static bool isDead(const Entry& entry);

    std::uint64_t nextSequence() { return sequence_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> sequence_{0};
};

// The main queue on Qt's event loop. Create it on the main thread after the
// QCoreApplication (or QApplication) and destroy it before the application object.
// Creating it asks short time slices for the main thread (requestShortTimeSlices), so
// that it preempts busy render threads when it wakes.
class QtMainQueue final : public MainQueue {
public:
    static constexpr int kMainThreadSliceMicroseconds = 500;

    QtMainQueue();
    ~QtMainQueue() override;

    MonotonicTime now() const override;
    bool isMainThread() const override;

    // Number of entries not yet run or dropped (cancelled entries may still count until
    // their deadline passes). For diagnostics and tests.
    std::size_t pendingCount() const;

protected:
    void enqueue(Entry entry) override;

private:
    class Driver;
    std::unique_ptr<Driver> driver_;
};

// The main queue on virtual time, for tests. Time starts at MonotonicTime{} and moves
// only through advance() and runUntilIdle(). The "main thread" is the thread that
// created the queue; the run functions must be called there and not from inside an
// action. Posting from other threads is safe (the entries wait for the next run call).
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();
    ~ManualMainQueue() override;

    MonotonicTime now() const override;
    bool isMainThread() const override;

    // Runs every action whose deadline is at or before now(), including those that
    // become due while running (posted without delay). Answers how many ran.
    std::size_t runReady();
    // Moves virtual time forward by `by`, running each action when time reaches its
    // deadline (now() equals the deadline while it runs), then settles at the target.
    std::size_t advance(Duration by);
    std::size_t advanceSeconds(double seconds) { return advance(secondsToDuration(seconds)); }
    // Moves time to the target deadline-by-deadline (never backwards).
    std::size_t advanceTo(MonotonicTime target);
    // Runs everything, moving time to each deadline in turn, until nothing is pending.
    // Stops with std::logic_error after `maxActions` (a self-rescheduling action).
    std::size_t runUntilIdle(std::size_t maxActions = 100000);

    // Entries not yet run, cancelled ones excluded.
    std::size_t pendingCount() const;
    // Deadline of the earliest live entry, if any.
    std::optional<MonotonicTime> nextDeadline() const;
    // Virtual time elapsed since the start.
    Duration elapsed() const { return now() - MonotonicTime{}; }

protected:
    void enqueue(Entry entry) override;

private:
    bool popRunnable(MonotonicTime limit, Entry& out);
    void checkRunCall() const;

    mutable std::mutex mutex_;
    EntryHeap heap_;
    MonotonicTime now_{};
    std::thread::id mainThread_;
    bool running_ = false;
};

} // namespace vesk
