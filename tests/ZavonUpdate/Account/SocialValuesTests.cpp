/*
 * Exercises the social sign-in values without a network. ZavonSocialPKCE draws the verifier, state
 * and challenge from a random source, builds the authorize URL from an account origin and
 * provider, and checks the callback URL that comes back. ZavonSocialUser decodes a user record and
 * tells whether the terms were accepted and which email counts as verified for a provider. A
 * caller-supplied RandomSource lets the tests fix or fail the draws, and ScopedTimeZone shows the
 * terms metadata ignores the local zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <QUrlQuery>

#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/Account/ZavonSocial.h"

namespace vesk {
namespace {

// 32 fixed octets handed out as the random draw, so the verifier and challenge come out as known
// strings.
const std::vector<std::uint8_t> kRfc7636Octets = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,
                                                  125, 216, 173, 187, 186, 22,  212, 37, 77, 105, 214,
                                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};

// True only when every character is in the unpadded base64url alphabet; an empty string also
// passes.
bool isBase64UrlWithoutPadding(const std::string& text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

TEST(SocialValuesTests, RfcAppendixBVerifierAndChallenge) {
    // Reports success only when asked for exactly as many bytes as the fixed table holds.
    crypto::RandomSource known = [](std::span<std::uint8_t> out) {
        std::copy(kRfc7636Octets.begin(), kRfc7636Octets.end(), out.begin());
        return out.size() == kRfc7636Octets.size();
    };
    auto pkce = ZavonSocialPKCE::make(known);
    ASSERT_TRUE(pkce);
    // 32 octets become 43 unpadded base64url characters, and the challenge derived from this
    // verifier must match too.
    EXPECT_EQ(pkce->verifier(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkce->challenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SocialValuesTests, FreshValuesAreSeparateDraws) {
    auto pkce = ZavonSocialPKCE::make();
    ASSERT_TRUE(pkce);
    // 43 unpadded base64url characters carry 258 bits, the least that holds a 32-byte draw of 256
    // bits.
    EXPECT_EQ(pkce->verifier().size(), 43u);
    EXPECT_EQ(pkce->state().size(), 43u);
    EXPECT_EQ(pkce->challenge().size(), 43u);
    EXPECT_TRUE(isBase64UrlWithoutPadding(pkce->verifier()));
    EXPECT_TRUE(isBase64UrlWithoutPadding(pkce->state()));
    EXPECT_TRUE(isBase64UrlWithoutPadding(pkce->challenge()));
    // Verifier and state come from separate draws; equal values would mean one draw was reused.
    EXPECT_NE(pkce->verifier(), pkce->state());
}

TEST(SocialValuesTests, FailingRandomSourceIsRequestFailed) {
    int calls = 0;
    // failAt 1 fails the first draw and failAt 2 the second; failing in the second round shows
    // make draws a second time and checks that result as well.
    for (int failAt : {1, 2}) {
        // The lambda captures calls by reference, so it is reset before each round.
        calls = 0;
        crypto::RandomSource failing = [&](std::span<std::uint8_t> out) {
            std::fill(out.begin(), out.end(), 7);
            return ++calls != failAt;
        };
        auto pkce = ZavonSocialPKCE::make(failing);
        ASSERT_FALSE(pkce) << failAt;
        EXPECT_EQ(pkce.error(), ZavonSocialAuthError::requestFailed);
    }
}

TEST(SocialValuesTests, AuthorizeUrlNeedsABareHttpsOrigin) {
    const ZavonSocialPKCE pkce("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "state-123_abc");
    // Only a lowercase https scheme with a bare host passes. A trailing slash, path, port, user
    // info, query, fragment, another or uppercase scheme, or no scheme all fail with badURL.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://accounts.example.com", true},
        {"https://accounts.example.com/", false},
        {"https://accounts.example.com/base", false},
        {"https://accounts.example.com:8443", false},
        {"https://user@accounts.example.com", false},
        {"https://user:pw@accounts.example.com", false},
        {"https://accounts.example.com?x=1", false},
        {"https://accounts.example.com#f", false},
        {"http://accounts.example.com", false},
        {"HTTPS://accounts.example.com", false},
        {"accounts.example.com", false},
    };
    for (const auto& [base, ok] : cases) {
        auto url = pkce.authorizeURL({base, "key"}, ZavonSocialProvider::google);
        EXPECT_EQ(url.hasValue(), ok) << base;
        // Guarded by !url so a base that was wrongly accepted never reads error(); the hasValue
        // check above already reports it.
        if (!ok && !url) {
            EXPECT_EQ(url.error(), ZavonAuthError::of(ZavonAuthError::Kind::badURL)) << base;
        }
    }
}

TEST(SocialValuesTests, AuthorizeUrlItems) {
    // The state holds characters that mean something inside a query, so it only survives if the
    // URL encodes it correctly.
    const ZavonSocialPKCE pkce("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "st+te/=&x");
    for (ZavonSocialProvider provider : allSocialProviders) {
        auto url = pkce.authorizeURL({"https://accounts.example.com", "key"}, provider);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), "https");
        EXPECT_EQ(url->host(), "accounts.example.com");
        EXPECT_EQ(url->path(), "/auth/v1/authorize");
        // Decoded items, in order; a "+" in a value stays a "+".
        QUrlQuery query(url->query(QUrl::FullyEncoded));
        auto items = query.queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 4);
        EXPECT_EQ(items[0], qMakePair(QString("provider"), QString::fromStdString(std::string(rawValue(provider)))));
        EXPECT_EQ(items[1].first, "redirect_to");
        EXPECT_EQ(items[2], qMakePair(QString("code_challenge"), QString("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")));
        EXPECT_EQ(items[3], qMakePair(QString("code_challenge_method"), QString("s256")));
        // The redirect target is itself a URL nested in the outer query, and its single item
        // carries the state, which must come back unchanged after both decodes.
        QUrl callback(items[1].second);
        EXPECT_EQ(callback.scheme(), "app.zavon.account");
        EXPECT_EQ(callback.host(), "oauth");
        EXPECT_EQ(callback.path(), "/callback");
        auto callbackItems = QUrlQuery(callback.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(callbackItems.size(), 1);
        EXPECT_EQ(callbackItems[0], qMakePair(QString("state"), QString("st+te/=&x")));
    }
}

TEST(SocialValuesTests, CallbackRules) {
    const ZavonSocialPKCE pkce("v", "S1");
    // A code is returned only for this exact scheme, host and path with no port, user info,
    // fragment or trailing slash. The query must hold one state equal to the stored one and one
    // non-empty code, in either order, and the code is percent-decoded. An error item, an extra
    // item, a repeated state, no query or a raw space all give invalidCallback.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"app.zavon.account://oauth/callback?state=S1&code=abc", "abc"},
        {"app.zavon.account://oauth/callback?code=abc&state=S1", "abc"},
        {"app.zavon.account://oauth/callback?state=S1&code=a%2Bb", "a+b"},
        {"app.zavon.account://oauth/callback?state=S2&code=abc", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&state=S1", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&code=", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&code", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&code=abc&x=1", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&error=access_denied", std::nullopt},
        {"app.zavon.account://oauth:80/callback?state=S1&code=abc", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&code=abc#f", std::nullopt},
        {"app.zavon.account://oauth/callback/?state=S1&code=abc", std::nullopt},
        {"app.zavon.account://u@oauth/callback?state=S1&code=abc", std::nullopt},
        {"APP.ZAVON.ACCOUNT://oauth/callback?state=S1&code=abc", std::nullopt},
        {"app.zavon.account://OAUTH/callback?state=S1&code=abc", std::nullopt},
        {"https://oauth/callback?state=S1&code=abc", std::nullopt},
        {"app.zavon.account://oauth/callback", std::nullopt},
        {"app.zavon.account://oauth/callback?state=S1&code=a b", std::nullopt},
    };
    for (const auto& [callback, code] : cases) {
        auto result = pkce.code(callback);
        if (code) {
            ASSERT_TRUE(result) << callback;
            EXPECT_EQ(*result, *code) << callback;
        } else {
            ASSERT_FALSE(result) << callback;
            EXPECT_EQ(result.error(), ZavonSocialAuthError::invalidCallback) << callback;
        }
    }
}

TEST(SocialValuesTests, ProvidersByRawValue) {
    // Lookup is case-sensitive, so only the exact lowercase raw values map to a provider.
    EXPECT_EQ(socialProviderFromRawValue("apple"), ZavonSocialProvider::apple);
    EXPECT_EQ(socialProviderFromRawValue("google"), ZavonSocialProvider::google);
    EXPECT_EQ(socialProviderFromRawValue("Google"), std::nullopt);
    EXPECT_EQ(socialProviderFromRawValue("APPLE"), std::nullopt);
    // allSocialProviders lists apple first and google second.
    EXPECT_EQ(allSocialProviders[0], ZavonSocialProvider::apple);
    EXPECT_EQ(allSocialProviders[1], ZavonSocialProvider::google);
}

TEST(SocialValuesTests, IsDate) {
    // Accepted: date and time joined by an uppercase T, with seconds, an optional fraction and Z
    // or a colon offset. Rejected: an offset without a colon, a space separator, no zone, a day
    // the month lacks, lowercase t or z, empty text and no value.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"2026-03-01T09:30:00Z", true},       {"2026-03-01T09:30:00.123Z", true}, {"2026-03-01T09:30:00+01:00", true},
        {"2026-03-01T09:30:00.5-05:30", true}, {"2026-03-01T09:30:00+0100", false}, {"2026-03-01 09:30:00Z", false},
        {"2026-03-01T09:30:00", false},       {"2026-02-30T09:30:00Z", false},    {"2026-03-01t09:30:00z", false},
        {"", false},                          {std::nullopt, false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(ZavonSocialUser::isDate(text), ok) << text.value_or("<none>");
}

// Fails the current test when decoding fails, but still returns a default user so the remaining
// cases run.
ZavonSocialUser userFrom(const std::string& json) {
    auto user = ZavonSocialUser::decode(json);
    EXPECT_TRUE(user) << json;
    return user ? *user : ZavonSocialUser{};
}

TEST(SocialValuesTests, AcceptedTerms) {
    const std::string id = R"("id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b")";
    // Terms count as accepted only with version exactly "1.1" and a readable date. A bad date, an
    // older or newer version, null metadata and missing metadata all decode but are not accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{" + id + R"(,"user_metadata":{"eula_accepted_version":"1.1","eula_accepted_at":"2026-01-02T03:04:05Z"}})", true},
        {"{" + id + R"(,"user_metadata":{"eula_accepted_version":"1.1","eula_accepted_at":"2026-01-02T03:04:05.678Z"}})", true},
        {"{" + id + R"(,"user_metadata":{"eula_accepted_version":"1.1","eula_accepted_at":"yesterday"}})", false},
        {"{" + id + R"(,"user_metadata":{"eula_accepted_version":"1.0","eula_accepted_at":"2026-01-02T03:04:05Z"}})", false},
        {"{" + id + R"(,"user_metadata":{"eula_accepted_version":"1.2","eula_accepted_at":"2026-01-02T03:04:05Z"}})", false},
        {"{" + id + R"(,"user_metadata":null})", false},
        {"{" + id + "}", false},
    };
    for (const auto& [json, accepted] : cases) EXPECT_EQ(userFrom(json).hasAcceptedTerms(), accepted) << json;
}

TEST(SocialValuesTests, VerifiedEmail) {
    const std::string id = R"("id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b")";
    const std::string confirmed = R"("email_confirmed_at":"2026-01-02T03:04:05Z")";
    struct Case {
        std::string json;
        std::optional<std::string> email;
    };
    // An email comes back only when present, confirmed with a date, shaped like an address, and
    // listed under an identity of the asked provider. It is returned as stored, with case and the
    // trailing space kept; every other case is invalidSession.
    const std::vector<Case> cases = {
        {"{" + id + R"(,"email":"A.User@Example.com ",)" + confirmed + R"(,"identities":[{"provider":"google"}]})",
         "A.User@Example.com "},
        {"{" + id + R"(,"email":"a@example.com",)" + confirmed + R"(,"identities":[{"provider":"apple"}]})", std::nullopt},
        {"{" + id + R"(,"email":"a@example.com","email_confirmed_at":null,"identities":[{"provider":"google"}]})", std::nullopt},
        {"{" + id + R"(,"email":"not-an-address",)" + confirmed + R"(,"identities":[{"provider":"google"}]})", std::nullopt},
        {"{" + id + "," + confirmed + R"(,"identities":[{"provider":"google"}]})", std::nullopt},
        {"{" + id + R"(,"email":"a@example.com",)" + confirmed + "}", std::nullopt},
    };
    for (const Case& c : cases) {
        auto email = userFrom(c.json).verifiedEmail(ZavonSocialProvider::google);
        if (c.email) {
            ASSERT_TRUE(email) << c.json;
            EXPECT_EQ(*email, *c.email);
        } else {
            ASSERT_FALSE(email) << c.json;
            EXPECT_EQ(email.error(), ZavonSocialAuthError::invalidSession);
        }
    }
}

TEST(SocialValuesTests, UserRecordsThatDoNotDecode) {
    // Decoding fails on an identity without a provider, an email that is not a string, an id that
    // is not a UUID, a missing id, a JSON array and broken JSON.
    for (const char* json : {R"({"id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b","identities":[{"id":"x"}]})",
                             R"({"id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b","email":7})",
                             R"({"id":"not-a-uuid"})", R"({"email":"a@example.com"})", "[]", "{"}) {
        EXPECT_FALSE(ZavonSocialUser::decode(json)) << json;
    }
}

TEST(SocialValuesTests, SignInSteps) {
    // Steps compare by kind and user ID, and a default step equals a completed step with an empty
    // ID.
    ZavonSocialSignInStep a{ZavonSocialSignInStepKind::needsTerms, "11111111-1111-4111-8111-111111111111"};
    ZavonSocialSignInStep b{ZavonSocialSignInStepKind::needsTerms, "22222222-2222-4222-8222-222222222222"};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    EXPECT_EQ((ZavonSocialSignInStep{ZavonSocialSignInStepKind::completed, ""}), ZavonSocialSignInStep{});
    EXPECT_NE(a, ZavonSocialSignInStep{});
}

// Sets TZ for one scope and puts it back.
class ScopedTimeZone {
public:
    // Keeps any existing TZ value, sets the new zone and calls tzset so the C time functions use
    // it at once.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the old TZ or removes it if there was none, then calls tzset so later tests see the
    // process's zone again.
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(SocialValuesTests, TermsMetadataIsUtcWithMilliseconds) {
    // A zone whose offset is not a whole number of hours makes any local-time formatting show up
    // plainly in the timestamp.
    ScopedTimeZone chatham("Pacific/Chatham");
    // 2026-12-11T23:01:16.123Z
    const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797030076123LL));
    ZavonEULAAcceptance acceptance{moment};
    EXPECT_EQ(acceptance.metadata(), (std::map<std::string, std::string>{{"eula_accepted_version", "1.1"},
                                                                         {"eula_accepted_at", "2026-12-11T23:01:16.123Z"}}));
    // A second acceptance of the same moment gives the same metadata, so only the moment goes into
    // it.
    EXPECT_EQ(ZavonEULAAcceptance{moment}.metadata(), acceptance.metadata());
}

} // namespace
} // namespace vesk
