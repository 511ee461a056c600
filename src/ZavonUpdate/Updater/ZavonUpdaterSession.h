#pragma once
// The nine operations through which the updater drives the update engine. The standard
// session runs a real UpdateEngine; a process-wide factory can be installed in its
// place (tests, a headless host), and the updater logic runs unchanged against it.
// Main thread only, except install()/reset(), which take the factory lock.

#include <functional>

#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"

namespace vesk {

class UpdateFeedDelegate;

struct ZavonUpdaterSession {
    std::function<void(bool)> setAutomaticallyChecksForUpdates;
    std::function<void(bool)> setSendsSystemProfile;
    std::function<void(const UpdateHeaders&)> setHTTPHeaders;
    std::function<UpdateHeaders()> httpHeaders;
    std::function<bool()> canCheckForUpdates;
    std::function<bool()> sessionInProgress;
    std::function<void()> checkForUpdates;
    std::function<void()> checkForUpdatesInBackground;
    // Delivers the current value at once, then every change.
    std::function<void(std::function<void(bool)>)> observeCanCheckForUpdates;

    using Factory = std::function<ZavonUpdaterSession(UpdateFeedDelegate&)>;

    // Replaces (and releases) any installed factory.
    static void install(Factory factory);
    static void reset();
    // The installed factory's session, else standard().
    static ZavonUpdaterSession make(UpdateFeedDelegate& delegate, const UpdateEngineEnvironment& environment);
    // A new engine, started, with `delegate`, held by the nine closures together.
    static ZavonUpdaterSession standard(UpdateFeedDelegate& delegate, const UpdateEngineEnvironment& environment);
};

} // namespace vesk
