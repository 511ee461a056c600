// The client against the tests' loopback service: every answer of the status table,
// the headers of every request, bodies sent as given, redirects and TLS.

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"

namespace vesk {
namespace {

using test::FakeAccountService;
using test::FakeReply;

// The key is passed through as given; the header test checks that it reaches every request as the
// apikey header.
const std::string kTestKey = "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB";

// The tokens that the user, terms and revocation calls use; the header test expects "Bearer
// access-1" from them.
ZavonAuthTokenResponse someTokens() { return {"access-1", "refresh-1", 3600}; }

// One operation of the table: its route and a run that names its outcome.
struct TableOperation {
    std::string name;
    std::string method;
    std::string target;
    std::function<void(const ZavonAuthClient&, std::stop_token, std::function<void(std::string)>)> run;
};

// Turns a typed result into the table's outcome names: success gives the fixed word, and failure
// gives the error's name from accountErrorName.
template <typename T> std::function<void(Expected<T, AccountError>)> naming(std::function<void(std::string)> done, std::string success) {
    return [done = std::move(done), success = std::move(success)](Expected<T, AccountError> result) {
        done(result ? success : test::accountErrorName(result.error()));
    };
}

// Eight operations in a fixed order, which the status table's outcome and logged columns follow.
// The two code requests share one route and differ only in create_user and in the call kind passed
// to post, which is what decides how an error is mapped.
std::vector<TableOperation> tableOperations() {
    return {
        {"verify", "POST", "/auth/v1/verify",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.verifyCode("a@example.com", "123456", s, naming<ZavonAuthTokenResponse>(done, "tokens"));
         }},
        {"refresh", "POST", "/auth/v1/token?grant_type=refresh_token",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.refresh("refresh-0", s, naming<ZavonAuthTokenResponse>(done, "tokens"));
         }},
        {"code sign-in", "POST", "/auth/v1/otp",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.post("/auth/v1/otp", {{"email", "a@example.com"}, {"create_user", false}},
                    ZavonAuthCall::sendCode(ZavonAuthFlow::signIn), s, naming<std::string>(done, "done"));
         }},
        {"code register", "POST", "/auth/v1/otp",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.post("/auth/v1/otp", {{"email", "a@example.com"}, {"create_user", true}},
                    ZavonAuthCall::sendCode(ZavonAuthFlow::registration), s, naming<std::string>(done, "done"));
         }},
        {"settings", "GET", "/auth/v1/settings",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.availableSocialProviders(s, naming<std::vector<ZavonSocialProvider>>(done, "decoded"));
         }},
        {"exchange", "POST", "/auth/v1/token?grant_type=pkce",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.exchangeSocialCode("code-1", "verifier-1", s, naming<ZavonSocialTokenExchange>(done, "decoded"));
         }},
        {"user", "GET", "/auth/v1/user",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.socialUser(someTokens(), s, naming<ZavonSocialUser>(done, "decoded"));
         }},
        {"terms", "PUT", "/auth/v1/user",
         [](const ZavonAuthClient& c, std::stop_token s, auto done) {
             c.writeSocialTerms(someTokens(), std::chrono::system_clock::now(), s, [done](Expected<void, AccountError> r) {
                 done(r ? "done" : test::accountErrorName(r.error()));
             });
         }},
    };
}

// Blocks until the operation's callback names an outcome. The default stop token never requests a
// stop.
std::string runOperation(const TableOperation& operation, const ZavonAuthClient& client, std::stop_token stop = {}) {
    std::optional<std::string> outcome;
    operation.run(client, stop, [&](std::string name) { outcome = std::move(name); });
    return test::waitForSlot(outcome);
}

class AccountServiceTests : public ::testing::Test {
protected:
    void SetUp() override { test::ensureAccountTestApplication(); }
    ZavonAuthClient clientFor(const FakeAccountService& service, net::UrlSession& session,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        // The first duration is the request timeout that the timeout test shortens to 50 ms. The
        // origin and key go in as given.
        return ZavonAuthClient({service.origin().toStdString(), kTestKey}, session, {timeout, std::chrono::milliseconds(5000)});
    }
};

TEST_F(AccountServiceTests, StatusTable) {
    struct Row {
        std::string name;
        std::function<FakeReply()> reply; // nothing: unscripted
        std::vector<std::string> outcomes; // in the order of tableOperations()
        std::vector<bool> logged;          // an unmapped-error line, per operation
    };
    // Returns a maker rather than a reply, so each cell scripts its own fresh reply on its own
    // service.
    auto reply = [](int status, QByteArray body) { return [=] { return FakeReply::with(status, body); }; };
    // One false per operation, eight in all.
    const std::vector<bool> none(8, false);
    // With no script, the service gives its working answer. A malformed or empty 200 fails as
    // decoding where an answer body is read, but the code requests and the terms write still
    // succeed. otp_expired maps for verify and both code requests, but not for refresh. The
    // settings, exchange, user and terms operations report requestFailed for every error status
    // except 429, which is rateLimited everywhere except refresh. The disabled code under 422 logs
    // an unmapped line only for verify.
    const std::vector<Row> rows = {
        {"200 working answer", nullptr,
         {"tokens", "tokens", "done", "done", "decoded", "decoded", "decoded", "done"}, none},
        {"200 malformed", reply(200, "{\"access_token\":"),
         {"decoding", "decoding", "done", "done", "decoding", "decoding", "decoding", "done"}, none},
        {"200 empty", reply(200, ""),
         {"decoding", "decoding", "done", "done", "decoding", "decoding", "decoding", "done"}, none},
        {"400 otp_expired", reply(400, R"({"error_code":"otp_expired"})"),
         {"otpExpired", "server(400)", "otpExpired", "otpExpired", "requestFailed", "requestFailed", "requestFailed",
          "requestFailed"},
         none},
        {"422 OTP_Disabled", reply(422, R"({"error_code":"OTP_Disabled"})"),
         {"server(422)", "server(422)", "noAccount", "signupDisabled", "requestFailed", "requestFailed", "requestFailed",
          "requestFailed"},
         {true, false, false, false, false, false, false, false}},
        {"429 no body", reply(429, ""),
         {"rateLimited", "server(429)", "rateLimited", "rateLimited", "rateLimited", "rateLimited", "rateLimited",
          "rateLimited"},
         none},
    };
    std::vector<Row> all = rows;
    // With an unknown code these statuses fall back to server(status) for the first four
    // operations. The line is logged for verify and both code requests, and never for refresh.
    for (int status : {401, 403, 404, 408, 500}) {
        std::string s = "server(" + std::to_string(status) + ")";
        all.push_back({std::to_string(status), reply(status, R"({"error_code":"Something_Else"})"),
                       {s, s, s, s, "requestFailed", "requestFailed", "requestFailed", "requestFailed"},
                       {true, false, true, true, false, false, false, false}});
    }
    const auto operations = tableOperations();
    for (const Row& row : all) {
        for (std::size_t i = 0; i < operations.size(); ++i) {
            const TableOperation& operation = operations[i];
            // A fresh service and session for every cell, so no scripted reply, open connection or
            // request count carries over from one cell to the next.
            FakeAccountService service;
            net::UrlSession session;
            if (row.reply) service.script(operation.method, operation.target, row.reply());
            log::CapturedLog captured;
            EXPECT_EQ(runOperation(operation, clientFor(service, session)), row.outcomes[i]) << row.name << " / " << operation.name;
            EXPECT_EQ(captured.messages("app.zavon.update.auth").size(), row.logged[i] ? 1u : 0u)
                << row.name << " / " << operation.name;
            // Each cell makes exactly one request, so no operation retries after an error status
            // or a malformed answer.
            EXPECT_EQ(service.count(operation.method, operation.target), 1u) << row.name << " / " << operation.name;
        }
    }
}

// The log line keeps the code's original case, although matching ignores case.
TEST_F(AccountServiceTests, UnmappedLineKeepsTheCodesCase) {
    FakeAccountService service;
    net::UrlSession session;
    service.script("POST", "/auth/v1/verify", FakeReply::with(401, R"({"error_code":"Something_Else"})"));
    log::CapturedLog captured;
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "server(401)");
    EXPECT_EQ(captured.messages("app.zavon.update.auth"),
              std::vector<std::string>{"auth-provider-error-unmapped status=401 error_code=Something_Else"});
}

// A hanging reply with a 50 ms timeout must come back as a timeout for every operation, and not as
// cancellation or any other transport error.
TEST_F(AccountServiceTests, SlowerThanTheTimeoutIsATransportTimeout) {
    for (const TableOperation& operation : tableOperations()) {
        FakeAccountService service;
        net::UrlSession session;
        service.script(operation.method, operation.target, FakeReply::of(FakeReply::Action::hang));
        EXPECT_EQ(runOperation(operation, clientFor(service, session, std::chrono::milliseconds(50))), "transport:timed-out")
            << operation.name;
    }
}

TEST_F(AccountServiceTests, RefusedConnectionIsATransportError) {
    // No service listens on this port, so every operation must report connection-refused. Each
    // operation gets its own session.
    const std::string origin = "http://127.0.0.1:" + std::to_string(FakeAccountService::refusedPort());
    for (const TableOperation& operation : tableOperations()) {
        net::UrlSession session;
        ZavonAuthClient client({origin, kTestKey}, session);
        EXPECT_EQ(runOperation(operation, client), "transport:connection-refused") << operation.name;
    }
}

// A stop requested while the request is in flight and one requested before the call both give
// cancelled, not a timeout. The early stop never reaches the service, so only one request is
// recorded.
TEST_F(AccountServiceTests, StopIsCancellationNotTimeout) {
    FakeAccountService service;
    net::UrlSession session;
    service.script("POST", "/auth/v1/verify", FakeReply::of(FakeReply::Action::hang));
    std::stop_source stop;
    // onRequest runs once the service holds the request, so the stop lands while the hanging reply
    // is pending.
    service.onRequest = [&](const test::RecordedRequest&) { stop.request_stop(); };
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session), stop.get_token()), "cancelled");

    std::stop_source early;
    early.request_stop();
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session), early.get_token()), "cancelled");
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(AccountServiceTests, ConnectionClosedUnansweredIsATransportError) {
    FakeAccountService service;
    net::UrlSession session;
    // Qt sends a request again on a fresh connection when one closes before any
    // answer, so every attempt is closed.
    for (int i = 0; i < 4; ++i) service.script("POST", "/auth/v1/verify", FakeReply::of(FakeReply::Action::close));
    // With every attempt closed before an answer, the outcome is connection-closed rather than a
    // timeout or an error status.
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "transport:connection-closed");
}

// Runs all eight operations and one revocation on a single client, nine requests in all, then
// checks the headers of each.
TEST_F(AccountServiceTests, EveryRequestCarriesItsHeaders) {
    FakeAccountService service;
    net::UrlSession session;
    auto client = clientFor(service, session);
    for (const TableOperation& operation : tableOperations()) runOperation(operation, client);
    std::optional<bool> revoked;
    client.revocationTask(someTokens(), [&] { revoked = true; });
    test::waitForSlot(revoked);

    ASSERT_EQ(service.requests().size(), 9u);
    for (const auto& request : service.requests()) {
        const std::string route = request.method + " " + request.target;
        EXPECT_EQ(request.headers.at("content-type"), "application/json") << route;
        EXPECT_EQ(request.headers.at("apikey"), kTestKey) << route;
        // Only the user and logout routes carry the access token. Every other route must have no
        // authorization header at all.
        const bool withToken = request.target == "/auth/v1/user" || request.target == "/auth/v1/logout?scope=local";
        if (withToken) {
            EXPECT_EQ(request.headers.at("authorization"), "Bearer access-1") << route;
        } else {
            EXPECT_FALSE(request.headers.contains("authorization")) << route;
        }
    }
    // The revocation is the ninth request: a POST to local logout with an empty body.
    EXPECT_EQ(service.requests()[8].method, "POST");
    EXPECT_EQ(service.requests()[8].target, "/auth/v1/logout?scope=local");
    EXPECT_EQ(service.requests()[8].body, "");
}

TEST_F(AccountServiceTests, BodiesAreSentAsGiven) {
    FakeAccountService service;
    net::UrlSession session;
    auto client = clientFor(service, session);
    std::optional<Expected<ZavonAuthTokenResponse, AccountError>> result;
    // The email and the code are sent exactly as given, spaces and line feed included. The client
    // trims neither of them.
    client.verifyCode("  a b@example.com \n", " 12 34 ", {}, [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(test::waitForSlot(result));
    // The default answer's access token begins with "fake-" and its lifetime is 3600.
    EXPECT_EQ(result->value().access_token, "fake-access-1");
    EXPECT_EQ(result->value().expires_in, 3600);
    ASSERT_EQ(service.requests().size(), 1u);
    auto body = json::parse(service.requests()[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, (nlohmann::json{{"type", "email"}, {"email", "  a b@example.com \n"}, {"token", " 12 34 "}}));

    std::optional<std::string> refused;
    // An email that is not valid UTF-8 fails as encoding before anything is sent, so the count
    // stays at one.
    client.verifyCode("a\xff@example.com", "1", {}, [&](auto r) { refused = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(refused), "encoding");
    EXPECT_EQ(service.requests().size(), 1u);
}

// A token answer is read only with two tokens that can be used (not empty, at most 16
// KiB, printable ASCII) and a lifetime that is an integer of any size: one beyond 64 bits
// reads as the largest count of its sign, to be bounded by the session.
TEST_F(AccountServiceTests, TokenAnswersNeedUsableTokensAndAnIntegerLifetime) {
    const std::string longest(16 * 1024, 'a');
    struct Case {
        const char* name;
        std::string body;
        std::optional<long long> expiresIn; // nothing: unreadable
    };
    auto answer = [](const std::string& access, const std::string& refresh, const std::string& expiresIn) {
        return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_in":)" + expiresIn + "}";
    };
    // A lifetime beyond 64 bits, even beyond a double, saturates to LLONG_MAX or LLONG_MIN, and -0
    // reads as 0. With a duplicated key the last one counts, even after a fraction, and a nested
    // expires_in is ignored. Fractions, exponents, strings and a missing lifetime are refused. So
    // are tokens that are empty or blank, longer than 16 KiB, or start or end with a space, or
    // that hold any character outside printable ASCII.
    const std::vector<Case> cases = {
        {"working", answer("acc", "ref", "3600"), 3600},
        {"the longest tokens", answer(longest, longest, "3600"), 3600},
        {"inner spaces", answer("a b", "r s", "3600"), 3600},
        {"largest unsigned", answer("acc", "ref", "18446744073709551615"), LLONG_MAX},
        {"beyond 64 bits", answer("acc", "ref", "18446744073709551616"), LLONG_MAX},
        {"far beyond 64 bits", answer("acc", "ref", "123456789012345678901234567890123456789"), LLONG_MAX},
        {"most negative", answer("acc", "ref", "-9223372036854775808"), LLONG_MIN},
        {"beyond 64 bits below zero", answer("acc", "ref", "-9223372036854775809"), LLONG_MIN},
        {"beyond a double", answer("acc", "ref", "1" + std::string(400, '0')), LLONG_MAX},
        {"beyond a double below zero", answer("acc", "ref", "-1" + std::string(400, '0')), LLONG_MIN},
        {"zero below zero", answer("acc", "ref", "-0"), 0},
        {"the last of two lifetimes", R"({"access_token":"a","refresh_token":"r","expires_in":1.5,"expires_in":18446744073709551616})",
         LLONG_MAX},
        {"a nested lifetime is not the answer's",
         R"({"access_token":"a","refresh_token":"r","x":{"expires_in":1},"expires_in":-18446744073709551616})", LLONG_MIN},
        {"empty access token", answer("", "ref", "3600"), std::nullopt},
        {"empty refresh token", answer("acc", "", "3600"), std::nullopt},
        {"both empty", answer("", "", "3600"), std::nullopt},
        {"CR LF", answer(R"(tok\r\nX-Injected: yes)", "ref", "3600"), std::nullopt},
        {"NUL", answer(R"(tok\u0000)", "ref", "3600"), std::nullopt},
        {"DEL", answer("acc", R"(ref\u007f)", "3600"), std::nullopt},
        {"TAB", answer(R"(a\tb)", "ref", "3600"), std::nullopt},
        {"escape", answer(R"(a\u001bb)", "ref", "3600"), std::nullopt},
        {"beyond ASCII", answer("acc", R"(r\u00e9f)", "3600"), std::nullopt},
        {"UTF-8 beyond ASCII", answer("acc\xc3\xa9", "ref", "3600"), std::nullopt},
        {"too long access token", answer(longest + "a", "ref", "3600"), std::nullopt},
        {"too long refresh token", answer("acc", longest + "a", "3600"), std::nullopt},
        {"an access token of one space", answer(" ", "ref", "3600"), std::nullopt},
        {"an access token of three spaces", answer("   ", "ref", "3600"), std::nullopt},
        {"a refresh token of three spaces", answer("acc", "   ", "3600"), std::nullopt},
        {"a space before the access token", answer(" acc", "ref", "3600"), std::nullopt},
        {"a space after the access token", answer("acc ", "ref", "3600"), std::nullopt},
        {"a space before the refresh token", answer("acc", " ref", "3600"), std::nullopt},
        {"a space after the refresh token", answer("acc", "ref ", "3600"), std::nullopt},
        {"a fraction", answer("acc", "ref", "3600.5"), std::nullopt},
        {"a whole fraction", answer("acc", "ref", "3600.0"), std::nullopt},
        {"an exponent", answer("acc", "ref", "1e3"), std::nullopt},
        {"a huge exponent", answer("acc", "ref", "1e400"), std::nullopt},
        {"a text", answer("acc", "ref", "\"3600\""), std::nullopt},
        {"no lifetime", R"({"access_token":"a","refresh_token":"r"})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = ZavonAuthTokenResponse::decode(c.body);
        if (!c.expiresIn) {
            EXPECT_FALSE(decoded) << c.name;
            continue;
        }
        // A case expected to decode stops this row, and the decoder's message explains why it
        // failed.
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
        EXPECT_EQ(decoded->expires_in, *c.expiresIn) << c.name;
    }
    // Digits in the tokens are text, however many.
    auto digits = ZavonAuthTokenResponse::decode(
        R"({"access_token":"123456789012345678901234567890","refresh_token":"r\"-99999999999999999999","expires_in":60})");
    ASSERT_TRUE(digits);
    EXPECT_EQ(digits->access_token, "123456789012345678901234567890");
    EXPECT_EQ(digits->refresh_token, "r\"-99999999999999999999");
}

// A token that could never be valid never reaches a header: the request is not written
// and nothing reaches the service, whichever request would carry it.
TEST_F(AccountServiceTests, AnUnusableAccessTokenIsNeverSent) {
    FakeAccountService service;
    net::UrlSession session;
    auto client = clientFor(service, session);
    // Each value is one of the unusable kinds from the decode test: empty, CR LF, NUL, DEL, over
    // 16 KiB, blank, or with a leading or trailing space.
    for (const std::string& access : {std::string(), std::string("tok\r\nX-Injected: yes"), std::string("tok\0x", 5),
                                      std::string("acc\x7f"), std::string(16 * 1024 + 1, 'a'), std::string(" "),
                                      std::string("   "), std::string(" acc"), std::string("acc ")}) {
        const ZavonAuthTokenResponse token{access, "ref", 3600};
        std::optional<std::string> user, terms, request;
        client.socialUser(token, {}, [&](Expected<ZavonSocialUser, AccountError> r) {
            user = r ? "decoded" : test::accountErrorName(r.error());
        });
        client.writeSocialTerms(token, std::chrono::system_clock::now(), {}, [&](Expected<void, AccountError> r) {
            terms = r ? "done" : test::accountErrorName(r.error());
        });
        // The low-level request refuses the token as well, so the check does not depend on each
        // caller.
        client.request("/auth/v1/user", "GET", std::nullopt, access, std::chrono::milliseconds(5000), {},
                       [&](Expected<net::UrlResponse, AccountError> r) { request = r ? "answered" : test::accountErrorName(r.error()); });
        std::optional<bool> revoked;
        client.revocationTask(token, [&] { revoked = true; });
        EXPECT_EQ(test::waitForSlot(user), "encoding");
        EXPECT_EQ(test::waitForSlot(terms), "encoding");
        EXPECT_EQ(test::waitForSlot(request), "encoding");
        // Revocation with an unusable token still runs its completion, even though nothing is
        // sent.
        EXPECT_TRUE(test::waitForSlot(revoked));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountServiceTests, AddressIsTheBaseWithThePathAsText) {
    FakeAccountService service;
    net::UrlSession session;
    // A base ending in a slash is joined to the path as text, which gives a double slash, and the
    // refresh below still reaches the service.
    ZavonAuthClient client({service.origin().toStdString() + "/", kTestKey}, session);
    auto address = client.address("/auth/v1/token?grant_type=refresh_token");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->toString().toStdString(), service.origin().toStdString() + "//auth/v1/token?grant_type=refresh_token");
    // Qt writes the request line with the path's segments normalised.
    std::optional<std::string> outcome;
    client.refresh("r", {}, [&](auto r) { outcome = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(outcome), "tokens");

    // A space in the base makes no valid address, so the call fails as badURL without sending
    // anything.
    ZavonAuthClient broken({"http://127.0.0.1:1 bad", kTestKey}, session);
    std::optional<std::string> bad;
    broken.refresh("r", {}, [&](auto r) { bad = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(bad), "badURL");
}

TEST_F(AccountServiceTests, RedirectToAnotherPortIsNotFollowed) {
    FakeAccountService service;
    FakeAccountService other;
    net::UrlSession session;
    // A 307 pointing at another service's port comes back as server(307), and the other service
    // receives nothing.
    FakeReply redirect = FakeReply::with(307);
    redirect.headers = {{"Location", (other.origin() + "/auth/v1/verify").toUtf8()}};
    service.script("POST", "/auth/v1/verify", redirect);
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "server(307)");
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(AccountServiceTests, TlsWithTheFixturesAuthorityOnly) {
    // The service speaks TLS with a certificate from its own authority. Only a session that adds
    // that authority gets tokens. A default session fails as tls-failed, and the request count
    // stays at one.
    FakeAccountService service(FakeAccountService::Transport::https);
    {
        net::UrlSession trusting;
        trusting.addCertificateAuthorities(service.certificateAuthorities());
        EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, trusting)), "tokens");
        EXPECT_EQ(service.requests().size(), 1u);
    }
    net::UrlSession plain;
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, plain)), "transport:tls-failed");
    EXPECT_EQ(service.requests().size(), 1u);
}

} // namespace
} // namespace vesk
