#pragma once
// The software updater as the shell sees it: its configuration, the launch check and the
// Help menu's item. ZavonSoftwareUpdater is the real one; the null one checks nothing.

#include <functional>
#include <optional>
#include <string>

#include "App/Account/AccountSession.h"

class QAction;

namespace vesk {

// When the updater checks by itself at launch.
enum class LaunchCheckPolicy { never, checkOnce, everyLaunch };

// What the application gives its updater.
struct UpdaterConfiguration {
    std::string appKey;                 // "vesk"
    std::string feedPath;               // "/functions/v1/appcast", on the account service host, https
    std::optional<std::string> channel; // nothing: the updater's default channel
    bool automaticallyChecks = false;
    LaunchCheckPolicy launchCheckPolicy = LaunchCheckPolicy::checkOnce;
};

class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    virtual const UpdaterConfiguration& configuration() const = 0;
    // The launch task's once-per-launch check; whether a check runs is the updater's
    // decision. `done` runs on the main thread when it has finished.
    virtual void checkForUpdatesAtLaunch(AccountSession& account, std::function<void()> done) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates(AccountSession& account) = 0;
    // The Help menu's "Check for Updates…" item, owned by the updater: enabled while a
    // check can start, running the user's check when pressed. None: the main window
    // shows a disabled stand-in.
    virtual QAction* checkForUpdatesItem() { return nullptr; }
};

class NullSoftwareUpdater final : public SoftwareUpdater {
public:
    explicit NullSoftwareUpdater(UpdaterConfiguration configuration) : configuration_(std::move(configuration)) {}
    const UpdaterConfiguration& configuration() const override { return configuration_; }
    void checkForUpdatesAtLaunch(AccountSession&, std::function<void()> done) override {
        if (done) done();
    }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates(AccountSession&) override {}

private:
    UpdaterConfiguration configuration_;
};

} // namespace vesk
