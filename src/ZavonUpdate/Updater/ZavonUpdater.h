#pragma once
// The one object through which the editor uses the update engine. It owns the feed
// delegate, the updater session (and through it the engine) and the launch-check
// coordinator; mirrors the engine's can-check flag; publishes the state of the last
// check; and starts the user's check with the account's token as a bearer header.
// The delegate's state handler and the can-check observer hold the updater weakly.
//
// At sign-out the engine's extra headers are cleared, so no bearer outlives the session
// in it; each check sets them afresh. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>
#include <QUrl>

#include "Platform/Dispatch/MainQueue.h"
#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"
#include "ZavonUpdate/Updater/UpdaterAccount.h"
#include "ZavonUpdate/Updater/ZavonLaunchUpdateCheckCoordinator.h"
#include "ZavonUpdate/Updater/ZavonUpdaterSession.h"

namespace vesk {

class ZavonUpdater : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        std::string appKey;
        QUrl feedURL;
        std::optional<std::string> channel;
        bool automaticallyChecks = false;
        ZavonUpdateLaunchCheckPolicy launchCheckPolicy = ZavonUpdateLaunchCheckPolicy::checkOnce;
        UpdateFeedDelegate::TokenProvider tokenProvider;
    };

    // `environment` is used by the standard session only; its main queue runs the
    // launch check's readiness wait.
    ZavonUpdater(Configuration configuration, UpdateEngineEnvironment environment, QObject* parent = nullptr);
    ~ZavonUpdater() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    const ZavonUpdateCheckState& updateCheckState() const { return updateCheckState_; }
    void setUpdateCheckState(const ZavonUpdateCheckState& state);

    // The user's check: no token, "unauthenticated" and no engine call; else "checking",
    // the bearer header set afresh and the engine's user-initiated check.
    void checkForUpdates();
    void reportUnauthenticated();
    // The launch check; `done` (optional) gets the outcome on the main thread.
    void checkForUpdatesAtLaunch(UpdaterAccount& account, std::stop_token stop = {},
                                 std::function<void(ZavonUpdateLaunchCheckOutcome)> done = {});
    // The account signed out: the engine's extra headers are cleared.
    void accountSignedOut();

    UpdateFeedDelegate& feedDelegate() { return *feedDelegate_; }
    const ZavonUpdaterSession& updaterSession() const { return updaterSession_; }
    ZavonLaunchUpdateCheckCoordinator& launchCheckCoordinator() { return launchCheckCoordinator_; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void updateCheckStateChanged(const vesk::ZavonUpdateCheckState& state);

private:
    void setCanCheckForUpdates(bool value);

    bool canCheckForUpdates_ = false;
    ZavonUpdateCheckState updateCheckState_;
    std::unique_ptr<UpdateFeedDelegate> feedDelegate_;
    ZavonLaunchUpdateCheckCoordinator launchCheckCoordinator_;
    MainQueue* mainQueue_;
    ZavonUpdaterSession updaterSession_;
};

} // namespace vesk
