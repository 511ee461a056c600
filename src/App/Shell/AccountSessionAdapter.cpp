#include "App/Shell/AccountSessionAdapter.h"

#include "Platform/Preferences/Preferences.h"

namespace vesk {

// Declared in this order so the account session goes before the network session its
// client and logouts use.
struct AccountSessionAdapter::Owned {
    net::UrlSession network;
    std::unique_ptr<zavon::ZavonAuth> auth;
};

std::unique_ptr<AccountSessionAdapter> AccountSessionAdapter::forApplication(const ZavonAuthServiceConfig& service,
                                                                             const QList<QSslCertificate>& authorities,
                                                                             const std::string& keychainService,
                                                                             std::shared_ptr<Preferences> preferences) {
    auto owned = std::make_shared<Owned>();
    owned->network.addCertificateAuthorities(authorities);
    ZavonAuthClient client(service, owned->network);
    zavon::ZavonAuthParts parts{client, keychainService,
                                zavon::KeyringSessionStorage::forApplication(std::move(preferences)),
                                zavon::DetachedLogouts::make(client)};
    owned->auth = std::make_unique<zavon::ZavonAuth>(std::move(parts));
    auto adapter = std::make_unique<AccountSessionAdapter>(*owned->auth);
    adapter->owned_ = std::move(owned);
    return adapter;
}

void AccountSessionAdapter::authorizeProtectedRequest(std::function<void(Authorization)> done) {
    auth_->authorizationForProtectedRequest([done = std::move(done)](zavon::ZavonProtectedRequestAuthorization answer) {
        using Z = zavon::ZavonProtectedRequestAuthorization;
        switch (answer) {
        case Z::authorized: return done(Authorization::authorized);
        case Z::refreshed: return done(Authorization::refreshed);
        case Z::unauthenticated: return done(Authorization::unauthenticated);
        case Z::failed: break;
        }
        done(Authorization::failed);
    });
}

// The session keeps the token it holds in the process's token store (its parts name no
// other), so the updater reads the same token a protected request was authorised with.
std::optional<std::string> AccountSessionAdapter::accessToken() const {
    return auth_->isSignedIn() ? zavon::ZavonTokenStore::shared().current() : std::nullopt;
}

void AccountSessionAdapter::observeSignedIn(std::function<void(bool)> handler) {
    QObject::connect(auth_, &zavon::ZavonAuth::isSignedInChanged, auth_, std::move(handler));
}

void AccountSessionAdapter::toggleSignIn() {
    if (auth_->isSignedIn()) auth_->signOut();
}

} // namespace vesk
