#pragma once
// The once-per-process background check at launch. Every effect is a closure, so the
// decision runs the same against the engine and against a script. Guards, first that
// applies decides: policy not checkOnce; already attempted; (from here on the attempt
// counts) the updater not ready; cancelled; the account's answer; not ready after it;
// no bearer header. Otherwise the background check starts with the headers.
// Main thread only; `done` runs there.

#include <functional>
#include <stop_token>

#include "Platform/Dispatch/MainQueue.h"
#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"
#include "ZavonUpdate/Updater/UpdaterAccount.h"

namespace vesk {

enum class ZavonUpdateLaunchCheckPolicy { disabled, checkOnce };

enum class ZavonUpdateLaunchCheckOutcome {
    started,
    skippedDisabled,
    skippedAlreadyAttempted,
    skippedUpdaterNotReady,
    skippedCancelled,
    skippedUnauthenticated,
    skippedAuthorizationFailure,
    skippedMissingToken,
};

const char* outcomeName(ZavonUpdateLaunchCheckOutcome outcome);

class ZavonLaunchUpdateCheckCoordinator {
public:
    struct Closures {
        // Answers once whether the updater became ready; may answer early when stopped.
        std::function<void(std::stop_token, std::function<void(bool)>)> waitUntilUpdaterReady;
        std::function<bool()> isUpdaterReadyForRequest;
        std::function<void(std::function<void(UpdaterAccount::Authorization)>)> authorization;
        std::function<UpdateHeaders()> authHeaders;
        std::function<void(const UpdateHeaders&)> startBackgroundCheck;
    };

    explicit ZavonLaunchUpdateCheckCoordinator(ZavonUpdateLaunchCheckPolicy policy) : policy_(policy) {}

    void perform(Closures closures, std::stop_token stop, std::function<void(ZavonUpdateLaunchCheckOutcome)> done);

    ZavonUpdateLaunchCheckPolicy policy() const { return policy_; }
    bool hasAttempted() const { return hasAttempted_; }

private:
    ZavonUpdateLaunchCheckPolicy policy_;
    bool hasAttempted_ = false;
};

// The readiness wait: look; if a session is in progress answer false at once; if the
// updater can check answer true; else look again 50 ms later, at most 40 times (41
// looks). A stop ends the wait with false. The sleeps run on `queue`.
void waitUntilReady(MainQueue& queue, std::function<bool()> sessionInProgress, std::function<bool()> canCheck,
                    std::stop_token stop, std::function<void(bool)> done);

} // namespace vesk
