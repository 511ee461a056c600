/*
 * Ties the editor to the update engine through the feed delegate, the updater session and the
 * launch-check coordinator. The delegate is built first and the session is made from it. The
 * delegate's state reports and the session's can-check flag come back through handlers that hold
 * the updater by QPointer, and are re-emitted as Qt signals. Both the user's check and the launch
 * check set "checking", hand the engine the bearer headers and only then start the engine's check,
 * so the engine never checks with headers left from before a sign-out.
 */
#include "ZavonUpdate/Updater/ZavonUpdater.h"

#include <QPointer>

namespace vesk {

// Members are built in declaration order, so feedDelegate_ exists before updaterSession_ is made
// from *feedDelegate_; moving updaterSession_ above feedDelegate_ in the class would hand the
// session a delegate not yet built.
ZavonUpdater::ZavonUpdater(Configuration configuration, UpdateEngineEnvironment environment, QObject* parent)
    : QObject(parent),
      feedDelegate_(std::make_unique<UpdateFeedDelegate>(configuration.appKey, configuration.feedURL, configuration.channel,
                                                         configuration.tokenProvider)),
      launchCheckCoordinator_(configuration.launchCheckPolicy),
      mainQueue_(environment.mainQueue),
      updaterSession_(ZavonUpdaterSession::make(*feedDelegate_, environment)) {
    // The handlers below may be called after this updater is gone, so each one checks the QPointer
    // and does nothing once it is null.
    QPointer<ZavonUpdater> self(this);
    feedDelegate_->setStateHandler([self](const ZavonUpdateCheckState& state) {
        if (self) self->setUpdateCheckState(state);
    });
    updaterSession_.setAutomaticallyChecksForUpdates(configuration.automaticallyChecks);
    updaterSession_.setSendsSystemProfile(false);
    // The session delivers the current value at once, so canCheckForUpdates_ is in step before the
    // constructor returns; it emits only if that value is true, since the field starts false.
    updaterSession_.observeCanCheckForUpdates([self](bool value) {
        if (self) self->setCanCheckForUpdates(value);
    });
}

ZavonUpdater::~ZavonUpdater() {
    // The session (and its engine) goes before the delegate it calls.
    updaterSession_ = {};
}

// Unlike setCanCheckForUpdates, this emits on every call, even when the state is unchanged.
void ZavonUpdater::setUpdateCheckState(const ZavonUpdateCheckState& state) {
    updateCheckState_ = state;
    emit updateCheckStateChanged(state);
}

void ZavonUpdater::setCanCheckForUpdates(bool value) {
    if (canCheckForUpdates_ == value) return;
    canCheckForUpdates_ = value;
    emit canCheckForUpdatesChanged(value);
}

void ZavonUpdater::checkForUpdates() {
    // Empty headers mean the delegate has no token: the state becomes "unauthenticated" and the
    // engine is not called.
    if (feedDelegate_->authHeaders().empty()) {
        setUpdateCheckState(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::unauthenticated));
        return;
    }
    setUpdateCheckState(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::checking));
    updaterSession_.setHTTPHeaders(feedDelegate_->authHeaders());
    updaterSession_.checkForUpdates();
}

void ZavonUpdater::reportUnauthenticated() {
    setUpdateCheckState(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::unauthenticated));
}

// Only the headers are cleared; the published check state stays as it was.
void ZavonUpdater::accountSignedOut() { updaterSession_.setHTTPHeaders({}); }

void ZavonUpdater::checkForUpdatesAtLaunch(UpdaterAccount& account, std::stop_token stop,
                                           std::function<void(ZavonUpdateLaunchCheckOutcome)> done) {
    QPointer<ZavonUpdater> self(this);
    ZavonLaunchUpdateCheckCoordinator::Closures closures;
    // If the updater is already gone, ready(false) is called at once. Otherwise the wait gets two
    // tests: the session's in-progress flag, which also reads true once the updater is gone, and
    // its can-check flag, which reads false once it is gone.
    closures.waitUntilUpdaterReady = [self](std::stop_token waitStop, std::function<void(bool)> ready) {
        if (!self) return ready(false);
        waitUntilReady(
            *self->mainQueue_, [self] { return !self || self->updaterSession_.sessionInProgress(); },
            [self] { return self && self->updaterSession_.canCheckForUpdates(); }, waitStop, std::move(ready));
    };
    closures.isUpdaterReadyForRequest = [self] {
        return self && self->updaterSession_.canCheckForUpdates() && !self->updaterSession_.sessionInProgress();
    };
    // The account is captured by reference, so the caller must keep it alive for as long as the
    // coordinator may still ask it for authorization.
    closures.authorization = [&account](std::function<void(UpdaterAccount::Authorization)> answer) {
        account.authorizationForProtectedRequest(std::move(answer));
    };
    closures.authHeaders = [self] { return self ? self->feedDelegate_->authHeaders() : UpdateHeaders{}; };
    // Works like checkForUpdates, but with the headers the coordinator obtained and the engine's
    // background check.
    closures.startBackgroundCheck = [self](const UpdateHeaders& headers) {
        if (!self) return;
        self->setUpdateCheckState(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::checking));
        self->updaterSession_.setHTTPHeaders(headers);
        self->updaterSession_.checkForUpdatesInBackground();
    };
    // Wrapped so that an empty `done` is never called.
    launchCheckCoordinator_.perform(std::move(closures), stop, [done = std::move(done)](ZavonUpdateLaunchCheckOutcome outcome) {
        if (done) done(outcome);
    });
}

} // namespace vesk
