#pragma once
// The account session as the tests build it: the loopback account service, a real
// client, the keyring storage over an in-memory secret store and barrier, a clock the
// test sets, a token store of its own, and a wait on the main loop that gives up.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QEventLoop>

#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"
#include "ZavonUpdate/SessionStorage/FakeSecretOperations.h"

namespace vesk::zavon::test_rig {

inline constexpr const char* kRigService = "app.zavon.vesk.account";
inline constexpr const char* kRigKey = "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB";
inline constexpr const char* kRefreshRoute = "/auth/v1/token?grant_type=refresh_token";
inline constexpr const char* kLogoutRoute = "/auth/v1/logout?scope=local";

// Runs the main loop until `done` holds; gives up after 30 seconds (a ticking timer
// wakes the loop to look again).
inline bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    QTimer tick;
    tick.start(5);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// The network needs a Qt application; a test program that has its own keeps it.
inline bool ensureRigApplication() {
    if (QCoreApplication::instance() == nullptr) test::ensureAccountTestApplication();
    return true;
}

struct AccountRig {
    bool applicationReady = ensureRigApplication();
    test::FakeAccountService service;
    net::UrlSession session;
    ZavonAuthTimeouts timeouts;
    std::shared_ptr<test::FakeSecretOperations> keyring = std::make_shared<test::FakeSecretOperations>();
    std::shared_ptr<InMemoryBarrierBox> barriers = std::make_shared<InMemoryBarrierBox>();
    std::shared_ptr<SessionStorage> storage;
    ZavonTokenStore tokens;
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
    std::shared_ptr<DetachedLogouts> logouts;
    std::unique_ptr<ZavonAuth> auth;

    ZavonAuthClient client() { return ZavonAuthClient({service.origin().toStdString(), kRigKey}, session, timeouts); }
    // The origin the sessions this service issues are stored with.
    std::string origin() const { return serviceOrigin(service.origin().toStdString()); }

    std::shared_ptr<SessionStorage> keyringStorage() {
        KeyringSessionStorageParts parts;
        parts.keyring = keyring;
        parts.developer = std::make_shared<test::FakeSecretOperations>();
        parts.barrierStore = BarrierStore::inMemory(barriers);
        return std::make_shared<KeyringSessionStorage>(std::move(parts));
    }

    // A fresh account session over the same service, stores and clock (a new launch),
    // once it has loaded what is stored. Its storage calls run on the spot, so what a
    // test stored or signed out is in the stores when the call returns.
    ZavonAuth& make() {
        auth.reset();
        if (!storage) storage = keyringStorage();
        if (!logouts) logouts = DetachedLogouts::make(client());
        ZavonAuthParts parts{client(), kRigService, storage, logouts, [this] { return clock; }, &tokens, nullptr, {}};
        parts.browserService = ZavonAuthServiceConfig{"https://accounts.example.test", kRigKey};
        parts.storageRunner = [](std::function<void()> job) { job(); };
        auth = std::make_unique<ZavonAuth>(std::move(parts));
        waitUntil([this] { return auth->isLoaded(); });
        return *auth;
    }

    // Signs in by code; the answer's tokens as the service sends them.
    void signIn(const std::string& email = "user@example.com", long long expiresIn = 3600) {
        service.script("POST", "/auth/v1/verify",
                       test::FakeReply::with(200, QByteArray(R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":)") +
                                                      QByteArray::number(expiresIn) + "}"));
        std::optional<bool> ok;
        auth->verifyCode(email, "123456", {}, [&](Expected<void, AccountError> r) { ok = r.hasValue(); });
        waitUntil([&] { return ok.has_value(); });
    }

    std::optional<StoredSession> storedSession() const {
        auto found = keyring->items.find(kRigService);
        if (found == keyring->items.end()) return std::nullopt;
        return StoredSession::decode(found->second);
    }
    std::size_t requests(const char* method, const char* target) const { return service.count(method, target); }
    std::size_t logoutsWith(const std::string& accessToken) const {
        std::size_t n = 0;
        for (const auto& r : service.requests()) {
            auto header = r.headers.find("authorization");
            if (r.target == kLogoutRoute && header != r.headers.end() && header->second == "Bearer " + accessToken) ++n;
        }
        return n;
    }
    // Every logout started (a sign-out's starts once its barrier is written) has reached
    // the service.
    void settleLogouts() {
        QCoreApplication::sendPostedEvents();
        waitUntil([&] { return logouts->inFlight() == 0; });
    }
};

} // namespace vesk::zavon::test_rig
