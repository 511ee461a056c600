#pragma once
// The shell's account seam over the account session. Signing out works from the Help
// menu; signing in needs the sign-in window, so while signed out the item reports the
// stand-in and stays disabled.

#include <memory>

#include <QList>
#include <QSslCertificate>

#include "App/Shell/ShellServices.h"
#include "Platform/Network/UrlSession.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"

namespace vesk {

class Preferences;

class AccountSessionAdapter final : public AccountSession {
public:
    explicit AccountSessionAdapter(zavon::ZavonAuth& auth) : auth_(&auth) {}

    // The application's account session at `service`, kept under `keychainService`: its
    // own network session, the logouts nobody waits for, and the keyring storage with its
    // barrier in `preferences` (the application's one preference store).
    static std::unique_ptr<AccountSessionAdapter> forApplication(const ZavonAuthServiceConfig& service,
                                                                 const QList<QSslCertificate>& authorities,
                                                                 const std::string& keychainService,
                                                                 std::shared_ptr<Preferences> preferences);

    bool isSignedIn() const override { return auth_->isSignedIn(); }
    // Signs out when signed in; signing in waits for the sign-in window.
    void toggleSignIn() override;
    bool isStandIn() const override { return !auth_->isSignedIn(); }

    // What the updater asks of the account.
    void authorizeProtectedRequest(std::function<void(Authorization)> done) override;
    std::optional<std::string> accessToken() const override;
    void presentSignIn() override { auth_->setPresentingLogin(true); }
    void observeSignedIn(std::function<void(bool)> handler) override;

    zavon::ZavonAuth& auth() { return *auth_; }

private:
    struct Owned;
    std::shared_ptr<Owned> owned_; // forApplication only
    zavon::ZavonAuth* auth_;
};

} // namespace vesk
