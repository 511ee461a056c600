#pragma once
// What the sign-in window, its flow and the Help item need of the account session:
// its published state (signed in, the window shown, the mode it opens in) and the
// sign-in operations. The application answers it with the account session itself
// (ZavonAuthLoginAccount); tests script it.
//
// Operations are called on the main thread with the calling job's stop token and
// complete there, exactly once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QUrl>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/Account/ZavonAuthError.h"
#include "ZavonUpdate/Account/ZavonSocial.h"
#include "ZavonUpdate/AccountSession/WebAuthenticating.h"

namespace vesk {

class ZavonLoginAccount : public QObject {
    Q_OBJECT
public:
    template <typename T> using Completion = std::function<void(Expected<T, AccountError>)>;

    using QObject::QObject;

    // --- published state; each change is signalled ---
    virtual bool isSignedIn() const = 0;
    virtual std::optional<std::string> email() const = 0;
    virtual bool isPresentingLogin() const = 0;
    // Setting false also sets the pending mode back to sign-in.
    virtual void setPresentingLogin(bool presenting) = 0;
    virtual ZavonAuthFlow pendingLoginMode() const = 0;
    virtual void signOut() = 0;
    // False while the signed-in session lives in memory only (the keyring did not keep
    // it); asked once a sign-in has completed.
    virtual bool sessionKept() const { return true; }

    // --- sign-in ---
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual void availableSocialProviders(std::stop_token stop,
                                          Completion<std::vector<ZavonSocialProvider>> completion) = 0;
    // With an acceptance: a registration that records the terms.
    virtual void sendCode(const std::string& email, std::optional<ZavonEULAAcceptance> acceptance,
                          std::stop_token stop, Completion<void> completion) = 0;
    virtual void verifyCode(const std::string& email, const std::string& code, std::stop_token stop,
                            Completion<void> completion) = 0;
    // `browser` is kept until `completion` has run.
    virtual void signIn(ZavonSocialProvider provider, std::shared_ptr<zavon::WebAuthenticating> browser,
                        std::stop_token stop, Completion<ZavonSocialSignInStep> completion) = 0;
    virtual void completeSocialSignIn(const std::string& pendingID, std::stop_token stop,
                                      Completion<void> completion) = 0;
    // Not awaited.
    virtual void discardSocialSignIn(const std::string& pendingID) = 0;

signals:
    void signedInChanged(bool signedIn);
    void presentingLoginChanged(bool presenting);
};

} // namespace vesk
