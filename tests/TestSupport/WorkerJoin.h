#pragma once
// An event inside parallel work at a point the work itself decides, not a sleep.
//
// `runWithTriggerOnJoin` runs `work` in an arena of its own and calls `trigger` on the
// thread that joins that work as the arena's `n`-th helper, before it takes a task. The
// trigger therefore fires while `work` is running (or never, when fewer helpers joined;
// or, rarely, as a helper arrives just when the work is ending), whatever the machine's
// load: a stop or an abandon requested from there lands inside the work, at a depth that
// grows with `n`. A test judges what the work gave back, not whether the trigger fired.

#include <atomic>
#include <functional>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace vesk::test {

class TriggerOnJoin : public tbb::task_scheduler_observer {
public:
    TriggerOnJoin(tbb::task_arena& arena, int n, std::function<void()> trigger)
        : tbb::task_scheduler_observer(arena), n_(n), trigger_(std::move(trigger)) {
        observe(true);
    }
    ~TriggerOnJoin() override { observe(false); }
    void on_scheduler_entry(bool isWorker) override {
        if (isWorker && joined_.fetch_add(1) + 1 == n_) {
            trigger_();
            fired_ = true;
        }
    }
    bool fired() const { return fired_; }

private:
    int n_;
    std::function<void()> trigger_;
    std::atomic<int> joined_{0};
    std::atomic<bool> fired_{false};
};

// Runs `work` in a fresh arena of `threads` with a trigger on the `n`-th joining helper;
// returns whether the trigger fired.
template <class Work> bool runWithTriggerOnJoin(int threads, int n, const std::function<void()>& trigger, Work&& work) {
    tbb::task_arena arena(threads);
    arena.initialize();
    TriggerOnJoin observer(arena, n, trigger);
    arena.execute(std::forward<Work>(work));
    return observer.fired();
}

} // namespace vesk::test
