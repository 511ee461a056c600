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

void AccountSessionAdapter::toggleSignIn() {
    if (auth_->isSignedIn()) auth_->signOut();
}

} // namespace vesk
