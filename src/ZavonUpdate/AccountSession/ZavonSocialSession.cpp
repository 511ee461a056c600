/*
 * Runs one social sign-in as a chain of asynchronous steps: begin checks that the service offers
 * the provider and opens the browser with a PKCE authorize address; exchange trades the returned
 * code for a token; validate checks the user and either completes or pauses for terms, which
 * acceptTerms finishes. The single optional phase_ records the attempt in progress, and every
 * callback checks its attempt's id and stop token against it through isCurrent before acting. Each
 * callback also first reads the shared alive_ flag, so replies arriving after destruction do
 * nothing. Every failure goes through fail, which logs out any exchanged token before reporting.
 */
#include "ZavonUpdate/AccountSession/ZavonSocialSession.h"

#include <algorithm>

#include <QUuid>

namespace vesk::zavon {

namespace {

// Every stopped, superseded or refused attempt reports this same value, so callers need only one
// test for cancellation.
AccountError socialCancellation() { return net::Cancellation{}; }

// The browser's failures as the social sign-in reports them: closing it is the
// standard cancellation; anything else reads as a failed sign-in (the same text the
// user would see for a browser that could not start).
AccountError fromBrowser(WebAuthenticationFailure failure) {
    if (failure == WebAuthenticationFailure::cancelled) return socialCancellation();
    return ZavonSocialAuthError::requestFailed;
}

// A fresh id per attempt means a late callback from an earlier attempt never matches phase_->id,
// even when the same provider is begun again; the same string becomes the pendingID the caller
// later passes to acceptTerms.
std::string freshAttemptID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

} // namespace

// One attempt's own values, kept alive by the callbacks that still need them.
struct ZavonSocialSession::Attempt {
    std::string id;
    ZavonSocialProvider provider;
    // The caller's stop token for the whole attempt; every callback tests it together with the id.
    std::stop_token stop;
    Completion<ZavonSocialSessionStep> completion;
    // Empty until the provider list arrives; it is set before the browser opens, so the browser
    // callback and exchange may dereference it.
    std::optional<ZavonSocialPKCE> pkce;
};

ZavonSocialSession::ZavonSocialSession(ZavonAuthClient client, std::shared_ptr<DetachedLogouts> logouts,
                                       const crypto::RandomSource& random,
                                       std::optional<ZavonAuthServiceConfig> browserService)
    : client_(std::move(client)), logouts_(std::move(logouts)), random_(&random), browserService_(std::move(browserService)) {}

// Callbacks hold their own copy of this shared flag and test it before touching this, so clearing
// it here makes any later reply return at once.
ZavonSocialSession::~ZavonSocialSession() { *alive_ = false; }

// Current means the caller has not asked to stop and phase_ still carries this id; a discard, or a
// finished attempt that reset phase_, makes it false.
bool ZavonSocialSession::isCurrent(const std::string& id, const std::stop_token& stop) const {
    return !stop.stop_requested() && phase_ && phase_->id == id;
}

bool ZavonSocialSession::discard(const std::string& id, std::function<void()> finished) {
    if (!phase_) return false;
    // An empty id matches whatever attempt exists; a non-matching id leaves the current attempt
    // untouched and answers false.
    if (!id.empty() && phase_->id != id) return false;
    // Copied out before the reset, which destroys the phase holding it.
    std::optional<ZavonSocialTokenExchange> exchange = phase_->exchange;
    phase_.reset();
    // Before the exchange there is no service session, so nothing is logged out and `finished` is
    // never called; the caller must then act itself, as fail does.
    if (!exchange) return false;
    logouts_->start(exchange->token, std::move(finished));
    return true;
}

void ZavonSocialSession::fail(const std::string& id, AccountError error, std::function<void(AccountError)> report) {
    // The attempt's session is logged out before the caller learns of the failure.
    auto finished = [report, error] { report(error); };
    // The report runs once either way: after the logout ends when discard started one, otherwise
    // immediately.
    if (!discard(id, finished)) report(error);
}

void ZavonSocialSession::begin(ZavonSocialProvider provider, WebAuthenticating& browser, std::stop_token stop,
                               Completion<ZavonSocialSessionStep> completion) {
    // A begin while any attempt exists, including one waiting for terms, is refused rather than
    // replacing it.
    if (stop.stop_requested() || phase_) {
        completion(unexpected(socialCancellation()));
        return;
    }
    // Shared ownership keeps the attempt's values alive as long as any pending callback still
    // holds it.
    auto attempt = std::make_shared<Attempt>(Attempt{freshAttemptID(), provider, stop, std::move(completion), {}});
    // No exchange is recorded yet, so a discard in this phase starts no logout.
    phase_ = Phase{PhaseKind::authorizing, attempt->id, std::nullopt, std::nullopt};

    // Only called from callbacks that already passed the alive check, which is what makes
    // capturing this here usable.
    auto failed = [this, attempt](AccountError error) {
        fail(attempt->id, std::move(error), [attempt](AccountError e) { attempt->completion(unexpected(std::move(e))); });
    };
    // The browser is captured by reference, so it must outlive the provider request and the
    // browser step.
    client_.availableSocialProviders(stop, [this, alive = alive_, attempt, failed, &browser](
                                               Expected<std::vector<ZavonSocialProvider>, AccountError> providers) {
        if (!*alive) return;
        if (!providers) return failed(providers.error());
        // The service must list the provider: for example, if it offers only one provider and the
        // attempt asked for the other, the attempt fails with providerUnavailable.
        if (std::find(providers->begin(), providers->end(), attempt->provider) == providers->end()) {
            return failed(ZavonSocialAuthError::providerUnavailable);
        }
        if (!isCurrent(attempt->id, attempt->stop)) return failed(socialCancellation());
        auto pkce = ZavonSocialPKCE::make(*random_);
        if (!pkce) return failed(pkce.error());
        attempt->pkce = *pkce;
        // The override changes only the address the browser opens; the code exchange and user
        // checks still go through client_.
        auto url = pkce->authorizeURL(browserService_ ? *browserService_ : client_.config(), attempt->provider);
        if (!url) return failed(url.error());
        browser.authenticate(*url, ZavonSocialPKCE::callbackScheme, attempt->stop,
                             [this, alive, attempt, failed](Expected<std::string, WebAuthenticationFailure> callback) {
                                 if (!*alive) return;
                                 if (!callback) return failed(fromBrowser(callback.error()));
                                 if (!isCurrent(attempt->id, attempt->stop)) return failed(socialCancellation());
                                 // pkce was stored before authenticate was called, so it is set
                                 // here.
                                 auto code = attempt->pkce->code(*callback);
                                 if (!code) return failed(code.error());
                                 exchange(attempt, *code, failed);
                             });
    });
}

void ZavonSocialSession::exchange(std::shared_ptr<Attempt> attempt, const std::string& code,
                                  std::function<void(AccountError)> failed) {
    client_.exchangeSocialCode(code, attempt->pkce->verifier(), attempt->stop,
                               [this, alive = alive_, attempt, failed](Expected<ZavonSocialTokenExchange, AccountError> e) {
                                   if (!*alive) return;
                                   if (!e) return failed(e.error());
                                   if (!isCurrent(attempt->id, attempt->stop)) {
                                       // Discarded or replaced during the exchange: the new
                                       // session is logged out, then the attempt ends.
                                       logouts_->start(e->token, [this, alive, failed] {
                                           if (*alive) failed(socialCancellation());
                                       });
                                       return;
                                   }
                                   // From here the exchanged token is in phase_, so a discard or a
                                   // failed check logs it out at the service.
                                   phase_ = Phase{PhaseKind::validating, attempt->id, std::nullopt, *e};
                                   validate(attempt, *e, failed);
                               });
}

void ZavonSocialSession::validate(std::shared_ptr<Attempt> attempt, ZavonSocialTokenExchange exchange,
                                  std::function<void(AccountError)> failed) {
    client_.socialUser(exchange.token, attempt->stop,
                       [this, alive = alive_, attempt, exchange, failed](Expected<ZavonSocialUser, AccountError> user) {
                           if (!*alive) return;
                           if (!user) return failed(user.error());
                           if (!isCurrent(attempt->id, attempt->stop)) return failed(socialCancellation());
                           // The token must belong to the user the exchange named; a mismatch
                           // fails as invalidSession, and fail logs the token out.
                           if (user->id != exchange.userID) return failed(ZavonSocialAuthError::invalidSession);
                           auto email = user->verifiedEmail(attempt->provider);
                           if (!email) return failed(email.error());
                           // The phase is reset before completing, so a later discard starts no
                           // logout: the token now belongs to the caller.
                           if (user->hasAcceptedTerms()) {
                               phase_.reset();
                               attempt->completion(ZavonSocialSessionStep{ZavonSocialAuthentication{exchange.token, *email}, {}});
                               return;
                           }
                           // The phase keeps the exchange while waiting for terms, so discarding
                           // the paused attempt still logs its token out.
                           PendingTerms pending{attempt->id, attempt->provider, exchange, *email};
                           phase_ = Phase{PhaseKind::awaitingTerms, attempt->id, pending, exchange};
                           attempt->completion(ZavonSocialSessionStep{std::nullopt, attempt->id});
                       });
}

void ZavonSocialSession::acceptTerms(const std::string& pendingID, std::chrono::system_clock::time_point acceptedAt,
                                     std::stop_token stop, Completion<ZavonSocialAuthentication> completion) {
    // Only a paused attempt with the matching id proceeds; a repeat call while completingTerms, or
    // one with a stale id, is cancelled without disturbing the running one.
    if (!phase_ || phase_->kind != PhaseKind::awaitingTerms || !phase_->pending || phase_->pending->id != pendingID) {
        completion(unexpected(socialCancellation()));
        return;
    }
    const PendingTerms pending = *phase_->pending;
    // Marking completingTerms is what makes a second acceptTerms for the same id fail the check
    // above.
    phase_->kind = PhaseKind::completingTerms;
    // Shared so failed and both nested callbacks report through the one completion.
    auto report = std::make_shared<Completion<ZavonSocialAuthentication>>(std::move(completion));
    auto failed = [this, id = pending.id, report](AccountError error) {
        fail(id, std::move(error), [report](AccountError e) { (*report)(unexpected(std::move(e))); });
    };
    // From here on currency is judged with this call's stop token, not the one given to begin.
    if (!isCurrent(pending.id, stop)) return failed(socialCancellation());
    client_.writeSocialTerms(
        pending.exchange.token, acceptedAt, stop,
        [this, alive = alive_, pending, stop, report, failed](Expected<void, AccountError> written) {
            if (!*alive) return;
            if (!written) return failed(written.error());
            if (!isCurrent(pending.id, stop)) return failed(socialCancellation());
            client_.socialUser(pending.exchange.token, stop,
                               [this, alive, pending, stop, report, failed](Expected<ZavonSocialUser, AccountError> user) {
                                   if (!*alive) return;
                                   if (!user) return failed(user.error());
                                   if (!isCurrent(pending.id, stop)) return failed(socialCancellation());
                                   if (user->id != pending.exchange.userID) return failed(ZavonSocialAuthError::invalidSession);
                                   auto email = user->verifiedEmail(pending.provider);
                                   if (!email) return failed(email.error());
                                   // The re-read user must still have the email shown when the
                                   // attempt paused and must now have accepted terms; otherwise
                                   // the session is treated as invalid and logged out.
                                   if (*email != pending.email || !user->hasAcceptedTerms()) {
                                       return failed(ZavonSocialAuthError::invalidSession);
                                   }
                                   // Reset before reporting, so the token is handed over and no
                                   // later discard logs it out.
                                   phase_.reset();
                                   (*report)(ZavonSocialAuthentication{pending.exchange.token, pending.email});
                               });
        });
}

} // namespace vesk::zavon
