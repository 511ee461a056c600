#include "ZavonUpdate/AccountSession/ZavonAuth.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"

namespace vesk::zavon {

namespace {

const log::Logger& authLog() { return log::named("app.zavon.update.auth"); }

// The document counts time from 2001-01-01 00:00:00 UTC, not from the Unix epoch.
constexpr std::chrono::seconds kReferenceDate{978307200};

AccountError cancellation() { return net::Cancellation{}; }

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Only these answers say the service refused the refresh token itself; a timeout, a
// rate limit, a missing route or a server failure say nothing about the session.
bool refusesTheSession(int status) { return status == 400 || status == 401 || status == 403; }

ZavonAuthParts prepared(ZavonAuthParts parts) {
    if (!parts.logouts) parts.logouts = DetachedLogouts::make(parts.client);
    if (!parts.now) parts.now = [] { return std::chrono::system_clock::now(); };
    return parts;
}

} // namespace

// --- StoredSession ---

std::optional<std::string> StoredSession::encode() const {
    nlohmann::json document = {
        {"accessToken", accessToken},
        {"refreshToken", refreshToken},
        {"expiresAt", std::chrono::duration<double>(expiresAt.time_since_epoch() - kReferenceDate).count()},
    };
    if (email) document["email"] = *email;
    try {
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<StoredSession> StoredSession::decode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& v = *parsed;
    auto access = v.find("accessToken");
    auto refresh = v.find("refreshToken");
    auto expires = v.find("expiresAt");
    auto email = v.find("email");
    if (access == v.end() || !access->is_string()) return std::nullopt;
    if (refresh == v.end() || !refresh->is_string()) return std::nullopt;
    if (expires == v.end() || !expires->is_number()) return std::nullopt;
    if (email != v.end() && !email->is_null() && !email->is_string()) return std::nullopt;
    const double seconds = expires->get<double>();
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11) return std::nullopt;
    StoredSession session;
    session.accessToken = access->get<std::string>();
    session.refreshToken = refresh->get<std::string>();
    session.expiresAt = std::chrono::system_clock::time_point(
        kReferenceDate + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    if (email != v.end() && email->is_string()) session.email = email->get<std::string>();
    return session;
}

// --- ZavonTokenStore ---

ZavonTokenStore& ZavonTokenStore::shared() {
    static ZavonTokenStore store;
    return store;
}

std::optional<std::string> ZavonTokenStore::current() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void ZavonTokenStore::set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::string_view authorizationName(ZavonProtectedRequestAuthorization answer) {
    switch (answer) {
    case ZavonProtectedRequestAuthorization::authorized: return "authorized";
    case ZavonProtectedRequestAuthorization::refreshed: return "refreshed";
    case ZavonProtectedRequestAuthorization::unauthenticated: return "unauthenticated";
    case ZavonProtectedRequestAuthorization::failed: return "failed";
    }
    return "failed";
}

// --- ZavonAuth ---

struct ZavonAuth::RefreshJob {
    StoredSession snapshot;
    std::uint64_t generation = 0;
    std::stop_source stop;
    bool cancelled = false;
    std::vector<AuthorizationCompletion> waiters;
};

ZavonAuth::ZavonAuth(ZavonAuthParts parts, QObject* parent)
    : QObject(parent), parts_(prepared(std::move(parts))),
      tokenStore_(parts_.tokenStore ? parts_.tokenStore : &ZavonTokenStore::shared()),
      socialSession_(parts_.client, parts_.logouts, parts_.random ? *parts_.random : crypto::systemRandomSource(),
                     parts_.browserService) {
    // Bytes that are not a session document are neither reported nor deleted.
    if (auto stored = parts_.storage->load(parts_.keychainService)) session_ = StoredSession::decode(*stored);
    tokenStore_->set(session_ ? std::optional(session_->accessToken) : std::nullopt);
}

ZavonAuth::~ZavonAuth() {
    *alive_ = false;
    // A running refresh has nobody left to adopt its answer.
    if (refreshTask_) refreshTask_->stop.request_stop();
}

std::chrono::system_clock::time_point ZavonAuth::now() const { return parts_.now(); }

void ZavonAuth::setPresentingLogin(bool presenting) {
    if (presentingLogin_ != presenting) {
        presentingLogin_ = presenting;
        emit isPresentingLoginChanged(presenting);
    }
    if (!presenting && pendingLoginMode_ != ZavonAuthFlow::signIn) {
        pendingLoginMode_ = ZavonAuthFlow::signIn;
        emit pendingLoginModeChanged();
    }
}

void ZavonAuth::presentLogin(ZavonAuthFlow mode) {
    if (pendingLoginMode_ != mode) {
        pendingLoginMode_ = mode;
        emit pendingLoginModeChanged();
    }
    setPresentingLogin(true);
}

void ZavonAuth::setSession(std::optional<StoredSession> session) {
    const bool wasSignedIn = session_.has_value();
    const std::optional<std::string> oldEmail = email();
    session_ = std::move(session);
    tokenStore_->set(session_ ? std::optional(session_->accessToken) : std::nullopt);
    if (wasSignedIn != session_.has_value()) emit isSignedInChanged(session_.has_value());
    if (oldEmail != email()) emit emailChanged();
}

// --- e-mail code ---

void ZavonAuth::sendCode(const std::string& email, std::stop_token stop, Done done) {
    requestCode(email, std::nullopt, std::move(stop), std::move(done));
}

void ZavonAuth::sendCode(const std::string& email, ZavonAuthFlow flow, bool eulaAccepted, std::stop_token stop,
                         Done done) {
    if (flow == ZavonAuthFlow::signIn) {
        requestCode(email, std::nullopt, std::move(stop), std::move(done));
        return;
    }
    if (!eulaAccepted) {
        done(unexpected(AccountError(ZavonAuthError::of(ZavonAuthError::Kind::eulaAcceptanceRequired))));
        return;
    }
    requestCode(email, ZavonEULAAcceptance{now()}, std::move(stop), std::move(done));
}

void ZavonAuth::sendCode(const std::string& email, const ZavonEULAAcceptance& acceptance, std::stop_token stop,
                         Done done) {
    requestCode(email, acceptance, std::move(stop), std::move(done));
}

void ZavonAuth::requestCode(const std::string& email, std::optional<ZavonEULAAcceptance> acceptance,
                            std::stop_token stop, Done done) {
    const std::string address = trimmed(email);
    if (!ZavonAuthEmailAddress::isPlausible(address)) {
        done(unexpected(AccountError(ZavonAuthError::of(ZavonAuthError::Kind::invalidEmail))));
        return;
    }
    nlohmann::json body = {{"email", address}, {"create_user", acceptance.has_value()}};
    if (acceptance) {
        nlohmann::json data = nlohmann::json::object();
        for (const auto& [key, value] : acceptance->metadata()) data[key] = value;
        body["data"] = data;
    }
    const auto call = ZavonAuthCall::sendCode(acceptance ? ZavonAuthFlow::registration : ZavonAuthFlow::signIn);
    parts_.client.post("/auth/v1/otp", body, call, std::move(stop),
                       [done = std::move(done)](Expected<std::string, AccountError> answer) {
                           if (!answer) {
                               done(unexpected(answer.error()));
                               return;
                           }
                           done({});
                       });
}

void ZavonAuth::verifyCode(const std::string& email, const std::string& code, std::stop_token stop, Done done) {
    if (stop.stop_requested()) {
        done(unexpected(cancellation()));
        return;
    }
    socialSession_.discard();
    const std::uint64_t g = generation_;
    parts_.client.verifyCode(email, code, stop,
                             [this, alive = alive_, email, g, stop, done = std::move(done)](
                                 Expected<ZavonAuthTokenResponse, AccountError> response) {
                                 if (!*alive) return;
                                 if (!response) {
                                     done(unexpected(response.error()));
                                     return;
                                 }
                                 done(acceptFreshAuthentication(*response, email, g, stop));
                             });
}

Expected<void, AccountError> ZavonAuth::acceptFreshAuthentication(const ZavonAuthTokenResponse& response,
                                                                  const std::string& email,
                                                                  std::uint64_t expectedGeneration,
                                                                  const std::stop_token& stop) {
    // A sign-out or another sign-in happened while this one was in flight.
    if (stop.stop_requested() || generation_ != expectedGeneration) return unexpected(cancellation());
    socialSession_.discard();
    ++generation_;
    cancelRefresh();
    persist(response, email, SessionSaveIntent::freshAuthentication, generation_);
    return {};
}

void ZavonAuth::persist(const ZavonAuthTokenResponse& response, const std::optional<std::string>& email,
                        SessionSaveIntent intent, std::uint64_t expectedGeneration) {
    if (generation_ != expectedGeneration) {
        logStale(expectedGeneration);
        return;
    }
    StoredSession session;
    session.accessToken = response.access_token;
    session.refreshToken = response.refresh_token;
    session.expiresAt = now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(response.expires_in)));
    session.email = email;
    auto document = session.encode();
    setSession(std::move(session));
    if (!document) {
        authLog().error(fmt::format("session-encode-failed service={} error={}", parts_.keychainService,
                                    "a text of the session is not UTF-8"));
        return;
    }
    // An observer of the change above may have signed out or in meanwhile.
    if (generation_ != expectedGeneration) {
        logStale(expectedGeneration);
        return;
    }
    if (!parts_.storage->save(*document, parts_.keychainService, intent)) {
        authLog().error(fmt::format("session-persist-failed service={}: storage rejected the write; rotated refresh "
                                    "token survives only in memory",
                                    parts_.keychainService));
    }
}

void ZavonAuth::signOut() {
    socialSession_.discard();
    ++generation_;
    cancelRefresh();
    const std::optional<StoredSession> held = session_;
    setSession(std::nullopt);
    parts_.storage->deleteSession(parts_.keychainService);
    // Locally signed out and the barrier written: now the service forgets the session
    // too, without anyone waiting for it.
    if (held) {
        parts_.logouts->start(ZavonAuthTokenResponse{held->accessToken, held->refreshToken, 0});
        if (parts_.durableStep) parts_.durableStep("logout-sent");
    }
}

// --- protected requests ---

void ZavonAuth::logStale(std::uint64_t expected) const {
    authLog().info(fmt::format("auth-refresh-discarded-stale-generation service={} expectedGeneration={} "
                               "currentGeneration={}",
                               parts_.keychainService, expected, generation_));
}

ZavonProtectedRequestAuthorization ZavonAuth::heldOr(ZavonProtectedRequestAuthorization whenHeld) const {
    return session_ ? whenHeld : ZavonProtectedRequestAuthorization::unauthenticated;
}

void ZavonAuth::cancelRefresh() {
    if (!refreshTask_) return;
    auto job = std::move(refreshTask_);
    refreshTask_.reset();
    job->cancelled = true;
    job->stop.request_stop();
}

void ZavonAuth::authorizationForProtectedRequest(AuthorizationCompletion completion) {
    if (!session_) {
        completion(ZavonProtectedRequestAuthorization::unauthenticated);
        return;
    }
    const auto remaining = session_->expiresAt - now();
    if (remaining >= refreshMargin) {
        completion(ZavonProtectedRequestAuthorization::authorized);
        return;
    }
    if (refreshTask_) {
        refreshTask_->waiters.push_back(std::move(completion));
        return;
    }
    auto job = std::make_shared<RefreshJob>();
    job->snapshot = *session_;
    job->generation = generation_;
    job->waiters.push_back(std::move(completion));
    refreshTask_ = job;
    parts_.client.refresh(job->snapshot.refreshToken, job->stop.get_token(),
                          [this, alive = alive_, job](Expected<ZavonAuthTokenResponse, AccountError> answer) {
                              if (*alive) finishRefresh(job, std::move(answer));
                          });
}

ZavonProtectedRequestAuthorization ZavonAuth::adoptRefresh(const RefreshJob& job, const ZavonAuthTokenResponse& response) {
    using A = ZavonProtectedRequestAuthorization;
    const std::uint64_t g = job.generation;
    if (job.cancelled) {
        authLog().info(fmt::format("auth-refresh-cancelled-by-signout service={}", parts_.keychainService));
        return heldOr(A::failed);
    }
    if (generation_ != g || !session_ || session_->refreshToken != job.snapshot.refreshToken ||
        session_->accessToken != job.snapshot.accessToken) {
        logStale(g);
        return heldOr(A::failed);
    }
    persist(response, job.snapshot.email, SessionSaveIntent::refresh, g);
    if (generation_ == g && session_ && session_->accessToken == response.access_token) return A::refreshed;
    return heldOr(A::failed);
}

void ZavonAuth::finishRefresh(const std::shared_ptr<RefreshJob>& job, Expected<ZavonAuthTokenResponse, AccountError> answer) {
    using A = ZavonProtectedRequestAuthorization;
    A result = A::failed;
    if (answer) {
        result = adoptRefresh(*job, *answer);
    } else if (auto refused = std::get_if<ZavonAuthError>(&answer.error());
               refused && refused->kind == ZavonAuthError::Kind::server && refusesTheSession(refused->code)) {
        const bool sameSession = generation_ == job->generation && session_ &&
                                 session_->refreshToken == job->snapshot.refreshToken &&
                                 session_->accessToken == job->snapshot.accessToken;
        if (sameSession) {
            signOut();
            result = A::unauthenticated;
        } else {
            logStale(job->generation);
            result = heldOr(A::failed);
        }
    } else if (std::holds_alternative<net::Cancellation>(answer.error())) {
        authLog().info(fmt::format("auth-refresh-cancelled-by-signout service={}", parts_.keychainService));
        result = heldOr(A::failed);
    } else {
        result = heldOr(A::failed);
    }
    if (refreshTask_ == job) refreshTask_.reset();
    auto waiters = std::move(job->waiters);
    job->waiters.clear();
    for (auto& waiter : waiters) waiter(result);
}

void ZavonAuth::validAccessToken(std::function<void(std::optional<std::string>)> completion) {
    authorizationForProtectedRequest([this, alive = alive_, completion = std::move(completion)](ZavonProtectedRequestAuthorization a) {
        const bool positive = a == ZavonProtectedRequestAuthorization::authorized ||
                              a == ZavonProtectedRequestAuthorization::refreshed;
        if (!positive || !*alive || !session_) {
            completion(std::nullopt);
            return;
        }
        completion(session_->accessToken);
    });
}

void ZavonAuth::refreshIfNeeded() {
    authorizationForProtectedRequest([](ZavonProtectedRequestAuthorization) {});
}

// --- social sign-in ---

void ZavonAuth::availableSocialProviders(std::stop_token stop, Completion<std::vector<ZavonSocialProvider>> completion) {
    parts_.client.availableSocialProviders(std::move(stop), std::move(completion));
}

void ZavonAuth::signIn(ZavonSocialProvider provider, WebAuthenticating& browser, std::stop_token stop,
                       Completion<ZavonSocialSignInStep> completion) {
    const std::uint64_t g = generation_;
    socialSession_.begin(
        provider, browser, stop,
        [this, alive = alive_, g, stop, completion = std::move(completion)](Expected<ZavonSocialSessionStep, AccountError> step) {
            if (!*alive) return;
            if (!step) {
                completion(unexpected(step.error()));
                return;
            }
            if (step->completed) {
                const ZavonSocialAuthentication& a = *step->completed;
                auto adopted = acceptFreshAuthentication(a.token, a.email, g, stop);
                if (!adopted) {
                    // Issued for this attempt but not kept: the service forgets it.
                    parts_.logouts->start(a.token);
                    completion(unexpected(adopted.error()));
                    return;
                }
                completion(ZavonSocialSignInStep{ZavonSocialSignInStepKind::completed, {}});
                return;
            }
            if (stop.stop_requested() || generation_ != g) {
                socialSession_.discard(step->pendingID);
                completion(unexpected(cancellation()));
                return;
            }
            completion(ZavonSocialSignInStep{ZavonSocialSignInStepKind::needsTerms, step->pendingID});
        });
}

void ZavonAuth::completeSocialSignIn(const std::string& pendingID, std::stop_token stop, Done done) {
    const std::uint64_t g = generation_;
    socialSession_.acceptTerms(
        pendingID, now(), stop,
        [this, alive = alive_, g, stop, done = std::move(done)](Expected<ZavonSocialAuthentication, AccountError> a) {
            if (!*alive) return;
            if (!a) {
                done(unexpected(a.error()));
                return;
            }
            auto adopted = acceptFreshAuthentication(a->token, a->email, g, stop);
            if (!adopted) parts_.logouts->start(a->token);
            done(adopted);
        });
}

bool ZavonAuth::discardSocialSignIn(const std::string& pendingID) { return socialSession_.discard(pendingID); }

} // namespace vesk::zavon
