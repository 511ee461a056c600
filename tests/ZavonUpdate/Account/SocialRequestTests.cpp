// The social requests against the loopback service: providers, the code exchange with
// its logouts, the terms write.

#include <gtest/gtest.h>

#include "Platform/Foundation/Json.h"
#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"

namespace vesk {
namespace {

using test::FakeAccountService;
using test::FakeReply;

// Fixture with one loopback FakeAccountService and a client pointed at its origin; tests script
// replies on the service, then inspect the requests it recorded.
class SocialRequestTests : public ::testing::Test {
protected:
    // The application exists before the service and the session are made.
    bool applicationReady = (test::ensureAccountTestApplication(), true);
    FakeAccountService service;
    net::UrlSession session;
    ZavonAuthClient client{{service.origin().toStdString(), "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB"}, session};

    // Starts one exchange with a fixed code and verifier, spins the main loop until the completion
    // fills the slot, and returns "exchange:" plus the user ID or the error's short name.
    std::string exchangeOutcome() {
        std::optional<std::string> outcome;
        client.exchangeSocialCode("code-1", "verifier-1", {}, [&](Expected<ZavonSocialTokenExchange, AccountError> r) {
            outcome = r ? "exchange:" + r->userID : test::accountErrorName(r.error());
        });
        return test::waitForSlot(outcome);
    }
    // Matches on method and the full target including the scope query, so a logout with another
    // scope is not counted.
    std::size_t logouts() const { return service.count("POST", "/auth/v1/logout?scope=local"); }
};

TEST_F(SocialRequestTests, ProvidersFromSettings) {
    // The result lists apple before google even though the first body names google first, and
    // "email" is dropped as no provider. A false value or an empty object gives no providers,
    // while a missing "external" object or a non-boolean value is a decoding error.
    const std::vector<std::pair<QByteArray, std::string>> cases = {
        {R"({"external":{"google":true,"apple":true,"email":true}})", "apple,google"},
        {R"({"external":{"google":true}})", "google"},
        {R"({"external":{"apple":false}})", ""},
        {R"({"external":{}})", ""},
        {R"({"disable_signup":false})", "decoding"},
        {R"({"external":{"apple":"yes"}})", "decoding"},
    };
    for (const auto& [body, expected] : cases) {
        service.script("GET", "/auth/v1/settings", FakeReply::with(200, body));
        // A new slot for each case, so the wait below ends only on this case's reply.
        std::optional<std::string> outcome;
        client.availableSocialProviders({}, [&](Expected<std::vector<ZavonSocialProvider>, AccountError> r) {
            if (!r) {
                outcome = test::accountErrorName(r.error());
                return;
            }
            std::string names;
            for (auto p : *r) {
                if (!names.empty()) names += ',';
                names += rawValue(p);
            }
            outcome = names;
        });
        EXPECT_EQ(test::waitForSlot(outcome), expected) << body.toStdString();
    }
}

TEST_F(SocialRequestTests, WorkingExchangeKeepsTheSession) {
    // The unscripted service answers with a user of this ID, and a usable session must not be
    // logged out.
    EXPECT_EQ(exchangeOutcome(), "exchange:6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b");
    EXPECT_EQ(logouts(), 0u);
    // The exchange is the first recorded request, and its JSON body holds exactly these two keys
    // and nothing more.
    auto body = json::parse(service.requests()[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, (nlohmann::json{{"auth_code", "code-1"}, {"code_verifier", "verifier-1"}}));
}

TEST_F(SocialRequestTests, UnusableSessionsAreLoggedOutFirst) {
    const std::string user = FakeAccountService::userJson().toStdString();
    struct Case {
        const char* name;
        std::string body;
        std::string outcome;
        std::size_t logouts;
    };
    // A lifetime of 0 or one below the signed 64-bit range, or a token answer with no user, is
    // logged out once and then reported. Empty tokens, a line break in a token, or no tokens at
    // all fail as decoding with no logout sent.
    const std::vector<Case> cases = {
        {"lifetime 0", R"({"access_token":"acc-A","refresh_token":"r","expires_in":0,"user":)" + user + "}",
         "invalidSession", 1},
        {"lifetime beyond 64 bits below zero",
         R"({"access_token":"acc-A","refresh_token":"r","expires_in":-9223372036854775809,"user":)" + user + "}",
         "invalidSession", 1},
        // Tokens that are not tokens make the answer unreadable: nothing of it is sent back.
        {"empty refresh token", R"({"access_token":"acc-A","refresh_token":"","expires_in":3600,"user":)" + user + "}",
         "decoding", 0},
        {"empty access token", R"({"access_token":"","refresh_token":"r","expires_in":60,"user":)" + user + "}",
         "decoding", 0},
        {"line break in the access token",
         R"({"access_token":"acc-A\r\nX-Injected: yes","refresh_token":"r","expires_in":60,"user":)" + user + "}",
         "decoding", 0},
        {"no user", R"({"access_token":"acc-A","refresh_token":"r","expires_in":3600})", "decoding", 1},
        {"not a token answer", R"({"user":)" + user + "}", "decoding", 0},
    };
    for (const Case& c : cases) {
        // A fresh service per case keeps the request count and the last request to that case
        // alone; only the session is shared.
        FakeAccountService fresh;
        ZavonAuthClient freshClient{{fresh.origin().toStdString(), "k"}, session};
        fresh.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(200, QByteArray::fromStdString(c.body)));
        std::optional<std::string> outcome;
        freshClient.exchangeSocialCode("c", "v", {}, [&](Expected<ZavonSocialTokenExchange, AccountError> r) {
            outcome = r ? "exchange" : test::accountErrorName(r.error());
            // The logout has already reached the service when the failure is reported.
            EXPECT_EQ(fresh.count("POST", "/auth/v1/logout?scope=local"), c.logouts) << c.name;
        });
        EXPECT_EQ(test::waitForSlot(outcome), c.outcome) << c.name;
        // The logout is the last request and carries the access token from the scripted answer as
        // a bearer token, so it ends exactly the session the exchange created.
        if (c.logouts > 0) {
            const auto& logout = fresh.requests().back();
            EXPECT_EQ(logout.target, "/auth/v1/logout?scope=local") << c.name;
            EXPECT_EQ(logout.headers.at("authorization"), "Bearer acc-A") << c.name;
        }
    }
}

TEST_F(SocialRequestTests, FailedExchangeSendsNoLogout) {
    // A 400 with an error code maps to requestFailed and a 429 to rateLimited; neither gave
    // tokens, so neither may cause a logout.
    service.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(400, R"({"error_code":"bad_code"})"));
    EXPECT_EQ(exchangeOutcome(), "requestFailed");
    service.script("POST", "/auth/v1/token?grant_type=pkce", FakeReply::with(429));
    EXPECT_EQ(exchangeOutcome(), "rateLimited");
    EXPECT_EQ(logouts(), 0u);
}

TEST_F(SocialRequestTests, LogoutIsNotStoppedByTheCaller) {
    std::optional<bool> finished;
    service.script("POST", "/auth/v1/logout?scope=local", FakeReply::with(500));
    // The completion carries no result, so even a 500 reply ends the revoke normally; exactly one
    // logout reaches the service.
    client.revokeSocialSession({"acc-Z", "r", 60}, [&] { finished = true; });
    EXPECT_TRUE(test::waitForSlot(finished));
    EXPECT_EQ(logouts(), 1u);
}

TEST_F(SocialRequestTests, TermsWriteSendsTheMetadata) {
    // This moment must appear in the body below as a UTC timestamp with milliseconds.
    const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772357400000LL));
    std::optional<std::string> outcome;
    client.writeSocialTerms({"acc-T", "r", 60}, moment, {}, [&](Expected<void, AccountError> r) {
        outcome = r ? "done" : test::accountErrorName(r.error());
    });
    EXPECT_EQ(test::waitForSlot(outcome), "done");
    // The terms write is the last recorded request: a PUT to the user endpoint, authorised by the
    // passed access token.
    const auto& request = service.requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/auth/v1/user");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer acc-T");
    auto body = json::parse(request.body);
    ASSERT_TRUE(body);
    // The metadata sits under "data", with the terms version "1.1" and the moment in UTC with
    // three fractional digits.
    EXPECT_EQ(*body, (nlohmann::json{{"data", {{"eula_accepted_version", "1.1"}, {"eula_accepted_at", "2026-03-01T09:30:00.000Z"}}}}));
}

} // namespace
} // namespace vesk
