// The client against the tests' loopback service: every answer of the status table,
// the headers of every request, bodies sent as given, redirects and TLS.

#include <gtest/gtest.h>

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

const std::string kTestKey = "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB";

ZavonAuthTokenResponse someTokens() { return {"access-1", "refresh-1", 3600}; }

// One operation of the table: its route and a run that names its outcome.
struct TableOperation {
    std::string name;
    std::string method;
    std::string target;
    std::function<void(const ZavonAuthClient&, std::stop_token, std::function<void(std::string)>)> run;
};

template <typename T> std::function<void(Expected<T, AccountError>)> naming(std::function<void(std::string)> done, std::string success) {
    return [done = std::move(done), success = std::move(success)](Expected<T, AccountError> result) {
        done(result ? success : test::accountErrorName(result.error()));
    };
}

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
    auto reply = [](int status, QByteArray body) { return [=] { return FakeReply::with(status, body); }; };
    const std::vector<bool> none(8, false);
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
            FakeAccountService service;
            net::UrlSession session;
            if (row.reply) service.script(operation.method, operation.target, row.reply());
            log::CapturedLog captured;
            EXPECT_EQ(runOperation(operation, clientFor(service, session)), row.outcomes[i]) << row.name << " / " << operation.name;
            EXPECT_EQ(captured.messages("app.zavon.update.auth").size(), row.logged[i] ? 1u : 0u)
                << row.name << " / " << operation.name;
            EXPECT_EQ(service.count(operation.method, operation.target), 1u) << row.name << " / " << operation.name;
        }
    }
}

TEST_F(AccountServiceTests, UnmappedLineKeepsTheCodesCase) {
    FakeAccountService service;
    net::UrlSession session;
    service.script("POST", "/auth/v1/verify", FakeReply::with(401, R"({"error_code":"Something_Else"})"));
    log::CapturedLog captured;
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "server(401)");
    EXPECT_EQ(captured.messages("app.zavon.update.auth"),
              std::vector<std::string>{"auth-provider-error-unmapped status=401 error_code=Something_Else"});
}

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
    const std::string origin = "http://127.0.0.1:" + std::to_string(FakeAccountService::refusedPort());
    for (const TableOperation& operation : tableOperations()) {
        net::UrlSession session;
        ZavonAuthClient client({origin, kTestKey}, session);
        EXPECT_EQ(runOperation(operation, client), "transport:connection-refused") << operation.name;
    }
}

TEST_F(AccountServiceTests, StopIsCancellationNotTimeout) {
    FakeAccountService service;
    net::UrlSession session;
    service.script("POST", "/auth/v1/verify", FakeReply::of(FakeReply::Action::hang));
    std::stop_source stop;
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
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "transport:connection-closed");
}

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
        const bool withToken = request.target == "/auth/v1/user" || request.target == "/auth/v1/logout?scope=local";
        if (withToken) {
            EXPECT_EQ(request.headers.at("authorization"), "Bearer access-1") << route;
        } else {
            EXPECT_FALSE(request.headers.contains("authorization")) << route;
        }
    }
    EXPECT_EQ(service.requests()[8].method, "POST");
    EXPECT_EQ(service.requests()[8].target, "/auth/v1/logout?scope=local");
    EXPECT_EQ(service.requests()[8].body, "");
}

TEST_F(AccountServiceTests, BodiesAreSentAsGiven) {
    FakeAccountService service;
    net::UrlSession session;
    auto client = clientFor(service, session);
    std::optional<Expected<ZavonAuthTokenResponse, AccountError>> result;
    client.verifyCode("  a b@example.com \n", " 12 34 ", {}, [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(test::waitForSlot(result));
    EXPECT_EQ(result->value().access_token, "fake-access-1");
    EXPECT_EQ(result->value().expires_in, 3600);
    ASSERT_EQ(service.requests().size(), 1u);
    auto body = json::parse(service.requests()[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, (nlohmann::json{{"type", "email"}, {"email", "  a b@example.com \n"}, {"token", " 12 34 "}}));

    std::optional<std::string> refused;
    client.verifyCode("a\xff@example.com", "1", {}, [&](auto r) { refused = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(refused), "encoding");
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(AccountServiceTests, AddressIsTheBaseWithThePathAsText) {
    FakeAccountService service;
    net::UrlSession session;
    ZavonAuthClient client({service.origin().toStdString() + "/", kTestKey}, session);
    auto address = client.address("/auth/v1/token?grant_type=refresh_token");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->toString().toStdString(), service.origin().toStdString() + "//auth/v1/token?grant_type=refresh_token");
    // Qt writes the request line with the path's segments normalised.
    std::optional<std::string> outcome;
    client.refresh("r", {}, [&](auto r) { outcome = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(outcome), "tokens");

    ZavonAuthClient broken({"http://127.0.0.1:1 bad", kTestKey}, session);
    std::optional<std::string> bad;
    broken.refresh("r", {}, [&](auto r) { bad = r ? "tokens" : test::accountErrorName(r.error()); });
    EXPECT_EQ(test::waitForSlot(bad), "badURL");
}

TEST_F(AccountServiceTests, RedirectToAnotherPortIsNotFollowed) {
    FakeAccountService service;
    FakeAccountService other;
    net::UrlSession session;
    FakeReply redirect = FakeReply::with(307);
    redirect.headers = {{"Location", (other.origin() + "/auth/v1/verify").toUtf8()}};
    service.script("POST", "/auth/v1/verify", redirect);
    EXPECT_EQ(runOperation(tableOperations()[0], clientFor(service, session)), "server(307)");
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(AccountServiceTests, TlsWithTheFixturesAuthorityOnly) {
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
