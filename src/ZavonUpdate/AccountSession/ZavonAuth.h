#pragma once
// The account session: the one object that knows whether the user is signed in to the
// account service, holds the current tokens, keeps them across launches through the
// session storage, renews the access token before protected requests, and tells the
// user interface what to show.
//
// Every session change is guarded by a generation counter: each sign-out and each
// adopted fresh sign-in starts a new generation, and work begun under an older one (a
// slow code verification, a social sign-in, a refresh) may no longer change the session.
//
// Main thread only. Asynchronous operations take the calling job's stop token and
// complete on the main thread exactly once (unless the account session is destroyed
// first). The storage is never called on the main thread: a locked keyring may hold a
// call for as long as its password prompt is up. Its calls run in order on a worker of
// their own, and their answers come back to the main thread. So the stored session is
// loaded after creation (isLoaded(), whenLoaded()); protected requests asked for before
// then wait for it, and a sign-in or a sign-out before then wins over what it loads.
//
// A session belongs to the service that issued it: the stored document names that
// service's origin, and a session of another origin is never adopted, sent or
// refreshed here. It stays stored for its own service, and this session is signed out;
// signing out here then leaves it stored, as it does the sign-out barrier it shares.
//
// A session the keyring did not keep (a locked keyring nobody unlocked, a busy one whose
// store timed out) is used from memory meanwhile, and stored again: at the next protected
// request and once more when the account session goes (at quit). With a refresh the
// keyring would otherwise keep a refresh token the service has already replaced. A
// sign-out drops what is waiting to be stored, and a newer save replaces it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/AccountSession/DetachedLogouts.h"
#include "ZavonUpdate/AccountSession/WebAuthenticating.h"
#include "ZavonUpdate/AccountSession/ZavonSocialSession.h"
#include "ZavonUpdate/SessionStorage/SessionStorage.h"

namespace vesk {
class SerialQueue;
}

namespace vesk::zavon {

// The service name the editor keeps its account session under.
inline constexpr std::string_view kAccountKeychainService = "app.zavon.vesk.account";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The signed-in session, and the document the storage keeps:
// {"accessToken","refreshToken","expiresAt"[,"email"][,"origin"]}, "expiresAt" in
// seconds (with a fraction) since 2001-01-01 00:00:00 UTC, "origin" the origin of the
// service that issued the session (serviceOrigin). Documents written before sessions
// named their origin have none.
struct StoredSession {
    std::string accessToken;
    std::string refreshToken;
    std::chrono::system_clock::time_point expiresAt;
    std::optional<std::string> email;
    std::optional<std::string> origin;
    bool operator==(const StoredSession&) const = default;

    // Nothing when a text is not UTF-8 (JSON cannot carry it).
    std::optional<std::string> encode() const;
    // Nothing for anything but such a document (a required key missing, a wrong type, a
    // token that is not one: net::isUsableToken).
    // An "expiresAt" beyond about 250 years either side of the reference date reads as
    // that bound, so every document gives a moment the clock can hold.
    static std::optional<StoredSession> decode(std::string_view document);
};

// The longest an access token is believed to live: an answer's "expires_in" above it
// (or one that does not fit the clock) counts as this, and a stored expiry further
// ahead than this counts as expired.
inline constexpr std::chrono::seconds kLongestTokenLife{24 * 60 * 60};

// When a token issued at `now` with this answer's "expires_in" expires: `now` for zero
// or less (the token is expired at once and renewed before its first use), at most
// kLongestTokenLife ahead, never a moment the clock cannot hold.
std::chrono::system_clock::time_point tokenExpiry(std::chrono::system_clock::time_point now, long long expiresIn);

// The origin a stored session that names none is taken to come from: the built-in
// service's, as only it issued sessions before they named their origin; nothing in a
// build without one (such a session is then never sent anywhere).
std::optional<std::string> builtInServiceOrigin();

// The process-wide copy of the current access token, readable from any thread; the
// account session writes it after every change of its session.
class ZavonTokenStore {
public:
    static ZavonTokenStore& shared();
    std::optional<std::string> current() const;
    void set(std::optional<std::string> token);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

// What a protected request waits for.
enum class ZavonProtectedRequestAuthorization {
    authorized,      // the token stays valid for at least 120 more seconds
    refreshed,       // it had less left (or had expired) and was just renewed
    unauthenticated, // no session (never signed in, signed out, or the refresh was refused)
    failed,          // a session is held but could not be renewed now; it is kept
};
std::string_view authorizationName(ZavonProtectedRequestAuthorization answer); // "authorized" ...

// Every member but the client has an initializer: callers name the parts they need.
struct ZavonAuthParts {
    ZavonAuthClient client;
    std::string keychainService{};
    std::shared_ptr<SessionStorage> storage{};
    // Shared with whatever else logs sessions out; outlives nothing it does not own.
    std::shared_ptr<DetachedLogouts> logouts{};
    Clock now{};                                // empty: the system clock
    ZavonTokenStore* tokenStore = nullptr;      // nullptr: ZavonTokenStore::shared()
    const crypto::RandomSource* random = nullptr; // nullptr: the system's (PKCE)
    // Test seam: called after each durable step of a sign-out ("logout-sent").
    std::function<void(std::string_view step)> durableStep{};
    // Test seam: the service the browser is sent to, when not the client's.
    std::optional<ZavonAuthServiceConfig> browserService{};
    // Where the storage's calls run, in the order given, off the main thread; their
    // answers come back through the main event loop. Empty: a worker thread of the
    // account session's own. Tests may run them on the spot.
    std::function<void(std::function<void()>)> storageRunner{};
    // See builtInServiceOrigin().
    std::optional<std::string> unnamedSessionOrigin = builtInServiceOrigin();
    // Test seam: the origin this session's service answers for, when not the client's
    // (a test whose service listens on another port in each process).
    std::optional<std::string> serviceOriginOverride{};
};

class ZavonAuth : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view eulaVersion = "1.1";
    // A token is renewed when strictly less than this is left.
    static constexpr std::chrono::seconds refreshMargin{120};

    using Done = std::function<void(Expected<void, AccountError>)>;
    template <typename T> using Completion = std::function<void(Expected<T, AccountError>)>;
    using AuthorizationCompletion = std::function<void(ZavonProtectedRequestAuthorization)>;

    // Starts loading the stored session (on the storage's worker).
    explicit ZavonAuth(ZavonAuthParts parts, QObject* parent = nullptr);
    ~ZavonAuth() override;

    // Whether the stored session has been loaded (and adopted, when it may be).
    bool isLoaded() const { return loaded_; }
    // Runs `done` on the main thread once loaded (at once when it is).
    void whenLoaded(std::function<void()> done);
    // Runs `done` on the main thread once every storage call asked for so far has
    // answered (and what waited for it, a sign-out's logout, has started).
    void whenStorageIdle(std::function<void()> done);

    // --- published state ---
    bool isSignedIn() const { return session_.has_value(); }
    std::optional<std::string> email() const { return session_ ? session_->email : std::nullopt; }
    bool isPresentingLogin() const { return presentingLogin_; }
    // Closing (false) resets the pending mode to signIn; opening keeps it.
    void setPresentingLogin(bool presenting);
    ZavonAuthFlow pendingLoginMode() const { return pendingLoginMode_; }
    void presentLogin(ZavonAuthFlow mode);

    const std::string& keychainService() const { return parts_.keychainService; }
    // Where the storage keeps the session, as its last answer said (unavailable before
    // the first).
    StorageMode storageMode() const { return storageMode_; }
    const ZavonAuthClient& client() const { return parts_.client; }
    // False while the held session is in memory only: its last save was refused (a
    // locked keyring nobody unlocked, a store that timed out, no keyring). True when none
    // is held.
    bool sessionKept() const { return sessionKept_; }

    // --- e-mail code sign-in ---
    // A sign-in code ("create_user" false).
    void sendCode(const std::string& email, std::stop_token stop, Done done);
    // registration without `eulaAccepted` fails with eulaAcceptanceRequired, nothing sent.
    void sendCode(const std::string& email, ZavonAuthFlow flow, bool eulaAccepted, std::stop_token stop, Done done);
    // A registration code carrying this acceptance.
    void sendCode(const std::string& email, const ZavonEULAAcceptance& acceptance, std::stop_token stop, Done done);
    // Checks the code and adopts the session; the address is stored as given. Completes
    // once the storage has answered the save (see sessionKept()).
    void verifyCode(const std::string& email, const std::string& code, std::stop_token stop, Done done);

    // Local sign-out, then the session is logged out at the service (not awaited).
    void signOut();

    // --- protected requests ---
    void authorizationForProtectedRequest(AuthorizationCompletion completion);
    // The access token after a positive authorisation, else nothing.
    void validAccessToken(std::function<void(std::optional<std::string>)> completion);
    void refreshIfNeeded();

    // --- social sign-in ---
    void availableSocialProviders(std::stop_token stop, Completion<std::vector<ZavonSocialProvider>> completion);
    // `browser` must outlive the attempt (until `completion` has run).
    void signIn(ZavonSocialProvider provider, WebAuthenticating& browser, std::stop_token stop,
                Completion<ZavonSocialSignInStep> completion);
    void completeSocialSignIn(const std::string& pendingID, std::stop_token stop, Done done);
    // Answers whether a logout of the pending attempt's session was started.
    bool discardSocialSignIn(const std::string& pendingID);

Q_SIGNALS:
    void isSignedInChanged(bool signedIn);
    void emailChanged();
    void isPresentingLoginChanged(bool presenting);
    void pendingLoginModeChanged();

private:
    struct RefreshJob;

    struct PendingLogout {
        ZavonAuthTokenResponse token;
    };
    using Saved = std::function<void()>;

    std::chrono::system_clock::time_point now() const;
    void setSession(std::optional<StoredSession> session);
    // Runs `call` with the storage on its worker; `then` gets its answer on the main
    // thread, unless this session is gone by then.
    template <typename R>
    void withStorage(std::function<R(SessionStorage&)> call, std::function<void(R)> then);
    void finishLoad(std::optional<std::string> document);
    bool issuedHere(const StoredSession& session) const;
    void requestCode(const std::string& email, std::optional<ZavonEULAAcceptance> acceptance, std::stop_token stop,
                     Done done);
    // `done` gets the cancellation at once, or success once the storage has answered.
    void acceptFreshAuthentication(const ZavonAuthTokenResponse& response, const std::string& email,
                                   std::uint64_t expectedGeneration, const std::stop_token& stop, Done done);
    // `saved` (may be empty) runs once the storage has answered, or at once when
    // nothing is saved.
    void persist(const ZavonAuthTokenResponse& response, const std::optional<std::string>& email,
                 SessionSaveIntent intent, std::uint64_t expectedGeneration, Saved saved = {});
    // Asks the storage to keep `document`, the held session's.
    void save(std::string document, Saved saved);
    // Stores the held session again when the keyring did not keep it and no save of it
    // is on its way.
    void storeUnkept();
    void cancelRefresh();
    void startLogout(const std::shared_ptr<PendingLogout>& logout);
    void finishRefresh(const std::shared_ptr<RefreshJob>& job, Expected<ZavonAuthTokenResponse, AccountError> answer);
    ZavonProtectedRequestAuthorization adoptRefresh(const RefreshJob& job, const ZavonAuthTokenResponse& response);
    ZavonProtectedRequestAuthorization heldOr(ZavonProtectedRequestAuthorization whenHeld) const;
    void logStale(std::uint64_t expected) const;

    ZavonAuthParts parts_;
    std::string origin_; // of the client's service
    std::unique_ptr<SerialQueue> storageQueue_; // without a runner of the parts
    bool loaded_ = false;
    std::vector<std::function<void()>> whenLoaded_;
    StorageMode storageMode_ = StorageMode::unavailable;
    bool sessionKept_ = true;
    std::uint64_t saveSerial_ = 0;     // of the last save asked for
    std::uint64_t answeredSerial_ = 0; // of the last save answered
    // What the held session's saves carry: freshAuthentication until the sign-in that
    // began this generation has been stored (only such a save lifts the sign-out barrier
    // an earlier sign-out left), refresh after.
    SessionSaveIntent heldIntent_ = SessionSaveIntent::refresh;
    // The load found another service's session stored, and nothing here has been saved
    // since: a sign-out with nothing held leaves it (and the barrier) alone.
    bool storedForAnotherService_ = false;
    std::vector<std::shared_ptr<PendingLogout>> pendingLogouts_; // signed out, barrier not yet answered
    ZavonTokenStore* tokenStore_;
    ZavonSocialSession socialSession_;
    std::optional<StoredSession> session_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<RefreshJob> refreshTask_;
    bool presentingLogin_ = false;
    ZavonAuthFlow pendingLoginMode_ = ZavonAuthFlow::signIn;
    // False from the destructor on: the answers of the storage, the service and the
    // browser that reach the main thread after it are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk::zavon
