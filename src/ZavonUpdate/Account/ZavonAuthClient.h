#pragma once
// The client of the account service: JSON requests under "/auth/v1" with the service's
// publishable key, every failed answer turned into one AccountError.
//
// Every operation is asynchronous: called on the main thread with the calling job's
// stop token, it completes there exactly once (unless the URL session is destroyed
// first). Strings are sent as given: nothing here trims or checks addresses or codes.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Expected.h"
#include "Platform/Network/UrlSession.h"
#include "ZavonUpdate/Account/ZavonAuthError.h"
#include "ZavonUpdate/Account/ZavonSocial.h"

namespace vesk {

// Where the account service is and the key it is asked with. `url` is a bare https
// origin ("https://accounts.example.com"), kept as text: request addresses are this
// text with the path appended.
struct ZavonAuthServiceConfig {
    std::string url;
    std::string publishableKey;

    // The service this build was configured with (the CMake cache variables
    // VESK_ACCOUNT_SERVICE_URL and VESK_ACCOUNT_PUBLISHABLE_KEY, checked at configure
    // time); nothing for a build without one.
    static const std::optional<ZavonAuthServiceConfig>& builtIn();
};

// The origin a service address names, as sessions are told apart by it: the scheme and
// host in lower case and the port unless it is the scheme's own ("https://accounts.
// example.com", "http://127.0.0.1:8080"). The text itself when it names no host.
std::string serviceOrigin(std::string_view url);

// The form of a publishable key: 46 letters, digits and underscores.
bool isPublishableKeyForm(std::string_view key);

struct ZavonAuthTokenResponse {
    std::string access_token;
    std::string refresh_token;
    long long expires_in = 0;
    bool operator==(const ZavonAuthTokenResponse&) const = default;

    // All three keys required, other keys ignored. Either token not usable
    // (net::isUsableToken) makes the answer unreadable. "expires_in" is an integer of any
    // size: beyond 64 bits it reads as LLONG_MAX or LLONG_MIN; a fraction or an exponent
    // is no integer.
    static Expected<ZavonAuthTokenResponse, DecodingError> decode(std::string_view body);
    // The same of an answer already read by readServiceAnswer (anything but an object is
    // unreadable).
    static Expected<ZavonAuthTokenResponse, DecodingError> fromJson(const nlohmann::json& answer);
};

// How long a request may take: 60 seconds, the logout 5 (tests shorten them).
struct ZavonAuthTimeouts {
    std::chrono::milliseconds request = net::kDefaultTimeout;
    std::chrono::milliseconds logout{5000};
};

// A successful code exchange: the new session and the id of its user.
struct ZavonSocialTokenExchange {
    ZavonAuthTokenResponse token;
    std::string userID;
    bool operator==(const ZavonSocialTokenExchange&) const = default;
};

class ZavonAuthClient {
public:
    template <typename T> using Completion = std::function<void(Expected<T, AccountError>)>;
    using Done = std::function<void(Expected<void, AccountError>)>;

    using Timeouts = ZavonAuthTimeouts;

    // `session` must outlive the client and every operation it starts.
    ZavonAuthClient(ZavonAuthServiceConfig config, net::UrlSession& session, Timeouts timeouts = {});

    const ZavonAuthServiceConfig& config() const { return config_; }

    // The address of a request: the service's URL text with `path` appended as text,
    // parsed; badURL when that does not parse.
    Expected<QUrl, ZavonAuthError> address(const std::string& path) const;

    void verifyCode(const std::string& email, const std::string& code, std::stop_token stop,
                    Completion<ZavonAuthTokenResponse> completion) const;
    void refresh(const std::string& refreshToken, std::stop_token stop, Completion<ZavonAuthTokenResponse> completion) const;
    // POST of a JSON object; a 2xx answer's body, any other status mapped for `call`.
    void post(const std::string& path, const nlohmann::json& body, ZavonAuthCall call, std::stop_token stop,
              Completion<std::string> completion) const;
    // Any method; the status is returned, not judged. An access token that is not usable
    // (net::isUsableToken) is never written into a header: EncodingError, nothing sent.
    void request(const std::string& path, const QByteArray& method, const std::optional<nlohmann::json>& body,
                 const std::optional<std::string>& accessToken, std::chrono::milliseconds timeout, std::stop_token stop,
                 Completion<net::UrlResponse> completion) const;

    // --- social sign-in ---
    void availableSocialProviders(std::stop_token stop, Completion<std::vector<ZavonSocialProvider>> completion) const;
    // A session whose tokens cannot be used, or an answer without its user, is logged
    // out at the service before the failure is reported.
    void exchangeSocialCode(const std::string& code, const std::string& verifier, std::stop_token stop,
                            Completion<ZavonSocialTokenExchange> completion) const;
    void socialUser(const ZavonAuthTokenResponse& token, std::stop_token stop, Completion<ZavonSocialUser> completion) const;
    void writeSocialTerms(const ZavonAuthTokenResponse& token, std::chrono::system_clock::time_point acceptedAt,
                          std::stop_token stop, Done completion) const;
    // Logs the session out at the service; not tied to any caller's stop token and never
    // failing. `finished` (may be empty) runs on the main thread when it is over.
    void revocationTask(const ZavonAuthTokenResponse& token, std::function<void()> finished = {}) const;
    void revokeSocialSession(const ZavonAuthTokenResponse& token, std::function<void()> finished) const;

private:
    Expected<net::UrlRequest, AccountError> buildRequest(const std::string& path, const QByteArray& method,
                                                         const std::optional<nlohmann::json>& body,
                                                         const std::optional<std::string>& accessToken,
                                                         std::chrono::milliseconds timeout) const;
    void socialRequest(const std::string& path, const QByteArray& method, const std::optional<nlohmann::json>& body,
                       const std::optional<std::string>& accessToken, std::stop_token stop,
                       Completion<std::string> completion) const;

    ZavonAuthServiceConfig config_;
    net::UrlSession* session_;
    Timeouts timeouts_;
};

} // namespace vesk
