// The account as the editor starts it: the service switches, and the Help item over
// the real account session against the loopback service.

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "App/Account/AccountStartup.h"
#include "App/Account/ZavonSignInButton.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"
#include "ZavonUpdate/SessionStorage/FakeSecretOperations.h"
#include "ZavonUpdate/SignIn/ZavonAuthLoginAccount.h"

namespace vesk {
namespace {

constexpr const char* kShellKey = "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB";

TEST(AccountStartup, TheServiceIsTheBuiltInOneWithEachValueTheEnvironmentGives) {
    const std::optional<ZavonAuthServiceConfig> builtIn = ZavonAuthServiceConfig{"https://accounts.example.com", kShellKey};
    const std::string otherKey = std::string(46, 'k');
    struct Case {
        const char* name;
        std::optional<ZavonAuthServiceConfig> builtIn;
        AccountStartup::Environment environment;
        std::string expected; // "url|key", "none" or "error"
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", std::nullopt, {}, "none"},
        {"built in", builtIn, {}, std::string("https://accounts.example.com|") + kShellKey},
        {"both given", std::nullopt,
         {{"VESK_ACCOUNT_SERVICE_URL", "https://127.0.0.1"}, {"VESK_ACCOUNT_PUBLISHABLE_KEY", otherKey}},
         "https://127.0.0.1|" + otherKey},
        {"the address replaced", builtIn, {{"VESK_ACCOUNT_SERVICE_URL", "https://127.0.0.1"}},
         std::string("https://127.0.0.1|") + kShellKey},
        {"the key replaced", builtIn, {{"VESK_ACCOUNT_PUBLISHABLE_KEY", otherKey}},
         "https://accounts.example.com|" + otherKey},
        {"only an address", std::nullopt, {{"VESK_ACCOUNT_SERVICE_URL", "https://127.0.0.1"}}, "error"},
        {"http", builtIn, {{"VESK_ACCOUNT_SERVICE_URL", "http://127.0.0.1"}}, "error"},
        {"a port", builtIn, {{"VESK_ACCOUNT_SERVICE_URL", "https://127.0.0.1:8443"}}, "error"},
        {"a path", builtIn, {{"VESK_ACCOUNT_SERVICE_URL", "https://accounts.example.com/"}}, "error"},
        {"a short key", builtIn, {{"VESK_ACCOUNT_PUBLISHABLE_KEY", "pk_short"}}, "error"},
        {"an empty key", builtIn, {{"VESK_ACCOUNT_PUBLISHABLE_KEY", ""}}, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = AccountStartup::service(c.environment, c.builtIn);
        std::string got = !result ? "error" : !*result ? "none" : (*result)->url + "|" + (*result)->publishableKey;
        EXPECT_EQ(got, c.expected);
        if (!result) EXPECT_NE(result.error().find("VESK_ACCOUNT_"), std::string::npos);
    }
}

TEST(AccountStartup, TheExtraAuthoritiesArePemCertificates) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    test::FakeAccountService tls(test::FakeAccountService::Transport::https);
    const auto pem = dir.write("ca.pem", tls.certificateAuthorities().front().toPem().toStdString());
    const auto junk = dir.write("junk.pem", "not a certificate");
    EXPECT_TRUE(AccountStartup::extraAuthorities({})->isEmpty());
    auto read = AccountStartup::extraAuthorities({{"VESK_ACCOUNT_SERVICE_CA", pem.string()}});
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(read->size(), 1);
    EXPECT_FALSE(AccountStartup::extraAuthorities({{"VESK_ACCOUNT_SERVICE_CA", junk.string()}}).hasValue());
    EXPECT_FALSE(AccountStartup::extraAuthorities({{"VESK_ACCOUNT_SERVICE_CA", (dir.path() / "none").string()}}).hasValue());
}

bool waitForShell(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    QTimer tick;
    tick.start(5);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

TEST(SignInItem, SignOutSendsTheAccountSessionsOneLogout) {
    test::qtApplication<QApplication>();
    test::FakeAccountService service;
    net::UrlSession session;
    ZavonAuthClient client({service.origin().toStdString(), kShellKey}, session);
    zavon::KeyringSessionStorageParts storageParts;
    storageParts.keyring = std::make_shared<test::FakeSecretOperations>();
    storageParts.developer = std::make_shared<test::FakeSecretOperations>();
    storageParts.barrierStore = zavon::BarrierStore::inMemory(std::make_shared<zavon::InMemoryBarrierBox>());
    auto logouts = zavon::DetachedLogouts::make(client);
    zavon::ZavonTokenStore tokens;
    zavon::ZavonAuthParts parts{client, "app.zavon.vesk.account",
                                std::make_shared<zavon::KeyringSessionStorage>(std::move(storageParts)), logouts};
    parts.tokenStore = &tokens;
    zavon::ZavonAuth auth(std::move(parts));
    ZavonAuthLoginAccount account(auth);
    ZavonSignInButton item(account);
    const QString signOut = QString::fromStdString(ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::signOut));
    const QString signIn = QString::fromStdString(ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::signInMenu));

    std::optional<bool> verified;
    auth.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) { verified = r.hasValue(); });
    ASSERT_TRUE(waitForShell([&] { return verified.has_value(); }));
    ASSERT_TRUE(*verified);
    EXPECT_EQ(item.action()->text(), signOut);

    item.action()->trigger();
    EXPECT_EQ(item.action()->text(), signIn);
    EXPECT_FALSE(auth.isSignedIn());
    ASSERT_TRUE(waitForShell([&] { return logouts->inFlight() == 0; }));
    EXPECT_EQ(service.count("POST", "/auth/v1/logout?scope=local"), 1u);

    // Signed out, the item opens the window; choosing it again changes nothing.
    item.action()->trigger();
    EXPECT_TRUE(auth.isPresentingLogin());
    item.action()->trigger();
    EXPECT_TRUE(auth.isPresentingLogin());
    EXPECT_EQ(service.count("POST", "/auth/v1/logout?scope=local"), 1u);
    EXPECT_EQ(auth.pendingLoginMode(), ZavonAuthFlow::signIn);
}

} // namespace
} // namespace vesk
