/*
 * Checks, without a network, how ZavonAuthFailure::map turns an HTTP status and a response body
 * into a ZavonAuthError for each kind of call. It also checks which outcomes write an
 * unmapped-error line. The mapping depends on the call: the same status and code can mean
 * different errors for sign-in, registration and verification, and a refresh is never mapped or
 * logged. The file also covers the error-code reader for bodies, the plausibility check for email
 * addresses, and equality of errors, failures and calls.
 */
#include <gtest/gtest.h>

#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "Platform/Log/Log.h"

namespace vesk {
namespace {

// logLine is the single message expected on the app.zavon.update.auth channel. When it is set, it
// must also be the only line captured, at error level.
struct MappingCase {
    int status;
    std::string body;
    std::string error;
    std::string logLine; // empty: nothing logged
};

void checkMapping(ZavonAuthCall call, const std::vector<MappingCase>& cases, const char* callName) {
    for (const MappingCase& c : cases) {
        // A fresh capture per case, so a line logged for one case is never counted against the
        // next.
        log::CapturedLog captured;
        ZavonAuthError error = ZavonAuthFailure::map(c.status, c.body, call);
        EXPECT_EQ(test::authErrorName(error), c.error) << callName << " " << c.status << " " << c.body;
        auto lines = captured.messages("app.zavon.update.auth");
        if (c.logLine.empty()) {
            EXPECT_TRUE(lines.empty()) << callName << " " << c.status << " " << c.body;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine}) << callName << " " << c.status << " " << c.body;
            auto all = captured.lines();
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].level, log::Level::error);
        }
    }
}

TEST(AccountMappingTests, CodeRequestForSignIn) {
    // Codes are matched without regard to case and after trimming whitespace, so "  email_exists
    // \n" still reads as emailExists. A 429 is rateLimited even with an empty body. An unknown
    // code, or a body that is not JSON, falls back to server(status) and logs one line. In that
    // line a line feed inside the code is written escaped as a backslash and n.
    checkMapping(ZavonAuthCall::sendCode(ZavonAuthFlow::signIn),
                 {
                     {422, R"({"error_code":"otp_disabled"})", "noAccount", ""},
                     {422, R"({"error_code":"OTP_Disabled"})", "noAccount", ""},
                     {400, "{\"error_code\":\"  email_exists \\n\"}", "emailExists", ""},
                     {400, R"({"error_code":"user_already_exists"})", "emailExists", ""},
                     {400, R"({"error_code":"Email_Address_Invalid"})", "invalidEmail", ""},
                     {422, R"({"error_code":"validation_failed"})", "invalidEmail", ""},
                     {422, R"({"error_code":"signup_disabled"})", "signupDisabled", ""},
                     {400, R"({"error_code":"otp_expired"})", "otpExpired", ""},
                     {429, R"({"error_code":"over_email_send_rate_limit"})", "rateLimited", ""},
                     {429, "", "rateLimited", ""},
                     {500, "<html>oops</html>", "server(500)", "auth-provider-error-unmapped status=500 error_code=<none>"},
                     {400, R"({"error_code":"Weird_Code"})", "server(400)",
                      "auth-provider-error-unmapped status=400 error_code=Weird_Code"},
                     {400, R"({"error_code":"bad\nline"})", "server(400)",
                      "auth-provider-error-unmapped status=400 error_code=bad\\nline"},
                 },
                 "sendCode(signIn)");
}

TEST(AccountMappingTests, CodeRequestForRegistration) {
    // For registration the disabled code reads as signupDisabled rather than noAccount. A code
    // that is a number counts as no code at all.
    checkMapping(ZavonAuthCall::sendCode(ZavonAuthFlow::registration),
                 {
                     {422, R"({"error_code":"OTP_DISABLED"})", "signupDisabled", ""},
                     {400, R"({"error_code":"email_exists"})", "emailExists", ""},
                     {403, R"({"error_code":42})", "server(403)", "auth-provider-error-unmapped status=403 error_code=<none>"},
                 },
                 "sendCode(register)");
}

TEST(AccountMappingTests, Verification) {
    checkMapping(ZavonAuthCall::verifyCode(),
                 {
                     {403, R"({"error_code":"otp_expired"})", "otpExpired", ""},
                     {429, R"({"error_code":"otp_expired"})", "otpExpired", ""},
                     {403, R"({"error_code":"email_exists"})", "server(403)",
                      "auth-provider-error-unmapped status=403 error_code=email_exists"},
                     {422, R"({"error_code":"otp_disabled"})", "server(422)",
                      "auth-provider-error-unmapped status=422 error_code=otp_disabled"},
                     {400, R"({"error_code":""})", "server(400)", "auth-provider-error-unmapped status=400 error_code=<none>"},
                     {400, R"(["otp_expired"])", "server(400)", "auth-provider-error-unmapped status=400 error_code=<none>"},
                     {-1, "", "server(-1)", "auth-provider-error-unmapped status=-1 error_code=<none>"},
                     {429, "", "rateLimited", ""},
                 },
                 "verifyCode");
}

TEST(AccountMappingTests, RefreshIsNeverMappedNorLogged) {
    // Every refresh failure comes out as server(status) with no log line, even for codes that
    // other calls map.
    checkMapping(ZavonAuthCall::refresh(),
                 {
                     {429, R"({"error_code":"over_request_rate_limit"})", "server(429)", ""},
                     {400, R"({"error_code":"otp_expired"})", "server(400)", ""},
                     {-1, "", "server(-1)", ""},
                     {500, "nope", "server(500)", ""},
                 },
                 "refresh");
}

TEST(AccountMappingTests, ErrorCodeOfBodies) {
    // errorCode gives the trimmed error_code only when it is a non-blank string at the top level
    // of a JSON object. Anything else gives nullopt, including invalid JSON and a code too large
    // to be held as a number.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"error_code":"otp_expired"})", "otp_expired"},
        {R"({"error_code":" Otp_Expired\n"})", "Otp_Expired"},
        {R"({"error_code":""})", std::nullopt},
        {R"({"error_code":"   "})", std::nullopt},
        {R"({"error_code":7})", std::nullopt},
        {R"({"code":"otp_expired"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        // An integer no parser holds, beside the code, leaves the code readable.
        {R"({"error_code":"otp_expired","code":)" + std::string(400, '9') + "}", "otp_expired"},
        {R"({"error_code":)" + std::string(400, '9') + "}", std::nullopt},
    };
    for (const auto& [body, code] : cases) EXPECT_EQ(ZavonAuthErrorPayload::errorCode(body), code) << body;
}

TEST(AccountMappingTests, EmailPlausibility) {
    // Surrounding whitespace is ignored and inner spaces are allowed. The cases need exactly one
    // @, text before it, and a dot in the part after it; a trailing dot passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a@example.com", true},   {"  a@example.com \n", true}, {"a@example", false}, {"@example.com", false},
        {"a@", false},             {"a@b@example.com", false},   {"a@example.com.", true}, {"first last@example.com", true},
        {"", false},               {"no-at-sign.com", false},
    };
    for (const auto& [address, plausible] : cases) EXPECT_EQ(ZavonAuthEmailAddress::isPlausible(address), plausible) << address;
}

TEST(AccountMappingTests, EqualityOfErrorsAndFailures) {
    EXPECT_EQ(ZavonAuthError::server(500), ZavonAuthError::server(500));
    EXPECT_NE(ZavonAuthError::server(500), ZavonAuthError::server(404));
    // Failures compare both the status and the optional code. Calls compare their flow as well.
    EXPECT_EQ((ZavonAuthFailure{400, std::nullopt}), (ZavonAuthFailure{400, std::nullopt}));
    EXPECT_NE((ZavonAuthFailure{400, std::nullopt}), (ZavonAuthFailure{400, std::string("x")}));
    EXPECT_NE(ZavonAuthCall::sendCode(ZavonAuthFlow::signIn), ZavonAuthCall::sendCode(ZavonAuthFlow::registration));
}

} // namespace
} // namespace vesk
