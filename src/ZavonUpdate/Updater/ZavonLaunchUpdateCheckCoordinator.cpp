/*
 * Runs the single launch-time background update check as a chain of callbacks, and provides a
 * polling wait for the updater to become ready. perform checks the policy and the attempt flag
 * synchronously. It then waits for readiness, asks the account for authorization, checks readiness
 * again and reads the headers, and every exit reports exactly one outcome to done. waitUntilReady
 * keeps its state in a shared ReadinessWait. Each posted look owns the wait, while the stop
 * callback holds it only weakly, so the wait lives exactly as long as a look is pending.
 */
#include "ZavonUpdate/Updater/ZavonLaunchUpdateCheckCoordinator.h"

#include <chrono>
#include <memory>
#include <optional>

namespace vesk {

const char* outcomeName(ZavonUpdateLaunchCheckOutcome outcome) {
    switch (outcome) {
    case ZavonUpdateLaunchCheckOutcome::started: return "started";
    case ZavonUpdateLaunchCheckOutcome::skippedDisabled: return "skippedDisabled";
    case ZavonUpdateLaunchCheckOutcome::skippedAlreadyAttempted: return "skippedAlreadyAttempted";
    case ZavonUpdateLaunchCheckOutcome::skippedUpdaterNotReady: return "skippedUpdaterNotReady";
    case ZavonUpdateLaunchCheckOutcome::skippedCancelled: return "skippedCancelled";
    case ZavonUpdateLaunchCheckOutcome::skippedUnauthenticated: return "skippedUnauthenticated";
    case ZavonUpdateLaunchCheckOutcome::skippedAuthorizationFailure: return "skippedAuthorizationFailure";
    case ZavonUpdateLaunchCheckOutcome::skippedMissingToken: return "skippedMissingToken";
    }
    return "?";
}

void ZavonLaunchUpdateCheckCoordinator::perform(Closures closures, std::stop_token stop,
                                                std::function<void(ZavonUpdateLaunchCheckOutcome)> done) {
    using O = ZavonUpdateLaunchCheckOutcome;
    // The first two guards answer synchronously, inside perform itself.
    if (policy_ != ZavonUpdateLaunchCheckPolicy::checkOnce) return done(O::skippedDisabled);
    if (hasAttempted_) return done(O::skippedAlreadyAttempted);
    // The flag is set before the asynchronous steps, so a second perform during the wait answers
    // skippedAlreadyAttempted and the attempt counts even if it later fails.
    hasAttempted_ = true;
    // The closures move into shared ownership so that every nested callback still has them after
    // perform has returned.
    auto shared = std::make_shared<Closures>(std::move(closures));
    shared->waitUntilUpdaterReady(stop, [shared, stop, done](bool ready) {
        // Not being ready is reported as cancelled only when a stop caused it.
        if (!ready) return done(stop.stop_requested() ? O::skippedCancelled : O::skippedUpdaterNotReady);
        if (stop.stop_requested()) return done(O::skippedCancelled);
        shared->authorization([shared, stop, done](UpdaterAccount::Authorization answer) {
            if (stop.stop_requested()) return done(O::skippedCancelled);
            if (answer == UpdaterAccount::Authorization::unauthenticated) return done(O::skippedUnauthenticated);
            if (answer == UpdaterAccount::Authorization::failed) return done(O::skippedAuthorizationFailure);
            // Readiness is checked again because the authorization answer can come much later, for
            // instance after a token renewal.
            if (!shared->isUpdaterReadyForRequest()) return done(O::skippedUpdaterNotReady);
            const UpdateHeaders headers = shared->authHeaders();
            if (headers.empty() || !headers.contains("Authorization")) return done(O::skippedMissingToken);
            shared->startBackgroundCheck(headers);
            done(O::started);
        });
    });
}

namespace {

struct ReadinessWait {
    MainQueue& queue;
    std::function<bool()> sessionInProgress;
    std::function<bool()> canCheck;
    std::stop_token stop;
    std::function<void(bool)> done;
    int sleeps = 0;
    bool finished = false;
    WorkHandle pending;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    // finish is idempotent. finished is set first, and done is moved out before it is called, so a
    // re-entrant or later finish does nothing and done runs at most once.
    void finish(bool ready) {
        if (finished) return;
        finished = true;
        // Cancelling the pending sleep stops a look from running after the answer has been given.
        pending.cancel();
        auto callback = std::move(done);
        callback(ready);
    }
};

void look(const std::shared_ptr<ReadinessWait>& wait) {
    if (wait->finished) return;
    if (wait->stop.stop_requested()) return wait->finish(false);
    if (wait->sessionInProgress()) return wait->finish(false);
    if (wait->canCheck()) return wait->finish(true);
    // 40 sleeps of 50 ms means 41 looks over about 2000 ms before the wait gives false.
    if (wait->sleeps == 40) return wait->finish(false);
    ++wait->sleeps;
    // The posted lambda holds the shared pointer, which keeps the wait alive across the sleep.
    wait->pending = wait->queue.postAfter(std::chrono::milliseconds(50), [wait] { look(wait); });
}

} // namespace

void waitUntilReady(MainQueue& queue, std::function<bool()> sessionInProgress, std::function<bool()> canCheck,
                    std::stop_token stop, std::function<void(bool)> done) {
    // The queue is captured by reference in the stop callback, so it must outlive the wait.
    auto wait = std::shared_ptr<ReadinessWait>(
        new ReadinessWait{queue, std::move(sessionInProgress), std::move(canCheck), stop, std::move(done), 0, false, {}, std::nullopt});
    // A stop during a sleep ends the wait at the queue's next turn, not at the sleep's end.
    std::weak_ptr<ReadinessWait> weak = wait;
    // If the stop is already requested, the callback runs during this emplace; the look below then
    // finishes at once, and the posted task finds the wait finished or destroyed.
    wait->onStop.emplace(stop, std::function<void()>([weak, &queue] {
                             queue.post([weak] {
                                 if (auto w = weak.lock()) w->finish(false);
                             });
                         }));
    look(wait);
}

} // namespace vesk
