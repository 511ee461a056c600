// The account session on a real desktop keyring (each environment its own process,
// through tests/TestSupport/with-secret-service): a session that survives launches, a
// sign-out that stays wherever the process dies, nothing secret in any file or log
// line, and account-probe as a user would run it.

#include <gtest/gtest.h>

// gio before Qt: Qt's "signals" keyword would rename a member of gio's headers.
#include "TestSupport/SecretServiceEnvironment.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include <QProcess>
#include <QUrlQuery>

#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Secrets/LibsecretOperations.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test_rig::kRigService;
using test_rig::waitUntil;
using A = ZavonProtectedRequestAuthorization;

fs::path harnessHome() { return fs::path(std::getenv("HOME")); }

// The application's account session over the real keyring and a preference file.
struct KeyringAccountRig {
    bool applicationReady = (test::ensureAccountTestApplication(), true);
    test::FakeAccountService service;
    net::UrlSession session;
    ZavonTokenStore tokens;
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
    std::shared_ptr<DetachedLogouts> logouts = DetachedLogouts::make(client());
    // The keyring the launches use; empty: a LibsecretOperations of each launch's own.
    std::shared_ptr<secrets::SecretOperations> keyring;
    std::unique_ptr<ZavonAuth> auth;

    ZavonAuthClient client() { return ZavonAuthClient({service.origin().toStdString(), test_rig::kRigKey}, session); }

    // A new launch: the previous session (and its preference store) goes first, so one
    // preference store at a time owns the file. `killAt` names the durable step at
    // which the process kills itself.
    ZavonAuth& launch(const fs::path& preferences, const std::string& killAt = "") {
        auth.reset();
        auto kill = [killAt](std::string_view step) {
            if (step == killAt) std::raise(SIGKILL);
        };
        KeyringSessionStorageParts storageParts;
        storageParts.keyring = keyring ? keyring : std::make_shared<secrets::LibsecretOperations>();
        storageParts.developer = storageParts.keyring;
        storageParts.barrierStore = BarrierStore::live(Preferences::atFile(preferences));
        storageParts.durableStep = kill;
        ZavonAuthParts parts{client(), kRigService, std::make_shared<KeyringSessionStorage>(std::move(storageParts)), logouts,
                             [this] { return clock; }, &tokens, nullptr, kill};
        parts.browserService = ZavonAuthServiceConfig{"https://accounts.example.test", test_rig::kRigKey};
        // On the spot, so a test's process dies at the step it names, in the call.
        parts.storageRunner = [](std::function<void()> job) { job(); };
        // A process of a death test has a service of its own, on another port: all of
        // them answer for the one service.
        parts.serviceOriginOverride = "http://127.0.0.1";
        auth = std::make_unique<ZavonAuth>(std::move(parts));
        waitUntil([this] { return auth->isLoaded(); });
        return *auth;
    }
    void signIn(const std::string& access, const std::string& refresh, long long expiresIn,
                const std::string& email = "walker@example.com", const std::string& code = "918273") {
        service.script("POST", "/auth/v1/verify",
                       FakeReply::with(200, QByteArray::fromStdString(R"({"access_token":")" + access + R"(","refresh_token":")" +
                                                                      refresh + R"(","expires_in":)" +
                                                                      std::to_string(expiresIn) + "}")));
        std::optional<bool> ok;
        auth->verifyCode(email, code, {}, [&](Expected<void, AccountError> r) { ok = r.hasValue(); });
        waitUntil([&] { return ok.has_value(); });
        ASSERT_EQ(ok, true);
    }
    A authorize() {
        std::optional<A> answer;
        auth->authorizationForProtectedRequest([&](A a) { answer = a; });
        waitUntil([&] { return answer.has_value(); });
        return answer.value_or(A::failed);
    }
    void settleLogouts() {
        waitUntil([&] { return logouts->inFlight() == 0; });
    }
};

int keyringItems() { return secrets::LibsecretOperations().count(kRigService).items; }
void removeKeyringItems() { secrets::LibsecretOperations().remove(kRigService); }
std::optional<std::string> storedRefreshToken() {
    auto stored = StoredSession::decode(secrets::LibsecretOperations().lookup(kRigService, false).secret);
    return stored ? std::optional(stored->refreshToken) : std::nullopt;
}

// account-probe against `service`, with `input` on its standard input: its status and
// standard output.
std::pair<int, std::string> runAccountProbe(const test::FakeAccountService& service, const QStringList& command,
                                            const QByteArray& input = {}) {
    QProcess process;
    std::optional<bool> done;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) done = false;
    });
    process.start(ACCOUNT_PROBE, QStringList{"--service", service.origin(), "--key", test_rig::kRigKey} + command);
    process.write(input);
    process.closeWriteChannel();
    waitUntil([&] { return done.has_value(); });
    return std::make_pair(process.exitCode(), process.readAllStandardOutput().toStdString());
}

// The real keyring, whose stores give up at once while `hurried` is set: with the
// keyring held still then, a store times out as on a busy desktop.
class HurriedStores final : public secrets::SecretOperations {
public:
    bool hurried = false;
    secrets::SecretStatus store(const std::string& service, const std::string& secret) override {
        if (!hurried) return patient_.store(service, secret);
        // Kept until the end: a call it gave up may still be finishing on its worker.
        if (!hurriedOperations_) {
            secrets::LibsecretDeadlines none;
            none.call = std::chrono::milliseconds(0);
            none.unlock = std::chrono::milliseconds(0);
            hurriedOperations_ = std::make_unique<secrets::LibsecretOperations>(none);
        }
        return hurriedOperations_->store(service, secret);
    }
    secrets::SecretLookup lookup(const std::string& service, bool mayUnlock) override {
        return patient_.lookup(service, mayUnlock);
    }
    secrets::SecretStatus remove(const std::string& service) override { return patient_.remove(service); }
    secrets::SecretCount count(const std::string& service) override { return patient_.count(service); }

private:
    secrets::LibsecretOperations patient_;
    std::unique_ptr<secrets::LibsecretOperations> hurriedOperations_;
};

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file under the harness's folders that contains one of `secrets`.
std::vector<std::string> filesHolding(const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    const fs::path root = harnessHome().parent_path();
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = fileText(entry.path());
        for (const auto& secret : secrets)
            if (text.find(secret) != std::string::npos) found.push_back(entry.path().string() + " holds " + secret);
    }
    return found;
}

class AccountSessionOnRealKeyring : public ::testing::Test, protected KeyringAccountRig {};

TEST_F(AccountSessionOnRealKeyring, SignedInAcrossLaunchesRenewedOnceAndSignedOutForGood) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    removeKeyringItems();
    const fs::path preferences = harnessHome() / "walk" / "preferences.json";
    log::CapturedLog log;

    launch(preferences);
    signIn("walk-acc-1", "walk-ref-1", 60);
    EXPECT_EQ(auth->storageMode(), StorageMode::secretService);
    EXPECT_EQ(keyringItems(), 1);
    auto stored = StoredSession::decode(secrets::LibsecretOperations().lookup(kRigService, false).secret);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "walk-acc-1");

    // A new launch is signed in; 60 seconds left is inside the margin: one refresh.
    ZavonAuth& second = launch(preferences);
    EXPECT_TRUE(second.isSignedIn());
    EXPECT_EQ(second.email(), "walker@example.com");
    service.script("POST", test_rig::kRefreshRoute,
                   FakeReply::with(200, R"({"access_token":"walk-acc-2","refresh_token":"walk-ref-2","expires_in":3600})"));
    EXPECT_EQ(authorize(), A::refreshed);
    EXPECT_EQ(service.count("POST", test_rig::kRefreshRoute), 1u);

    // A social attempt abandoned at its terms step: its pair is logged out.
    service.script("GET", "/auth/v1/user",
                   FakeReply::with(200, R"({"id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b","email":"walker@example.com",)"
                                        R"("email_confirmed_at":"2026-01-02T03:04:05Z","identities":[{"provider":"google"}]})"));
    service.script("POST", "/auth/v1/token?grant_type=pkce",
                   FakeReply::with(200, R"({"access_token":"walk-social-acc","refresh_token":"walk-social-ref","expires_in":3600,"user":)" +
                                            test::FakeAccountService::userJson() + "}"));
    FunctionWebAuthenticating browser([](const QUrl& url, std::string_view, std::stop_token, WebAuthenticating::Completion done) {
        const QUrl redirect(QUrlQuery(url).queryItemValue("redirect_to", QUrl::FullyDecoded));
        done("app.zavon.account://oauth/callback?state=" + QUrlQuery(redirect).queryItemValue("state").toStdString() +
             "&code=walk-social-code");
    });
    std::optional<std::string> pending;
    second.signIn(ZavonSocialProvider::google, browser, {}, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
        pending = r ? r->pendingID : "failed";
    });
    waitUntil([&] { return pending.has_value(); });
    EXPECT_TRUE(second.discardSocialSignIn(*pending));
    std::string verifier;
    for (const auto& r : service.requests())
        if (r.target == "/auth/v1/token?grant_type=pkce") verifier = json::parse(r.body).value()["code_verifier"].get<std::string>();
    ASSERT_EQ(verifier.size(), 43u);

    // Signed out: the barrier, no item, one logout with the renewed token; a new launch
    // stays signed out.
    second.signOut();
    settleLogouts();
    EXPECT_EQ(keyringItems(), 0);
    EXPECT_NE(fileText(preferences).find("\"app.zavon.update.keychain-signout-barrier.v1.prod.app.zavon.vesk.account\": 1"),
              std::string::npos);
    std::size_t renewedLogouts = 0;
    for (const auto& r : service.requests())
        if (r.target == test_rig::kLogoutRoute && r.headers.at("authorization") == "Bearer walk-acc-2") ++renewedLogouts;
    EXPECT_EQ(renewedLogouts, 1u);
    EXPECT_EQ(service.count("POST", test_rig::kLogoutRoute), 2u); // and the social pair's
    EXPECT_FALSE(launch(preferences).isSignedIn());

    // Nothing secret in a file or a log line.
    const std::vector<std::string> secrets = {"walk-acc-1",      "walk-ref-1",      "walk-acc-2", "walk-ref-2",
                                              "walk-social-acc", "walk-social-ref", "918273",     "walk-social-code",
                                              verifier,          "walker@example.com"};
    EXPECT_EQ(filesHolding(secrets), std::vector<std::string>{});
    for (const auto& line : log.lines())
        for (const auto& secret : secrets) EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

// Wherever the process dies, a signed-out session never comes back.
TEST_F(AccountSessionOnRealKeyring, ASignedOutSessionNeverComesBackWhereverTheProcessDies) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Then { signOut, freshSignIn, refresh };
    struct Case {
        const char* name;
        bool signedOutBefore;
        Then then;
        const char* killAt; // "start": before the operation
        std::optional<std::string> loadedToken;
        int itemsAfterLoad;
    };
    const Case cases[] = {
        {"sign-out killed before the barrier", false, Then::signOut, "start", "old-acc", 1},
        {"sign-out killed after the barrier", false, Then::signOut, "barrier-set", std::nullopt, 0},
        {"sign-out killed after the delete", false, Then::signOut, "item-deleted", std::nullopt, 0},
        {"sign-out killed after the probe", false, Then::signOut, "item-probed", std::nullopt, 0},
        {"sign-out killed after the logout", false, Then::signOut, "logout-sent", std::nullopt, 0},
        {"sign-in after a sign-out killed after its write", true, Then::freshSignIn, "save-written", std::nullopt, 0},
        {"sign-in after a sign-out killed after the barrier went", true, Then::freshSignIn, "barrier-removed", "new-acc", 1},
        {"refresh killed after its write", false, Then::refresh, "save-written", "rotated-acc", 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path preferences = harnessHome() / "crash" / std::to_string(index++) / "preferences.json";
        removeKeyringItems();
        launch(preferences);
        signIn("old-acc", "old-ref", 3600);
        if (c.signedOutBefore) auth->signOut();
        auth.reset();
        const std::string killAt = c.killAt;
        const Then then = c.then;
        EXPECT_EXIT(
            {
                ZavonAuth& a = launch(preferences, killAt);
                if (killAt == "start") std::raise(SIGKILL);
                if (then == Then::signOut) {
                    a.signOut();
                    QCoreApplication::sendPostedEvents(); // the logout starts after the barrier
                }
                if (then == Then::freshSignIn) signIn("new-acc", "new-ref", 3600);
                if (then == Then::refresh) {
                    clock += std::chrono::hours(2);
                    service.script("POST", test_rig::kRefreshRoute,
                                   FakeReply::with(200, R"({"access_token":"rotated-acc","refresh_token":"rotated-ref","expires_in":3600})"));
                    authorize();
                }
                std::exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
        ZavonAuth& after = launch(preferences);
        EXPECT_EQ(after.isSignedIn(), c.loadedToken.has_value());
        EXPECT_EQ(tokens.current(), c.loadedToken);
        EXPECT_EQ(keyringItems(), c.itemsAfterLoad);
        auth.reset();
    }
}

// account-probe, as a user would run it on this desktop.
TEST_F(AccountSessionOnRealKeyring, AccountProbeSignsInRenewsAndSignsOut) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    removeKeyringItems();
    auto probe = [&](const QStringList& command, const QByteArray& input = {}) {
        return runAccountProbe(service, command, input);
    };
    service.script("POST", "/auth/v1/verify",
                   FakeReply::with(200, R"({"access_token":"probe-acc-1","refresh_token":"probe-ref-1","expires_in":60})"));
    service.script("POST", test_rig::kRefreshRoute,
                   FakeReply::with(200, R"({"access_token":"probe-acc-2","refresh_token":"probe-ref-2","expires_in":3600})"));
    using Run = std::pair<int, std::string>;
    EXPECT_EQ(probe({"status"}), Run(0, "signed-out storage=secret-service\n"));
    EXPECT_EQ(probe({"send-code", "probe@example.com", "--register"}), Run(0, "code-sent\n"));
    EXPECT_EQ(probe({"sign-in", "probe@example.com"}, "123456\n"),
              Run(0, "signed-in email=probe@example.com storage=secret-service\n"));
    EXPECT_EQ(probe({"status"}), Run(0, "signed-in email=probe@example.com storage=secret-service\n"));
    EXPECT_EQ(probe({"authorize"}), Run(0, "refreshed\n"));
    EXPECT_EQ(probe({"authorize"}), Run(0, "authorized\n"));
    EXPECT_EQ(probe({"sign-out"}), Run(0, "signed-out storage=secret-service\n"));
    EXPECT_EQ(probe({"authorize"}), Run(1, "unauthenticated\n"));
    EXPECT_EQ(keyringItems(), 0);
    EXPECT_EQ(service.count("POST", test_rig::kRefreshRoute), 1u);
    ASSERT_EQ(service.count("POST", test_rig::kLogoutRoute), 1u);
    for (const auto& r : service.requests())
        if (r.target == test_rig::kLogoutRoute) {
            EXPECT_EQ(r.headers.at("authorization"), "Bearer probe-acc-2");
        }
    EXPECT_EQ(probe({"status", "extra"}).first, 2);
}

// The service replaces the refresh token at every refresh. A renewed session whose store
// timed out (the keyring held still) is used from memory and stored again at the next
// protected request, or when the session goes; a sign-out in between wins. The next
// launch starts from what the person last had, never from the replaced refresh token.
TEST_F(AccountSessionOnRealKeyring, ARenewedSessionTheKeyringDidNotKeepIsStoredAgain) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    enum class Then { nextRequest, quit, signOutThenQuit };
    struct Case {
        const char* name;
        Then then;
        std::optional<std::string> loadedToken;
    };
    const Case cases[] = {
        {"stored again at the next protected request", Then::nextRequest, "held-acc-2"},
        {"stored again when the session goes", Then::quit, "held-acc-2"},
        {"signed out before it was stored again", Then::signOutThenQuit, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeKeyringItems();
        auto stores = std::make_shared<HurriedStores>();
        keyring = stores;
        const fs::path preferences = harnessHome() / "renewed" / std::to_string(index++) / "preferences.json";
        launch(preferences);
        signIn("held-acc-1", "held-ref-1", 60);
        ASSERT_EQ(storedRefreshToken(), "held-ref-1");
        service.script(
            "POST", test_rig::kRefreshRoute,
            FakeReply::with(200, R"({"access_token":"held-acc-2","refresh_token":"held-ref-2","expires_in":3600})"));
        log::CapturedLog log;
        {
            test::KeyringOnHold held;
            ASSERT_TRUE(held.holding());
            stores->hurried = true;
            EXPECT_EQ(authorize(), A::refreshed);
            stores->hurried = false;
        }
        ASSERT_TRUE(waitUntil([&] { return !auth->sessionKept(); }));
        const std::string timedOutLine = "keychain-session-save-failed service=app.zavon.vesk.account status=timed-out";
        bool timedOut = false;
        for (const auto& line : log.messages("app.zavon.update.keychain")) timedOut |= line.rfind(timedOutLine, 0) == 0;
        EXPECT_TRUE(timedOut);
        // Used from memory, while the keyring still holds the refresh token the service replaced.
        EXPECT_TRUE(auth->isSignedIn());
        EXPECT_EQ(tokens.current(), "held-acc-2");
        EXPECT_EQ(storedRefreshToken(), "held-ref-1");

        switch (c.then) {
        case Then::nextRequest:
            EXPECT_EQ(authorize(), A::authorized);
            EXPECT_TRUE(waitUntil([&] { return auth->sessionKept(); }));
            EXPECT_EQ(storedRefreshToken(), "held-ref-2");
            break;
        case Then::quit:
            auth.reset();
            break;
        case Then::signOutThenQuit:
            auth->signOut();
            settleLogouts();
            auth.reset();
            break;
        }
        ZavonAuth& after = launch(preferences);
        EXPECT_EQ(after.isSignedIn(), c.loadedToken.has_value());
        EXPECT_EQ(tokens.current(), c.loadedToken);
        EXPECT_EQ(storedRefreshToken(), c.loadedToken ? std::optional<std::string>("held-ref-2") : std::nullopt);
        auth.reset();
        keyring.reset();
    }
}

// A keyring that refuses to open: signed in for this run only, signed out for good.
void signedInForTheRunOnly(KeyringAccountRig& rig, const std::string& reasonWord) {
    log::CapturedLog log;
    const fs::path preferences = harnessHome() / ("unavailable-" + reasonWord) / "preferences.json";
    ZavonAuth& a = rig.launch(preferences);
    EXPECT_EQ(a.storageMode(), StorageMode::unavailable);
    rig.signIn("run-acc", "run-ref", 3600);
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_FALSE(rig.launch(preferences).isSignedIn());
    rig.auth->signOut();
    EXPECT_NE(fileText(preferences).find("keychain-signout-barrier"), std::string::npos);
    bool resolvedLine = false;
    for (const auto& m : log.messages("app.zavon.update.keychain"))
        resolvedLine |= m == "keychain-mode-unavailable service=app.zavon.vesk.account reason=" + reasonWord;
    EXPECT_TRUE(resolvedLine);
    EXPECT_EQ(rig.service.count("POST", test_rig::kRefreshRoute), 0u);
    // Nothing of the session reached a file.
    EXPECT_EQ(filesHolding({"run-acc", "run-ref"}), std::vector<std::string>{});
}

class AccountSessionOnDeniedKeyring : public ::testing::Test, protected KeyringAccountRig {};
TEST_F(AccountSessionOnDeniedKeyring, SignedInForTheRunOnly) {
    VESK_REQUIRE_SECRET_SERVICE("denied");
    signedInForTheRunOnly(*this, "denied");
}

class AccountSessionOnAbsentKeyring : public ::testing::Test, protected KeyringAccountRig {};
TEST_F(AccountSessionOnAbsentKeyring, SignedInForTheRunOnly) {
    VESK_REQUIRE_SECRET_SERVICE("absent");
    signedInForTheRunOnly(*this, "absent");
}

class AccountSessionOnLockedKeyring : public ::testing::Test, protected KeyringAccountRig {};
TEST_F(AccountSessionOnLockedKeyring, AStoredSessionBehindALockIsNeitherLoadedNorLost) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    removeKeyringItems();
    const fs::path preferences = harnessHome() / "locked" / "preferences.json";
    launch(preferences);
    signIn("locked-acc", "locked-ref", 3600);
    auth.reset();
    ASSERT_TRUE(test::lockDefaultSecretCollection());
    ZavonAuth& a = launch(preferences);
    EXPECT_FALSE(a.isSignedIn());
    EXPECT_EQ(keyringItems(), 1);
    signIn("memory-acc", "memory-ref", 3600); // the save is refused: memory only
    EXPECT_EQ(tokens.current(), "memory-acc");
    a.signOut();
    EXPECT_NE(fileText(preferences).find("keychain-signout-barrier"), std::string::npos);
    EXPECT_EQ(keyringItems(), 1); // the delete was refused; the barrier keeps it from loading
    EXPECT_FALSE(launch(preferences).isSignedIn());
}

// account-probe says when the keyring did not keep the session it holds, in the words it
// uses without a keyring: a session renewed while the keyring locked, and a sign-in on a
// locked keyring, live in that process only.
TEST_F(AccountSessionOnLockedKeyring, AccountProbeSaysWhenTheKeyringDidNotKeepTheSession) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    ASSERT_TRUE(test::unlockDefaultSecretCollection()); // another test may have locked it
    removeKeyringItems();
    using Run = std::pair<int, std::string>;
    service.script(
        "POST", "/auth/v1/verify",
        FakeReply::with(200, R"({"access_token":"unkept-acc-1","refresh_token":"unkept-ref-1","expires_in":60})"));
    EXPECT_EQ(runAccountProbe(service, {"sign-in", "first@example.com"}, "123456\n"),
              Run(0, "signed-in email=first@example.com storage=secret-service\n"));

    // The keyring locks while the service renews the session.
    service.script(
        "POST", test_rig::kRefreshRoute,
        FakeReply::with(200, R"({"access_token":"unkept-acc-2","refresh_token":"unkept-ref-2","expires_in":3600})"));
    bool locked = false;
    service.onRequest = [&](const test::RecordedRequest& r) {
        if (r.target == test_rig::kRefreshRoute) locked = test::lockDefaultSecretCollection();
    };
    EXPECT_EQ(runAccountProbe(service, {"authorize"}), Run(0, "refreshed storage=unavailable\n"));
    EXPECT_TRUE(locked);
    service.onRequest = {};

    service.script(
        "POST", "/auth/v1/verify",
        FakeReply::with(200, R"({"access_token":"unkept-acc-3","refresh_token":"unkept-ref-3","expires_in":3600})"));
    EXPECT_EQ(runAccountProbe(service, {"sign-in", "second@example.com"}, "123456\n"),
              Run(0, "signed-in email=second@example.com storage=unavailable\n"));

    // Neither reached the keyring.
    ASSERT_TRUE(test::unlockDefaultSecretCollection());
    EXPECT_EQ(storedRefreshToken(), "unkept-ref-1");
    removeKeyringItems();
}

} // namespace
} // namespace vesk::zavon
