/*
 * Forwards each sign-in operation of the window's account interface to ZavonAuth, and re-emits
 * ZavonAuth's signed-in and presenting-login signals as the interface's own. Beyond forwarding, it
 * does three things: it falls back to the system clock in `now`, it picks one of ZavonAuth's two
 * `sendCode` overloads, and in `signIn` it keeps the browser alive until the completion runs.
 */
#include "ZavonUpdate/SignIn/ZavonAuthLoginAccount.h"

namespace vesk {

ZavonAuthLoginAccount::ZavonAuthLoginAccount(zavon::ZavonAuth& auth, zavon::Clock now, QObject* parent)
    : ZavonLoginAccount(parent), auth_(auth), now_(std::move(now)) {
    // Signal-to-signal connections pass the bool argument through unchanged. Qt drops them when
    // either object is destroyed.
    connect(&auth_, &zavon::ZavonAuth::isSignedInChanged, this, &ZavonLoginAccount::signedInChanged);
    connect(&auth_, &zavon::ZavonAuth::isPresentingLoginChanged, this, &ZavonLoginAccount::presentingLoginChanged);
}

std::chrono::system_clock::time_point ZavonAuthLoginAccount::now() const {
    // An empty clock means the system clock.
    return now_ ? now_() : std::chrono::system_clock::now();
}

void ZavonAuthLoginAccount::availableSocialProviders(std::stop_token stop,
                                                     Completion<std::vector<ZavonSocialProvider>> completion) {
    auth_.availableSocialProviders(std::move(stop), std::move(completion));
}

void ZavonAuthLoginAccount::sendCode(const std::string& email, std::optional<ZavonEULAAcceptance> acceptance,
                                     std::stop_token stop, Completion<void> completion) {
    // With an acceptance, ZavonAuth's overload that records the terms is called; without one, the
    // plain overload.
    if (acceptance) return auth_.sendCode(email, *acceptance, std::move(stop), std::move(completion));
    auth_.sendCode(email, std::move(stop), std::move(completion));
}

void ZavonAuthLoginAccount::verifyCode(const std::string& email, const std::string& code, std::stop_token stop,
                                       Completion<void> completion) {
    auth_.verifyCode(email, code, std::move(stop), std::move(completion));
}

void ZavonAuthLoginAccount::signIn(ZavonSocialProvider provider, std::shared_ptr<zavon::WebAuthenticating> browser,
                                   std::stop_token stop, Completion<ZavonSocialSignInStep> completion) {
    // The account session needs the browser until it answers.
    zavon::WebAuthenticating& held = *browser;
    // The lambda owns a copy of the shared pointer, so the browser lives at least as long as
    // ZavonAuth holds this completion.
    auth_.signIn(provider, held, std::move(stop),
                 [browser = std::move(browser), completion = std::move(completion)](
                     Expected<ZavonSocialSignInStep, AccountError> result) { completion(std::move(result)); });
}

void ZavonAuthLoginAccount::completeSocialSignIn(const std::string& pendingID, std::stop_token stop,
                                                 Completion<void> completion) {
    auth_.completeSocialSignIn(pendingID, std::move(stop), std::move(completion));
}

} // namespace vesk
