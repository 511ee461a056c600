// The account session: its stored document, loading, the sign-in window's state,
// code verification, adoption and sign-out, and the code requests of e-mail sign-in.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

using test::FakeReply;
using test_rig::AccountRig;
using test_rig::kRigService;
using test_rig::waitUntil;
using A = ZavonProtectedRequestAuthorization;

class AccountSessionTests : public ::testing::Test, protected AccountRig {};

TEST(StoredSessionDocument, CountsSecondsFromTheReferenceDateAndReadsOnlyWholeDocuments) {
    StoredSession session{"a", "r", std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 90)), std::nullopt,
                          std::nullopt};
    auto encoded = session.encode();
    ASSERT_TRUE(encoded);
    auto parsed = json::parse(*encoded);
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ((*parsed)["expiresAt"].get<double>(), 90.0);
    EXPECT_FALSE(parsed->contains("email"));
    EXPECT_EQ(StoredSession::decode(*encoded), session);

    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"accessToken":"a","refreshToken":"r","expiresAt":90.5,"email":"e@x.io","other":1})", true},
        {R"({"accessToken":"a","refreshToken":"r","expiresAt":90,"email":null})", true},
        {R"({"accessToken":"a","refreshToken":"r"})", false},
        {R"({"accessToken":"a","expiresAt":90})", false},
        {R"({"accessToken":1,"refreshToken":"r","expiresAt":90})", false},
        {R"({"accessToken":"a","refreshToken":"r","expiresAt":"90"})", false},
        {R"({"accessToken":"a","refreshToken":"r","expiresAt":90,"email":7})", false},
        {R"(["a"])", false},
        {"not json", false},
    };
    for (const auto& [text, decodes] : cases) EXPECT_EQ(StoredSession::decode(text).has_value(), decodes) << text;
    // A text JSON cannot carry is not written.
    EXPECT_FALSE((StoredSession{"a", "r", {}, std::string("\xff"), std::nullopt}).encode());
}

TEST_F(AccountSessionTests, LoadsWhatIsStoredAndNeverDeletesWhatItCannotRead) {
    // Not a document: signed out, no line, no delete.
    keyring->items[kRigService] = "garbage";
    {
        log::CapturedLog log;
        ZavonAuth& a = make();
        EXPECT_FALSE(a.isSignedIn());
        EXPECT_FALSE(tokens.current());
        EXPECT_TRUE(log.messages("app.zavon.update.auth").empty());
    }
    EXPECT_EQ(keyring->items[kRigService], "garbage");
    EXPECT_EQ(std::count(keyring->calls.begin(), keyring->calls.end(), std::string("remove ") + kRigService), 0);

    // Without an address, and already expired: signed in all the same.
    StoredSession expired{"acc-old", "ref-old", clock - std::chrono::hours(1), std::nullopt, origin()};
    keyring->items[kRigService] = *expired.encode();
    ZavonAuth& a = make();
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_FALSE(a.email());
    EXPECT_EQ(tokens.current(), "acc-old");
}

TEST_F(AccountSessionTests, ClosingTheSignInWindowResetsItsMode) {
    ZavonAuth& a = make();
    int modeChanges = 0;
    QObject::connect(&a, &ZavonAuth::pendingLoginModeChanged, [&] { ++modeChanges; });
    a.presentLogin(ZavonAuthFlow::registration);
    EXPECT_TRUE(a.isPresentingLogin());
    EXPECT_EQ(a.pendingLoginMode(), ZavonAuthFlow::registration);
    a.setPresentingLogin(true);
    EXPECT_EQ(a.pendingLoginMode(), ZavonAuthFlow::registration);
    a.setPresentingLogin(false);
    EXPECT_EQ(a.pendingLoginMode(), ZavonAuthFlow::signIn);
    EXPECT_EQ(modeChanges, 2);
}

TEST_F(AccountSessionTests, AVerifiedCodeIsAdoptedPublishedAndStored) {
    ZavonAuth& a = make();
    std::vector<std::string> changes;
    QObject::connect(&a, &ZavonAuth::isSignedInChanged, [&](bool in) { changes.push_back(in ? "in" : "out"); });
    QObject::connect(&a, &ZavonAuth::emailChanged, [&] { changes.push_back("email"); });
    signIn("Someone@Example.com ", 600);
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_EQ(a.email(), "Someone@Example.com "); // stored exactly as given
    EXPECT_EQ(tokens.current(), "acc-1");
    EXPECT_EQ(changes, (std::vector<std::string>{"in", "email"}));
    auto stored = storedSession();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (StoredSession{"acc-1", "ref-1", clock + std::chrono::seconds(600), "Someone@Example.com ", origin()}));
    auto body = json::parse(service.requests().back().body);
    EXPECT_EQ(*body, (nlohmann::json{{"type", "email"}, {"email", "Someone@Example.com "}, {"token", "123456"}}));
}

TEST_F(AccountSessionTests, AVerificationOutlivedByASignOutIsCancelledAndStoresNothing) {
    ZavonAuth& a = make();
    FakeReply slow = FakeReply::with(200, R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":600})");
    slow.delayMs = 100;
    service.script("POST", "/auth/v1/verify", slow);
    std::optional<std::string> outcome;
    a.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) {
        outcome = r ? "ok" : test::accountErrorName(r.error());
    });
    waitUntil([&] { return requests("POST", "/auth/v1/verify") == 1; });
    a.signOut();
    waitUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_FALSE(a.isSignedIn());
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(tokens.current());

    // Already cancelled: nothing is sent.
    std::stop_source stopped;
    stopped.request_stop();
    outcome.reset();
    a.verifyCode("user@example.com", "123456", stopped.get_token(), [&](Expected<void, AccountError> r) {
        outcome = r ? "ok" : test::accountErrorName(r.error());
    });
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(requests("POST", "/auth/v1/verify"), 1u);
}

TEST_F(AccountSessionTests, AFailedVerificationChangesNothing) {
    ZavonAuth& a = make();
    signIn();
    service.script("POST", "/auth/v1/verify", FakeReply::with(403, R"({"error_code":"otp_expired"})"));
    std::optional<std::string> outcome;
    a.verifyCode("user@example.com", "000000", {}, [&](Expected<void, AccountError> r) {
        outcome = r ? "ok" : test::accountErrorName(r.error());
    });
    waitUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, "otpExpired");
    EXPECT_EQ(tokens.current(), "acc-1");
    EXPECT_EQ(storedSession()->accessToken, "acc-1");
}

TEST_F(AccountSessionTests, ARejectedSaveKeepsTheSessionForThisRunAndSaysSoOnce) {
    keyring->storeAnswer = secrets::SecretStatus::failed;
    ZavonAuth& a = make();
    log::CapturedLog log;
    signIn();
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_EQ(tokens.current(), "acc-1");
    const auto lines = log.messages("app.zavon.update.auth");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("session-persist-failed service=app.zavon.vesk.account:", 0) == 0; }),
              1);
    EXPECT_FALSE(storedSession());
}

// The service must forget a session the user signed out of: one logout with the held
// access token, after the barrier; nothing when no session was held.
TEST_F(AccountSessionTests, SigningOutWritesTheBarrierThenLogsTheSessionOutAtTheService) {
    ZavonAuth& a = make();
    signIn();
    std::vector<std::string> order;
    service.onRequest = [&](const test::RecordedRequest& r) {
        if (r.target == test_rig::kLogoutRoute) order.push_back("logout");
    };
    a.signOut();
    order.push_back(barriers->values.count(barrierKey(kRigService, BarrierNamespace::prod)) ? "barrier" : "no barrier");
    settleLogouts();
    EXPECT_EQ(order, (std::vector<std::string>{"barrier", "logout"}));
    EXPECT_FALSE(a.isSignedIn());
    EXPECT_FALSE(tokens.current());
    EXPECT_FALSE(storedSession());
    EXPECT_EQ(logoutsWith("acc-1"), 1u);

    // Signed out already: a new generation and the storage's delete, nothing sent.
    keyring->calls.clear();
    a.signOut();
    settleLogouts();
    EXPECT_EQ(requests("POST", test_rig::kLogoutRoute), 1u);
    EXPECT_EQ(std::count(keyring->calls.begin(), keyring->calls.end(), std::string("remove ") + kRigService), 1);
    // A later launch stays signed out.
    EXPECT_FALSE(make().isSignedIn());
}

TEST_F(AccountSessionTests, TheLogoutOutlivesTheSessionThatStartedIt) {
    ZavonAuth& a = make();
    signIn();
    FakeReply slow = FakeReply::with(204);
    slow.delayMs = 50;
    service.script("POST", test_rig::kLogoutRoute, slow);
    a.signOut();
    auth.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(logouts->inFlight(), 1u);
    settleLogouts();
    EXPECT_EQ(logoutsWith("acc-1"), 1u);
}

// --- the code request of e-mail sign-in ---

TEST_F(AccountSessionTests, CodeRequestsCarryTheTrimmedAddressAndTheTermsOnlyWhenRegistering) {
    ZavonAuth& a = make();
    clock = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772357400123)); // 2026-03-01T09:30:00.123Z
    struct Case {
        const char* name;
        std::function<void(ZavonAuth::Done)> send;
        std::string outcome;
        std::optional<nlohmann::json> body; // nothing: no request
    };
    const nlohmann::json registration = {{"email", "new@example.com"},
                                         {"create_user", true},
                                         {"data", {{"eula_accepted_version", "1.1"}, {"eula_accepted_at", "2026-03-01T09:30:00.123Z"}}}};
    const std::vector<Case> cases = {
        {"sign-in, trimmed", [&](auto d) { a.sendCode("  user@example.com\n", {}, d); }, "ok",
         nlohmann::json{{"email", "user@example.com"}, {"create_user", false}}},
        {"sign-in ignores the acceptance", [&](auto d) { a.sendCode("user@example.com", ZavonAuthFlow::signIn, true, {}, d); },
         "ok", nlohmann::json{{"email", "user@example.com"}, {"create_user", false}}},
        {"registration without the terms",
         [&](auto d) { a.sendCode("not an address", ZavonAuthFlow::registration, false, {}, d); }, "eulaAcceptanceRequired",
         std::nullopt},
        {"registration", [&](auto d) { a.sendCode("new@example.com", ZavonAuthFlow::registration, true, {}, d); }, "ok",
         registration},
        {"registration with an acceptance", [&](auto d) { a.sendCode(" new@example.com", ZavonEULAAcceptance{clock}, {}, d); },
         "ok", registration},
        {"no dot after the @", [&](auto d) { a.sendCode("user@example", {}, d); }, "invalidEmail", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::size_t before = service.requests().size();
        std::optional<std::string> outcome;
        c.send([&](Expected<void, AccountError> r) { outcome = r ? "ok" : test::accountErrorName(r.error()); });
        waitUntil([&] { return outcome.has_value(); });
        EXPECT_EQ(outcome, c.outcome) << c.name;
        if (!c.body) {
            EXPECT_EQ(service.requests().size(), before) << c.name;
            continue;
        }
        ASSERT_EQ(service.requests().size(), before + 1) << c.name;
        EXPECT_EQ(service.requests().back().target, "/auth/v1/otp");
        EXPECT_EQ(json::parse(service.requests().back().body).value(), *c.body) << c.name;
    }
    EXPECT_FALSE(a.isSignedIn());
}

TEST_F(AccountSessionTests, CodeRequestFailuresAreTheServicesMapped) {
    ZavonAuth& a = make();
    const std::vector<std::tuple<ZavonAuthFlow, int, QByteArray, std::string>> cases = {
        {ZavonAuthFlow::signIn, 422, R"({"error_code":"otp_disabled"})", "noAccount"},
        {ZavonAuthFlow::registration, 422, R"({"error_code":"signup_disabled"})", "signupDisabled"},
        {ZavonAuthFlow::registration, 422, R"({"error_code":"email_exists"})", "emailExists"},
        {ZavonAuthFlow::signIn, 429, "{}", "rateLimited"},
        {ZavonAuthFlow::signIn, 500, "{}", "server(500)"},
    };
    for (const auto& [flow, status, body, expected] : cases) {
        service.script("POST", "/auth/v1/otp", FakeReply::with(status, body));
        std::optional<std::string> outcome;
        a.sendCode("user@example.com", flow, true, {}, [&](Expected<void, AccountError> r) {
            outcome = r ? "ok" : test::accountErrorName(r.error());
        });
        waitUntil([&] { return outcome.has_value(); });
        EXPECT_EQ(outcome, expected) << body.toStdString();
    }
}

// --- a session belongs to the service that issued it ---

// A stored session is offered only to the service that issued it: a client of another
// service sends no token anywhere, is signed out, and leaves the session stored for its
// own service. A document without an origin counts as the built-in service's.
TEST_F(AccountSessionTests, AStoredSessionIsSentOnlyToTheServiceThatIssuedIt) {
    test::FakeAccountService other;
    const std::string a = origin();
    const std::string b = serviceOrigin(other.origin().toStdString());
    struct Case {
        const char* name;
        std::optional<std::string> storedOrigin;
        std::optional<std::string> builtIn; // the origin of documents that name none
        bool clientOfA;
        bool used;
    };
    const Case cases[] = {
        {"A's session, A's client", a, std::nullopt, true, true},
        {"A's session, B's client", a, std::nullopt, false, false},
        {"A's session, B's client, B built in", a, b, false, false},
        {"written as typed, A's client", "HTTP://127.0.0.1:" + std::to_string(service.port()), std::nullopt, true, true},
        {"no origin, no built-in service", std::nullopt, std::nullopt, true, false},
        {"no origin, A built in, A's client", std::nullopt, a, true, true},
        {"no origin, A built in, B's client", std::nullopt, a, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth.reset();
        barriers->values.clear();
        // Expired: using it means a refresh with its refresh token.
        const std::string document = *StoredSession{"acc-a", "ref-a", clock - std::chrono::hours(1), "a@example.com",
                                                    c.storedOrigin}
                                          .encode();
        keyring->items[kRigService] = document;
        const std::size_t aBefore = service.requests().size();
        const std::size_t bBefore = other.requests().size();
        ZavonAuthClient client({(c.clientOfA ? service.origin() : other.origin()).toStdString(), test_rig::kRigKey},
                               session, timeouts);
        ZavonAuthParts parts{client, kRigService, storage ? storage : (storage = keyringStorage()),
                             DetachedLogouts::make(client), [this] { return clock; }, &tokens, nullptr, {}};
        parts.storageRunner = [](std::function<void()> job) { job(); };
        parts.unnamedSessionOrigin = c.builtIn;
        auth = std::make_unique<ZavonAuth>(std::move(parts));
        ASSERT_TRUE(waitUntil([&] { return auth->isLoaded(); }));
        std::optional<A> answer;
        auth->authorizationForProtectedRequest([&](A x) { answer = x; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));

        EXPECT_EQ(auth->isSignedIn(), c.used);
        EXPECT_EQ(answer, c.used ? A::refreshed : A::unauthenticated);
        test::FakeAccountService& issuer = c.clientOfA ? service : other;
        test::FakeAccountService& bystander = c.clientOfA ? other : service;
        const std::size_t issuerRequests = issuer.requests().size() - (c.clientOfA ? aBefore : bBefore);
        EXPECT_EQ(issuerRequests, c.used ? 1u : 0u);
        if (c.used) {
            EXPECT_EQ(issuer.requests().back().body, R"({"refresh_token":"ref-a"})");
        }
        EXPECT_EQ(bystander.requests().size(), c.clientOfA ? bBefore : aBefore);
        if (!c.used) {
            // Nothing held, nothing for the updater, and the session stays for its service.
            EXPECT_FALSE(tokens.current());
            EXPECT_EQ(keyring->items[kRigService], document);
        } else {
            // Kept under the origin of the service that renewed it.
            EXPECT_EQ(storedSession()->origin, a);
        }
    }
}

// Signing out removes the session this service holds (loaded or signed in here), or
// whatever is stored when that cannot be known (a locked keyring), and logs the held one
// out at its service. Signing out at a service whose session is not the one stored
// leaves that session, and the barrier it shares, alone and sends nothing.
TEST_F(AccountSessionTests, SigningOutLeavesAnotherServicesStoredSessionAlone) {
    test::FakeAccountService other;
    struct Case {
        const char* name;
        bool storedForA;   // A's session is stored at the start (else nothing is)
        bool clientOfA;    // the session signs out at A, else at B
        bool lockedAtLoad; // the keyring is locked while the session loads
        bool signInFirst;  // signed in at its service before signing out
        bool signedIn;     // held a session when it signed out
        bool itemAfter;    // A's session is still stored afterwards
        bool barrier;      // the sign-out barrier is set afterwards
        bool loadsAtA;     // a later launch at A is signed in
        std::size_t logoutsAtA, logoutsAtB;
    };
    const Case cases[] = {
        {"A's session, adopted at A", true, true, false, false, true, false, true, false, 1, 0},
        {"A's session, not adopted at B", true, false, false, false, false, true, false, true, 0, 0},
        {"A's session, replaced by a sign-in at B", true, false, false, true, true, false, true, false, 0, 1},
        {"A's session behind a lock, not adopted at A", true, true, true, false, false, true, true, false, 0, 0},
        {"nothing stored, at B", false, false, false, false, false, false, true, false, 0, 0},
    };
    const std::string document =
        *StoredSession{"acc-a", "ref-a", clock + std::chrono::hours(1), "a@example.com", origin()}.encode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth.reset();
        barriers->values.clear();
        keyring->items.clear();
        if (c.storedForA) keyring->items[kRigService] = document;
        keyring->locked = c.lockedAtLoad;
        const std::size_t aBefore = requests("POST", test_rig::kLogoutRoute);
        const std::size_t bBefore = other.count("POST", test_rig::kLogoutRoute);
        test::FakeAccountService& own = c.clientOfA ? service : other;
        ZavonAuthClient client({own.origin().toStdString(), test_rig::kRigKey}, session, timeouts);
        auto ownLogouts = DetachedLogouts::make(client);
        ZavonAuthParts parts{client, kRigService, storage ? storage : (storage = keyringStorage()), ownLogouts,
                             [this] { return clock; }, &tokens, nullptr, {}};
        parts.storageRunner = [](std::function<void()> job) { job(); };
        auth = std::make_unique<ZavonAuth>(std::move(parts));
        ASSERT_TRUE(waitUntil([&] { return auth->isLoaded(); }));
        if (c.signInFirst) {
            const char* answer = R"({"access_token":"acc-here","refresh_token":"ref-here","expires_in":600})";
            own.script("POST", "/auth/v1/verify", FakeReply::with(200, answer));
            std::optional<bool> ok;
            auth->verifyCode("here@example.com", "1", {}, [&](Expected<void, AccountError> r) { ok = r.hasValue(); });
            ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
            ASSERT_EQ(ok, true);
        }
        EXPECT_EQ(auth->isSignedIn(), c.signedIn);

        auth->signOut();
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(waitUntil([&] { return ownLogouts->inFlight() == 0; }));
        keyring->locked = false;
        EXPECT_FALSE(auth->isSignedIn());
        EXPECT_EQ(keyring->items.count(kRigService) == 1 && keyring->items[kRigService] == document, c.itemAfter);
        EXPECT_EQ(barriers->values.count(barrierKey(kRigService, BarrierNamespace::prod)) == 1, c.barrier);
        EXPECT_EQ(requests("POST", test_rig::kLogoutRoute) - aBefore, c.logoutsAtA);
        EXPECT_EQ(other.count("POST", test_rig::kLogoutRoute) - bBefore, c.logoutsAtB);
        if (c.logoutsAtA == 1) {
            EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer acc-a");
        }
        if (c.logoutsAtB == 1) {
            EXPECT_EQ(other.requests().back().headers.at("authorization"), "Bearer acc-here");
        }
        EXPECT_EQ(make().isSignedIn(), c.loadsAtA);
        auth.reset();
    }
}

// --- how long a token lives ---

// Whatever "expires_in" says, the stored expiry is a moment the clock can hold, at most
// a day ahead; a token of zero or fewer seconds is expired at once; each is renewed once
// its moment passes.
TEST_F(AccountSessionTests, ATokensLifeIsBoundedToADayAndItIsRenewedOnceItPasses) {
    const std::pair<const char*, long long> cases[] = {
        {"600", 600},
        {"86401", 86400},
        {"9000000000000000", 86400},
        {"9223372036854775807", 86400},
        {"18446744073709551615", 86400},
        {"18446744073709551616", 86400},
        {"0", 0},
        {"-5", 0},
        {"-9223372036854775808", 0},
        {"-9223372036854775809", 0},
    };
    for (const auto& [expiresIn, ahead] : cases) {
        SCOPED_TRACE(expiresIn);
        ZavonAuth& a = make();
        service.script("POST", "/auth/v1/verify",
                       FakeReply::with(200, QByteArray(R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":)") +
                                                expiresIn + "}"));
        std::optional<bool> ok;
        a.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) { ok = r.hasValue(); });
        ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
        ASSERT_EQ(ok, true);
        // The document's number itself, seconds from the reference date.
        const double stored = json::parse(keyring->items[kRigService]).value()["expiresAt"].get<double>();
        const double now = std::chrono::duration<double>(clock.time_since_epoch()).count() - 978307200;
        EXPECT_TRUE(std::isfinite(stored));
        EXPECT_DOUBLE_EQ(stored - now, static_cast<double>(ahead));

        const std::size_t before = requests("POST", test_rig::kRefreshRoute);
        auto authorize = [&] {
            std::optional<A> answer;
            a.authorizationForProtectedRequest([&](A x) { answer = x; });
            waitUntil([&] { return answer.has_value(); });
            return answer;
        };
        if (ahead > 120) {
            EXPECT_EQ(authorize(), A::authorized);
            EXPECT_EQ(requests("POST", test_rig::kRefreshRoute), before);
        }
        const auto saved = clock;
        clock += std::chrono::seconds(ahead);
        EXPECT_EQ(authorize(), A::refreshed);
        EXPECT_EQ(requests("POST", test_rig::kRefreshRoute), before + 1);
        clock = saved;
        a.signOut();
    }
}

// A stored expiry that no token issued here could have (further ahead than a day, as an
// earlier build wrote for an absurd answer) counts as expired: the first protected
// request renews it. One beyond what the clock holds still reads as a session.
TEST_F(AccountSessionTests, AStoredExpiryBeyondADayIsRenewedAtOnce) {
    const double now = std::chrono::duration<double>(clock.time_since_epoch()).count() - 978307200;
    const std::pair<const char*, double> cases[] = {
        {"a day ahead", now + 86400},
        {"a century ahead", now + 100.0 * 365 * 86400},
        {"past the clock's range", 1e11},
        {"written by the overflow", -8404262695.0},
    };
    for (const auto& [name, expiresAt] : cases) {
        SCOPED_TRACE(name);
        barriers->values.clear();
        keyring->items[kRigService] = nlohmann::json{{"accessToken", "acc-old"}, {"refreshToken", "ref-old"},
                                                     {"expiresAt", expiresAt}, {"origin", origin()}}
                                          .dump();
        ZavonAuth& a = make();
        ASSERT_TRUE(a.isSignedIn());
        const std::size_t before = requests("POST", test_rig::kRefreshRoute);
        std::optional<A> answer;
        a.authorizationForProtectedRequest([&](A x) { answer = x; });
        waitUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer, std::string_view(name) == "a day ahead" ? A::authorized : A::refreshed);
        EXPECT_EQ(requests("POST", test_rig::kRefreshRoute) - before, std::string_view(name) == "a day ahead" ? 0u : 1u);
    }
}

// --- the storage is never waited for on the main thread ---

// A keyring whose read waits until the test lets it go, and that notes the threads its
// calls ran on. Without the go-ahead a read gives up after a while, so a session that
// loaded on this thread fails the test instead of hanging it.
class HeldKeyring final : public secrets::SecretOperations {
public:
    explicit HeldKeyring(std::string document) : document_(std::move(document)) {}
    secrets::SecretStatus store(const std::string&, const std::string&) override { return secrets::SecretStatus::ok; }
    secrets::SecretLookup lookup(const std::string&, bool) override {
        note();
        (void)released_.get_future().wait_for(std::chrono::seconds(3));
        return {secrets::SecretStatus::ok, document_};
    }
    secrets::SecretStatus remove(const std::string&) override { return secrets::SecretStatus::ok; }
    secrets::SecretCount count(const std::string&) override {
        note();
        return {secrets::SecretStatus::ok, 1, false};
    }
    void release() { released_.set_value(); }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void note() {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
    }
    std::string document_;
    std::promise<void> released_;
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

TEST_F(AccountSessionTests, TheStoredSessionLoadsOffTheMainThreadAndRequestsWaitForIt) {
    auto keyring = std::make_shared<HeldKeyring>(*StoredSession{"acc-s", "ref-s", clock + std::chrono::hours(1), "s@example.com", origin()}.encode());
    KeyringSessionStorageParts storageParts;
    storageParts.keyring = keyring;
    storageParts.developer = keyring;
    storageParts.barrierStore = BarrierStore::inMemory(barriers);
    ZavonAuthParts parts{client(), kRigService, std::make_shared<KeyringSessionStorage>(std::move(storageParts)),
                         DetachedLogouts::make(client()), [this] { return clock; }, &tokens, nullptr, {}};
    ZavonAuth a(std::move(parts)); // its own storage worker
    // Created while the keyring still holds its answer (as at a password prompt).
    EXPECT_FALSE(a.isLoaded());
    EXPECT_FALSE(a.isSignedIn());
    std::optional<A> answer;
    a.authorizationForProtectedRequest([&](A x) { answer = x; });
    EXPECT_FALSE(answer);
    int signedInChanges = 0;
    QObject::connect(&a, &ZavonAuth::isSignedInChanged, [&](bool in) { signedInChanges += in ? 1 : 0; });

    keyring->release();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(a.isLoaded());
    EXPECT_EQ(answer, A::authorized);
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_EQ(a.email(), "s@example.com");
    EXPECT_EQ(tokens.current(), "acc-s");
    EXPECT_EQ(signedInChanges, 1);
    EXPECT_EQ(a.storageMode(), StorageMode::secretService);
    const auto threads = keyring->threads();
    ASSERT_FALSE(threads.empty());
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A sign-in or a sign-out before the load answers wins over what it loads.
TEST_F(AccountSessionTests, WhatHappensBeforeTheLoadAnswersWins) {
    keyring->items[kRigService] = *StoredSession{"acc-old", "ref-old", clock + std::chrono::hours(1), std::nullopt, origin()}.encode();
    for (bool signIn : {false, true}) {
        SCOPED_TRACE(signIn ? "signed in" : "signed out");
        std::vector<std::function<void()>> held;
        ZavonAuthParts parts{client(), kRigService, storage ? storage : (storage = keyringStorage()),
                             DetachedLogouts::make(client()), [this] { return clock; }, &tokens, nullptr, {}};
        parts.storageRunner = [&held](std::function<void()> job) { held.push_back(std::move(job)); };
        auth = std::make_unique<ZavonAuth>(std::move(parts));
        // Answered once the save is, after the held jobs ran.
        std::optional<bool> ok;
        if (signIn) {
            service.script("POST", "/auth/v1/verify",
                           FakeReply::with(200, R"({"access_token":"acc-new","refresh_token":"ref-new","expires_in":600})"));
            auth->verifyCode("new@example.com", "1", {}, [&](Expected<void, AccountError> r) { ok = r.hasValue(); });
            ASSERT_TRUE(waitUntil([&] { return held.size() == 2; })); // the load, then the save
        } else {
            auth->signOut();
        }
        for (auto& job : held) job();
        ASSERT_TRUE(waitUntil([&] { return auth->isLoaded(); }));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(auth->isSignedIn(), signIn);
        EXPECT_EQ(tokens.current(), signIn ? std::optional<std::string>("acc-new") : std::nullopt);
        EXPECT_EQ(ok, signIn ? std::optional<bool>(true) : std::nullopt);
        auth.reset();
        keyring->items[kRigService] = *StoredSession{"acc-old", "ref-old", clock + std::chrono::hours(1), std::nullopt, origin()}.encode();
        barriers->values.clear();
    }
}

} // namespace
} // namespace vesk::zavon
