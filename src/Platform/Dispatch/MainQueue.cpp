/*
 * Runs posted actions in order of due time on one thread, and gives back a handle for each action
 * to cancel or query it. Each post creates a shared WorkState with the action, a stop token and an
 * atomic phase, and the queued entry and the returned WorkHandle share it. Entries sit in a heap
 * ordered by (due, sequence), so equal due times run in posting order. ManualMainQueue keeps its
 * own clock, which moves only through its run calls, and those calls must come from the creating
 * thread and never from inside an action.
 */
#include "Platform/Dispatch/MainQueue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk {

namespace detail {

// The life of one posted action: pending -> running -> done, or pending -> cancelled.
// The transitions out of pending are compare-and-swap, so a cancel racing the start
// from another thread has exactly one winner.
struct WorkState {
    enum Phase : int { pending, running, done, cancelled };

    explicit WorkState(MainQueue::Action a, std::stop_token s) : action(std::move(a)), stop(std::move(s)) {}

    std::atomic<int> phase{pending};
    MainQueue::Action action; // touched only by the thread that runs the queue
    std::stop_token stop;

    // `from` is a copy, so an overwrite on failure stays local and the caller sees only whether
    // the swap happened.
    bool transition(int from, int to) { return phase.compare_exchange_strong(from, to, std::memory_order_acq_rel); }
};

} // namespace detail

Duration secondsToDuration(double seconds) {
    if (!(seconds > 0.0)) // negative, zero and NaN
        return Duration::zero();
    // Delays at or beyond the largest count saturate. For example, 1.5 becomes a count of
    // 1500000000, while 1e300 becomes Duration::max().
    const double nanos = seconds * 1e9;
    if (nanos >= static_cast<double>(Duration::max().count())) return Duration::max();
    return Duration(static_cast<Duration::rep>(std::llround(nanos)));
}

// ---- WorkHandle

bool WorkHandle::cancel() const {
    // Only a pending action can be cancelled. A running, done or already cancelled one gives
    // false, and so does a handle without state.
    return state_ && state_->transition(detail::WorkState::pending, detail::WorkState::cancelled);
}

bool WorkHandle::isCancelled() const {
    if (!state_) return false;
    const int phase = state_->phase.load(std::memory_order_acquire);
    // A stop request counts as cancellation while the action is still pending, even before the
    // queue has moved its phase.
    return phase == detail::WorkState::cancelled ||
           (phase == detail::WorkState::pending && state_->stop.stop_requested());
}

bool WorkHandle::hasStarted() const {
    if (!state_) return false;
    const int phase = state_->phase.load(std::memory_order_acquire);
    return phase == detail::WorkState::running || phase == detail::WorkState::done;
}

bool WorkHandle::isPending() const {
    return state_ && state_->phase.load(std::memory_order_acquire) == detail::WorkState::pending &&
           !state_->stop.stop_requested();
}

// ---- MainQueue

namespace {
// A non-positive delay keeps t, and a sum past the clock's maximum becomes MonotonicTime::max()
// instead of overflowing.
MonotonicTime addSaturating(MonotonicTime t, Duration d) {
    if (d <= Duration::zero()) return t;
    if (t.time_since_epoch() > MonotonicTime::duration::max() - d) return MonotonicTime::max();
    return t + d;
}
} // namespace

// std heap algorithms build a max-heap; "later" as the comparison makes the earliest
// (due, sequence) the front.
static constexpr auto later = [](const auto& a, const auto& b) {
    // Equal due times fall back to the sequence number, so earlier posts come first.
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
};

void MainQueue::pushEntry(EntryHeap& heap, Entry entry) {
    heap.push_back(std::move(entry));
    std::push_heap(heap.begin(), heap.end(), later);
}

MainQueue::Entry MainQueue::popEntry(EntryHeap& heap) {
    // pop_heap moves the earliest entry to the back, where it is taken out.
    std::pop_heap(heap.begin(), heap.end(), later);
    Entry entry = std::move(heap.back());
    heap.pop_back();
    return entry;
}

WorkHandle MainQueue::post(Action action, std::stop_token stop) {
    return postAfter(Duration::zero(), std::move(action), std::move(stop));
}

WorkHandle MainQueue::postAfterSeconds(double seconds, Action action, std::stop_token stop) {
    return postAfter(secondsToDuration(seconds), std::move(action), std::move(stop));
}

WorkHandle MainQueue::postAfter(Duration delay, Action action, std::stop_token stop) {
    auto state = std::make_shared<detail::WorkState>(std::move(action), std::move(stop));
    // The due time is counted from now() at posting. With a zero delay the action is due at once,
    // but it still waits for a run call.
    Entry entry{addSaturating(now(), delay), nextSequence(), state};
    enqueue(std::move(entry));
    return WorkHandle(std::move(state));
}

// Dead entries stay in the heap until they are popped. pendingCount and nextDeadline skip them.
bool MainQueue::isDead(const Entry& entry) {
    const int phase = entry.state->phase.load(std::memory_order_acquire);
    return phase != detail::WorkState::pending || entry.state->stop.stop_requested();
}

bool MainQueue::runEntry(const Entry& entry) {
    detail::WorkState& state = *entry.state;
    // A requested stop wins over running: the entry becomes cancelled, unless a cancel got there
    // first, and its action is dropped below.
    if (state.stop.stop_requested()) {
        state.transition(detail::WorkState::pending, detail::WorkState::cancelled);
    } else if (state.transition(detail::WorkState::pending, detail::WorkState::running)) {
        // Release the captures when done, here on the main thread, even if other
        // handles keep the state alive.
        Action action = std::move(state.action);
        state.action = nullptr;
        if (action) action();
        state.phase.store(detail::WorkState::done, std::memory_order_release);
        return true;
    }
    // Reached after a stop or a winning cancel. Clearing the action releases its captures on the
    // running thread.
    state.action = nullptr;
    return false;
}

// ---- ManualMainQueue

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

ManualMainQueue::~ManualMainQueue() = default;

MonotonicTime ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void ManualMainQueue::enqueue(Entry entry) {
    std::lock_guard lock(mutex_);
    pushEntry(heap_, std::move(entry));
}

void ManualMainQueue::checkRunCall() const {
    if (!isMainThread())
        throw std::logic_error("ManualMainQueue: run calls belong to the thread that created the queue");
    if (running_) throw std::logic_error("ManualMainQueue: run call from inside an action");
}

namespace {
struct RunningFlag {
    // running_ is cleared on scope exit, including when an action throws, so a later run call is
    // not refused.
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    bool& flag_;
};
} // namespace

// The lock is held only while popping, not while the action runs, so an action can post to this
// queue.
bool ManualMainQueue::popRunnable(MonotonicTime limit, Entry& out) {
    std::lock_guard lock(mutex_);
    if (heap_.empty() || heap_.front().due > limit) return false;
    out = popEntry(heap_);
    // The clock moves to each entry's due time before that entry runs. Advancing by 10 s with
    // entries at +3 and +7 shows +3, then +7, then +10 at the end.
    if (out.due > now_) now_ = out.due;
    return true;
}

std::size_t ManualMainQueue::advanceTo(MonotonicTime target) {
    checkRunCall();
    RunningFlag flag(running_);
    std::size_t ran = 0;
    Entry entry;
    while (popRunnable(target, entry)) {
        if (runEntry(entry)) ++ran;
    }
    std::lock_guard lock(mutex_);
    // After the loop the clock settles on target even if nothing was due, and a target in the past
    // leaves it unchanged.
    if (target > now_) now_ = target;
    return ran;
}

// Runs only what is already due, without moving the clock.
std::size_t ManualMainQueue::runReady() { return advanceTo(now()); }

std::size_t ManualMainQueue::advance(Duration by) { return advanceTo(addSaturating(now(), by)); }

std::size_t ManualMainQueue::runUntilIdle(std::size_t maxActions) {
    checkRunCall();
    RunningFlag flag(running_);
    std::size_t ran = 0;
    Entry entry;
    // A limit of MonotonicTime::max() pops every entry, so actions that keep posting keep the loop
    // going.
    while (popRunnable(MonotonicTime::max(), entry)) {
        // Only actions that actually ran count toward maxActions. Reaching the limit with live
        // work left throws, rather than looping for ever.
        if (runEntry(entry) && ++ran >= maxActions && pendingCount() > 0)
            throw std::logic_error("ManualMainQueue::runUntilIdle: still busy after the action limit");
    }
    return ran;
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(heap_.begin(), heap_.end(), [](const Entry& e) { return !isDead(e); }));
}

// Scans every entry rather than reading the heap front, because the front may be dead. Gives
// nothing when no live entry remains.
std::optional<MonotonicTime> ManualMainQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    std::optional<MonotonicTime> earliest;
    for (const Entry& e : heap_) {
        if (!isDead(e) && (!earliest || e.due < *earliest)) earliest = e.due;
    }
    return earliest;
}

} // namespace vesk
