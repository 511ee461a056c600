/*
 * Keeps one handle to the last posted main-queue action and cancels it before each new post.
 */
#include "Editor/Runtime/MainQueueDebouncedWork.h"

namespace vesk {

void MainQueueDebouncedWork::schedule(double seconds, MainQueue::Action action) {
    schedule(secondsToDuration(seconds), std::move(action));
}

void MainQueueDebouncedWork::schedule(Duration delay, MainQueue::Action action) {
    workItem_.cancel();
    workItem_ = queue_->postAfter(delay, std::move(action));
}

void MainQueueDebouncedWork::cancel() {
    workItem_.cancel();
    // Dropping the handle makes workItem() empty.
    workItem_ = WorkHandle();
}

} // namespace vesk
