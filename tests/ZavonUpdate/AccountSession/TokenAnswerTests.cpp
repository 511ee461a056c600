// The token answers of every way in: a code's verification, a browser sign-in's code
// exchange and a refresh. An answer whose tokens could never be valid is unreadable, and
// nothing of it is kept or sent; a lifetime of any integer size is bounded like any other.
// And every answer the account session and the updater read, however malformed: each is
// refused in words or read as a bounded value, nothing of a refused one is kept.

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "Platform/Foundation/Json.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"
#include "ZavonUpdate/Updater/ServiceFixture.h"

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
        {"an access token of one space", " ", "ref-new", "3600", false},
        {"an access token of three spaces", "   ", "ref-new", "3600", false},
        {"a refresh token of three spaces", "acc-new", "   ", "3600", false},
        {"a space before the access token", " acc-new", "ref-new", "3600", false},
        {"a space after the access token", "acc-new ", "ref-new", "3600", false},
        {"a space after the refresh token", "acc-new", "ref-new ", "3600", false},
        {"a space inside the tokens", "acc new", "ref new", "600", true, 600},
    };
}

// --- answers of every kind, malformed ---

// An answer's members with their values as text, so that an integer no parser holds can
// be written.
using AnswerMembers = std::vector<std::pair<std::string, std::string>>;

std::string answerObjectText(const AnswerMembers& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
    return text + "}";
}

AnswerMembers withAnswerMember(AnswerMembers members, const std::string& key, const std::string& value) {
    for (auto& member : members) {
        if (member.first == key) {
            member.second = value;
            return members;
        }
    }
    members.emplace_back(key, value);
    return members;
}

// The user record as the loopback service's own (same id), signed up with Google and the
// current terms accepted.
AnswerMembers answerUserMembers() {
    return {{"id", R"("6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b")"},
            {"email", R"("user@example.com")"},
            {"email_confirmed_at", R"("2026-01-02T03:04:05.678Z")"},
            {"identities", R"([{"provider":"google"}])"},
            {"user_metadata", R"({"eula_accepted_version":"1.1","eula_accepted_at":"2026-01-02T03:04:05.678Z"})"}};
}

// One body that is every answer at once: a token answer with its "user", a user record
// (its members at the top), the settings' "external" and an error body's "error_code".
// Each reader takes what it reads and ignores the rest, so one change to it spoils the
// readers of that member only.
std::string everyAnswerWith(const std::string& key, const std::string& value, const AnswerMembers& user = answerUserMembers()) {
    AnswerMembers members = {{"access_token", R"("acc-new")"}, {"refresh_token", R"("ref-new")"}, {"expires_in", "600"},
                             {"user", answerObjectText(user)}, {"external", R"({"apple":true,"google":true})"},
                             {"error_code", R"("otp_expired")"}};
    for (const auto& member : answerUserMembers()) members.push_back(member);
    if (!key.empty()) members = withAnswerMember(std::move(members), key, value);
    return answerObjectText(members);
}

// A feed of one item of version 2.0.0 (newer than the fixture's program).
std::string answerFeedText(const std::string& version = "2.0.0", const std::string& length = "10") {
    return R"(<?xml version="1.0"?><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel><item><zu:version>)" +
           version + R"(</zu:version><enclosure url="https://dl.example.invalid/Vesk.tar.xz" length=")" + length +
           R"(" zu:signature=")" + QByteArray(64, 's').toBase64().toStdString() + R"("/></item></channel></rss>)";
}

// What reads an answer: the account session's ways in and the updater's feed.
enum AnswerReader : unsigned {
    readsCode = 1,          // a code's verification
    readsExchange = 2,      // a browser sign-in's code exchange
    readsUserRecord = 4,    // a browser sign-in's user record
    readsSettings = 8,      // a browser sign-in's list of providers
    readsRefresh = 16,      // a refresh
    readsErrorBody = 32,    // the error_code of a failed code request and verification
    readsFeed = 64,         // the update feed
    feedItemUnread = 128,   // the feed is read, its one item is not
};
constexpr unsigned kTokenReaders = readsCode | readsExchange | readsRefresh;
constexpr unsigned kJsonReaders = kTokenReaders | readsUserRecord | readsSettings | readsErrorBody;

struct HostileAnswer {
    const char* name;
    std::string body;
    unsigned unreadableBy; // the readers that refuse it; every other reader takes it
    long long ahead = 600; // seconds a kept lifetime of the body lies ahead
};

std::vector<HostileAnswer> hostileAnswers() {
    const std::string digits(400, '9');
    const std::string feed = answerFeedText();
    return {
        {"every answer, working", everyAnswerWith("", ""), readsFeed},
        // Integers of 400 digits: bounded where they are read, ignored elsewhere.
        {"a lifetime of 400 digits", everyAnswerWith("expires_in", digits), readsFeed, 86400},
        {"a lifetime of 400 digits below zero", everyAnswerWith("expires_in", "-" + digits), readsFeed, 0},
        {"400 digits in a member nobody reads", everyAnswerWith("aud_count", digits), readsFeed},
        {"400 digits in the exchange's user", everyAnswerWith("", "", withAnswerMember(answerUserMembers(), "factors", digits)),
         readsFeed},
        {"the exchange's user id of 400 digits", everyAnswerWith("", "", withAnswerMember(answerUserMembers(), "id", digits)),
         readsExchange | readsFeed},
        {"a user record's id of 400 digits", everyAnswerWith("id", digits), readsUserRecord | readsFeed},
        {"an error code of 400 digits", everyAnswerWith("error_code", digits), readsErrorBody | readsFeed},
        {"a provider flag of 400 digits", everyAnswerWith("external", R"({"google":)" + digits + "}"), readsSettings | readsFeed},
        {"a token of 400 digits", everyAnswerWith("access_token", digits), kTokenReaders | readsFeed},
        // Members of the wrong type.
        {"a lifetime as text", everyAnswerWith("expires_in", R"("600")"), kTokenReaders | readsFeed},
        {"a null lifetime", everyAnswerWith("expires_in", "null"), kTokenReaders | readsFeed},
        {"an access token as an object", everyAnswerWith("access_token", R"({"token":"acc-new"})"), kTokenReaders | readsFeed},
        {"a refresh token as a list", everyAnswerWith("refresh_token", R"(["ref-new"])"), kTokenReaders | readsFeed},
        {"the exchange's user as a list", everyAnswerWith("user", "[]"), readsExchange | readsFeed},
        {"a null exchange's user", everyAnswerWith("user", "null"), readsExchange | readsFeed},
        {"a user record's id as a number", everyAnswerWith("id", "7"), readsUserRecord | readsFeed},
        {"identities as an object", everyAnswerWith("identities", R"({"provider":"google"})"), readsUserRecord | readsFeed},
        {"the terms as a list", everyAnswerWith("user_metadata", R"(["1.1"])"), readsUserRecord | readsFeed},
        {"providers as a list", everyAnswerWith("external", R"(["google"])"), readsSettings | readsFeed},
        {"an error code as an object", everyAnswerWith("error_code", R"({"code":"otp_expired"})"), readsErrorBody | readsFeed},
        // No object at all.
        {"a list", "[" + everyAnswerWith("", "") + "]", kJsonReaders | readsFeed},
        {"a bare number", "42", kJsonReaders | readsFeed},
        {"a bare number of 400 digits", digits, kJsonReaders | readsFeed},
        {"a string", R"("acc-new")", kJsonReaders | readsFeed},
        {"null", "null", kJsonReaders | readsFeed},
        {"an empty body", "", kJsonReaders | readsFeed},
        {"an answer cut short", everyAnswerWith("", "").substr(0, 60), kJsonReaders | readsFeed},
        {"an answer with more after it", everyAnswerWith("", "") + "}", kJsonReaders | readsFeed},
        // The feed's own: its numbers of 400 digits leave its item unread.
        {"a feed", feed, kJsonReaders},
        {"a feed whose version has 400 digits", answerFeedText("2." + digits), kJsonReaders | feedItemUnread},
        {"a feed whose length has 400 digits", answerFeedText("2.0.0", digits), kJsonReaders | feedItemUnread},
        {"a feed cut short", feed.substr(0, feed.size() / 2), kJsonReaders | readsFeed},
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
        {" ", "ref-old"},
        {"   ", "ref-old"},
        {" acc-old", "ref-old"},
        {"acc-old", "ref-old "},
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

// Every row of the table through every reader of an answer: the code's verification, the
// browser sign-in's provider list, code exchange and user record, a refresh, the error
// bodies of a code request and a verification, and the update feed. A reader that cannot
// read its answer refuses it in words and keeps nothing (a refresh keeps the session it
// started from; a session issued but refused is logged out); one that can keeps a lifetime
// of at most a day. None of them ends the program.
TEST_F(TokenAnswerTests, EveryAnswerHoweverMalformedIsRefusedOrReadBounded) {
    enum class Way { code, exchange, userRecord, settings, refresh, errorBody };
    struct ReadingWay {
        Way way;
        AnswerReader reader;
        const char* name;
    };
    const ReadingWay ways[] = {
        {Way::code, readsCode, "code"},
        {Way::exchange, readsExchange, "browser code exchange"},
        {Way::userRecord, readsUserRecord, "browser user record"},
        {Way::settings, readsSettings, "browser providers"},
        {Way::refresh, readsRefresh, "refresh"},
        {Way::errorBody, readsErrorBody, "error bodies"},
    };
    test::ServiceFixture feed; // one feed service; each row is its next answer
    const std::string feedUnreadable = "failed(The update feed could not be loaded.)";
    for (const HostileAnswer& row : hostileAnswers()) {
        const QByteArray body = QByteArray::fromStdString(row.body);
        for (const auto& [way, reader, wayName] : ways) {
            const std::string trace = std::string(row.name) + " / " + wayName;
            SCOPED_TRACE(trace);
            keyring->items.clear();
            barriers->values.clear();
            ZavonAuth& a = make();
            const std::size_t logoutsBefore = allLogouts(), newLogoutsBefore = logoutsWith("acc-new");
            const std::size_t exchangesBefore = requests("POST", "/auth/v1/token?grant_type=pkce");
            const bool unreadable = (row.unreadableBy & reader) != 0;
            std::optional<AccountError> error;
            std::optional<std::string> heldDocument;
            std::string outcome, expected;
            auto named = [&](const Expected<void, AccountError>& r) {
                if (!r) error = r.error();
                return r ? std::string("signed in") : test::accountErrorName(r.error());
            };
            auto browserSignIn = [&] {
                std::optional<std::string> done;
                a.signIn(ZavonSocialProvider::google, browser, {}, [&](Expected<ZavonSocialSignInStep, AccountError> r) {
                    if (!r) error = r.error();
                    done = !r ? test::accountErrorName(r.error())
                              : r->kind == ZavonSocialSignInStepKind::completed ? "signed in" : "needsTerms";
                });
                EXPECT_TRUE(waitUntil([&] { return done.has_value(); }));
                return done.value_or("no answer");
            };
            switch (way) {
            case Way::code: {
                service.script("POST", "/auth/v1/verify", FakeReply::with(200, body));
                std::optional<std::string> done;
                a.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) { done = named(r); });
                ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
                outcome = *done;
                expected = unreadable ? "decoding" : "signed in";
                break;
            }
            case Way::exchange:
                service.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(200, body));
                outcome = browserSignIn();
                expected = unreadable ? "decoding" : row.ahead < 1 ? "invalidSession" : "signed in";
                break;
            case Way::userRecord:
                service.script("GET", "/auth/v1/user", FakeReply::with(200, body));
                outcome = browserSignIn();
                expected = unreadable ? "decoding" : "signed in";
                break;
            case Way::settings:
                service.script("GET", "/auth/v1/settings", FakeReply::with(200, body));
                outcome = browserSignIn();
                expected = unreadable ? "decoding" : "signed in";
                break;
            case Way::refresh: {
                signIn();
                ASSERT_TRUE(a.isSignedIn());
                heldDocument = keyring->items[test_rig::kRigService];
                clock += std::chrono::hours(2); // the signed-in token has expired
                service.script("POST", test_rig::kRefreshRoute, FakeReply::with(200, body));
                std::optional<A> authorization;
                a.authorizationForProtectedRequest([&](A x) { authorization = x; });
                ASSERT_TRUE(waitUntil([&] { return authorization.has_value(); }));
                outcome = authorization == A::refreshed ? "signed in" : std::string(authorizationName(*authorization));
                expected = unreadable ? "failed" : "signed in";
                break;
            }
            case Way::errorBody: {
                service.script("POST", "/auth/v1/otp", FakeReply::with(400, body));
                service.script("POST", "/auth/v1/verify", FakeReply::with(400, body));
                std::optional<std::string> sent, verified;
                a.sendCode("user@example.com", {}, [&](Expected<void, AccountError> r) { sent = named(r); });
                ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }));
                a.verifyCode("user@example.com", "123456", {}, [&](Expected<void, AccountError> r) { verified = named(r); });
                ASSERT_TRUE(waitUntil([&] { return verified.has_value(); }));
                outcome = *sent + " " + *verified;
                expected = unreadable ? "server(400) server(400)" : "otpExpired otpExpired";
                break;
            }
            }
            EXPECT_EQ(outcome, expected);

            if (outcome == "signed in") {
                EXPECT_TRUE(a.isSignedIn());
                if (const auto stored = storedSession()) {
                    EXPECT_EQ(tokens.current(), stored->accessToken);
                    // The loopback service's own tokens last an hour; the row's, its bounded lifetime.
                    const bool rowTokens = (kTokenReaders & reader) != 0;
                    EXPECT_DOUBLE_EQ(storedAhead(), rowTokens ? static_cast<double>(row.ahead) : 3600.0);
                } else {
                    ADD_FAILURE() << "nothing stored";
                }
                EXPECT_EQ(allLogouts(), logoutsBefore);
            } else if (way == Way::refresh) {
                // Unread: the session it started from is kept as it was.
                EXPECT_TRUE(a.isSignedIn());
                EXPECT_EQ(tokens.current(), "acc-1");
                EXPECT_EQ(keyring->items[test_rig::kRigService], heldDocument);
                EXPECT_EQ(allLogouts(), logoutsBefore);
            } else {
                EXPECT_FALSE(a.isSignedIn());
                EXPECT_FALSE(tokens.current());
                EXPECT_FALSE(keyring->items.contains(test_rig::kRigService));
                if (outcome == "decoding") {
                    ASSERT_TRUE(error);
                    EXPECT_EQ(ZavonUpdateErrorPresentation::message(*error), kUnreadable);
                }
                // A session issued and then refused is logged out, with its own token; one
                // whose tokens were never read is not (there is nothing to log out).
                const bool issued = (way == Way::exchange && !(row.unreadableBy & readsCode)) || way == Way::userRecord;
                EXPECT_EQ(allLogouts(), logoutsBefore + (issued ? 1 : 0));
                if (way == Way::exchange) {
                    EXPECT_EQ(logoutsWith("acc-new"), newLogoutsBefore + (issued ? 1 : 0));
                }
                // A provider list that cannot be read ends the sign-in before the browser.
                if (way == Way::settings) {
                    EXPECT_EQ(requests("POST", "/auth/v1/token?grant_type=pkce"), exchangesBefore);
                }
            }
            expectNoBrokenHeader(trace);
            a.signOut();
            settleLogouts();
            clock = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
        }

        SCOPED_TRACE(std::string(row.name) + " / the update feed");
        feed.service.script("GET", test::kFeedTarget, FakeReply::with(200, body));
        feed.driver.events.clear();
        feed.check();
        const std::string feedExpected = (row.unreadableBy & readsFeed)        ? feedUnreadable
                                         : (row.unreadableBy & feedItemUnread) ? "upToDate"
                                                                               : "updateAvailable";
        EXPECT_EQ(feed.lastState(), feedExpected);
        EXPECT_EQ(feed.driver.events.size(), feedExpected == "updateAvailable" ? 1u : 0u);
    }
}

} // namespace
} // namespace vesk::zavon
