// The token answers of every way in: a code's verification, a browser sign-in's code
// exchange and a refresh. An answer whose tokens could never be valid is unreadable, and
// nothing of it is kept or sent; a lifetime of any integer size is bounded like any other.

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "Platform/Foundation/Json.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk::zavon {
namespace {

using test::FakeAccountService;
using test::FakeReply;
using test_rig::AccountRig;
using test_rig::waitUntil;
using A = ZavonProtectedRequestAuthorization;

constexpr const char* kUnreadable = "The account service's answer could not be read.";

enum class TokenRoute { code, browser, refresh };

const char* routeName(TokenRoute route) {
    switch (route) {
    case TokenRoute::code: return "code";
    case TokenRoute::browser: return "browser";
    case TokenRoute::refresh: return "refresh";
    }
    return "?";
}

struct TokenAnswer {
    const char* name;
    std::string access;    // JSON string contents, escapes as the service writes them
    std::string refresh;
    std::string expiresIn; // the number's text
    bool readable;
    long long ahead = 0;   // seconds the stored expiry lies ahead, when readable
};

std::vector<TokenAnswer> tokenAnswers() {
    const std::string longest(16 * 1024, 'a');
    return {
        {"a working answer", "acc-new", "ref-new", "600", true, 600},
        {"the longest token", longest, "ref-new", "600", true, 600},
        {"a lifetime beyond 64 bits", "acc-new", "ref-new", "18446744073709551616", true, 86400},
        {"a lifetime beyond 64 bits below zero", "acc-new", "ref-new", "-9223372036854775809", true, 0},
        {"both tokens empty", "", "", "3600", false},
        {"an empty access token", "", "ref-new", "3600", false},
        {"an empty refresh token", "acc-new", "", "3600", false},
        {"a line break in the access token", R"(tok\r\nX-Injected: yes)", "ref-new", "3600", false},
        {"a NUL in the access token", R"(tok\u0000more)", "ref-new", "3600", false},
        {"a DEL in the access token", R"(tok\u007fmore)", "ref-new", "3600", false},
        {"a tab in the refresh token", "acc-new", R"(ref\tnew)", "3600", false},
        {"a line break in the refresh token", "acc-new", R"(ref\nX-Injected: yes)", "3600", false},
        {"a letter beyond ASCII in the access token", R"(acc-\u00e9)", "ref-new", "3600", false},
        {"a too long access token", longest + "a", "ref-new", "3600", false},
        {"a too long refresh token", "acc-new", longest + "a", "3600", false},
        {"a lifetime with a fraction", "acc-new", "ref-new", "3600.5", false},
    };
}

QByteArray tokenBody(const TokenAnswer& answer, bool withUser) {
    std::string body = R"({"access_token":")" + answer.access + R"(","refresh_token":")" + answer.refresh +
                       R"(","expires_in":)" + answer.expiresIn;
    if (withUser) body += R"(,"user":)" + FakeAccountService::userJson().toStdString();
    return QByteArray::fromStdString(body + "}");
}

class TokenAnswerTests : public ::testing::Test, protected AccountRig {
protected:
    // The browser: answers the authorize address's own state with a code.
    FunctionWebAuthenticating browser{[](const QUrl& url, std::string_view, std::stop_token,
                                         WebAuthenticating::Completion completion) {
        const QUrl redirect(QUrlQuery(url).queryItemValue("redirect_to", QUrl::FullyDecoded));
        completion("app.zavon.account://oauth/callback?state=" + QUrlQuery(redirect).queryItemValue("state").toStdString() +
                   "&code=code-1");
    }};

    // Seconds from the clock to the stored session's expiry.
    double storedAhead() {
        const double stored = json::parse(keyring->items[test_rig::kRigService]).value()["expiresAt"].get<double>();
        return stored - (std::chrono::duration<double>(clock.time_since_epoch()).count() - 978307200);
    }
    std::size_t allLogouts() {
        settleLogouts();
        return requests("POST", test_rig::kLogoutRoute);
    }
    // No request the service received carried a header a token broke, nor a bearer that is no token.
    void expectNoBrokenHeader(const std::string& trace) {
        for (const auto& request : service.requests()) {
            EXPECT_FALSE(request.headers.contains("x-injected")) << trace;
            auto bearer = request.headers.find("authorization");
            if (bearer != request.headers.end()) {
                EXPECT_NE(bearer->second, "Bearer") << trace;
            }
        }
    }
};

// Each answer of the table, through each way in: unreadable ones fail with the unreadable
// answer's text and leave nothing stored, held or sent (a refresh keeps the session it
// started from, and its sign-out logs out only that one); readable ones are kept with an
// expiry of at most a day (a browser sign-in refuses a lifetime below a second).
TEST_F(TokenAnswerTests, UnusableTokensAreRefusedOnEveryWayInAndAnyIntegerLifetimeIsBounded) {
    for (TokenRoute route : {TokenRoute::code, TokenRoute::browser, TokenRoute::refresh}) {
        for (const TokenAnswer& answer : tokenAnswers()) {
            const std::string trace = std::string(routeName(route)) + ": " + answer.name;
            SCOPED_TRACE(trace);
            keyring->items.clear();
            barriers->values.clear();
            ZavonAuth& a = make();
            const std::size_t logoutsBefore = allLogouts();
            const std::size_t newLogoutsBefore = logoutsWith("acc-new"), oldLogoutsBefore = logoutsWith("acc-1");
            std::optional<std::string> heldDocument;
            std::optional<AccountError> error;
            std::string outcome;
            if (route == TokenRoute::code) {
                service.script("POST", "/auth/v1/verify", FakeReply::with(200, tokenBody(answer, false)));
                std::optional<bool> done;
                a.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) {
                    if (!r) error = r.error();
                    done = true;
                });
                ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
                outcome = error ? test::accountErrorName(*error) : "signed in";
            } else if (route == TokenRoute::browser) {
                service.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(200, tokenBody(answer, true)));
                std::optional<bool> done;
                a.signIn(ZavonSocialProvider::google, browser, {}, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
                    if (!r) error = r.error();
                    done = true;
                });
                ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
                outcome = error ? test::accountErrorName(*error) : "signed in";
            } else {
                signIn();
                ASSERT_TRUE(a.isSignedIn());
                heldDocument = keyring->items[test_rig::kRigService];
                clock += std::chrono::hours(2); // the signed-in token has expired
                service.script("POST", test_rig::kRefreshRoute, FakeReply::with(200, tokenBody(answer, false)));
                std::optional<A> authorization;
                a.authorizationForProtectedRequest([&](A x) { authorization = x; });
                ASSERT_TRUE(waitUntil([&] { return authorization.has_value(); }));
                outcome = authorization == A::refreshed ? "signed in" : std::string(authorizationName(*authorization));
            }

            const bool lifetimeRefused = route == TokenRoute::browser && answer.readable && answer.ahead < 1;
            if (answer.readable && !lifetimeRefused) {
                EXPECT_EQ(outcome, "signed in");
                EXPECT_TRUE(a.isSignedIn());
                if (const auto stored = storedSession()) {
                    EXPECT_EQ(tokens.current(), stored->accessToken);
                    EXPECT_DOUBLE_EQ(storedAhead(), static_cast<double>(answer.ahead));
                } else {
                    ADD_FAILURE() << "nothing stored";
                }
                EXPECT_EQ(allLogouts(), logoutsBefore);
            } else if (lifetimeRefused) {
                // Issued, not kept: logged out at the service, with its own token.
                EXPECT_EQ(outcome, "invalidSession");
                EXPECT_FALSE(a.isSignedIn());
                EXPECT_EQ(allLogouts(), logoutsBefore + 1);
                EXPECT_EQ(logoutsWith("acc-new"), newLogoutsBefore + 1);
            } else if (route == TokenRoute::refresh) {
                // An answer that cannot be read leaves the session as it was.
                EXPECT_EQ(outcome, "failed");
                EXPECT_TRUE(a.isSignedIn());
                EXPECT_EQ(tokens.current(), "acc-1");
                EXPECT_EQ(keyring->items[test_rig::kRigService], heldDocument);
                EXPECT_EQ(allLogouts(), logoutsBefore);
                a.signOut();
                EXPECT_EQ(allLogouts(), logoutsBefore + 1);
                EXPECT_EQ(logoutsWith("acc-1"), oldLogoutsBefore + 1);
            } else {
                EXPECT_EQ(outcome, "decoding");
                ASSERT_TRUE(error);
                EXPECT_EQ(ZavonUpdateErrorPresentation::message(*error), kUnreadable);
                EXPECT_FALSE(a.isSignedIn());
                EXPECT_FALSE(tokens.current());
                EXPECT_FALSE(keyring->items.contains(test_rig::kRigService));
                EXPECT_EQ(allLogouts(), logoutsBefore);
                // Nothing is held, so a sign-out has nothing to log out.
                a.signOut();
                EXPECT_EQ(allLogouts(), logoutsBefore);
            }
            expectNoBrokenHeader(trace);
            a.signOut();
            settleLogouts();
            clock = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
        }
    }
}

// A stored session whose token no service could have issued (written before answers were
// checked) is no session: signed out, nothing sent for it, and the stored bytes are left
// as they are, as for any document that is not a session.
TEST_F(TokenAnswerTests, AStoredSessionWithATokenThatIsNotOneIsNoSession) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"tok\r\nX-Injected: yes", "ref-old"},
        {"acc-old", std::string("ref\0old", 7)},
        {std::string(16 * 1024 + 1, 'a'), "ref-old"},
    };
    for (const auto& [access, refresh] : cases) {
        SCOPED_TRACE(access.substr(0, 24));
        barriers->values.clear();
        const std::string document = nlohmann::json{{"accessToken", access}, {"refreshToken", refresh},
                                                    {"expiresAt", 0.0}, {"origin", origin()}}
                                         .dump();
        keyring->items[test_rig::kRigService] = document;
        ZavonAuth& a = make();
        EXPECT_FALSE(a.isSignedIn());
        EXPECT_FALSE(tokens.current());
        std::optional<A> answer;
        a.authorizationForProtectedRequest([&](A x) { answer = x; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, A::unauthenticated);
        EXPECT_EQ(keyring->items[test_rig::kRigService], document);
        EXPECT_TRUE(service.requests().empty());
    }
}

} // namespace
} // namespace vesk::zavon
