#include "ZavonUpdate/AccountSession/ZavonAuth.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "Platform/Network/BearerToken.h"

namespace vesk::zavon {

namespace {

const log::Logger& authLog() { return log::named("app.zavon.update.auth"); }

// The document counts time from 2001-01-01 00:00:00 UTC, not from the Unix epoch.
constexpr std::chrono::seconds kReferenceDate{978307200};
// About 250 years either side of it: well inside what the clock can hold.
constexpr double kDocumentSecondsBound = 8e9;

// Runs `action` on the main thread, in the order posted, from any thread. Whatever it
// holds must outlive its run: it is the account session's business to check it still
// lives (its alive flag).
void onMainThread(std::function<void()> action) {
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(action), Qt::QueuedConnection);
}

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
    if (origin) document["origin"] = *origin;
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
    auto origin = v.find("origin");
    if (access == v.end() || !access->is_string()) return std::nullopt;
    if (refresh == v.end() || !refresh->is_string()) return std::nullopt;
    // A token no service could have issued (one stored before answers were checked) is
    // no session: it would only ever be sent broken.
    if (!net::isUsableToken(access->get_ref<const std::string&>()) ||
        !net::isUsableToken(refresh->get_ref<const std::string&>()))
        return std::nullopt;
    if (expires == v.end() || !expires->is_number()) return std::nullopt;
    if (email != v.end() && !email->is_null() && !email->is_string()) return std::nullopt;
    if (origin != v.end() && !origin->is_string()) return std::nullopt;
    const double read = expires->get<double>();
    if (!std::isfinite(read)) return std::nullopt;
    const double seconds = std::clamp(read, -kDocumentSecondsBound, kDocumentSecondsBound);
    StoredSession session;
    session.accessToken = access->get<std::string>();
    session.refreshToken = refresh->get<std::string>();
    session.expiresAt = std::chrono::system_clock::time_point(
        kReferenceDate + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    if (email != v.end() && email->is_string()) session.email = email->get<std::string>();
    if (origin != v.end()) session.origin = origin->get<std::string>();
    return session;
}

std::chrono::system_clock::time_point tokenExpiry(std::chrono::system_clock::time_point now, long long expiresIn) {
    // Clamped before any arithmetic: no answer can carry the sum past the clock's range.
    return now + std::chrono::seconds(std::clamp<long long>(expiresIn, 0, kLongestTokenLife.count()));
}

std::optional<std::string> builtInServiceOrigin() {
    const auto& builtIn = ZavonAuthServiceConfig::builtIn();
    if (!builtIn) return std::nullopt;
    return serviceOrigin(builtIn->url);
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
    origin_ = serviceOrigin(parts_.serviceOriginOverride.value_or(parts_.client.config().url));
    if (!parts_.storageRunner) storageQueue_ = std::make_unique<SerialQueue>("app.zavon.update.session-storage");
    tokenStore_->set(std::nullopt);
    const std::string service = parts_.keychainService;
    withStorage<std::optional<std::string>>([service](SessionStorage& storage) { return storage.load(service); },
                                            [this](std::optional<std::string> document) { finishLoad(std::move(document)); });
}

ZavonAuth::~ZavonAuth() {
    *alive_ = false;
    // A running refresh has nobody left to adopt its answer.
    if (refreshTask_) refreshTask_->stop.request_stop();
    // What is queued still reaches the storage (a sign-out's barrier above all), but
    // nobody waits at a keyring prompt for a session that is going. A session the
    // keyring did not keep is tried once more, within the same bounds: no prompt, and
    // each keyring call under its deadline.
    if (storageQueue_) parts_.storage->stopPrompting();
    storeUnkept();
    if (storageQueue_) storageQueue_->shutdown(SerialQueue::Shutdown::drain);
    // Sign-outs whose barrier was asked for: their logouts go now, while there is still
    // an application to send them.
    if (QCoreApplication::instance() != nullptr) {
        auto pending = pendingLogouts_;
        for (const auto& logout : pending) startLogout(logout);
    }
}

template <typename R>
void ZavonAuth::withStorage(std::function<R(SessionStorage&)> call, std::function<void(R)> then) {
    // The worker never touches `this`, it only carries it to the main thread: there the
    // answer is dropped once the session is gone (its destructor drains the queue, so
    // answers arrive after it).
    auto job = [this, alive = alive_, storage = parts_.storage, service = parts_.keychainService, call = std::move(call),
                then = std::move(then)]() mutable {
        R answer = call(*storage);
        const StorageMode mode = storage->mode(service);
        onMainThread([this, alive, mode, answer = std::move(answer), then = std::move(then)]() mutable {
            if (!*alive) return;
            storageMode_ = mode;
            then(std::move(answer));
        });
    };
    if (parts_.storageRunner) {
        parts_.storageRunner(std::move(job));
    } else {
        storageQueue_->async(std::move(job));
    }
}

bool ZavonAuth::issuedHere(const StoredSession& session) const {
    if (session.origin) return serviceOrigin(*session.origin) == origin_;
    return parts_.unnamedSessionOrigin && serviceOrigin(*parts_.unnamedSessionOrigin) == origin_;
}

void ZavonAuth::finishLoad(std::optional<std::string> document) {
    loaded_ = true;
    // A sign-in or a sign-out before the load answered has the last word. Bytes that are
    // not a session document are neither reported nor deleted.
    std::optional<StoredSession> stored = document ? StoredSession::decode(*document) : std::nullopt;
    if (generation_ == 0 && !session_ && stored) {
        if (!issuedHere(*stored)) {
            // Another service's session is never offered to this one; it stays stored
            // for its own.
            authLog().info(fmt::format("session-of-another-service-kept service={} origin={} client={}",
                                       parts_.keychainService, stored->origin.value_or("(none)"), origin_));
            storedForAnotherService_ = true;
        } else {
            // No token issued here lives longer than a day: an expiry further ahead was
            // not written by a sound clock, and is renewed before its first use.
            if (stored->expiresAt > now() + kLongestTokenLife) stored->expiresAt = now();
            heldIntent_ = SessionSaveIntent::refresh; // it is stored already
            setSession(std::move(stored));
        }
    }
    auto waiting = std::move(whenLoaded_);
    whenLoaded_.clear();
    for (auto& done : waiting) done();
}

void ZavonAuth::whenStorageIdle(std::function<void()> done) {
    // Behind every call queued before it, and answered after theirs.
    withStorage<bool>([](SessionStorage&) { return true; }, [done = std::move(done)](bool) { done(); });
}

void ZavonAuth::whenLoaded(std::function<void()> done) {
    if (loaded_) {
        done();
        return;
    }
    whenLoaded_.push_back(std::move(done));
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
    if (!session_) sessionKept_ = true;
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
                                 acceptFreshAuthentication(*response, email, g, stop, done);
                             });
}

void ZavonAuth::acceptFreshAuthentication(const ZavonAuthTokenResponse& response, const std::string& email,
                                          std::uint64_t expectedGeneration, const std::stop_token& stop, Done done) {
    // A sign-out or another sign-in happened while this one was in flight.
    if (stop.stop_requested() || generation_ != expectedGeneration) {
        done(unexpected(cancellation()));
        return;
    }
    socialSession_.discard();
    ++generation_;
    cancelRefresh();
    persist(response, email, SessionSaveIntent::freshAuthentication, generation_, [done] { done({}); });
}

void ZavonAuth::persist(const ZavonAuthTokenResponse& response, const std::optional<std::string>& email,
                        SessionSaveIntent intent, std::uint64_t expectedGeneration, Saved saved) {
    auto nothingSaved = [&saved] {
        if (saved) saved();
    };
    if (generation_ != expectedGeneration) {
        logStale(expectedGeneration);
        return nothingSaved();
    }
    StoredSession session;
    session.accessToken = response.access_token;
    session.refreshToken = response.refresh_token;
    session.expiresAt = tokenExpiry(now(), response.expires_in);
    session.email = email;
    session.origin = origin_;
    auto document = session.encode();
    // A refresh of a sign-in the keyring has not kept yet still carries that sign-in's
    // intent: stored as a plain refresh, it would stay behind an earlier sign-out's
    // barrier and be refused at the next start.
    if (intent == SessionSaveIntent::freshAuthentication) heldIntent_ = intent;
    setSession(std::move(session));
    if (!document) {
        sessionKept_ = false;
        authLog().error(fmt::format("session-encode-failed service={} error={}", parts_.keychainService,
                                    "a text of the session is not UTF-8"));
        return nothingSaved();
    }
    // An observer of the change above may have signed out or in meanwhile.
    if (generation_ != expectedGeneration) {
        logStale(expectedGeneration);
        return nothingSaved();
    }
    save(std::move(*document), std::move(saved));
}

void ZavonAuth::save(std::string document, Saved saved) {
    // Whatever was stored for another service is replaced from here on.
    storedForAnotherService_ = false;
    const std::uint64_t serial = ++saveSerial_;
    const std::uint64_t generation = generation_;
    const SessionSaveIntent intent = heldIntent_;
    const std::string service = parts_.keychainService;
    withStorage<bool>(
        [document = std::move(document), service, intent](SessionStorage& storage) {
            return storage.save(document, service, intent);
        },
        [this, serial, generation, intent, saved = std::move(saved)](bool stored) {
            answeredSerial_ = serial;
            if (!stored)
                authLog().error(fmt::format("session-persist-failed service={}: storage rejected the write; rotated "
                                            "refresh token survives only in memory",
                                            parts_.keychainService));
            // The sign-in is stored, and with it the barrier is gone.
            if (stored && intent == SessionSaveIntent::freshAuthentication && generation == generation_)
                heldIntent_ = SessionSaveIntent::refresh;
            // Only the answer for the session held now says whether it is kept.
            if (serial == saveSerial_ && session_) sessionKept_ = stored;
            if (saved) saved();
        });
}

void ZavonAuth::storeUnkept() {
    if (!session_ || sessionKept_ || answeredSerial_ != saveSerial_) return;
    auto document = session_->encode();
    if (!document) return; // said when it was first refused
    authLog().info(fmt::format("session-store-retried service={}", parts_.keychainService));
    save(std::move(*document), {});
}

void ZavonAuth::signOut() {
    socialSession_.discard();
    ++generation_;
    cancelRefresh();
    const std::optional<StoredSession> held = session_;
    // What waits to be stored again goes with the session: the sign-out's barrier and
    // delete are asked for after any store already on its way, so the sign-out wins.
    setSession(std::nullopt);
    if (!held && storedForAnotherService_) {
        // Signed out of this service, which holds nothing: the session stored is another
        // service's, and so is the barrier that would keep it from loading there.
        authLog().info(
            fmt::format("signout-kept-another-service-session service={} client={}", parts_.keychainService, origin_));
        return;
    }
    std::shared_ptr<PendingLogout> logout;
    if (held) {
        logout = std::make_shared<PendingLogout>(PendingLogout{{held->accessToken, held->refreshToken, 0}});
        pendingLogouts_.push_back(logout);
    }
    // Once the barrier is written, the service forgets the session too, without anyone
    // waiting for it (a session that goes first starts what is left as it goes).
    const std::string service = parts_.keychainService;
    withStorage<bool>(
        [service](SessionStorage& storage) {
            storage.deleteSession(service);
            return true;
        },
        [this, logout](bool) {
            if (logout) startLogout(logout);
        });
}

void ZavonAuth::startLogout(const std::shared_ptr<PendingLogout>& logout) {
    std::erase(pendingLogouts_, logout);
    parts_.logouts->start(logout->token);
    if (parts_.durableStep) parts_.durableStep("logout-sent");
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
    // Asked for before the stored session is known: the answer waits for it.
    if (!loaded_) {
        whenLoaded([this, completion = std::move(completion)]() mutable { authorizationForProtectedRequest(std::move(completion)); });
        return;
    }
    if (!session_) {
        completion(ZavonProtectedRequestAuthorization::unauthenticated);
        return;
    }
    // The session is about to be used: the keyring is asked again to keep it, if it did not.
    storeUnkept();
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
                const ZavonSocialAuthentication a = *step->completed;
                acceptFreshAuthentication(a.token, a.email, g, stop,
                                          [this, token = a.token, completion](Expected<void, AccountError> adopted) {
                                              if (!adopted) {
                                                  // Issued for this attempt but not kept: the service forgets it.
                                                  parts_.logouts->start(token);
                                                  completion(unexpected(adopted.error()));
                                                  return;
                                              }
                                              completion(ZavonSocialSignInStep{ZavonSocialSignInStepKind::completed, {}});
                                          });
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
            acceptFreshAuthentication(a->token, a->email, g, stop,
                                      [this, token = a->token, done](Expected<void, AccountError> adopted) {
                                          if (!adopted) parts_.logouts->start(token);
                                          done(adopted);
                                      });
        });
}

bool ZavonAuth::discardSocialSignIn(const std::string& pendingID) { return socialSession_.discard(pendingID); }

} // namespace vesk::zavon
