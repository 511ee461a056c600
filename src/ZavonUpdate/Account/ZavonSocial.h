#pragma once
// The value types of social sign-in: the two providers, one attempt's PKCE values with
// its authorize address and callback check, the terms acceptance, and the records the
// social requests return.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include <nlohmann/json.hpp>

#include "Platform/Crypto/Crypto.h"
#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/Account/ZavonAuthError.h"

namespace vesk {

struct ZavonAuthServiceConfig;
struct ZavonAuthTokenResponse;

enum class ZavonSocialProvider { apple, google };
inline constexpr ZavonSocialProvider allSocialProviders[] = {ZavonSocialProvider::apple, ZavonSocialProvider::google};
std::string_view rawValue(ZavonSocialProvider provider);
// Exactly "apple" or "google".
std::optional<ZavonSocialProvider> socialProviderFromRawValue(std::string_view text);

class ZavonSocialPKCE {
public:
    static constexpr std::string_view callbackScheme = "app.zavon.account";

    // A fresh verifier, then a fresh state, 32 random bytes each; requestFailed when the
    // random source fails.
    static Expected<ZavonSocialPKCE, ZavonSocialAuthError> make(const crypto::RandomSource& random = crypto::systemRandomSource());
    ZavonSocialPKCE(std::string verifier, std::string state) : verifier_(std::move(verifier)), state_(std::move(state)) {}

    const std::string& verifier() const { return verifier_; }
    const std::string& state() const { return state_; }
    // base64url(SHA-256(verifier)), 43 characters.
    std::string challenge() const;

    // The address the browser opens; badURL unless the service is a bare https origin.
    Expected<QUrl, ZavonAuthError> authorizeURL(const ZavonAuthServiceConfig& config, ZavonSocialProvider provider) const;
    // The authorisation code of the callback address the browser hands back.
    Expected<std::string, ZavonSocialAuthError> code(std::string_view callback) const;

private:
    std::string verifier_;
    std::string state_;
};

// True when the text is a bare https origin: scheme exactly "https", no user, password,
// port, path (not even "/"), query or fragment.
bool isBareHttpsOrigin(std::string_view url);

struct ZavonEULAAcceptance {
    static constexpr std::string_view currentVersion = "1.1";
    std::chrono::system_clock::time_point acceptedAt;

    // "eula_accepted_version" and "eula_accepted_at" (UTC, milliseconds, "Z").
    std::map<std::string, std::string> metadata() const;
};

// "2026-12-11T23:01:16.123Z", whatever the process's time zone.
std::string internetDateTimeUTC(std::chrono::system_clock::time_point moment);

struct ZavonSocialUser {
    struct Identity {
        std::string provider;
        bool operator==(const Identity&) const = default;
    };
    struct Metadata {
        std::optional<std::string> eula_accepted_version;
        std::optional<std::string> eula_accepted_at;
        bool operator==(const Metadata&) const = default;
    };
    std::string id; // a UUID in text form
    std::optional<std::string> email;
    std::optional<std::string> email_confirmed_at;
    std::optional<std::vector<Identity>> identities;
    std::optional<Metadata> user_metadata;
    bool operator==(const ZavonSocialUser&) const = default;

    static Expected<ZavonSocialUser, DecodingError> decode(std::string_view body);
    static Expected<ZavonSocialUser, DecodingError> fromJson(const nlohmann::json& value);
    bool hasAcceptedTerms() const;
    Expected<std::string, ZavonSocialAuthError> verifiedEmail(ZavonSocialProvider provider) const;
    // An internet date-time ("2026-03-01T09:30:00Z", with or without a fraction, "Z" or
    // an offset with a colon); false for nothing.
    static bool isDate(const std::optional<std::string>& text);
};

enum class ZavonSocialSignInStepKind { needsTerms, completed };
struct ZavonSocialSignInStep {
    ZavonSocialSignInStepKind kind = ZavonSocialSignInStepKind::completed;
    std::string pendingID; // the UUID of needsTerms
    bool operator==(const ZavonSocialSignInStep& other) const {
        return kind == other.kind && (kind != ZavonSocialSignInStepKind::needsTerms || pendingID == other.pendingID);
    }
};

} // namespace vesk
