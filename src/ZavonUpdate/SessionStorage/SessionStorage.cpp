/*
 * Keeps the signed-in session document in the system keyring, or in a developer file store, and
 * guards it with a sign-out barrier held in preferences. KeyringSessionStorage resolves a storage
 * mode once and caches it; load refuses and deletes any item while the barrier is set, save clears
 * the barrier only after a fresh session is written, and deleteSession sets the barrier before
 * deleting. BarrierStore wraps the barrier as three functions that read the value back after any
 * write, so callers log what is actually stored; live backs it with preferences, inMemory with a
 * box whose writes can be made to fail. An optional durableStep hook is called at named stages.
 */
#include "ZavonUpdate/SessionStorage/SessionStorage.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Files.h"
#include "Platform/Log/Log.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Secrets/FileSecretOperations.h"
#include "Platform/Secrets/LibsecretOperations.h"

namespace vesk::zavon {

using secrets::SecretStatus;

namespace {

const log::Logger& keychainLog() { return log::named("app.zavon.update.keychain"); }

// Only the signedOut value counts as a barrier; any other stored integer reads as none.
std::optional<SignOutBarrier> barrierFromInteger(std::int64_t value) {
    if (value == static_cast<std::int64_t>(SignOutBarrier::signedOut)) return SignOutBarrier::signedOut;
    return std::nullopt;
}

std::string barrierWord(std::optional<SignOutBarrier> barrier) { return barrier ? "signedOut" : "none"; }

// The barrier as the preference file on disk holds it (an in-memory store: its map).
std::optional<SignOutBarrier> readBackBarrier(const Preferences& preferences, const std::string& key) {
    // With no backing file the store's own values are read; otherwise the file is re-read from
    // disk, so a write that never reached disk shows as no barrier.
    if (preferences.file().empty()) {
        if (!preferences.contains(key)) return std::nullopt;
        return barrierFromInteger(preferences.intValue(key, 0));
    }
    // The read is capped at 16 << 20, that is 16,777,216 bytes; a failed read reads as no barrier.
    auto bytes = files::readRegularFileCapped(preferences.file(), 16 << 20);
    if (!bytes) return std::nullopt;
    // Parsing with exceptions off yields a discarded value on malformed text, which the object
    // check then rejects.
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer()) return std::nullopt;
    return barrierFromInteger(found->get<std::int64_t>());
}

} // namespace

std::string_view namespaceWord(BarrierNamespace ns) { return ns == BarrierNamespace::dev ? "dev" : "prod"; }

std::string_view modeWord(StorageMode mode) {
    switch (mode) {
    case StorageMode::developer: return "developer";
    case StorageMode::secretService: return "secret-service";
    case StorageMode::unavailable: return "unavailable";
    }
    // Reached only for a value outside the enum's listed cases.
    return "unavailable";
}

std::string barrierKey(const std::string& service, BarrierNamespace ns) {
    // The namespace is part of the key, so developer and production barriers stay apart: service
    // "s" in dev gives "app.zavon.update.keychain-signout-barrier.v1.dev.s".
    return fmt::format("app.zavon.update.keychain-signout-barrier.v1.{}.{}", namespaceWord(ns), service);
}

BarrierStore BarrierStore::live(std::shared_ptr<Preferences> preferences) {
    // One mutex shared by all three functions keeps each write and its read-back from interleaving
    // with another call.
    auto mutex = std::make_shared<std::mutex>();
    BarrierStore store;
    store.load = [preferences, mutex](const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(*mutex);
        return readBackBarrier(*preferences, barrierKey(service, ns));
    };
    store.storeAndReadBack = [preferences, mutex](SignOutBarrier barrier, const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(*mutex);
        const auto key = barrierKey(service, ns);
        (void)preferences->set(key, static_cast<std::int64_t>(barrier));
        return readBackBarrier(*preferences, key);
    };
    store.removeAndReadBack = [preferences, mutex](const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(*mutex);
        const auto key = barrierKey(service, ns);
        (void)preferences->remove(key);
        return readBackBarrier(*preferences, key);
    };
    return store;
}

BarrierStore BarrierStore::inMemory(std::shared_ptr<InMemoryBarrierBox> box) {
    auto read = [box](const std::string& key) -> std::optional<SignOutBarrier> {
        auto found = box->values.find(key);
        if (found == box->values.end()) return std::nullopt;
        return barrierFromInteger(found->second);
    };
    BarrierStore store;
    store.load = [box, read](const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(box->mutex);
        return read(barrierKey(service, ns));
    };
    store.storeAndReadBack = [box, read](SignOutBarrier barrier, const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(box->mutex);
        const auto key = barrierKey(service, ns);
        // With failWrites set the value is left as it was, so the read-back shows the write did
        // not take effect.
        if (!box->failWrites) box->values[key] = static_cast<std::int64_t>(barrier);
        return read(key);
    };
    store.removeAndReadBack = [box, read](const std::string& service, BarrierNamespace ns) {
        std::lock_guard lock(box->mutex);
        const auto key = barrierKey(service, ns);
        if (!box->failWrites) box->values.erase(key);
        return read(key);
    };
    return store;
}

KeyringSessionStorage::KeyringSessionStorage(KeyringSessionStorageParts parts) : parts_(std::move(parts)) {}

std::shared_ptr<KeyringSessionStorage> KeyringSessionStorage::forApplication(std::shared_ptr<Preferences> preferences) {
    KeyringSessionStorageParts parts;
    parts.keyring = std::make_shared<secrets::LibsecretOperations>();
    parts.developer = std::make_shared<secrets::FileSecretOperations>();
    const char* store = std::getenv("VESK_ACCOUNT_STORE");
    // Developer mode is chosen only when the variable is exactly "developer".
    parts.developerMode = store != nullptr && std::string_view(store) == "developer";
    parts.barrierStore = BarrierStore::live(std::move(preferences));
    return std::make_shared<KeyringSessionStorage>(std::move(parts));
}

void KeyringSessionStorage::stopPrompting() {
    if (parts_.keyring) parts_.keyring->stopPrompting();
    if (parts_.developer) parts_.developer->stopPrompting();
}

void KeyringSessionStorage::step(std::string_view name) const {
    if (parts_.durableStep) parts_.durableStep(name);
}

secrets::SecretOperations& KeyringSessionStorage::operationsFor(StorageMode mode) {
    return mode == StorageMode::developer ? *parts_.developer : *parts_.keyring;
}

BarrierNamespace KeyringSessionStorage::namespaceFor(StorageMode mode) const {
    return mode == StorageMode::developer ? BarrierNamespace::dev : BarrierNamespace::prod;
}

// The first call decides the mode for this instance; later calls return the cached value whatever
// service they name.
StorageMode KeyringSessionStorage::mode(const std::string& service) {
    std::lock_guard lock(modeMutex_);
    if (mode_) return *mode_;
    if (parts_.developerMode) {
        // The cast serves only the log line; operations that are not the file store log
        // "(injected)" as their path.
        auto* file = dynamic_cast<secrets::FileSecretOperations*>(parts_.developer.get());
        keychainLog().warning(fmt::format("keychain-mode-resolved service={} mode=developer path={}", service,
                                          file ? file->fileFor(service).string() : std::string("(injected)")));
        mode_ = StorageMode::developer;
        return *mode_;
    }
    // The probe never unlocks: a locked keyring is still a keyring, and a later load
    // may unlock it.
    auto probe = parts_.keyring->count(service);
    // Any other probe status, including a denied one, makes the mode unavailable for the rest of
    // this instance's life.
    if (probe.status == SecretStatus::ok) {
        keychainLog().info(fmt::format("keychain-mode-resolved service={} mode=secret-service", service));
        mode_ = StorageMode::secretService;
    } else {
        const char* reason = probe.status == SecretStatus::noService ? "absent"
                             : probe.status == SecretStatus::denied  ? "denied"
                                                                     : "error";
        keychainLog().error(fmt::format("keychain-mode-unavailable service={} reason={}", service, reason));
        mode_ = StorageMode::unavailable;
    }
    return *mode_;
}

KeyringSessionStorage::Observation KeyringSessionStorage::deleteThenObserve(StorageMode mode, const std::string& service,
                                                                            std::string_view label) {
    auto& operations = operationsFor(mode);
    const SecretStatus removed = operations.remove(service);
    // The remove status is only logged; the probe below decides what callers see.
    if (removed != SecretStatus::ok && removed != SecretStatus::notFound)
        keychainLog().error(fmt::format("keychain-delete-unexpected-status label={} service={} status={}: the item's "
                                        "presence is decided by the probe that follows; the barrier blocks any survivor.",
                                        label, service, secrets::statusWord(removed)));
    step("item-deleted");
    // What callers act on is the probe, never the delete's own answer.
    const auto probe = operations.count(service);
    step("item-probed");
    Observation observation = Observation::inconclusive;
    // Only an ok probe is conclusive: zero items is absent, more is present; every other status is
    // inconclusive.
    if (probe.status == SecretStatus::ok) observation = probe.items == 0 ? Observation::absent : Observation::present;
    const char* word = observation == Observation::absent    ? "absent"
                       : observation == Observation::present ? "present"
                                                             : "inconclusive";
    keychainLog().info(fmt::format("keychain-cleanup-observation service={} label={} observation={} status={}", service,
                                   label, word, secrets::statusWord(probe.status)));
    return observation;
}

std::optional<std::string> KeyringSessionStorage::load(const std::string& service) {
    const StorageMode current = mode(service);
    const BarrierNamespace ns = namespaceFor(current);
    // Checked before the unavailable case, so a blocked load is logged in every mode.
    if (parts_.barrierStore.load(service, ns)) {
        keychainLog().info(fmt::format("keychain-load-blocked-by-signout service={} namespace={} mode={}", service,
                                       namespaceWord(ns), modeWord(current)));
        if (current != StorageMode::unavailable)
            deleteThenObserve(current, service, current == StorageMode::developer ? "signedout-dev" : "signedout-item");
        return std::nullopt;
    }
    if (current == StorageMode::unavailable) return std::nullopt;
    bool mayUnlock = false;
    // An unlock is allowed only on the first secret-service load of this instance; every later
    // load looks up without prompting.
    if (current == StorageMode::secretService) {
        std::lock_guard lock(modeMutex_);
        mayUnlock = !unlockTried_;
        unlockTried_ = true;
    }
    auto found = operationsFor(current).lookup(service, mayUnlock);
    switch (found.status) {
    case SecretStatus::ok: return std::move(found.secret);
    case SecretStatus::notFound: return std::nullopt;
    case SecretStatus::locked:
        keychainLog().error(fmt::format("keychain-load-locked service={}: the keyring stayed locked; the item is kept "
                                        "and the run starts signed out.",
                                        service));
        return std::nullopt;
    default:
        keychainLog().error(fmt::format("keychain-load-failed service={} status={}", service,
                                        secrets::statusWord(found.status)));
        return std::nullopt;
    }
}

bool KeyringSessionStorage::save(const std::string& document, const std::string& service, SessionSaveIntent intent) {
    const StorageMode current = mode(service);
    if (current == StorageMode::unavailable) {
        keychainLog().error(fmt::format("keychain-save-unavailable service={}: no keyring; the session lives only in "
                                        "memory for this run.",
                                        service));
        return false;
    }
    // One call that creates or replaces: nothing is deleted to make room, so a failed
    // write leaves the earlier item for the next attempt.
    const SecretStatus stored = operationsFor(current).store(service, document);
    if (stored != SecretStatus::ok) {
        keychainLog().error(fmt::format("keychain-session-save-failed service={} status={}: nothing deleted; any "
                                        "earlier item is left intact.",
                                        service, secrets::statusWord(stored)));
        return false;
    }
    step("save-written");
    // Any other intent leaves an existing barrier in place.
    if (intent == SessionSaveIntent::freshAuthentication) {
        // Only now, with the new session stored, may the sign-out barrier go.
        const BarrierNamespace ns = namespaceFor(current);
        const auto after = parts_.barrierStore.removeAndReadBack(service, ns);
        // An empty read-back means the barrier is gone; if it is still present the save stays
        // successful and the failure is logged as critical.
        if (!after)
            keychainLog().info(fmt::format("keychain-signout-barrier-cleared service={} namespace={} reason=fresh-auth",
                                           service, namespaceWord(ns)));
        else
            keychainLog().critical(fmt::format("keychain-signout-barrier-remove-failed service={} namespace={} observed={}",
                                               service, namespaceWord(ns), barrierWord(after)));
        step("barrier-removed");
    }
    return true;
}

void KeyringSessionStorage::deleteSession(const std::string& service) {
    const StorageMode current = mode(service);
    const BarrierNamespace ns = namespaceFor(current);
    // The barrier before anything is deleted: whatever the deletes do, no later load
    // returns this session.
    const auto after = parts_.barrierStore.storeAndReadBack(SignOutBarrier::signedOut, service, ns);
    // Deletes go ahead even when the read-back does not show signedOut; the mismatch is only
    // logged.
    if (after == SignOutBarrier::signedOut)
        keychainLog().info(fmt::format("keychain-signout-barrier-set service={} namespace={} state=signedOut", service,
                                       namespaceWord(ns)));
    else
        keychainLog().critical(fmt::format("keychain-signout-barrier-persist-failed service={} namespace={} "
                                           "requested=signedOut observed={}",
                                           service, namespaceWord(ns), barrierWord(after)));
    step("barrier-set");
    // With no store there is nothing to delete; only the barrier was written.
    if (current == StorageMode::unavailable) return;
    deleteThenObserve(current, service, current == StorageMode::developer ? "signout-dev" : "signout-item");
}

} // namespace vesk::zavon
