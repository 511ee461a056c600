/*
 * Talks to an HTTP account service. Each call builds a request from the configured base URL, the
 * publishable key and an optional bearer token (buildRequest), sends it through the UrlSession,
 * and turns the answer into a typed result through chained completions. post() serves the e-mail
 * code and refresh calls and maps non-2xx answers through ZavonAuthFailure. socialRequest() serves
 * the social sign-in calls and reduces failures to rate limiting or a plain request failure. Token
 * answers are checked by ZavonAuthTokenResponse::fromJson, and a social exchange whose session
 * cannot be kept is logged out before its failure is reported.
 */
#include "ZavonUpdate/Account/ZavonAuthClient.h"

#include <climits>
#include <memory>

#include "Platform/Network/BearerToken.h"

namespace vesk {

namespace {

// Wraps an AccountError as the failure of an Expected of any T, so each completion can name its
// own result type.
template <typename T> Expected<T, AccountError> failed(AccountError error) { return unexpected(std::move(error)); }

// A cancellation keeps its own kind; every other failure is read as a TransportError.
AccountError fromTransport(const net::UrlFailure& failure) {
    if (std::holds_alternative<net::Cancellation>(failure)) return net::Cancellation{};
    return std::get<net::TransportError>(failure);
}

} // namespace


// Computed once, on first use. When either macro is undefined, the URL is empty or not a bare
// https origin, or the key fails isPublishableKeyForm, the result is nothing and callers have no
// built-in service.
const std::optional<ZavonAuthServiceConfig>& ZavonAuthServiceConfig::builtIn() {
    // Both values are checked when the build is configured; an unset pair is a build
    // without a service of its own.
    static const std::optional<ZavonAuthServiceConfig> config = []() -> std::optional<ZavonAuthServiceConfig> {
#if defined(VESK_ACCOUNT_SERVICE_URL) && defined(VESK_ACCOUNT_PUBLISHABLE_KEY)
        std::string url = VESK_ACCOUNT_SERVICE_URL;
        std::string key = VESK_ACCOUNT_PUBLISHABLE_KEY;
        if (!url.empty() && isBareHttpsOrigin(url) && isPublishableKeyForm(key)) return ZavonAuthServiceConfig{url, key};
#endif
        return std::nullopt;
    }();
    return config;
}

// Reduces a URL to a lowercased scheme and host plus any non-default port, dropping path and
// query; an IPv6 host gets its brackets back. An https URL with port 443 keeps only scheme and
// host, while port 8443 stays as ":8443". Text that does not parse with both a scheme and a host
// is returned unchanged.
std::string serviceOrigin(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) return std::string(url);
    const QString scheme = parsed.scheme().toLower();
    QString host = parsed.host().toLower();
    if (host.contains(':')) host = '[' + host + ']';
    QString origin = scheme + "://" + host;
    const int ownPort = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
    if (parsed.port() != -1 && parsed.port() != ownPort) origin += ':' + QString::number(parsed.port());
    return origin.toStdString();
}

// Only the shape is checked: exactly 46 characters, each an ASCII letter, digit or underscore. An
// empty key fails on length.
bool isPublishableKeyForm(std::string_view key) {
    if (key.size() != 46) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// The token's lifetime in an answer's "expires_in": an integer, of any size once the text
// has been through readServiceAnswer. One beyond what a long long holds counts as
// the largest; a number with a fraction or an exponent is no integer, nor is any other value.
std::optional<long long> tokenLifetime(const nlohmann::json& value) {
    // nlohmann::json holds non-negative integers as unsigned, so they are read unsigned first and
    // clamped: 2^64-1 becomes LLONG_MAX. Negative integers reach the second branch; floats, text
    // and other values fail both.
    if (value.is_number_unsigned()) {
        const auto count = value.get<unsigned long long>();
        return count > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(count);
    }
    if (value.is_number_integer()) return value.get<long long>();
    return std::nullopt;
}

} // namespace

// readServiceAnswer turns the text into a tree or a DecodingError, and the tree then goes through
// fromJson.
Expected<ZavonAuthTokenResponse, DecodingError> ZavonAuthTokenResponse::decode(std::string_view body) {
    auto parsed = readServiceAnswer(body);
    if (!parsed) return unexpected(parsed.error());
    return fromJson(*parsed);
}

// Both tokens must be present as text that net::isUsableToken accepts, and expires_in must be an
// integer; other members are ignored. A zero or negative lifetime passes here, while
// exchangeSocialCode refuses values below 1.
Expected<ZavonAuthTokenResponse, DecodingError> ZavonAuthTokenResponse::fromJson(const nlohmann::json& v) {
    if (!v.is_object()) return unexpected(DecodingError{"the token answer is not an object"});
    auto access = v.find("access_token");
    auto refresh = v.find("refresh_token");
    auto expires = v.find("expires_in");
    if (access == v.end() || !access->is_string()) return unexpected(DecodingError{"no \"access_token\" text"});
    if (refresh == v.end() || !refresh->is_string()) return unexpected(DecodingError{"no \"refresh_token\" text"});
    // A token that could never be valid is no answer: nothing of it is kept or sent.
    if (!net::isUsableToken(access->get_ref<const std::string&>()))
        return unexpected(DecodingError{"the \"access_token\" is not a token"});
    if (!net::isUsableToken(refresh->get_ref<const std::string&>()))
        return unexpected(DecodingError{"the \"refresh_token\" is not a token"});
    const std::optional<long long> expiresIn = expires == v.end() ? std::nullopt : tokenLifetime(*expires);
    if (!expiresIn) return unexpected(DecodingError{"no \"expires_in\" integer"});
    return ZavonAuthTokenResponse{access->get<std::string>(), refresh->get<std::string>(), *expiresIn};
}

// Only a pointer to the session is kept, so the session has to outlive this client and every copy
// of it, including the one held by exchangeSocialCode's callback.
ZavonAuthClient::ZavonAuthClient(ZavonAuthServiceConfig config, net::UrlSession& session, Timeouts timeouts)
    : config_(std::move(config)), session_(&session), timeouts_(timeouts) {}

// A URL that fails strict parsing, or lacks a scheme or host, is reported as badURL.
Expected<QUrl, ZavonAuthError> ZavonAuthClient::address(const std::string& path) const {
    // The path is appended as plain text: a base with a trailing "/" gives "//auth".
    QUrl url(QString::fromStdString(config_.url + path), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return unexpected(ZavonAuthError::of(ZavonAuthError::Kind::badURL));
    }
    return url;
}

// The URL and the token are checked and the body serialised before any request is returned, so a
// failure sends nothing. Headers go out in a fixed order: content type, apikey, and then
// Authorization only when a token is given.
Expected<net::UrlRequest, AccountError> ZavonAuthClient::buildRequest(const std::string& path, const QByteArray& method,
                                                                      const std::optional<nlohmann::json>& body,
                                                                      const std::optional<std::string>& accessToken,
                                                                      std::chrono::milliseconds timeout) const {
    auto url = address(path);
    if (!url) return failed<net::UrlRequest>(url.error());
    // A token that could never be valid would break the header it is written into.
    if (accessToken && !net::isUsableToken(*accessToken))
        return failed<net::UrlRequest>(EncodingError{"the access token cannot be sent"});
    net::UrlRequest request;
    request.url = *url;
    request.method = method;
    request.timeout = timeout;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("apikey", QByteArray::fromStdString(config_.publishableKey));
    if (accessToken) request.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *accessToken));
    if (body) {
        try {
            request.body = QByteArray::fromStdString(body->dump());
        } catch (const std::exception& e) {
            // Text that is not UTF-8 cannot be sent as JSON: nothing goes out.
            return failed<net::UrlRequest>(EncodingError{e.what()});
        }
    }
    return request;
}

// A build failure completes at once, on the caller's thread, without reaching the session.
// Otherwise the completion runs from the session's callback with the response or with the failure
// mapped by fromTransport. Any HTTP status counts as a response at this level.
void ZavonAuthClient::request(const std::string& path, const QByteArray& method, const std::optional<nlohmann::json>& body,
                              const std::optional<std::string>& accessToken, std::chrono::milliseconds timeout,
                              std::stop_token stop, Completion<net::UrlResponse> completion) const {
    auto built = buildRequest(path, method, body, accessToken, timeout);
    if (!built) {
        completion(failed<net::UrlResponse>(built.error()));
        return;
    }
    session_->send(std::move(*built), std::move(stop), [completion = std::move(completion)](net::UrlResult result) {
        if (!result) {
            completion(failed<net::UrlResponse>(fromTransport(result.error())));
            return;
        }
        completion(std::move(*result));
    });
}

// Only a 2xx body is passed on as text. For any other status, the body and the call kind go to
// ZavonAuthFailure::map, so a 400 from verify is mapped with the verifyCode call.
void ZavonAuthClient::post(const std::string& path, const nlohmann::json& body, ZavonAuthCall call, std::stop_token stop,
                           Completion<std::string> completion) const {
    request(path, "POST", body, std::nullopt, timeouts_.request, std::move(stop),
            [call, completion = std::move(completion)](Expected<net::UrlResponse, AccountError> answer) {
                if (!answer) {
                    completion(failed<std::string>(answer.error()));
                    return;
                }
                const std::string bodyText = answer->body.toStdString();
                if (answer->status >= 200 && answer->status <= 299) {
                    completion(bodyText);
                    return;
                }
                completion(failed<std::string>(ZavonAuthFailure::map(answer->status, bodyText, call)));
            });
}

namespace {

// Turns a token completion into a text completion, so verifyCode and refresh can share post():
// failures pass through, a 2xx body is decoded, and a decoding failure becomes the call's error.
ZavonAuthClient::Completion<std::string> decodingTokens(ZavonAuthClient::Completion<ZavonAuthTokenResponse> completion) {
    return [completion = std::move(completion)](Expected<std::string, AccountError> body) {
        if (!body) {
            completion(failed<ZavonAuthTokenResponse>(body.error()));
            return;
        }
        auto token = ZavonAuthTokenResponse::decode(*body);
        if (!token) {
            completion(failed<ZavonAuthTokenResponse>(token.error()));
            return;
        }
        completion(std::move(*token));
    };
}

} // namespace

// The code is sent under "token" with type "email"; a successful answer is decoded into tokens.
void ZavonAuthClient::verifyCode(const std::string& email, const std::string& code, std::stop_token stop,
                                 Completion<ZavonAuthTokenResponse> completion) const {
    nlohmann::json body = {{"type", "email"}, {"email", email}, {"token", code}};
    post("/auth/v1/verify", body, ZavonAuthCall::verifyCode(), std::move(stop), decodingTokens(std::move(completion)));
}

// The grant type travels in the query string, and the body carries only the refresh token.
void ZavonAuthClient::refresh(const std::string& refreshToken, std::stop_token stop,
                              Completion<ZavonAuthTokenResponse> completion) const {
    nlohmann::json body = {{"refresh_token", refreshToken}};
    post("/auth/v1/token?grant_type=refresh_token", body, ZavonAuthCall::refresh(), std::move(stop),
         decodingTokens(std::move(completion)));
}

// Unlike post(), this maps statuses only: 429 becomes rateLimited, and any other non-2xx status,
// 401 and 500 alike, becomes requestFailed.
void ZavonAuthClient::socialRequest(const std::string& path, const QByteArray& method,
                                    const std::optional<nlohmann::json>& body, const std::optional<std::string>& accessToken,
                                    std::stop_token stop, Completion<std::string> completion) const {
    request(path, method, body, accessToken, timeouts_.request, std::move(stop),
            [completion = std::move(completion)](Expected<net::UrlResponse, AccountError> answer) {
                if (!answer) {
                    completion(failed<std::string>(answer.error()));
                } else if (answer->status >= 200 && answer->status <= 299) {
                    completion(answer->body.toStdString());
                } else if (answer->status == 429) {
                    completion(failed<std::string>(ZavonAuthError::of(ZavonAuthError::Kind::rateLimited)));
                } else {
                    // The social requests do not read the service's error bodies.
                    completion(failed<std::string>(ZavonSocialAuthError::requestFailed));
                }
            });
}

// Every value under "external" must be a boolean, or the whole answer is refused, even for names
// not among allSocialProviders. The result follows the order of allSocialProviders rather than the
// answer's order, and a provider missing from "external" counts as disabled.
void ZavonAuthClient::availableSocialProviders(std::stop_token stop,
                                               Completion<std::vector<ZavonSocialProvider>> completion) const {
    using Providers = std::vector<ZavonSocialProvider>;
    socialRequest("/auth/v1/settings", "GET", std::nullopt, std::nullopt, std::move(stop),
                  [completion = std::move(completion)](Expected<std::string, AccountError> body) {
                      if (!body) {
                          completion(failed<Providers>(body.error()));
                          return;
                      }
                      auto parsed = readServiceAnswer(*body);
                      if (!parsed || !parsed->is_object()) {
                          completion(failed<Providers>(DecodingError{"the settings answer is not an object"}));
                          return;
                      }
                      auto external = parsed->find("external");
                      if (external == parsed->end() || !external->is_object()) {
                          completion(failed<Providers>(DecodingError{"the settings answer has no \"external\" object"}));
                          return;
                      }
                      for (const auto& [name, enabled] : external->items()) {
                          if (!enabled.is_boolean()) {
                              completion(failed<Providers>(DecodingError{"a provider of \"external\" is not a boolean"}));
                              return;
                          }
                      }
                      Providers providers;
                      for (ZavonSocialProvider provider : allSocialProviders) {
                          auto member = external->find(std::string(rawValue(provider)));
                          if (member != external->end() && member->get<bool>()) providers.push_back(provider);
                      }
                      completion(std::move(providers));
                  });
}

// The client is copied into the callback so that the logout can still go out after this call
// returns; the copy points at the same session.
void ZavonAuthClient::exchangeSocialCode(const std::string& code, const std::string& verifier, std::stop_token stop,
                                         Completion<ZavonSocialTokenExchange> completion) const {
    nlohmann::json body = {{"auth_code", code}, {"code_verifier", verifier}};
    ZavonAuthClient self = *this;
    socialRequest(
        "/auth/v1/token?grant_type=pkce", "POST", body, std::nullopt, std::move(stop),
        [self, completion = std::move(completion)](Expected<std::string, AccountError> answer) {
            if (!answer) {
                completion(failed<ZavonSocialTokenExchange>(answer.error()));
                return;
            }
            // Read once: the tokens and the user come from the same tree.
            auto parsed = readServiceAnswer(*answer);
            if (!parsed) {
                completion(failed<ZavonSocialTokenExchange>(parsed.error()));
                return;
            }
            auto token = ZavonAuthTokenResponse::fromJson(*parsed);
            if (!token) {
                completion(failed<ZavonSocialTokenExchange>(token.error()));
                return;
            }
            std::optional<AccountError> error;
            std::string userID;
            // The tokens themselves were checked as the answer was read.
            if (token->expires_in < 1) {
                error = ZavonSocialAuthError::invalidSession;
            } else {
                // fromJson took only an object.
                auto user = parsed->find("user");
                // A missing "user" and a user rejected by ZavonSocialUser::fromJson both become
                // errors, and both lead to the logout below.
                auto decoded = user == parsed->end() ? Expected<ZavonSocialUser, DecodingError>(
                                                           unexpected(DecodingError{"the exchange answer has no \"user\""}))
                                                     : ZavonSocialUser::fromJson(*user);
                if (decoded) {
                    userID = decoded->id;
                } else {
                    error = decoded.error();
                }
            }
            // Only a positive lifetime together with a readable user yields a result.
            if (!error) {
                completion(ZavonSocialTokenExchange{*token, userID});
                return;
            }
            // The service issued a session we will not keep: log it out before saying so.
            self.revokeSocialSession(*token, [completion, error = *error] { completion(failed<ZavonSocialTokenExchange>(error)); });
        });
}

// Reads the signed-in user with the access token; any non-2xx status is reduced by socialRequest.
void ZavonAuthClient::socialUser(const ZavonAuthTokenResponse& token, std::stop_token stop,
                                 Completion<ZavonSocialUser> completion) const {
    socialRequest("/auth/v1/user", "GET", std::nullopt, token.access_token, std::move(stop),
                  [completion = std::move(completion)](Expected<std::string, AccountError> body) {
                      if (!body) {
                          completion(failed<ZavonSocialUser>(body.error()));
                          return;
                      }
                      auto user = ZavonSocialUser::decode(*body);
                      if (!user) {
                          completion(failed<ZavonSocialUser>(user.error()));
                          return;
                      }
                      completion(std::move(*user));
                  });
}

// Each key and value of the acceptance's metadata becomes a member under "data". The answer body
// is ignored, and only success or the error is reported.
void ZavonAuthClient::writeSocialTerms(const ZavonAuthTokenResponse& token, std::chrono::system_clock::time_point acceptedAt,
                                       std::stop_token stop, Done completion) const {
    nlohmann::json metadata = nlohmann::json::object();
    for (const auto& [key, value] : ZavonEULAAcceptance{acceptedAt}.metadata()) metadata[key] = value;
    nlohmann::json body = {{"data", metadata}};
    socialRequest("/auth/v1/user", "PUT", body, token.access_token, std::move(stop),
                  [completion = std::move(completion)](Expected<std::string, AccountError> answer) {
                      if (!answer) {
                          completion(unexpected(answer.error()));
                          return;
                      }
                      completion({});
                  });
}

// The logout has its own timeout, and its outcome is discarded: `finished` runs after success and
// failure alike, and an empty one is allowed.
void ZavonAuthClient::revocationTask(const ZavonAuthTokenResponse& token, std::function<void()> finished) const {
    // Not the caller's token: once started, the logout goes out even if the attempt
    // that started it is cancelled.
    request("/auth/v1/logout?scope=local", "POST", std::nullopt, token.access_token, timeouts_.logout, std::stop_token(),
            [finished = std::move(finished)](Expected<net::UrlResponse, AccountError>) {
                if (finished) finished();
            });
}

// Starts revocationTask for the given tokens.
void ZavonAuthClient::revokeSocialSession(const ZavonAuthTokenResponse& token, std::function<void()> finished) const {
    revocationTask(token, std::move(finished));
}

} // namespace vesk
