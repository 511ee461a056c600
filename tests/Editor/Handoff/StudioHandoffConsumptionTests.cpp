/*
 * Drives the hand-off consumption coordinator with manual main and worker queues, so each test
 * decides when queued work runs and can check the exact order of passes. A Rig hands the
 * coordinator tagged consume closures, which record their tag and, following the outcomes queue,
 * return a delivery or nothing. Its deliver closures record their tag and keep the completion for
 * the test to call later. Each delivery carries FakeResources that count acknowledgements and
 * closes in a Script shared with the test, so the counts outlive the coordinator. The
 * single-flight state is checked on its own, and the inbox watch's debounce runs on virtual time.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Editor/Handoff/StudioHandoffConsumption.h"
#include "Editor/Handoff/StudioHandoffInboxWatch.h"

namespace vesk {
namespace {

using Coordinator = StudioHandoffConsumptionCoordinator;
using StudioHandoff::Delivery;
using StudioHandoff::Request;

// What the fake deliveries did, shared with the test.
struct Script {
    // Answers are popped from the front, and once the queue is empty every acknowledgement
    // succeeds, so a test scripts only the failures it wants: {false, false, false, true} fails
    // the first three calls.
    std::deque<bool> acknowledgements; // answers in turn; empty: true
    int acknowledgeCalls = 0;
    int closes = 0;
};

class FakeResources final : public StudioHandoff::DeliveryResources {
public:
    explicit FakeResources(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    // Counts every call before answering, so acknowledgeCalls also includes calls answered from an
    // empty queue.
    bool acknowledge() override {
        ++script_->acknowledgeCalls;
        if (script_->acknowledgements.empty()) return true;
        const bool answer = script_->acknowledgements.front();
        script_->acknowledgements.pop_front();
        return answer;
    }
    // closed_ makes repeated closeAll calls on one delivery count once, so closes counts closed
    // deliveries, not calls.
    void closeAll() override {
        if (!closed_) ++script_->closes;
        closed_ = true;
    }

private:
    // Shared with the Rig, so the counts stay readable after the coordinator and its deliveries
    // are destroyed, as the weak-hold test needs.
    std::shared_ptr<Script> script_;
    bool closed_ = false;
};

struct Rig {
    ManualMainQueue main;
    ManualSerialQueue worker;
    // Declared after the two queues it is given, so it is built after them and destroyed before
    // them; a test may also reset it early.
    std::unique_ptr<Coordinator> coordinator = std::make_unique<Coordinator>(main, worker);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<std::string> consumed;                // tags of the consume closures that ran
    std::vector<std::string> delivered;               // tags of the deliver closures called
    std::deque<bool> outcomes;                        // whether each pass delivers; empty: no
    std::vector<Coordinator::Completion> completions; // in the order of delivery

    Coordinator::Consume consume(const std::string& tag) {
        // Captures this, so the closure must not outlive the Rig. Each run pops one outcome, and a
        // delivery's request names /p/<tag>.jpg, which the superseded test checks.
        return [this, tag]() -> Coordinator::DeliveryPointer {
            consumed.push_back(tag);
            const bool deliver = !outcomes.empty() && outcomes.front();
            if (!outcomes.empty()) outcomes.pop_front();
            if (!deliver) return nullptr;
            return std::make_shared<Delivery>(Request{{"/p/" + tag + ".jpg"}, std::nullopt},
                                              std::make_unique<FakeResources>(script));
        };
    }
    Coordinator::Deliver deliver(const std::string& tag) {
        // Keeps the completion instead of calling it, so the delivery stays active until the test
        // calls completions[i] with an adoption result.
        return [this, tag](const Request&, Coordinator::Completion completion) {
            delivered.push_back(tag);
            completions.push_back(std::move(completion));
        };
    }
    void request(const std::string& tag) { coordinator->request(consume(tag), deliver(tag)); }
    // Runs the worker and the main queue until both are quiet.
    void settle() {
        // Sums the jobs run on both queues and stops only when a whole round runs none, because a
        // worker pass can post to main and a main-queue step can start a new pass.
        while (worker.runAll() + main.runReady() > 0) {}
    }
    // Idle means no pass running, no delivery held, no closures kept and the flight state back at
    // its default, so a test can confirm that nothing was left behind.
    bool idle() const {
        return !coordinator->isWorking() && !coordinator->hasActiveDelivery() && !coordinator->holdsClosures() &&
               coordinator->flightState() == StudioHandoffSingleFlightState{};
    }
};

// The first requestRun starts a run and returns true. A second one during that run returns false
// and only marks one more run as owed, giving {true, true}. completedRun with a run owed returns
// true and keeps running; without one it returns false and clears. pauseForAdoption returns true
// when both flags are set, clears them, and returns false once they are clear.
TEST(StudioHandoffSingleFlight, Operations) {
    StudioHandoffSingleFlightState s;
    EXPECT_TRUE(s.requestRun());
    EXPECT_FALSE(s.requestRun());
    EXPECT_EQ(s, (StudioHandoffSingleFlightState{true, true}));
    EXPECT_TRUE(s.completedRun());
    EXPECT_EQ(s, (StudioHandoffSingleFlightState{true, false}));
    EXPECT_FALSE(s.completedRun());
    EXPECT_EQ(s, StudioHandoffSingleFlightState{});
    s.requestRun();
    s.requestRun();
    EXPECT_TRUE(s.pauseForAdoption());
    EXPECT_EQ(s, StudioHandoffSingleFlightState{});
    EXPECT_FALSE(s.pauseForAdoption());
}

// Four requests arrive before any queue runs. a starts the pass, and b, c and d in turn replace
// the closures of the single owed rerun, so settling consumes only a and d.
TEST(StudioHandoffCoordinator, RequestsDuringAPassCauseExactlyOneMoreWithTheLatestClosures) {
    Rig rig;
    rig.request("a");
    rig.request("b");
    rig.request("c");
    rig.request("d");
    EXPECT_EQ(rig.coordinator->flightState(), (StudioHandoffSingleFlightState{true, true}));
    rig.settle();
    EXPECT_EQ(rig.consumed, (std::vector<std::string>{"a", "d"}));
    EXPECT_TRUE(rig.idle());
    // A pass that finds nothing with no request meanwhile: idle, no closures held.
    rig.request("e");
    rig.settle();
    EXPECT_EQ(rig.consumed.back(), "e");
    EXPECT_TRUE(rig.idle());
}

// For both adoption answers: while a delivery awaits adoption, b and c run no pass but mark a
// rerun as owed. Completing runs one pass with the latest closures (c), acknowledges only when the
// answer is adopted, and closes the delivery once.
TEST(StudioHandoffCoordinator, ADeliveryWaitingForAdoptionHoldsFurtherPassesBack) {
    for (const auto answer : {HandoffAdoptionResult::superseded, HandoffAdoptionResult::adopted}) {
        SCOPED_TRACE(int(answer));
        Rig rig;
        rig.outcomes = {true};
        rig.request("a");
        rig.settle();
        ASSERT_EQ(rig.delivered, std::vector<std::string>{"a"});
        EXPECT_TRUE(rig.coordinator->hasActiveDelivery());
        rig.request("b");
        rig.request("c");
        rig.settle();
        EXPECT_EQ(rig.consumed, std::vector<std::string>{"a"}); // no pass while adopting
        EXPECT_TRUE(rig.coordinator->rerunAfterAdoption());
        rig.completions[0](answer);
        rig.settle();
        EXPECT_EQ(rig.consumed, (std::vector<std::string>{"a", "c"})); // one new pass
        EXPECT_EQ(rig.script->acknowledgeCalls, answer == HandoffAdoptionResult::adopted ? 1 : 0);
        EXPECT_EQ(rig.script->closes, 1);
        EXPECT_TRUE(rig.idle());
        // The same completion again, for a delivery no longer active: nothing changes.
        rig.completions[0](HandoffAdoptionResult::adopted);
        rig.settle();
        EXPECT_EQ(rig.script->acknowledgeCalls, answer == HandoffAdoptionResult::adopted ? 1 : 0);
        EXPECT_TRUE(rig.idle());
    }
}

// With acknowledgements scripted to fail three times, the first try happens at once inside the
// completion and a second is queued on the main queue. After that failure nothing retries until
// the next request.
TEST(StudioHandoffCoordinator, AFailingAcknowledgementIsRetriedOnceAfterAYieldThenOnTheNextRequest) {
    Rig rig;
    rig.outcomes = {true};
    rig.script->acknowledgements = {false, false, false, true};
    rig.request("a");
    rig.settle();
    rig.completions[0](HandoffAdoptionResult::adopted);
    EXPECT_EQ(rig.script->acknowledgeCalls, 1); // at once
    EXPECT_TRUE(rig.coordinator->hasDeferredAckRetry());
    EXPECT_EQ(rig.main.runReady(), 1u); // the main queue turns: one more try
    EXPECT_EQ(rig.script->acknowledgeCalls, 2);
    EXPECT_FALSE(rig.coordinator->hasDeferredAckRetry());
    rig.settle();
    EXPECT_EQ(rig.script->acknowledgeCalls, 2); // then nothing
    EXPECT_TRUE(rig.coordinator->adoptionFinishedAwaitingAck());
    EXPECT_EQ(rig.script->closes, 0); // the delivery (and its drain lock) stays
    // The next request tries again at once and owes a pass afterwards.
    rig.request("b");
    EXPECT_EQ(rig.script->acknowledgeCalls, 3);
    EXPECT_TRUE(rig.coordinator->rerunAfterAdoption());
    // A request while the deferred retry waits cancels it and tries at once.
    rig.request("c");
    // The fourth scripted answer is true, so this acknowledgement succeeds and the delivery is
    // released at once.
    EXPECT_EQ(rig.script->acknowledgeCalls, 4);
    EXPECT_FALSE(rig.coordinator->hasActiveDelivery());
    EXPECT_EQ(rig.main.pendingCount(), 0u); // the cancelled retry is gone
    rig.settle();
    // b's closures were replaced by c's before the owed rerun, so b is never consumed.
    EXPECT_EQ(rig.consumed, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(rig.script->acknowledgeCalls, 4);
    EXPECT_TRUE(rig.idle());
}

// The deliver closure calls its completion synchronously with superseded. The coordinator handles
// this reentrant call and closes the delivery without acknowledging it.
TEST(StudioHandoffCoordinator, SupersededIsNeverAcknowledgedAndACompletionCalledAtOnceIsHandled) {
    Rig rig;
    rig.outcomes = {true, false};
    rig.coordinator->request(rig.consume("a"), [&](const Request& r, Coordinator::Completion done) {
        EXPECT_EQ(r.files.front(), "/p/a.jpg");
        done(HandoffAdoptionResult::superseded);
    });
    rig.settle();
    EXPECT_EQ(rig.script->acknowledgeCalls, 0);
    EXPECT_EQ(rig.script->closes, 1);
    EXPECT_TRUE(rig.idle());
}

// Two failing acknowledgements leave a deferred retry queued. Destroying the coordinator closes
// the delivery once, and afterwards neither the kept completion nor the queued retry acknowledges
// again, so acknowledgeCalls stays at 1.
TEST(StudioHandoffCoordinator, CompletionsAndTheRetryHoldTheCoordinatorWeakly) {
    Rig rig;
    rig.outcomes = {true};
    rig.script->acknowledgements = {false, false};
    rig.request("a");
    rig.settle();
    rig.completions[0](HandoffAdoptionResult::adopted);
    EXPECT_TRUE(rig.coordinator->hasDeferredAckRetry());
    rig.coordinator.reset(); // the delivery goes with it, closed once
    EXPECT_EQ(rig.script->closes, 1);
    rig.completions[0](HandoffAdoptionResult::adopted);
    rig.settle();
    EXPECT_EQ(rig.script->acknowledgeCalls, 1);
}

// A consume closure that throws is contained: nothing is delivered and the coordinator returns to
// idle.
TEST(StudioHandoffCoordinator, APassThatThrowsDeliversNothing) {
    Rig rig;
    rig.coordinator->request([]() -> Coordinator::DeliveryPointer { throw std::runtime_error("disk"); },
                             rig.deliver("a"));
    rig.settle();
    EXPECT_TRUE(rig.delivered.empty());
    EXPECT_TRUE(rig.idle());
}

// The folder is absent, so the watch is not watching, yet noteChange still schedules a request.
// Each change restarts a 0.5 s timer: a change at 0.3 s moves the deadline to 0.8 s, so nothing
// fires at 0.799 s and exactly one request fires at 0.8 s.
TEST(StudioHandoffInboxWatch, ChangesAreDebouncedHalfASecond) {
    ManualMainQueue main;
    int requests = 0;
    const auto folder = std::filesystem::temp_directory_path() / "vesk-inbox-watch-missing";
    StudioHandoffInboxWatch watch(main, folder, [&] { ++requests; });
    EXPECT_FALSE(watch.isWatching()); // no folder yet
    watch.noteChange();
    main.advanceSeconds(0.3);
    watch.noteChange(); // the run's own renames keep pushing it back
    main.advanceSeconds(0.499);
    EXPECT_EQ(requests, 0);
    main.advanceSeconds(0.001);
    EXPECT_EQ(requests, 1);
    main.runUntilIdle();
    EXPECT_EQ(requests, 1);
}

} // namespace
} // namespace vesk
