#pragma once
// Where the account session keeps its signed-in state across launches: one opaque
// document per service name.
//
// Signing out cannot rely on deleting the stored item (the keyring may be locked, the
// delete may fail, the process may die half-way), so it first writes a small
// persistent marker, the sign-out barrier, into the preferences, and every later load
// honours the marker before it reads anything. Only a fresh sign-in that has been
// stored removes it; the write comes first, so a crash between the two leaves the
// barrier, never a resurrected older item.
//
// Where the document lives is decided once per storage (its mode):
//   developer      VESK_ACCOUNT_STORE=developer: an owner-only file, for development;
//   secretService  the desktop keyring answered (locked or not);
//   unavailable    no keyring: nothing is loaded, nothing saved; the session lives in
//                  memory for the run. A plain file is never chosen by itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Secrets/SecretOperations.h"

namespace vesk {
class Preferences;
}

namespace vesk::zavon {

enum class SessionSaveIntent { freshAuthentication, refresh };

// The one barrier: the user signed out. Stored as the integer 1; anything else reads
// as no barrier.
enum class SignOutBarrier { signedOut = 1 };

enum class BarrierNamespace { prod, dev };
std::string_view namespaceWord(BarrierNamespace ns); // "prod", "dev"

// "app.zavon.update.keychain-signout-barrier.v1.<namespace>.<service>"
std::string barrierKey(const std::string& service, BarrierNamespace ns);

// Each function answers the barrier read back after it ran: the only evidence a caller
// gets that a write or removal took effect.
struct BarrierStore {
    std::function<std::optional<SignOutBarrier>(const std::string& service, BarrierNamespace)> load;
    std::function<std::optional<SignOutBarrier>(SignOutBarrier, const std::string& service, BarrierNamespace)>
        storeAndReadBack;
    std::function<std::optional<SignOutBarrier>(const std::string& service, BarrierNamespace)> removeAndReadBack;

    // Over the application's one preference store. The read-back reads the preference
    // file again from disk, so a write that did not reach it reads as not done.
    static BarrierStore live(std::shared_ptr<Preferences> preferences);
    // In memory, for tests; the box's `failWrites` makes stores and removals not take effect.
    static BarrierStore inMemory(std::shared_ptr<struct InMemoryBarrierBox> box);
};

struct InMemoryBarrierBox {
    std::mutex mutex;
    std::map<std::string, std::int64_t> values;
    bool failWrites = false;
};

enum class StorageMode { developer, secretService, unavailable };
std::string_view modeWord(StorageMode mode); // "developer", "secret-service", "unavailable"

class SessionStorage {
public:
    virtual ~SessionStorage() = default;
    // The stored document, or nothing.
    virtual std::optional<std::string> load(const std::string& service) = 0;
    // True only when the document was stored durably.
    virtual bool save(const std::string& document, const std::string& service, SessionSaveIntent intent) = 0;
    // The storage side of signing out: the barrier first, then the item.
    virtual void deleteSession(const std::string& service) = 0;
    // Where this storage keeps the document (resolves the mode on first use).
    virtual StorageMode mode(const std::string& service) = 0;
    // From now on nothing waits for a person at a keyring prompt (one up now is given
    // up): for a session on its way out.
    virtual void stopPrompting() {}
};

struct KeyringSessionStorageParts {
    std::shared_ptr<secrets::SecretOperations> keyring;   // the desktop keyring
    std::shared_ptr<secrets::SecretOperations> developer; // the developer's file
    bool developerMode = false;                            // VESK_ACCOUNT_STORE=developer
    BarrierStore barrierStore;
    // Test seam: called after each durable step ("save-written", "barrier-removed",
    // "barrier-set", "item-deleted", "item-probed"), so a test can stop the process there.
    std::function<void(std::string_view step)> durableStep;
};

class KeyringSessionStorage final : public SessionStorage {
public:
    explicit KeyringSessionStorage(KeyringSessionStorageParts parts);

    // The application's storage: libsecret, the developer file, the live barrier store
    // over `preferences`, developer mode from the environment.
    static std::shared_ptr<KeyringSessionStorage> forApplication(std::shared_ptr<Preferences> preferences);

    std::optional<std::string> load(const std::string& service) override;
    bool save(const std::string& document, const std::string& service, SessionSaveIntent intent) override;
    void deleteSession(const std::string& service) override;
    StorageMode mode(const std::string& service) override;
    void stopPrompting() override;

private:
    enum class Observation { absent, present, inconclusive };
    secrets::SecretOperations& operationsFor(StorageMode mode);
    BarrierNamespace namespaceFor(StorageMode mode) const;
    Observation deleteThenObserve(StorageMode mode, const std::string& service, std::string_view label);
    void step(std::string_view name) const;

    KeyringSessionStorageParts parts_;
    std::mutex modeMutex_;
    std::optional<StorageMode> mode_;
    bool unlockTried_ = false; // a run tries at most one unlock, at load
};

} // namespace vesk::zavon
