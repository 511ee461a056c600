#pragma once
// The shell's software updater: the package's ZavonUpdater over the update engine, its
// window, and the account seen through the shell's account seam. The feed is
// "/functions/v1/appcast" on the account service's origin (the build's, or
// VESK_ACCOUNT_SERVICE_URL), trusted with VESK_ACCOUNT_SERVICE_CA's certificates as
// well; downloads are verified with the build's pinned key. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include "App/Account/AccountSession.h"
#include "App/Update/SoftwareUpdater.h"
#include "App/Update/UpdateWindow.h"
#include "App/Update/ZavonCheckForUpdatesButton.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "ZavonUpdate/Updater/UpdaterAccount.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

namespace vesk {

// The shell's account as the updater needs it.
class ShellUpdaterAccount final : public UpdaterAccount {
public:
    // `signInShown` runs after each presentation of the sign-in window.
    ShellUpdaterAccount(std::function<AccountSession&()> account, std::function<void()> signInShown)
        : account_(std::move(account)), signInShown_(std::move(signInShown)) {}
    void authorizationForProtectedRequest(std::function<void(Authorization)> done) override;
    std::optional<std::string> currentAccessToken() const override { return account_().accessToken(); }
    void presentSignIn() override {
        account_().presentSignIn();
        if (signInShown_) signInShown_();
    }

private:
    std::function<AccountSession&()> account_;
    std::function<void()> signInShown_;
};

class ZavonSoftwareUpdater final : public SoftwareUpdater {
public:
    // The feed lives on the account service's origin, whose requests also trust
    // `authorities` beside the system's.
    ZavonSoftwareUpdater(UpdaterConfiguration configuration, QUrl serviceOrigin, QList<QSslCertificate> authorities,
                         MainQueue& mainQueue, std::function<AccountSession&()> account);
    ~ZavonSoftwareUpdater() override;

    const UpdaterConfiguration& configuration() const override { return configuration_; }
    void checkForUpdatesAtLaunch(AccountSession& account, std::function<void()> done) override;
    bool canCheckForUpdates() const override { return updater_->canCheckForUpdates(); }
    // Presses the Help item (nothing while it is disabled).
    void checkForUpdates(AccountSession& account) override;
    QAction* checkForUpdatesItem() override;

    ZavonUpdater& updater() { return *updater_; }
    UpdateWindow& window() { return *window_; }

private:
    UpdaterConfiguration configuration_;
    ShellUpdaterAccount account_;
    SerialQueue verifyQueue_{"app.zavon.vesk.update-verify"};
    std::unique_ptr<UpdateWindow> window_;
    std::unique_ptr<ZavonUpdater> updater_;
    std::unique_ptr<ZavonCheckForUpdatesButton> item_;
};

} // namespace vesk
