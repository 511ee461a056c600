#pragma once
// A delayed action on the main queue that can be re-scheduled and cancelled: the
// building block of every debounce of the editor (undo coalescing, saving, re-decoding,
// hover highlighting, tiles, status expiry).
//
// schedule() cancels the pending action, if any, and posts the new one; so two
// schedules within the delay run only the second action, once. The handle of the last
// scheduled action stays stored after it ran (a later cancel() then does nothing).
//
// Destroying the debouncer does NOT cancel its pending action: an action already posted
// still runs. Every action must therefore hold its owner weakly (QPointer, weak_ptr)
// and do nothing when the owner is gone.
//
// Main thread only, like the objects that own one.

#include <functional>

#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

class MainQueueDebouncedWork {
public:
    explicit MainQueueDebouncedWork(MainQueue& queue) : queue_(&queue) {}
    ~MainQueueDebouncedWork() = default; // releases the handle; the action is not cancelled

    MainQueueDebouncedWork(const MainQueueDebouncedWork&) = delete;
    MainQueueDebouncedWork& operator=(const MainQueueDebouncedWork&) = delete;

    // Runs `action` on the main queue at now + `seconds` (monotonic) unless cancelled or
    // re-scheduled first. Negative or NaN seconds count as zero.
    void schedule(double seconds, MainQueue::Action action);
    void schedule(Duration delay, MainQueue::Action action);

    // Cancels the pending action, if any, and forgets it.
    void cancel();

    // An action is scheduled and has neither run nor been cancelled.
    bool isPending() const { return workItem_.isPending(); }

    // The most recently scheduled action; empty initially and after cancel().
    const WorkHandle& workItem() const { return workItem_; }

    MainQueue& queue() const { return *queue_; }

private:
    MainQueue* queue_;
    WorkHandle workItem_;
};

} // namespace vesk
