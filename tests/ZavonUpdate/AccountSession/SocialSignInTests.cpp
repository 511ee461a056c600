// Social sign-in through the account session: the attempt's phases, the terms step,
// and that every session the service issued but nobody keeps is logged out once.

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

using test::FakeAccountService;
using test::FakeReply;
using test_rig::AccountRig;
using test_rig::waitUntil;

// Default user id for socialUser; passing a different id makes a record of another user.
const char* const kSocialUserID = "6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b";

// Builds a user record with a confirmed address and one google identity. The metadata text is
// spliced in raw as JSON.
QByteArray socialUser(const std::string& metadata, const std::string& id = kSocialUserID,
                      const std::string& email = "user@example.com") {
    return QByteArray::fromStdString(R"({"id":")" + id + R"(","email":")" + email +
                                     R"(","email_confirmed_at":"2026-01-02T03:04:05Z","identities":[{"provider":"google"}],"user_metadata":)" +
                                     metadata + "}");
}
// kNoTerms leads the sign-in to the terms step, and kTerms lets it complete; the two differ only
// in the accepted version.
const std::string kNoTerms = R"({"eula_accepted_version":"1.0","eula_accepted_at":"2026-01-02T03:04:05Z"})";
const std::string kTerms = R"({"eula_accepted_version":"1.1","eula_accepted_at":"2026-01-02T03:04:05Z"})";

// The browser: answers the authorize address's own state with a code, or what the test says.
struct ScriptedBrowser {
    // callback echoes the request's own state with a code, wrongState answers a different state,
    // cancelled reports the browser closed, and hold keeps the completion for the test to call.
    enum class Answer { callback, wrongState, cancelled, hold };
    Answer answer = Answer::callback;
    int calls = 0;
    QUrl lastURL;
    std::string lastScheme;
    WebAuthenticating::Completion held;
    // Records each call. The state is read from the redirect_to item of the authorize address,
    // fully decoded, then parsed as an address of its own.
    FunctionWebAuthenticating browser{[this](const QUrl& url, std::string_view scheme, std::stop_token,
                                             WebAuthenticating::Completion completion) {
        ++calls;
        lastURL = url;
        lastScheme = std::string(scheme);
        const QUrl redirect(QUrlQuery(url).queryItemValue("redirect_to", QUrl::FullyDecoded));
        const std::string state = QUrlQuery(redirect).queryItemValue("state").toStdString();
        switch (answer) {
        case Answer::callback: completion("app.zavon.account://oauth/callback?state=" + state + "&code=code-1"); break;
        case Answer::wrongState: completion(std::string("app.zavon.account://oauth/callback?state=other&code=code-1")); break;
        case Answer::cancelled: completion(unexpected(WebAuthenticationFailure::cancelled)); break;
        case Answer::hold: held = std::move(completion); break;
        }
    }};
};

class SocialSignInTests : public ::testing::Test, protected AccountRig {
protected:
    ScriptedBrowser browser;

    // Runs one social sign-in and reduces its result to text: the error name, "completed", or
    // "needsTerms:" followed by the pending id. That prefix is 11 characters, hence the substr(11)
    // calls.
    std::string signInWith(ZavonAuth& a, ZavonSocialProvider provider = ZavonSocialProvider::google,
                           std::stop_token stop = {}) {
        std::optional<std::string> outcome;
        a.signIn(provider, browser.browser, stop, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
            if (!r) {
                outcome = test::accountErrorName(r.error());
            } else {
                outcome = r->kind == ZavonSocialSignInStepKind::completed ? "completed" : "needsTerms:" + r->pendingID;
            }
        });
        waitUntil([&] { return outcome.has_value(); });
        return outcome.value_or("no answer");
    }
    // Completes the pending attempt with that id, giving "ok" or the error's name.
    std::string acceptTerms(ZavonAuth& a, const std::string& id, std::stop_token stop = {}) {
        std::optional<std::string> outcome;
        a.completeSocialSignIn(id, stop, [&](Expected<void, AccountError> r) {
            outcome = r ? "ok" : test::accountErrorName(r.error());
        });
        waitUntil([&] { return outcome.has_value(); });
        return outcome.value_or("no answer");
    }
    // Settles outstanding logouts before counting every logout request.
    std::size_t allLogouts() {
        settleLogouts();
        return requests("POST", test_rig::kLogoutRoute);
    }
};

TEST_F(SocialSignInTests, AnAccountWithTheTermsIsSignedInAtOnce) {
    ZavonAuth& a = make();
    EXPECT_EQ(signInWith(a), "completed");
    EXPECT_EQ(browser.calls, 1);
    EXPECT_EQ(browser.lastScheme, "app.zavon.account");
    EXPECT_EQ(QUrlQuery(browser.lastURL).queryItemValue("provider").toStdString(), "google");
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_EQ(a.email(), "user@example.com");
    EXPECT_EQ(tokens.current(), "fake-access-1");
    EXPECT_EQ(storedSession()->refreshToken, "fake-refresh-1");
    EXPECT_EQ(allLogouts(), 0u); // handed over, so not logged out by the adoption's discard
}

TEST_F(SocialSignInTests, TheTermsStepSignsInWithTheVerifiedAddressOnceAccepted) {
    ZavonAuth& a = make();
    // Two user answers in turn. The first, without the current terms, stops at the terms step; the
    // second answers the user read after acceptance.
    service.script("GET", "/auth/v1/user", FakeReply::with(200, socialUser(kNoTerms)));
    service.script("GET", "/auth/v1/user", FakeReply::with(200, socialUser(kTerms)));
    const std::string step = signInWith(a);
    ASSERT_EQ(step.rfind("needsTerms:", 0), 0u) << step;
    const std::string id = step.substr(11);
    EXPECT_FALSE(a.isSignedIn());
    EXPECT_EQ(acceptTerms(a, "another-id"), "cancelled"); // a stale identifier ends nothing
    EXPECT_EQ(acceptTerms(a, id), "ok");
    EXPECT_TRUE(a.isSignedIn());
    EXPECT_EQ(a.email(), "user@example.com");
    // Accepting the terms writes the user record exactly once.
    EXPECT_EQ(service.count("PUT", "/auth/v1/user"), 1u);
    EXPECT_EQ(acceptTerms(a, id), "cancelled"); // idle now
    EXPECT_EQ(allLogouts(), 0u);
}

TEST_F(SocialSignInTests, AttemptsThatEndBeforeTheExchangeLogNothingOut) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string outcome;
        int browserCalls;
    };
    // Every row ends before any session is issued, so none of them has anything to log out.
    const std::vector<Case> cases = {
        {"provider not enabled",
         [&] { service.script("GET", "/auth/v1/settings", FakeReply::with(200, R"({"external":{"apple":true}})")); },
         "providerUnavailable", 0},
        {"settings refused", [&] { service.script("GET", "/auth/v1/settings", FakeReply::with(429)); }, "rateLimited", 0},
        {"browser closed", [&] { browser.answer = ScriptedBrowser::Answer::cancelled; }, "cancelled", 1},
        {"forged state", [&] { browser.answer = ScriptedBrowser::Answer::wrongState; }, "invalidCallback", 1},
        {"exchange refused", [&] { service.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(400)); },
         "requestFailed", 1},
    };
    // One ZavonAuth serves all rows, proving each failure leaves the session idle for the next
    // attempt.
    ZavonAuth& a = make();
    for (const auto& c : cases) {
        // The browser is reset to its normal answer before each row's arrange changes it.
        browser.answer = ScriptedBrowser::Answer::callback;
        browser.calls = 0;
        c.arrange();
        EXPECT_EQ(signInWith(a), c.outcome) << c.name;
        EXPECT_EQ(browser.calls, c.browserCalls) << c.name;
        EXPECT_FALSE(a.isSignedIn()) << c.name;
    }
    EXPECT_EQ(allLogouts(), 0u);
    // Each ended attempt left the session idle: a new one is accepted.
    browser.answer = ScriptedBrowser::Answer::callback;
    EXPECT_EQ(signInWith(a), "completed");
}

TEST_F(SocialSignInTests, AnUnusableUserLogsTheExchangedSessionOutOnce) {
    // Three user records the session cannot adopt. Each one follows an exchange that has already
    // issued a session.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"another user", socialUser(kTerms, "00000000-0000-4000-8000-000000000000")},
        {"implausible address", socialUser(kTerms, kSocialUserID, "nobody")},
        {"not decodable", R"({"email":"user@example.com"})"},
    };
    ZavonAuth& a = make();
    for (const auto& [name, user] : cases) {
        service.script("GET", "/auth/v1/user", FakeReply::with(200, user));
        const std::string outcome = signInWith(a);
        // Either error name is accepted, since which one applies depends on the record.
        EXPECT_TRUE(outcome == "invalidSession" || outcome == "decoding") << name << ": " << outcome;
    }
    settleLogouts();
    // The test expects the n-th exchange's access token, fake-access-n, to be logged out exactly
    // once.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(logoutsWith("fake-access-" + std::to_string(n)), 1u) << n;
    EXPECT_FALSE(a.isSignedIn());
}

TEST_F(SocialSignInTests, AnAttemptWaitingForTheTermsIsLoggedOutWhenDropped) {
    ZavonAuth& a = make();
    // Scripts a user without the current terms so the attempt stops at the terms step, and returns
    // the pending id.
    auto waitingAttempt = [&] {
        service.script("GET", "/auth/v1/user", FakeReply::with(200, socialUser(kNoTerms)));
        const std::string step = signInWith(a);
        EXPECT_EQ(step.rfind("needsTerms:", 0), 0u) << step;
        return step.substr(11);
    };
    // Dropped by the sign-in window.
    std::string id = waitingAttempt();
    // Discarding works once, and only for the waiting attempt's own id.
    EXPECT_FALSE(a.discardSocialSignIn("another-id"));
    EXPECT_TRUE(a.discardSocialSignIn(id));
    EXPECT_FALSE(a.discardSocialSignIn(id));
    settleLogouts();
    EXPECT_EQ(logoutsWith("fake-access-1"), 1u);

    // Dropped by an e-mail sign-in: the e-mail session is the one held.
    waitingAttempt();
    // The rig's e-mail sign-in drops the waiting attempt but keeps its own session, acc-1.
    signIn();
    settleLogouts();
    EXPECT_EQ(logoutsWith("fake-access-2"), 1u);
    EXPECT_EQ(tokens.current(), "acc-1");

    // Dropped by a sign-out: the waiting pair and the held session, once each.
    waitingAttempt();
    a.signOut();
    settleLogouts();
    EXPECT_EQ(logoutsWith("fake-access-3"), 1u);
    EXPECT_EQ(logoutsWith("acc-1"), 1u);
    // Four logouts in all: fake-access-1 to fake-access-3 and acc-1.
    EXPECT_EQ(requests("POST", test_rig::kLogoutRoute), 4u);
    // begin while an attempt waits is refused and leaves it alone.
    id = waitingAttempt();
    // A new sign-in is refused while an attempt waits, and the waiting attempt can still be
    // completed afterwards.
    EXPECT_EQ(signInWith(a), "cancelled");
    EXPECT_EQ(acceptTerms(a, id), "ok");
}

TEST_F(SocialSignInTests, ASignOutDuringTheBrowserEndsTheAttemptWithoutASession) {
    ZavonAuth& a = make();
    // Holding the completion keeps the browser open, so the sign-out lands mid-attempt.
    browser.answer = ScriptedBrowser::Answer::hold;
    std::optional<std::string> outcome;
    a.signIn(ZavonSocialProvider::google, browser.browser, {}, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
        outcome = r ? "step" : test::accountErrorName(r.error());
    });
    waitUntil([&] { return browser.held != nullptr; });
    a.signOut(); // nothing held, nothing exchanged: no logout
    const QUrl redirect(QUrlQuery(browser.lastURL).queryItemValue("redirect_to", QUrl::FullyDecoded));
    // Delivers a correctly stated callback after the sign-out. The attempt still ends cancelled,
    // and no exchange request is sent.
    browser.held("app.zavon.account://oauth/callback?state=" + QUrlQuery(redirect).queryItemValue("state").toStdString() +
                 "&code=code-1");
    waitUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(service.count("POST", "/auth/v1/token?grant_type=pkce"), 0u);
    EXPECT_EQ(allLogouts(), 0u);
    EXPECT_FALSE(a.isSignedIn());
}

TEST_F(SocialSignInTests, ASignOutDuringTheExchangeLogsTheNewSessionOutBeforeTheAttemptEnds) {
    ZavonAuth& a = make();
    FakeReply slow = FakeReply::with(
        200, R"({"access_token":"acc-late","refresh_token":"ref-late","expires_in":3600,"user":)" + FakeAccountService::userJson() + "}");
    // The delay keeps the exchange pending long enough for the sign-out to arrive while it runs.
    slow.delayMs = 100;
    service.script("POST", "/auth/v1/token?grant_type=pkce", slow);
    std::optional<std::string> outcome;
    std::size_t logoutsWhenEnded = 0;
    a.signIn(ZavonSocialProvider::google, browser.browser, {}, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
        outcome = r ? "step" : test::accountErrorName(r.error());
        // Read inside the completion, to show that acc-late's logout was already recorded when the
        // caller heard cancelled.
        logoutsWhenEnded = logoutsWith("acc-late");
    });
    waitUntil([&] { return service.count("POST", "/auth/v1/token?grant_type=pkce") == 1; });
    a.signOut();
    waitUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(logoutsWhenEnded, 1u);
    // The late session's logout is the only one, since nothing was held before.
    EXPECT_EQ(allLogouts(), 1u);
    EXPECT_FALSE(a.isSignedIn());
}

TEST_F(SocialSignInTests, ACancelledCallerDropsItsTermsStep) {
    ZavonAuth& a = make();
    service.script("GET", "/auth/v1/user", FakeReply::with(200, socialUser(kNoTerms)));
    std::stop_source stop;
    // Stops the caller just as the user record is requested, after the exchange has issued
    // fake-access-1.
    service.onRequest = [&](const test::RecordedRequest& r) {
        if (r.target == "/auth/v1/user") stop.request_stop();
    };
    // The stop reaches the user request itself, so the attempt ends at its check.
    const std::string outcome = signInWith(a, ZavonSocialProvider::google, stop.get_token());
    // The caller hears cancelled, and the issued session is logged out exactly once.
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(allLogouts(), 1u);
    EXPECT_EQ(logoutsWith("fake-access-1"), 1u);
    // Clears the hook so the next sign-in runs without the stop.
    service.onRequest = nullptr;
    EXPECT_NE(signInWith(a), "cancelled"); // the session is idle again
}

} // namespace
} // namespace vesk::zavon
