/*
 * Wires the shell's account, an update window and a ZavonUpdater together. The constructor builds
 * the window, then the engine that reports to it, then the Help item that starts checks. It also
 * subscribes to sign-in changes, so the engine forgets the account on sign-out and an open sign-in
 * request closes on sign-in. ShellUpdaterAccount adapts the shell's AccountSession to the
 * updater's account interface. The destructor tears these down in reverse order.
 */
#include "App/Update/ZavonSoftwareUpdater.h"

#include <QSslCertificate>

#include "App/Library/FileManagerReveal.h"
#include "App/Update/ZavonCheckForUpdatesButton.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"

namespace vesk {

namespace {

// Maps each shell answer to the updater's case of the same name; a value outside the four cases
// ends as failed.
UpdaterAccount::Authorization fromShell(AccountSession::Authorization answer) {
    switch (answer) {
    case AccountSession::Authorization::authorized: return UpdaterAccount::Authorization::authorized;
    case AccountSession::Authorization::refreshed: return UpdaterAccount::Authorization::refreshed;
    case AccountSession::Authorization::unauthenticated: return UpdaterAccount::Authorization::unauthenticated;
    case AccountSession::Authorization::failed: return UpdaterAccount::Authorization::failed;
    }
    return UpdaterAccount::Authorization::failed;
}

// Certificates the service's requests also trust (a test deployment's own authority).
} // namespace

void ShellUpdaterAccount::authorizationForProtectedRequest(std::function<void(Authorization)> done) {
    // The shell session is fetched through the getter at each call, and its answer is translated
    // before `done` sees it.
    account_().authorizeProtectedRequest([done = std::move(done)](AccountSession::Authorization answer) { done(fromShell(answer)); });
}

ZavonSoftwareUpdater::ZavonSoftwareUpdater(UpdaterConfiguration configuration, QUrl serviceOrigin,
                                           QList<QSslCertificate> authorities, MainQueue& mainQueue,
                                           std::function<AccountSession&()> account)
    // The sign-in window, once shown, asks in place of the update window.
    : configuration_(std::move(configuration)), account_(account, [this] {
          // The check covers calls while window_ is empty, before it is made or after the
          // destructor resets it.
          if (window_) window_->closeSignInRequest();
      }) {
    UpdateWindow::Actions actions;
    actions.signIn = [account] { account().presentSignIn(); };
    actions.revealFile = [](const std::filesystem::path& file) { return FileManagerReveal().reveal(file); };
    // What the window says is the version the engine compares the feed with.
    UpdateEngineEnvironment environment;
    // The window is made before the engine so the engine's environment can name it as its driver.
    window_ = std::make_unique<UpdateWindow>(environment.currentVersion, std::move(actions));

    // Keeps the origin's scheme, host, port and any query, and replaces only its path with the
    // configured feed path.
    QUrl feed = serviceOrigin;
    feed.setPath(QString::fromStdString(configuration_.feedPath));
    // Any launch policy other than never becomes a single check at launch; the token getter reads
    // the session's current token each time the engine asks.
    ZavonUpdater::Configuration updaterConfiguration{
        configuration_.appKey, feed, configuration_.channel, configuration_.automaticallyChecks,
        configuration_.launchCheckPolicy == LaunchCheckPolicy::never ? ZavonUpdateLaunchCheckPolicy::disabled
                                                                     : ZavonUpdateLaunchCheckPolicy::checkOnce,
        [this] { return account_.currentAccessToken(); }};
    environment.mainQueue = &mainQueue;
    environment.verifyQueue = &verifyQueue_;
    environment.publicKey = pinnedUpdatePublicKey();
    environment.extraAuthorities = std::move(authorities);
    environment.cacheFolder = UpdateFiles::cacheFolder();
    environment.downloadFolder = UpdateFiles::downloadFolder();
    environment.driver = window_.get();
    updater_ = std::make_unique<ZavonUpdater>(std::move(updaterConfiguration), environment);
    window_->attach(*updater_);
    // The Help item; the window follows the check the user starts with it.
    item_ = std::make_unique<ZavonCheckForUpdatesButton>(*updater_, account_, ZavonCheckForUpdatesButton::defaultTitle(),
                                                         nullptr, [this] { window_->presentForUserCheck(); });
    // No bearer outlives the session in the engine.
    QPointer<ZavonUpdater> weak(updater_.get());
    QPointer<UpdateWindow> window(window_.get());
    // Both targets are guarded because the observer may fire after this object is gone.
    account().observeSignedIn([weak, window](bool signedIn) {
        if (weak && !signedIn) weak->accountSignedOut();
        if (window && signedIn) window->closeSignInRequest();
    });
}

ZavonSoftwareUpdater::~ZavonSoftwareUpdater() {
    // The item goes first because it points at the updater and is connected to its signals.
    item_.reset();
    updater_.reset(); // the engine goes before the window it reports to
    window_.reset();
}

void ZavonSoftwareUpdater::checkForUpdatesAtLaunch(AccountSession&, std::function<void()> done) {
    updater_->checkForUpdatesAtLaunch(account_, {}, [done = std::move(done)](ZavonUpdateLaunchCheckOutcome) {
        if (done) done();
    });
}

// Going through the item gives menu and programmatic checks one path, including the hook that
// presents the window.
void ZavonSoftwareUpdater::checkForUpdates(AccountSession&) { item_->trigger(); }

QAction* ZavonSoftwareUpdater::checkForUpdatesItem() { return item_.get(); }

} // namespace vesk
