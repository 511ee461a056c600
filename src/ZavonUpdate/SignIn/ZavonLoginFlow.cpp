/*
 * Implements the sign-in window's model. Each user action checks that the current phase allows it,
 * moves to a busy phase, starts a task in `activeTask_` (or in `providerTask_` for the provider
 * list) and calls the account. Completions are posted to the main queue and checked there against
 * two things before they set the error line and the next phase: `alive_`, whose weak copies expire
 * when the flow is destroyed, and the task's stop source. `FlowBrowser` lends the flow's
 * web-authentication session to the account through a QPointer, so a sign-in that outlives that
 * session gets a cancellation instead.
 */
#include "ZavonUpdate/SignIn/ZavonLoginFlow.h"

#include <algorithm>

#include "Platform/Dispatch/MainQueue.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

namespace {

std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    // The reverse search stops at `begin`, so leading whitespace is not scanned again; `base()`
    // turns the reverse position back into the end of the kept range.
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

// What the account session is handed for the browser: the flow's session while it lives.
class FlowBrowser final : public zavon::WebAuthenticating {
public:
    explicit FlowBrowser(ZavonWebAuthenticationSession* session) : session_(session) {}
    void authenticate(const QUrl& address, std::string_view scheme, std::stop_token stop,
                      Completion completion) override {
        // A session that is already destroyed answers with a cancellation instead of being
        // dereferenced.
        if (!session_) return completion(unexpected(zavon::WebAuthenticationFailure::cancelled));
        session_->authenticate(address, scheme, std::move(stop), std::move(completion));
    }
    void cancel() override {
        if (session_) session_->cancel();
    }

private:
    QPointer<ZavonWebAuthenticationSession> session_;
};

} // namespace

ZavonLoginFlow::ZavonLoginFlow(ZavonLoginAccount& account, ZavonAuthFlow mode, MainQueue& mainQueue,
                               std::unique_ptr<ZavonWebAuthenticationSession> webAuthentication, QObject* parent)
    : QObject(parent), account_(account), mainQueue_(mainQueue), webAuthentication_(std::move(webAuthentication)),
      phase_(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, mode)) {}

ZavonLoginFlow::~ZavonLoginFlow() = default;

// Whatever task the slot held is dropped without being stopped; callers that need the old task
// stopped do that first.
std::shared_ptr<ZavonLoginFlow::Task> ZavonLoginFlow::startTask(std::shared_ptr<Task>& slot) {
    slot = std::make_shared<Task>();
    return slot;
}

template <typename T>
ZavonLoginAccount::Completion<T> ZavonLoginFlow::resultOf(const std::shared_ptr<Task>& task,
                                                          std::function<void(Expected<T, AccountError>)> apply) {
    // Only a weak copy is captured. Once the flow is destroyed, `lock()` fails and the posted
    // result is ignored.
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &mainQueue_;
    return [alive, queue, task, apply = std::move(apply)](Expected<T, AccountError> result) mutable {
        // Posting defers `apply` to a later main-queue turn, so it never runs inside the account's
        // own call stack.
        queue->post([alive, task, apply = std::move(apply), result = std::move(result)]() mutable {
            if (!alive.lock() || task->stop.stop_requested()) return;
            apply(std::move(result));
        });
    };
}

bool ZavonLoginFlow::isCancellation(const AccountError& error) { return std::holds_alternative<net::Cancellation>(error); }

void ZavonLoginFlow::signedIn(const OnSuccess& onSuccess) {
    // A kept session goes straight to `onSuccess`; otherwise the run-only flag is raised once, and
    // its signal fires only on that first change.
    if (account_.sessionKept()) {
        if (onSuccess) onSuccess();
        return;
    }
    if (signedInForThisRunOnly_) return;
    signedInForThisRunOnly_ = true;
    emit signedInForThisRunOnlyChanged();
}

void ZavonLoginFlow::setPhase(ZavonLoginPhase phase) {
    if (phase == phase_) return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void ZavonLoginFlow::setErrorText(std::optional<std::string> text) {
    if (text == errorText_) return;
    errorText_ = std::move(text);
    emit errorTextChanged();
}

void ZavonLoginFlow::setSocialProviders(std::vector<ZavonSocialProvider> providers) {
    if (providers == socialProviders_) return;
    socialProviders_ = std::move(providers);
    emit socialProvidersChanged();
}

void ZavonLoginFlow::setEmail(std::string email) {
    if (email == email_) return;
    email_ = std::move(email);
    emit emailChanged();
}

void ZavonLoginFlow::setCode(std::string code) {
    if (code == code_) return;
    code_ = std::move(code);
    emit codeChanged();
}

void ZavonLoginFlow::setEulaAccepted(bool accepted) {
    if (accepted == eulaAccepted_) return;
    eulaAccepted_ = accepted;
    emit eulaAcceptedChanged();
}

void ZavonLoginFlow::setSocialTermsAccepted(bool accepted) {
    if (accepted == socialTermsAccepted_) return;
    socialTermsAccepted_ = accepted;
    emit socialTermsAcceptedChanged();
}

void ZavonLoginFlow::loadSocialProviders() {
    // Only one load runs at a time. A stopped load keeps its slot until its answer arrives, so
    // calls made before then do nothing.
    if (providerTask_) return;
    auto task = startTask(providerTask_);
    std::weak_ptr<bool> alive = alive_;
    // The load clears its own handle whatever becomes of its result.
    auto clear = [this, alive, task] {
        // The slot is cleared only if it still holds this same task, so a newer load's handle is
        // left alone.
        if (alive.lock() && providerTask_ == task) providerTask_.reset();
    };
    MainQueue* queue = &mainQueue_;
    account_.availableSocialProviders(
        task->stop.get_token(), [this, alive, queue, task, clear](Expected<std::vector<ZavonSocialProvider>, AccountError> result) {
            queue->post([this, alive, task, clear, result = std::move(result)] {
                if (!alive.lock()) return;
                if (!task->stop.stop_requested()) {
                    // A failed load offers no providers. A successful one is filtered and ordered
                    // by `allSocialProviders`, which drops duplicates and unknown values from the
                    // answer.
                    std::vector<ZavonSocialProvider> offered;
                    if (result)
                        for (auto provider : allSocialProviders)
                            if (std::find(result->begin(), result->end(), provider) != result->end())
                                offered.push_back(provider);
                    setSocialProviders(std::move(offered));
                }
                // Runs even when the load was stopped, which is what frees the slot for the next
                // load.
                clear();
            });
        });
}

void ZavonLoginFlow::setMode(ZavonAuthFlow mode) {
    if (phase_.kind != ZavonLoginPhase::Kind::editingEmail) return;
    setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, mode));
    // Switching modes withdraws the terms consent, since it was given for the other mode.
    setEulaAccepted(false);
    setErrorText(std::nullopt);
}

void ZavonLoginFlow::send() {
    if (phase_.kind != ZavonLoginPhase::Kind::editingEmail) return;
    const ZavonAuthFlow m = phase_.mode;
    // A registration without the box ticked shows an error and stays in editingEmail.
    if (m == ZavonAuthFlow::registration && !eulaAccepted_) {
        setErrorText(ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::eulaAcceptanceRequired));
        return;
    }
    const std::string address = trimmed(email_);
    setErrorText(std::nullopt);
    // Stopping the previous task means its late answer is dropped instead of overwriting this one.
    if (activeTask_) activeTask_->stop.request_stop();
    setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::sending, m));
    auto task = startTask(activeTask_);
    std::optional<ZavonEULAAcceptance> acceptance;
    // The acceptance is stamped with the account's clock, not the system clock.
    if (m == ZavonAuthFlow::registration) acceptance = ZavonEULAAcceptance{account_.now()};
    account_.sendCode(address, acceptance, task->stop.get_token(),
                      resultOf<void>(task, [this, m](Expected<void, AccountError> result) {
                          // On success the flow moves to code entry in the same mode; on failure
                          // it returns to email entry with the error message.
                          if (result) return setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingCode, m));
                          setErrorText(ZavonUpdateErrorPresentation::message(result.error()));
                          setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, m));
                      }));
}

void ZavonLoginFlow::verify(OnSuccess onSuccess) {
    if (phase_.kind != ZavonLoginPhase::Kind::editingCode) return;
    const ZavonAuthFlow m = phase_.mode;
    setErrorText(std::nullopt);
    if (activeTask_) activeTask_->stop.request_stop();
    setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::verifying, m));
    auto task = startTask(activeTask_);
    // Both values are trimmed only for the call; `email_` and `code_` keep the text as typed.
    account_.verifyCode(trimmed(email_), trimmed(code_), task->stop.get_token(),
                        resultOf<void>(task, [this, m, onSuccess = std::move(onSuccess)](Expected<void, AccountError> result) {
                            if (result) return signedIn(onSuccess);
                            setErrorText(ZavonUpdateErrorPresentation::message(result.error()));
                            setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingCode, m));
                        }));
}

void ZavonLoginFlow::requestAnotherCode() {
    // Allowed only from editingCode or verifying.
    if (!phase_.codeSent()) return;
    if (activeTask_) activeTask_->stop.request_stop();
    // With the slot empty and the previous task stopped, an answer still in flight cannot change
    // anything.
    activeTask_.reset();
    setCode({});
    setErrorText(std::nullopt);
    setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, phase_.mode));
}

void ZavonLoginFlow::signIn(ZavonSocialProvider provider, OnSuccess onSuccess) {
    if (phase_.kind != ZavonLoginPhase::Kind::editingEmail) return;
    // A provider that is not in the offered list is ignored, so nothing happens before the list
    // has loaded.
    if (std::find(socialProviders_.begin(), socialProviders_.end(), provider) == socialProviders_.end()) return;
    const ZavonAuthFlow m = phase_.mode;
    setErrorText(std::nullopt);
    setEulaAccepted(false);
    // Stopping the provider load keeps its late answer from replacing the list during the sign-in.
    if (providerTask_) providerTask_->stop.request_stop();
    setSocialTermsAccepted(false);
    setPhase(ZavonLoginPhase::social(ZavonLoginPhase::Kind::socialSignIn, m, provider));
    // The task that was there is replaced without being stopped.
    auto task = startTask(activeTask_);

    // The browser session is the flow's; a sign-in that outlives the flow finds it gone.
    auto browser = std::make_shared<FlowBrowser>(webAuthentication_.get());
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &mainQueue_;
    ZavonLoginAccount* account = &account_;
    account_.signIn(
        provider, std::move(browser), task->stop.get_token(),
        [this, alive, queue, task, account, m, provider, onSuccess = std::move(onSuccess)](
            Expected<ZavonSocialSignInStep, AccountError> result) mutable {
            queue->post([this, alive, task, account, m, provider, onSuccess = std::move(onSuccess),
                         result = std::move(result)] {
                const bool stopped = !alive.lock() || task->stop.stop_requested();
                // The terms step is checked before `stopped`, so a stopped flow still learns the
                // pending ID and can discard it.
                if (result && result->kind == ZavonSocialSignInStepKind::needsTerms) {
                    // Nobody will show this terms step: it is given up at once.
                    if (stopped) return void(account->discardSocialSignIn(result->pendingID));
                    setSocialTermsAccepted(false);
                    return setPhase(ZavonLoginPhase::social(ZavonLoginPhase::Kind::socialTerms, m, provider,
                                                            result->pendingID));
                }
                if (stopped) return;
                if (result) return signedIn(onSuccess);
                // A cancellation, such as the user closing the browser, returns to email entry
                // without an error line.
                if (!isCancellation(result.error())) setErrorText(ZavonUpdateErrorPresentation::message(result.error()));
                setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, m));
            });
        });
}

void ZavonLoginFlow::continueSocialTerms(OnSuccess onSuccess) {
    if (phase_.kind != ZavonLoginPhase::Kind::socialTerms) return;
    // Continuing requires the terms box to be ticked.
    if (!socialTermsAccepted_) return;
    const ZavonLoginPhase terms = phase_;
    const ZavonAuthFlow m = terms.mode;
    // The provider and pending ID are carried over, so `awaitsSocialTerms` stays true and `cancel`
    // can still discard the step.
    setPhase(ZavonLoginPhase::social(ZavonLoginPhase::Kind::completingSocialTerms, m, terms.provider, terms.pendingID));
    auto task = startTask(activeTask_);
    account_.completeSocialSignIn(
        terms.pendingID, task->stop.get_token(),
        resultOf<void>(task, [this, m, onSuccess = std::move(onSuccess)](Expected<void, AccountError> result) {
            // The terms box is cleared whatever the result is.
            setSocialTermsAccepted(false);
            if (result) return signedIn(onSuccess);
            if (!isCancellation(result.error())) setErrorText(ZavonUpdateErrorPresentation::message(result.error()));
            setPhase(ZavonLoginPhase::of(ZavonLoginPhase::Kind::editingEmail, m));
        }));
}

void ZavonLoginFlow::cancel() {
    std::optional<std::string> pending;
    // The pending ID is read in socialTerms and in completingSocialTerms, and is discarded after
    // the running tasks are stopped.
    if (phase_.awaitsSocialTerms()) pending = phase_.pendingID;
    setEulaAccepted(false);
    setSocialTermsAccepted(false);
    if (activeTask_) activeTask_->stop.request_stop();
    if (providerTask_) providerTask_->stop.request_stop();
    webAuthentication_->cancel();
    // `cancel` does not change the phase; it only stops work and withdraws consent.
    if (pending) account_.discardSocialSignIn(*pending);
}

} // namespace vesk
