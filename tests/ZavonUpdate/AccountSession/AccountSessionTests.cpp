// The account session: its stored document, loading, the sign-in window's state,
// code verification, adoption and sign-out, and the code requests of e-mail sign-in.

#include <gtest/gtest.h>

#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

using test::FakeReply;
using test_rig::AccountRig;
using test_rig::kRigService;
using test_rig::waitUntil;

class AccountSessionTests : public ::testing::Test, protected AccountRig {};

TEST(StoredSessionDocument, CountsSecondsFromTheReferenceDateAndReadsOnlyWholeDocuments) {
    StoredSession session{"a", "r", std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 90)), std::nullopt};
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
    EXPECT_FALSE((StoredSession{"a", "r", {}, std::string("\xff")}).encode());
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
    StoredSession expired{"acc-old", "ref-old", clock - std::chrono::hours(1), std::nullopt};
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
    EXPECT_EQ(*stored, (StoredSession{"acc-1", "ref-1", clock + std::chrono::seconds(600), "Someone@Example.com "}));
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

} // namespace
} // namespace vesk::zavon
