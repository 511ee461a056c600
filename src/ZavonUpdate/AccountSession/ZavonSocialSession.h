#pragma once
// One Apple or Google sign-in attempt at a time: the provider check, the browser with
// PKCE, the code exchange, the user check, and the terms step when the account has not
// accepted the current terms. A session the service issued for an attempt never
// outlives the attempt unless it is handed over: an attempt discarded, cancelled or
// failing a check after the exchange is logged out at the service.
//
// Main thread only. Every operation completes on the main thread exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/AccountSession/DetachedLogouts.h"
#include "ZavonUpdate/AccountSession/WebAuthenticating.h"

namespace vesk::zavon {

// A session handed over: the caller adopts it or logs it out.
struct ZavonSocialAuthentication {
    ZavonAuthTokenResponse token;
    std::string email; // the address the service verified for the provider
};

// What begin() reports: completed, or waiting for the terms under `pendingID`.
struct ZavonSocialSessionStep {
    std::optional<ZavonSocialAuthentication> completed;
    std::string pendingID; // a UUID, when the terms are needed
};

class ZavonSocialSession {
public:
    template <typename T> using Completion = std::function<void(Expected<T, AccountError>)>;

    // `browserService`: the service whose authorize address the browser opens, when it
    // is not the client's own (tests: the loopback service has a port, which an
    // authorize address may not have).
    ZavonSocialSession(ZavonAuthClient client, std::shared_ptr<DetachedLogouts> logouts,
                       const crypto::RandomSource& random = crypto::systemRandomSource(),
                       std::optional<ZavonAuthServiceConfig> browserService = std::nullopt);
    ~ZavonSocialSession();

    void begin(ZavonSocialProvider provider, WebAuthenticating& browser, std::stop_token stop,
               Completion<ZavonSocialSessionStep> completion);
    void acceptTerms(const std::string& pendingID, std::chrono::system_clock::time_point acceptedAt,
                     std::stop_token stop, Completion<ZavonSocialAuthentication> completion);
    // Ends the attempt (any, when `id` is empty; only that one otherwise). Answers
    // whether a logout of its session was started; `finished` (may be empty) runs once
    // that logout has ended.
    bool discard(const std::string& id = {}, std::function<void()> finished = {});

    // Whether an attempt exists (tests).
    bool isIdle() const { return !phase_; }

private:
    struct PendingTerms {
        std::string id;
        ZavonSocialProvider provider;
        ZavonSocialTokenExchange exchange;
        std::string email;
    };
    enum class PhaseKind { authorizing, validating, awaitingTerms, completingTerms };
    struct Phase {
        PhaseKind kind;
        std::string id;
        std::optional<PendingTerms> pending; // awaitingTerms, completingTerms
        std::optional<ZavonSocialTokenExchange> exchange; // validating and later
    };
    struct Attempt;

    bool isCurrent(const std::string& id, const std::stop_token& stop) const;
    void fail(const std::string& id, AccountError error, std::function<void(AccountError)> report);
    void exchange(std::shared_ptr<Attempt> attempt, const std::string& code, std::function<void(AccountError)> failed);
    void validate(std::shared_ptr<Attempt> attempt, ZavonSocialTokenExchange exchange,
                  std::function<void(AccountError)> failed);

    ZavonAuthClient client_;
    std::shared_ptr<DetachedLogouts> logouts_;
    const crypto::RandomSource* random_;
    std::optional<ZavonAuthServiceConfig> browserService_;
    std::optional<Phase> phase_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk::zavon
