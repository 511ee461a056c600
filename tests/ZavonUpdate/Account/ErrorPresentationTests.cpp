/*
 * Checks that ZavonUpdateErrorPresentation::message turns the AccountError alternatives into user
 * text. Each auth kind and each social error gets its localized string, a transport failure gets
 * the transport's own text, and decoding, encoding and cancellation each get some non-empty text.
 * The transport case sends a real request to the port that FakeAccountService reports as refused.
 * It therefore needs the Qt application and waits on the main loop for the completion.
 */
#include <gtest/gtest.h>

#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {
namespace {

using ZavonUpdateL10n::Key;

TEST(ErrorPresentationTests, PackageErrorsShowTheirTexts) {
    using K = ZavonAuthError::Kind;
    // Both server codes share signInFailed, and the three social failures other than
    // providerUnavailable share socialSignInFailed; every other kind in this table has a key of
    // its own.
    const std::vector<std::pair<AccountError, std::string>> cases = {
        {ZavonAuthError::server(500), ZavonUpdateL10n::tr(Key::signInFailed)},
        {ZavonAuthError::server(404), ZavonUpdateL10n::tr(Key::signInFailed)},
        {ZavonAuthError::of(K::badURL), ZavonUpdateL10n::tr(Key::invalidServerURL)},
        {ZavonAuthError::of(K::eulaAcceptanceRequired), ZavonUpdateL10n::tr(Key::eulaAcceptanceRequired)},
        {ZavonAuthError::of(K::invalidEmail), ZavonUpdateL10n::tr(Key::invalidEmail)},
        {ZavonAuthError::of(K::noAccount), ZavonUpdateL10n::tr(Key::noAccount)},
        {ZavonAuthError::of(K::signupDisabled), ZavonUpdateL10n::tr(Key::signupDisabled)},
        {ZavonAuthError::of(K::otpExpired), ZavonUpdateL10n::tr(Key::otpExpired)},
        {ZavonAuthError::of(K::rateLimited), ZavonUpdateL10n::tr(Key::rateLimited)},
        {ZavonAuthError::of(K::emailExists), ZavonUpdateL10n::tr(Key::emailExists)},
        {ZavonSocialAuthError::providerUnavailable, ZavonUpdateL10n::tr(Key::socialProviderUnavailable)},
        {ZavonSocialAuthError::invalidCallback, ZavonUpdateL10n::tr(Key::socialSignInFailed)},
        {ZavonSocialAuthError::invalidSession, ZavonUpdateL10n::tr(Key::socialSignInFailed)},
        {ZavonSocialAuthError::requestFailed, ZavonUpdateL10n::tr(Key::socialSignInFailed)},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(ZavonUpdateErrorPresentation::message(error), text) << test::accountErrorName(error);
        EXPECT_FALSE(text.empty());
        // Rejects any expected text that still carries the "auth.error." prefix, so a lookup
        // returning a key-like string fails here.
        EXPECT_EQ(text.find("auth.error."), std::string::npos) << text;
    }
    // If these two keys gave the same string, the server and otpExpired cases could be swapped
    // without the table noticing.
    EXPECT_NE(ZavonUpdateL10n::tr(Key::signInFailed), ZavonUpdateL10n::tr(Key::otpExpired));
}

TEST(ErrorPresentationTests, RefusedConnectionShowsTheTransportsOwnText) {
    test::ensureAccountTestApplication();
    net::UrlSession session;
    ZavonAuthClient client({"http://127.0.0.1:" + std::to_string(test::FakeAccountService::refusedPort()), "k"}, session);
    std::optional<AccountError> error;
    // A success is recorded as Cancellation so the slot is always filled and the wait ends; the
    // assert below then fails because no TransportError is held.
    client.verifyCode("a@example.com", "1", {}, [&](auto r) { error = r ? AccountError(net::Cancellation{}) : r.error(); });
    test::waitForSlot(error);
    auto transport = std::get_if<net::TransportError>(&*error);
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->text.isEmpty());
    EXPECT_EQ(ZavonUpdateErrorPresentation::message(*error), transport->text.toStdString());
    // The text must mention "refused", which shows the message is the connection's own description
    // and not a fixed string.
    EXPECT_NE(ZavonUpdateErrorPresentation::message(*error).find("refused"), std::string::npos);
}

TEST(ErrorPresentationTests, OtherErrorsHaveATextOfTheirOwn) {
    // Cancellation is also the fallback name in accountErrorName, so the streamed name only
    // identifies the decoding and encoding cases for certain.
    for (const AccountError& error : {AccountError(DecodingError{"x"}), AccountError(EncodingError{"y"}),
                                      AccountError(net::Cancellation{})}) {
        EXPECT_FALSE(ZavonUpdateErrorPresentation::message(error).empty()) << test::accountErrorName(error);
    }
}

} // namespace
} // namespace vesk
