// Protected-request authorisation: the 120-second margin, one refresh for every waiting
// request, which answers sign the user out and which keep the session.

#include <gtest/gtest.h>

#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

using test::FakeReply;
using test_rig::AccountRig;
using test_rig::kRefreshRoute;
using test_rig::kRigService;
using test_rig::waitUntil;
using A = ZavonProtectedRequestAuthorization;

// Fixture for the protected-request tests. Each test builds its ZavonAuth through make() and reads
// the rig's clock, fake service, keyring and token holder to check what the session did.
class ProtectedRequestTests : public ::testing::Test, protected AccountRig {
protected:
    // Signed in with a token that has `left` seconds to live.
    ZavonAuth& signedInWith(double left) {
        // Signs in with a 3600-second token, then moves the clock by 3600 − left. Exactly `left`
        // seconds then remain: left 119.9 moves the clock 3480.1 seconds, and left −50 moves it
        // 3650 seconds, past expiry.
        ZavonAuth& a = make();
        signIn("user@example.com", 3600);
        clock += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(3600 - left));
        return a;
    }
    // Sends `callers` requests back to back without waiting between them. Each callback fills its
    // own slot by index, so a slot left empty means that caller has not yet been answered.
    std::vector<std::optional<A>> ask(ZavonAuth& a, int callers) {
        std::vector<std::optional<A>> answers(callers);
        for (int i = 0; i < callers; ++i) a.authorizationForProtectedRequest([&answers, i](A x) { answers[i] = x; });
        return answers;
    }
    // Blocks until every slot holds an answer, whatever order the answers arrive in.
    void waitAll(std::vector<std::optional<A>>& answers) {
        waitUntil([&] {
            for (const auto& x : answers)
                if (!x) return false;
            return true;
        });
    }
    // A batch of n identical answers, so a whole batch can be compared in one EXPECT_EQ.
    static std::vector<std::optional<A>> all(int n, A x) { return std::vector<std::optional<A>>(n, x); }
};

TEST_F(ProtectedRequestTests, RenewsOnlyWhenLessThanTheMarginIsLeft) {
    // Rows are (seconds left, expected answer, refresh requests sent). 119.9 is under the
    // 120-second margin and renews. Exactly 120.0 does not, so the margin is strict. An already
    // expired token (−50) renews too.
    const std::vector<std::tuple<double, A, std::size_t>> cases = {
        {119.9, A::refreshed, 1}, {120.0, A::authorized, 0}, {3000, A::authorized, 0}, {-50, A::refreshed, 1}};
    for (const auto& [left, expected, refreshes] : cases) {
        ZavonAuth& a = signedInWith(left);
        // The count is taken before each row because the fake service is shared across loop
        // iterations; only the difference is compared.
        const std::size_t before = requests("POST", kRefreshRoute);
        auto answers = ask(a, 1);
        waitAll(answers);
        EXPECT_EQ(answers[0], expected) << left;
        EXPECT_EQ(requests("POST", kRefreshRoute) - before, refreshes) << left;
    }
}

TEST_F(ProtectedRequestTests, NobodySignedInIsUnauthenticated) {
    ZavonAuth& a = make();
    auto answers = ask(a, 1);
    // Read without waiting: with nobody signed in, the answer comes at once and no refresh request
    // goes out.
    EXPECT_EQ(answers[0], A::unauthenticated);
    EXPECT_EQ(requests("POST", kRefreshRoute), 0u);
}

TEST_F(ProtectedRequestTests, TwentyWaitingRequestsShareOneRefresh) {
    ZavonAuth& a = signedInWith(30);
    FakeReply slow = FakeReply::with(200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600})");
    // Delaying the refresh reply by 200 ms keeps it pending while all twenty requests arrive, so
    // each must join the one refresh already under way.
    slow.delayMs = 200;
    service.script("POST", kRefreshRoute, slow);
    auto answers = ask(a, 20);
    waitAll(answers);
    EXPECT_EQ(answers, all(20, A::refreshed));
    EXPECT_EQ(requests("POST", kRefreshRoute), 1u);
    // The single refresh sent the refresh token from the first sign-in.
    EXPECT_EQ(json::parse(service.requests().back().body).value(), (nlohmann::json{{"refresh_token", "ref-1"}}));
    EXPECT_EQ(tokens.current(), "acc-2");
    // The stored expiry is the rig clock plus the reply's expires_in of 3600. The e-mail address
    // is carried over from the sign-in.
    EXPECT_EQ(*storedSession(), (StoredSession{"acc-2", "ref-2", clock + std::chrono::seconds(3600), "user@example.com", origin()}));
    // Renewed: the next request goes as it is.
    EXPECT_EQ(ask(a, 1)[0], A::authorized);
    // The outer optional records whether the callback ran; the inner one holds the token, if any.
    std::optional<std::optional<std::string>> token;
    a.validAccessToken([&](std::optional<std::string> t) { token = t; });
    EXPECT_EQ(token, std::optional<std::string>("acc-2"));
}

// Only a refusal of the refresh token itself signs out; a timeout, a rate limit, a
// missing route or a server failure keep the session for the next try.
TEST_F(ProtectedRequestTests, OnlyARefusedRefreshTokenSignsOut) {
    // One row: a label, the scripted refresh reply, and the answer all three waiting callers must
    // get.
    struct Case {
        const char* name;
        FakeReply reply;
        A expected;
    };
    // A reply that never answers; with the 300 ms request timeout below it becomes the timeout
    // row.
    auto hang = FakeReply::of(FakeReply::Action::hang);
    const std::vector<Case> cases = {
        {"400", FakeReply::with(400, R"({"error_code":"refresh_token_not_found"})"), A::unauthenticated},
        {"401", FakeReply::with(401), A::unauthenticated},
        {"403", FakeReply::with(403), A::unauthenticated},
        {"404", FakeReply::with(404), A::failed},
        {"408", FakeReply::with(408), A::failed},
        {"429", FakeReply::with(429), A::failed},
        {"500", FakeReply::with(500), A::failed},
        {"malformed", FakeReply::with(200, R"({"access_token":"acc-x"})"), A::failed},
        {"timeout", hang, A::failed},
    };
    // Shortens the request timeout so the hanging reply ends quickly instead of stalling the loop.
    timeouts.request = std::chrono::milliseconds(300);
    for (const auto& c : cases) {
        // Clearing the keyring lets signedInWith store a fresh session for each row.
        keyring->items.clear();
        ZavonAuth& a = signedInWith(30);
        // A snapshot of the stored session, used to prove that a row which keeps the session
        // leaves it untouched.
        const auto before = storedSession();
        const std::size_t logoutsBefore = requests("POST", test_rig::kLogoutRoute);
        service.script("POST", kRefreshRoute, c.reply);
        auto answers = ask(a, 3);
        waitAll(answers);
        // Outstanding logouts are settled before the logout count is read.
        settleLogouts();
        EXPECT_EQ(answers, all(3, c.expected)) << c.name;
        const std::size_t logoutsSent = requests("POST", test_rig::kLogoutRoute) - logoutsBefore;
        // Only the 400, 401 and 403 rows reach this branch. They drop the session from memory and
        // the keyring and send exactly one logout. Every other row keeps acc-1 and sends none.
        if (c.expected == A::unauthenticated) {
            EXPECT_FALSE(a.isSignedIn()) << c.name;
            EXPECT_FALSE(tokens.current()) << c.name;
            EXPECT_FALSE(storedSession()) << c.name;
            EXPECT_EQ(logoutsSent, 1u) << c.name;
        } else {
            EXPECT_TRUE(a.isSignedIn()) << c.name;
            EXPECT_EQ(tokens.current(), "acc-1") << c.name;
            EXPECT_EQ(storedSession(), before) << c.name;
            EXPECT_EQ(logoutsSent, 0u) << c.name;
        }
    }
    // The refused port: no service at all.
    {
        // A separate rig whose service address is a refused port. Its seeded session expires at
        // the rig's current time, so the first use has to refresh and cannot connect.
        AccountRig offline;
        const std::string offlineService = "http://127.0.0.1:" + std::to_string(test::FakeAccountService::refusedPort());
        offline.keyring->items[kRigService] =
            *StoredSession{"acc-o", "ref-o", offline.clock, std::nullopt, serviceOrigin(offlineService)}.encode();
        offline.storage = offline.keyringStorage();
        offline.logouts = DetachedLogouts::make(ZavonAuthClient({offlineService, test_rig::kRigKey}, offline.session));
        // The parts are built by hand rather than through make(), so the client and the logouts
        // both target the offline address and the clock reads offline.clock.
        ZavonAuthParts parts{ZavonAuthClient({offlineService, test_rig::kRigKey}, offline.session),
                             kRigService, offline.storage, offline.logouts, [&] { return offline.clock; }, &offline.tokens,
                             nullptr, {}};
        ZavonAuth a(std::move(parts));
        std::optional<std::optional<std::string>> token;
        // The refresh that cannot connect yields no token, yet the session stays signed in and
        // keeps its old access token.
        a.validAccessToken([&](std::optional<std::string> t) { token = t; });
        waitUntil([&] { return token.has_value(); });
        ASSERT_TRUE(token.has_value());
        EXPECT_FALSE(*token); // although a token is held
        EXPECT_TRUE(a.isSignedIn());
        EXPECT_EQ(offline.tokens.current(), "acc-o");
    }
}

TEST_F(ProtectedRequestTests, AFailedRefreshIsTriedAgainByTheNextRequest) {
    ZavonAuth& a = signedInWith(30);
    // The 500 is scripted once. The second request below gets the service's ordinary reply, so a
    // failure is not remembered and blocks no later refresh.
    service.script("POST", kRefreshRoute, FakeReply::with(500));
    auto first = ask(a, 1);
    waitAll(first);
    EXPECT_EQ(first[0], A::failed);
    auto second = ask(a, 1);
    waitAll(second);
    EXPECT_EQ(second[0], A::refreshed);
    // Two refresh requests in all: one for each ask.
    EXPECT_EQ(requests("POST", kRefreshRoute), 2u);
}

TEST_F(ProtectedRequestTests, ASignOutDuringTheRefreshAnswersUnauthenticatedAndSavesNothing) {
    ZavonAuth& a = signedInWith(30);
    FakeReply slow = FakeReply::with(200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600})");
    slow.delayMs = 200;
    service.script("POST", kRefreshRoute, slow);
    log::CapturedLog log;
    auto answers = ask(a, 3);
    // Signs out only after the refresh request has reached the service, while its 200 ms reply is
    // still pending.
    waitUntil([&] { return requests("POST", kRefreshRoute) == 1; });
    a.signOut();
    waitAll(answers);
    settleLogouts();
    // All three waiting callers hear unauthenticated, and the late tokens are neither stored nor
    // put in the token holder.
    EXPECT_EQ(answers, all(3, A::unauthenticated));
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(tokens.current());
    EXPECT_EQ(requests("POST", test_rig::kLogoutRoute), 1u); // the sign-out's, once
    // The auth log category must record that the refresh was cancelled by the sign-out.
    const auto lines = log.messages("app.zavon.update.auth");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "auth-refresh-cancelled-by-signout service=app.zavon.vesk.account"),
              lines.end());
}

TEST_F(ProtectedRequestTests, ANewSignInDuringTheRefreshKeepsTheNewSession) {
    ZavonAuth& a = signedInWith(30);
    FakeReply slow = FakeReply::with(200, R"({"access_token":"acc-old-2","refresh_token":"ref-old-2","expires_in":3600})");
    slow.delayMs = 200;
    service.script("POST", kRefreshRoute, slow);
    auto answers = ask(a, 2);
    // Waits until the old refresh is in flight, then completes a code sign-in for another address
    // before its reply arrives.
    waitUntil([&] { return requests("POST", kRefreshRoute) == 1; });
    service.script("POST", "/auth/v1/verify",
                   FakeReply::with(200, R"({"access_token":"acc-new","refresh_token":"ref-new","expires_in":3600})"));
    std::optional<bool> signedIn;
    a.verifyCode("other@example.com", "654321", {}, [&](Expected<void, AccountError> r) { signedIn = r.hasValue(); });
    waitAll(answers);
    waitUntil([&] { return signedIn.has_value(); });
    EXPECT_EQ(signedIn, true);
    // Callers waiting on the superseded refresh get failed rather than unauthenticated. The late
    // acc-old-2 tokens never replace the new session.
    EXPECT_EQ(answers, all(2, A::failed));
    EXPECT_EQ(ask(a, 1)[0], A::authorized);
    EXPECT_EQ(tokens.current(), "acc-new");
    EXPECT_EQ(storedSession()->accessToken, "acc-new");
    EXPECT_EQ(a.email(), "other@example.com");
}

// A renewed session the keyring did not keep is used from memory and stored again at the
// next protected request, or when the session goes; a sign-out in between wins. A
// sign-in that the keyring never kept still lifts an earlier sign-out's barrier once its
// renewed session is stored.
TEST_F(ProtectedRequestTests, ARenewedSessionTheKeyringDidNotKeepIsStoredAgain) {
    // What follows once the renewal has failed to store: another request, closing the session, or
    // a sign-out before closing.
    enum class Then { nextRequest, quit, signOutThenQuit };
    struct Case {
        const char* name;
        bool signInUnkeptAfterASignOut; // else signed in and stored, then renewed
        Then then;
        std::optional<std::string> loaded; // the access token a later launch holds
    };
    const Case cases[] = {
        {"stored again at the next request", false, Then::nextRequest, "acc-2"},
        {"stored again when the session goes", false, Then::quit, "acc-2"},
        {"signed out before it was stored again", false, Then::signOutThenQuit, std::nullopt},
        {"a sign-in after a sign-out, neither kept", true, Then::nextRequest, "acc-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row resets the ZavonAuth, the keyring, its forced store answer and the barriers, so
        // nothing carries over from the row before.
        auth.reset();
        keyring->items.clear();
        keyring->storeAnswer.reset();
        barriers->values.clear();
        ZavonAuth& a = make();
        const std::size_t refreshesBefore = requests("POST", kRefreshRoute);
        // Fourth row: a sign-out leaves its barrier behind, then a second sign-in happens while
        // the keyring times out, so that session lives only in memory.
        if (c.signInUnkeptAfterASignOut) {
            signIn("user@example.com", 3600);
            a.signOut();
            // From here on, keyring stores time out, so the renewal below is not kept.
            keyring->storeAnswer = secrets::SecretStatus::timedOut;
            signIn("user@example.com", 3600);
            EXPECT_FALSE(a.sessionKept());
        } else {
            signIn("user@example.com", 3600);
            ASSERT_EQ(storedSession()->refreshToken, "ref-1");
            keyring->storeAnswer = secrets::SecretStatus::timedOut;
        }
        // Leaves 10 seconds on a 3600-second token, under the 120-second margin, so the next
        // request refreshes.
        clock += std::chrono::seconds(3590);
        service.script("POST", kRefreshRoute,
                       FakeReply::with(200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600})"));
        auto renewed = ask(a, 1);
        waitAll(renewed);
        EXPECT_EQ(renewed[0], A::refreshed);
        bool answered = false;
        // Waits for the failed store attempt to finish before checking sessionKept.
        a.whenStorageIdle([&] { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_FALSE(a.sessionKept());
        EXPECT_EQ(tokens.current(), "acc-2");
        keyring->storeAnswer.reset(); // the keyring answers again

        switch (c.then) {
        case Then::nextRequest: {
            auto next = ask(a, 1);
            waitAll(next);
            EXPECT_EQ(next[0], A::authorized);
            // The request itself is authorized without a refresh; the session is written again in
            // the background, hence the wait.
            EXPECT_TRUE(waitUntil([&] { return a.sessionKept(); }));
            EXPECT_EQ(storedSession()->refreshToken, "ref-2");
            break;
        }
        case Then::quit:
            // Destroying the ZavonAuth must still write the in-memory renewal to the keyring.
            auth.reset();
            break;
        case Then::signOutThenQuit:
            // The sign-out comes first and wins: a later launch finds no session.
            a.signOut();
            auth.reset();
            break;
        }
        // A second make() stands in for a later launch reading the keyring.
        EXPECT_EQ(make().isSignedIn(), c.loaded.has_value());
        EXPECT_EQ(tokens.current(), c.loaded);
        // One refresh per row: storing again never renews again.
        EXPECT_EQ(requests("POST", kRefreshRoute) - refreshesBefore, 1u);
    }
}

TEST_F(ProtectedRequestTests, ACodeThatExpiresAtOnceIsRenewedByTheNextRequest) {
    ZavonAuth& a = make();
    // A lifetime of 0 still signs in. The first protected request then finds 0 seconds left, under
    // the margin, and refreshes.
    signIn("user@example.com", 0);
    EXPECT_TRUE(a.isSignedIn());
    auto answers = ask(a, 1);
    waitAll(answers);
    EXPECT_EQ(answers[0], A::refreshed);
    EXPECT_EQ(a.email(), "user@example.com"); // carried over: a refresh answer has none
}

} // namespace
} // namespace vesk::zavon
