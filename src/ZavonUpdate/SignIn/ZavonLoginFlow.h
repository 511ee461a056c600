#pragma once
// The model behind the sign-in window: the step the user is in, the typed address and
// code, the two consent boxes, the error line and the offered providers, and the
// user's actions against the account. Every network operation runs as a task (a stop
// source); its result comes back through the main queue and is applied only if the
// task was not stopped meanwhile, so a late answer of a replaced or cancelled
// operation changes nothing. An operation called in a phase that does not allow it
// does nothing at all. The flow never closes the window: the operations that can end
// signed in take an `onSuccess` the window supplies. A sign-in whose session the
// account could not keep does not call it: the flow says so instead
// (signedInForThisRunOnly), and the window shows that before it closes.
//
// Main thread only. One change signal per published field, emitted only on a change.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>

#include "ZavonUpdate/SignIn/ZavonLoginAccount.h"

namespace vesk {

class MainQueue;
class ZavonWebAuthenticationSession;

struct ZavonLoginPhase {
    enum class Kind { editingEmail, sending, editingCode, verifying, socialSignIn, socialTerms, completingSocialTerms };
    Kind kind = Kind::editingEmail;
    ZavonAuthFlow mode = ZavonAuthFlow::signIn; // the return mode of the three social phases
    ZavonSocialProvider provider = ZavonSocialProvider::apple; // social phases only
    std::string pendingID;                                     // the two terms phases only

    static ZavonLoginPhase of(Kind kind, ZavonAuthFlow mode) { return {kind, mode, ZavonSocialProvider::apple, {}}; }
    static ZavonLoginPhase social(Kind kind, ZavonAuthFlow mode, ZavonSocialProvider provider, std::string id = {}) {
        return {kind, mode, provider, std::move(id)};
    }
    bool isSocial() const { return kind >= Kind::socialSignIn; }
    bool isBusy() const {
        return kind == Kind::sending || kind == Kind::verifying || kind == Kind::socialSignIn ||
               kind == Kind::completingSocialTerms;
    }
    bool codeSent() const { return kind == Kind::editingCode || kind == Kind::verifying; }
    bool awaitsSocialTerms() const { return kind == Kind::socialTerms || kind == Kind::completingSocialTerms; }
    bool operator==(const ZavonLoginPhase& o) const {
        return kind == o.kind && mode == o.mode && (!isSocial() || provider == o.provider) &&
               (!awaitsSocialTerms() || pendingID == o.pendingID);
    }
};

class ZavonLoginFlow : public QObject {
    Q_OBJECT
public:
    using OnSuccess = std::function<void()>;

    // The flow owns `webAuthentication`. `account` and `mainQueue` outlive it.
    ZavonLoginFlow(ZavonLoginAccount& account, ZavonAuthFlow mode, MainQueue& mainQueue,
                   std::unique_ptr<ZavonWebAuthenticationSession> webAuthentication, QObject* parent = nullptr);
    ~ZavonLoginFlow() override;

    const ZavonLoginPhase& phase() const { return phase_; }
    const std::string& email() const { return email_; }
    const std::string& code() const { return code_; }
    bool eulaAccepted() const { return eulaAccepted_; }
    bool socialTermsAccepted() const { return socialTermsAccepted_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    const std::vector<ZavonSocialProvider>& socialProviders() const { return socialProviders_; }
    // Signed in, but the session lives in memory only: the keyring did not keep it.
    bool signedInForThisRunOnly() const { return signedInForThisRunOnly_; }
    ZavonWebAuthenticationSession& webAuthentication() const { return *webAuthentication_; }

    // The bindings of the window's fields.
    void setEmail(std::string email);
    void setCode(std::string code);
    void setEulaAccepted(bool accepted);
    void setSocialTermsAccepted(bool accepted);

    void loadSocialProviders();
    void setMode(ZavonAuthFlow mode);
    void send();
    void verify(OnSuccess onSuccess);
    void requestAnotherCode();
    void signIn(ZavonSocialProvider provider, OnSuccess onSuccess);
    void continueSocialTerms(OnSuccess onSuccess);
    void cancel();

signals:
    void phaseChanged();
    void emailChanged();
    void codeChanged();
    void eulaAcceptedChanged();
    void socialTermsAcceptedChanged();
    void errorTextChanged();
    void socialProvidersChanged();
    void signedInForThisRunOnlyChanged();

private:
    // A running operation: stopping it drops its result.
    struct Task {
        std::stop_source stop;
    };
    std::shared_ptr<Task> startTask(std::shared_ptr<Task>& slot);
    // `apply` runs on the main queue when the result arrives, unless the task was stopped
    // or this flow is gone by then.
    template <typename T>
    ZavonLoginAccount::Completion<T> resultOf(const std::shared_ptr<Task>& task,
                                              std::function<void(Expected<T, AccountError>)> apply);

    void setPhase(ZavonLoginPhase phase);
    void setErrorText(std::optional<std::string> text);
    void setSocialProviders(std::vector<ZavonSocialProvider> providers);
    static bool isCancellation(const AccountError& error);
    // A completed sign-in: `onSuccess`, unless the account did not keep the session.
    void signedIn(const OnSuccess& onSuccess);

    ZavonLoginAccount& account_;
    MainQueue& mainQueue_;
    std::unique_ptr<ZavonWebAuthenticationSession> webAuthentication_;
    ZavonLoginPhase phase_;
    std::string email_;
    std::string code_;
    bool eulaAccepted_ = false;
    bool socialTermsAccepted_ = false;
    std::optional<std::string> errorText_;
    std::vector<ZavonSocialProvider> socialProviders_;
    bool signedInForThisRunOnly_ = false;
    std::shared_ptr<Task> providerTask_;
    std::shared_ptr<Task> activeTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk
