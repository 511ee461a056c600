/*
 * Adapts ZavonAuth to the ZavonLoginAccount interface used by the sign-in window. Each state
 * accessor reads from or writes to ZavonAuth on every call instead of caching, so the window sees
 * the session's current values. The change signals are ZavonAuth's own, connected in the
 * constructor.
 */
#pragma once
// The sign-in window's view of the account session: ZavonAuth itself, its signals
// passed on.

#include <functional>

#include "ZavonUpdate/AccountSession/ZavonAuth.h"
#include "ZavonUpdate/SignIn/ZavonLoginAccount.h"

namespace vesk {

class ZavonAuthLoginAccount final : public ZavonLoginAccount {
    Q_OBJECT
public:
    // `auth` outlives this object. `now` is the clock of the terms acceptance (empty:
    // the system clock); give it the account session's own.
    explicit ZavonAuthLoginAccount(zavon::ZavonAuth& auth, zavon::Clock now = {}, QObject* parent = nullptr);

    bool isSignedIn() const override { return auth_.isSignedIn(); }
    std::optional<std::string> email() const override { return auth_.email(); }
    bool isPresentingLogin() const override { return auth_.isPresentingLogin(); }
    void setPresentingLogin(bool presenting) override { auth_.setPresentingLogin(presenting); }
    ZavonAuthFlow pendingLoginMode() const override { return auth_.pendingLoginMode(); }
    void signOut() override { auth_.signOut(); }
    // Replaces the interface's default of true with ZavonAuth's answer; this is what lets the flow
    // report a sign-in kept for this run only.
    bool sessionKept() const override { return auth_.sessionKept(); }

    std::chrono::system_clock::time_point now() const override;
    void availableSocialProviders(std::stop_token stop,
                                  Completion<std::vector<ZavonSocialProvider>> completion) override;
    void sendCode(const std::string& email, std::optional<ZavonEULAAcceptance> acceptance, std::stop_token stop,
                  Completion<void> completion) override;
    void verifyCode(const std::string& email, const std::string& code, std::stop_token stop,
                    Completion<void> completion) override;
    void signIn(ZavonSocialProvider provider, std::shared_ptr<zavon::WebAuthenticating> browser, std::stop_token stop,
                Completion<ZavonSocialSignInStep> completion) override;
    void completeSocialSignIn(const std::string& pendingID, std::stop_token stop, Completion<void> completion) override;
    void discardSocialSignIn(const std::string& pendingID) override { auth_.discardSocialSignIn(pendingID); }

private:
    // Not owned: the constructor requires `auth` to outlive this object.
    zavon::ZavonAuth& auth_;
    // May be empty, in which case `now()` uses the system clock.
    zavon::Clock now_;
};

} // namespace vesk
