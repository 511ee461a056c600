#pragma once
// The handle of one running open (a folder scan or a file-list load) of the session
// library. It ends after its adoption step on the main thread has run
// (host callback included), or after the background work gave up; callers that must
// wait for the first image of an open (the start-up open) register with whenFinished.
//
// Main thread only, apart from the stop token, which the background work reads.

#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace vesk {

class OpenTask {
public:
    OpenTask() = default;
    OpenTask(const OpenTask&) = delete;
    OpenTask& operator=(const OpenTask&) = delete;

    bool isFinished() const { return finished_; }
    bool isCancelled() const { return stop_.stop_requested(); }

    // Runs `action` once the task has ended: at once when it already has, otherwise on
    // the main thread right after the adoption step or the give-up.
    void whenFinished(std::function<void()> action) {
        if (finished_) {
            action();
            return;
        }
        waiters_.push_back(std::move(action));
    }

    std::stop_token stopToken() const { return stop_.get_token(); }
    void cancel() { stop_.request_stop(); }

    // Marks the task ended and runs the waiters, oldest first. Called by the library.
    void finish() {
        if (finished_) return;
        finished_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& w : waiters) w();
    }

private:
    std::stop_source stop_;
    bool finished_ = false;
    std::vector<std::function<void()>> waiters_;
};

} // namespace vesk
