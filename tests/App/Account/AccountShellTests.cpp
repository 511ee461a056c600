// The account as the editor starts it: the service switches, and the Help item over
// the real account session against the loopback service.

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "App/Account/AccountStartup.h"
#include "App/Account/ZavonLoginView.h"
#include "App/Account/ZavonSignInButton.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"
#include "ZavonUpdate/SessionStorage/FakeSecretOperations.h"
#include "ZavonUpdate/SignIn/ZavonAuthLoginAccount.h"

namespace vesk {
namespace {

// 46 characters long, the same length as otherKey below; the table shows that "pk_short" and an
// empty key are rejected.
constexpr const char* kShellKey = "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB";

// The table pits environment values against the built-in service. Each variable replaces one half
// of the built-in pair. A service needs both halves, and its address must be https with no port
// and no path.
TEST(AccountStartup, TheServiceIsTheBuiltInOneWithEachValueTheEnvironmentGives) {
    const std::optional<ZavonAuthServiceConfig> builtIn = ZavonAuthServiceConfig{"https://accounts.example.com", kShellKey};
    const std::string otherKey = std::string(46, 'k');
    struct Case {
        const char* name;
        std::optional<ZavonAuthServiceConfig> builtIn;
        AccountStartup::Environment environment;
        std::string expected; // "url|key", "none" or "error"
    };
    // "only an address" shows that a half-given service is an error, not "none": with nothing
    // built in, an address and no key fails.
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
        // Folds the three outcomes into one string: an error gives "error", an empty optional
        // gives "none", and a service gives "url|key".
        std::string got = !result ? "error" : !*result ? "none" : (*result)->url + "|" + (*result)->publishableKey;
        EXPECT_EQ(got, c.expected);
        // Each error message names the offending variable, so the check only looks for the shared
        // VESK_ACCOUNT_ prefix.
        if (!result) {
            EXPECT_NE(result.error().find("VESK_ACCOUNT_"), std::string::npos);
        }
    }
}

// No variable gives an empty list. A PEM file holding the fake HTTPS service's own authority gives
// one certificate. A file that is not a certificate, or no file at all, gives an error.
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

// Runs the event loop until done() holds or 30 s pass, and returns the final done(). The 5 ms
// timer wakes processEvents(WaitForMoreEvents) even when nothing else arrives, so done() is tested
// again at least that often.
bool waitForShell(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    QTimer tick;
    tick.start(5);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Builds a real ZavonAuth over fake keyrings, an in-memory barrier store and the loopback service,
// so the item drives the real sign-out path.
TEST(SignInItem, SignOutSendsTheAccountSessionsOneLogout) {
    test::qtApplication<QApplication>();
    test::FakeAccountService service;
    net::UrlSession session;
    ZavonAuthClient client({service.origin().toStdString(), kShellKey}, session);
    zavon::KeyringSessionStorageParts storageParts;
    storageParts.keyring = std::make_shared<test::FakeSecretOperations>();
    storageParts.developer = std::make_shared<test::FakeSecretOperations>();
    storageParts.barrierStore = zavon::BarrierStore::inMemory(std::make_shared<zavon::InMemoryBarrierBox>());
    // Kept as a named pointer so the test can later wait until no logout is in flight.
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
    // The fake service accepts this address and code, so the verification signs the account in.
    auth.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) { verified = r.hasValue(); });
    ASSERT_TRUE(waitForShell([&] { return verified.has_value(); }));
    ASSERT_TRUE(*verified);
    EXPECT_EQ(item.action()->text(), signOut);

    // Choosing the item while signed in signs out at once: the label and isSignedIn change before
    // any event is run.
    item.action()->trigger();
    EXPECT_EQ(item.action()->text(), signIn);
    EXPECT_FALSE(auth.isSignedIn());
    // The logout starts once the storage has written the barrier, off this thread.
    ASSERT_TRUE(waitForShell([&] { return service.count("POST", "/auth/v1/logout?scope=local") == 1 && logouts->inFlight() == 0; }));
    EXPECT_EQ(service.count("POST", "/auth/v1/logout?scope=local"), 1u);

    // Signed out, the item opens the window; choosing it again changes nothing.
    item.action()->trigger();
    EXPECT_TRUE(auth.isPresentingLogin());
    // A second choice while the window is already open keeps it open and sends no further logout;
    // the count stays 1.
    item.action()->trigger();
    EXPECT_TRUE(auth.isPresentingLogin());
    EXPECT_EQ(service.count("POST", "/auth/v1/logout?scope=local"), 1u);
    EXPECT_EQ(auth.pendingLoginMode(), ZavonAuthFlow::signIn);
}

// A sign-in the keyring does not keep (locked, nobody unlocked it) is said in the
// sign-in window, which then waits to be closed; one it keeps closes the window.
TEST(SignInWindow, SaysWhenTheKeyringDidNotKeepTheSignIn) {
    test::qtApplication<QApplication>();
    const QString notKept = "Signed in for this session only: the keyring did not keep your sign-in.";
    // Each pass builds a fresh service, keyring, token store and auth, so the kept and not-kept
    // runs share no state.
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        test::FakeAccountService service;
        net::UrlSession session;
        ZavonAuthClient client({service.origin().toStdString(), kShellKey}, session);
        auto keyring = std::make_shared<test::FakeSecretOperations>();
        // A locked answer makes the keyring refuse the store, so the sign-in lives only in memory.
        if (!kept) keyring->storeAnswer = secrets::SecretStatus::locked;
        zavon::KeyringSessionStorageParts storageParts;
        storageParts.keyring = keyring;
        storageParts.developer = std::make_shared<test::FakeSecretOperations>();
        storageParts.barrierStore = zavon::BarrierStore::inMemory(std::make_shared<zavon::InMemoryBarrierBox>());
        zavon::ZavonTokenStore tokens;
        zavon::ZavonAuthParts parts{client, "app.zavon.vesk.account",
                                    std::make_shared<zavon::KeyringSessionStorage>(std::move(storageParts)),
                                    zavon::DetachedLogouts::make(client)};
        parts.tokenStore = &tokens;
        zavon::ZavonAuth auth(std::move(parts));
        ZavonAuthLoginAccount account(auth);
        // Work the view posts to this queue runs only on runUntilIdle, so settle drains the queue
        // on every poll.
        ManualMainQueue queue;
        ZavonLoginView view(account, ZavonAuthFlow::signIn, queue);
        account.setPresentingLogin(true);
        view.show();
        auto settle = [&](const std::function<bool()>& done) {
            return waitForShell([&] {
                queue.runUntilIdle();
                return done();
            });
        };
        auto* address = view.findChild<QLineEdit*>("login.field.email");
        auto* code = view.findChild<QLineEdit*>("login.field.code");
        auto* submit = view.findChild<QPushButton*>("submit");
        auto* cancel = view.findChild<QPushButton*>("cancel");
        auto* line = view.findChild<QLabel*>("errorLine");
        QTest::keyClicks(address, "user@example.com");
        submit->click();
        // The first submit sends the address; the code field is usable only once the flow reaches
        // editingCode.
        ASSERT_TRUE(settle([&] { return view.flow().phase().kind == ZavonLoginPhase::Kind::editingCode; }));
        QTest::keyClicks(code, "123456");
        submit->click();
        // Accepts either ending: the window closed (kept), or the flow marked the sign-in as for
        // this run only (not kept).
        ASSERT_TRUE(settle([&] { return auth.isSignedIn() && (!view.isVisible() || view.flow().signedInForThisRunOnly()); }));
        EXPECT_EQ(tokens.current(), "fake-access-1");
        // The token reaches the token store in both runs, but the keyring holds the item only when
        // it was kept: 1 versus 0.
        EXPECT_EQ(keyring->items.count("app.zavon.vesk.account"), kept ? 1u : 0u);
        if (kept) {
            EXPECT_FALSE(view.isVisible());
            EXPECT_FALSE(account.isPresentingLogin());
            continue;
        }
        // Said in words, and the window stays until it is closed.
        EXPECT_TRUE(view.isVisible());
        EXPECT_TRUE(line->isVisibleTo(&view));
        EXPECT_EQ(line->text(), notKept);
        EXPECT_FALSE(cancel->isVisibleTo(&view));
        // In the not-kept run, submit becomes the only way out: cancel is hidden and the button
        // reads "Close".
        EXPECT_EQ(submit->text(), "Close");
        EXPECT_TRUE(submit->isEnabled());
        submit->click();
        EXPECT_FALSE(view.isVisible());
        EXPECT_FALSE(account.isPresentingLogin());
        // Closing the window ends the presentation but keeps the in-memory sign-in.
        EXPECT_TRUE(auth.isSignedIn());
    }
}

} // namespace
} // namespace vesk
