/*
 * Drives KeyringSessionStorage entirely over fakes. Two FakeSecretOperations stand in for the
 * keyring and the developer store, and an InMemoryBarrierBox holds the sign-out barriers under
 * barrierKey(service, namespace). StorageRig wires these through KeyringSessionStorageParts and
 * records each durableStep callback in steps, so tests can check the order of writes and barrier
 * changes. Table-driven tests cover load, mode resolution, save and delete across the keyring
 * states that arrange() sets up. A last test checks barrierKey's format and the live BarrierStore
 * over a preference file, including injected write failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Log/Log.h"
#include "Platform/Preferences/Preferences.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/SessionStorage/FakeSecretOperations.h"
#include "ZavonUpdate/SessionStorage/SessionStorage.h"

namespace vesk::zavon {
namespace {

using Status = secrets::SecretStatus;
constexpr const char* kStorageService = "app.zavon.vesk.account";

// One storage over fakes: the keyring, the developer file and an in-memory barrier.
struct StorageRig {
    // Records the calls it receives, holds items by service, and can be told to act locked or to
    // answer with a forced status.
    std::shared_ptr<test::FakeSecretOperations> keyring = std::make_shared<test::FakeSecretOperations>();
    std::shared_ptr<test::FakeSecretOperations> developer = std::make_shared<test::FakeSecretOperations>();
    // Holds raw integers per key; failWrites makes barrier writes fail.
    std::shared_ptr<InMemoryBarrierBox> barriers = std::make_shared<InMemoryBarrierBox>();
    // Copied into the parts at make() and also read by active(), so it must be set before either
    // is used.
    bool developerMode = false;
    std::vector<std::string> steps; // durable steps and the active store's calls, in order

    std::unique_ptr<KeyringSessionStorage> make() {
        KeyringSessionStorageParts parts;
        parts.keyring = keyring;
        parts.developer = developer;
        parts.developerMode = developerMode;
        parts.barrierStore = BarrierStore::inMemory(barriers);
        // The lambda captures this, so the rig must outlive every storage it makes.
        parts.durableStep = [this](std::string_view step) {
            steps.push_back(std::string(step));
        };
        return std::make_unique<KeyringSessionStorage>(std::move(parts));
    }
    // Returns the store that a storage in the current mode reads and writes: the developer fake in
    // developer mode, the keyring fake otherwise.
    test::FakeSecretOperations& active() { return developerMode ? *developer : *keyring; }
    // Writes a raw integer, so tables can store values other than 1, such as 2 or 3.
    void setBarrier(BarrierNamespace ns, std::int64_t value) { barriers->values[barrierKey(kStorageService, ns)] = value; }
    // Returns nullopt when the key is missing, which keeps an absent barrier distinct from any
    // stored value.
    std::optional<std::int64_t> barrier(BarrierNamespace ns) const {
        auto found = barriers->values.find(barrierKey(kStorageService, ns));
        if (found == barriers->values.end()) return std::nullopt;
        return found->second;
    }
};

// Level and prefix (rfind at position 0) must both match, so the right text at a different level
// does not count.
bool anyLineStartsWith(const log::CapturedLog& log, log::Level level, std::string_view start) {
    for (const auto& line : log.lines())
        if (line.level == level && line.message.rfind(start, 0) == 0) return true;
    return false;
}

enum class Keyring { working, locked, absent, denied, developer };

// Each state changes at most one setting, and working leaves the rig as built. This must run
// before make(), because developerMode is copied at that point.
void arrange(StorageRig& rig, Keyring keyring) {
    rig.developerMode = keyring == Keyring::developer;
    if (keyring == Keyring::locked) rig.keyring->locked = true;
    if (keyring == Keyring::absent) rig.keyring->serviceAnswer = Status::noService;
    if (keyring == Keyring::denied) rig.keyring->serviceAnswer = Status::denied;
}

TEST(SessionStorageLoad, HonoursTheBarrierOfItsOwnNamespaceAndTheKeyringState) {
    struct Case {
        const char* name;
        Keyring keyring;
        std::optional<std::int64_t> prodBarrier, devBarrier;
        std::optional<std::string> expected;
        bool itemRemains;
        StorageMode mode;
    };
    // Each row gives the name, the environment, the prod and dev barriers before the load ({} for
    // none), the load's result, whether the item remains, and the mode. For example, the second
    // row stores prod 1, so the load returns nothing and removes the item. The fourth row stores
    // 2, and "doc" still loads.
    const Case cases[] = {
        {"stored session", Keyring::working, {}, {}, "doc", true, StorageMode::secretService},
        {"signed out: nothing, and the survivor deleted", Keyring::working, 1, {}, {}, false, StorageMode::secretService},
        {"a dev barrier does not block the keyring", Keyring::working, {}, 1, "doc", true, StorageMode::secretService},
        {"a stored 2 reads as no barrier", Keyring::working, 2, {}, "doc", true, StorageMode::secretService},
        {"a stored 3 reads as no barrier", Keyring::working, 3, {}, "doc", true, StorageMode::secretService},
        {"developer: its own barrier blocks", Keyring::developer, {}, 1, {}, false, StorageMode::developer},
        {"developer: a prod barrier does not", Keyring::developer, 1, {}, "doc", true, StorageMode::developer},
        {"locked: nothing, item kept", Keyring::locked, {}, {}, {}, true, StorageMode::secretService},
        {"locked and signed out: delete refused, item kept", Keyring::locked, 1, {}, {}, true, StorageMode::secretService},
        {"no keyring", Keyring::absent, {}, {}, {}, true, StorageMode::unavailable},
        {"keyring refused", Keyring::denied, {}, {}, {}, true, StorageMode::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageRig rig;
        arrange(rig, c.keyring);
        // The item goes into the active store, which is the developer fake in developer rows and
        // the keyring fake otherwise.
        rig.active().items[kStorageService] = "doc";
        if (c.prodBarrier) rig.setBarrier(BarrierNamespace::prod, *c.prodBarrier);
        if (c.devBarrier) rig.setBarrier(BarrierNamespace::dev, *c.devBarrier);
        auto storage = rig.make();
        EXPECT_EQ(storage->load(kStorageService), c.expected);
        EXPECT_EQ(storage->mode(kStorageService), c.mode);
        // count(...) == 1 turns presence into a bool so it can be compared with itemRemains.
        EXPECT_EQ(rig.active().items.count(kStorageService) == 1, c.itemRemains);
        // Loads never set or clear a barrier.
        EXPECT_EQ(rig.barrier(BarrierNamespace::prod), c.prodBarrier);
        EXPECT_EQ(rig.barrier(BarrierNamespace::dev), c.devBarrier);
    }
}

// With a locked keyring, the first load counts items and then looks up with unlock allowed. The
// second load looks up without unlock. Neither returns the item, and the locked state is logged as
// an error while the mode still resolves to secret-service.
TEST(SessionStorageLoad, OnlyTheFirstLoadOfARunMayUnlockAndALockedKeyringSaysSo) {
    StorageRig rig;
    rig.keyring->locked = true;
    rig.keyring->items[kStorageService] = "doc";
    log::CapturedLog log;
    auto storage = rig.make();
    EXPECT_EQ(storage->load(kStorageService), std::nullopt);
    EXPECT_EQ(storage->load(kStorageService), std::nullopt);
    const std::vector<std::string> calls = {"count app.zavon.vesk.account", "lookup app.zavon.vesk.account unlock",
                                            "lookup app.zavon.vesk.account"};
    EXPECT_EQ(rig.keyring->calls, calls);
    EXPECT_TRUE(anyLineStartsWith(log, log::Level::error, "keychain-load-locked service=app.zavon.vesk.account"));
    EXPECT_TRUE(anyLineStartsWith(log, log::Level::info, "keychain-mode-resolved service=app.zavon.vesk.account mode=secret-service"));
}

// mode() is called twice and a load follows, yet the keyring sees exactly one count call, or none
// in developer mode. This shows the mode is probed once per storage and the first resolution is
// the one logged.
TEST(SessionStorageMode, ResolvedOnceWithItsReasonAndDeveloperOnlyWhenAsked) {
    struct Case {
        Keyring keyring;
        log::Level level;
        const char* line;
    };
    const Case cases[] = {
        {Keyring::working, log::Level::info, "keychain-mode-resolved service=app.zavon.vesk.account mode=secret-service"},
        {Keyring::locked, log::Level::info, "keychain-mode-resolved service=app.zavon.vesk.account mode=secret-service"},
        {Keyring::absent, log::Level::error, "keychain-mode-unavailable service=app.zavon.vesk.account reason=absent"},
        {Keyring::denied, log::Level::error, "keychain-mode-unavailable service=app.zavon.vesk.account reason=denied"},
        {Keyring::developer, log::Level::warning, "keychain-mode-resolved service=app.zavon.vesk.account mode=developer path="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StorageRig rig;
        arrange(rig, c.keyring);
        log::CapturedLog log;
        auto storage = rig.make();
        storage->mode(kStorageService);
        // Even once the keyring comes back, the run keeps the mode it resolved.
        rig.keyring->serviceAnswer.reset();
        storage->mode(kStorageService);
        storage->load(kStorageService);
        EXPECT_TRUE(anyLineStartsWith(log, c.level, c.line));
        // Count calls are the mode probe, so each storage should make one of them, or none in
        // developer mode.
        EXPECT_EQ(std::count_if(rig.keyring->calls.begin(), rig.keyring->calls.end(),
                                [](const std::string& call) { return call.rfind("count", 0) == 0; }),
                  c.keyring == Keyring::developer ? 0 : 1);
    }
    // An unavailable keyring never falls back to the plain file.
    StorageRig rig;
    arrange(rig, Keyring::absent);
    auto storage = rig.make();
    EXPECT_FALSE(storage->save("doc", kStorageService, SessionSaveIntent::freshAuthentication));
    // The developer fake is the plain-file store here, and no call reached it.
    EXPECT_TRUE(rig.developer->calls.empty());
}

TEST(SessionStorageSave, WritesBeforeItClearsTheBarrierAndOnlyAFreshSignInClearsIt) {
    struct Case {
        const char* name;
        Keyring keyring;
        SessionSaveIntent intent;
        std::optional<Status> storeFailure;
        bool barrierWritesFail;
        bool expected;
        std::optional<std::int64_t> prodAfter, devAfter;
        std::string itemAfter;
    };
    const auto fresh = SessionSaveIntent::freshAuthentication;
    const auto refresh = SessionSaveIntent::refresh;
    // Each row gives the name, the environment, the intent, a forced store status, whether barrier
    // writes fail, save's result, the prod and dev barriers afterwards, and the active store's
    // item. Both barriers start at 1 and the item starts as "old". A fresh keyring save clears
    // only prod (prodAfter {}), while the developer row clears only dev.
    const Case cases[] = {
        {"fresh sign-in clears the barrier", Keyring::working, fresh, {}, false, true, {}, 1, "new"},
        {"refresh leaves it", Keyring::working, refresh, {}, false, true, 1, 1, "new"},
        {"failed write: false, barrier and old item stay", Keyring::working, fresh, Status::failed, false, false, 1, 1, "old"},
        {"locked: false, old item kept", Keyring::locked, fresh, {}, false, false, 1, 1, "old"},
        {"no keyring: false", Keyring::absent, fresh, {}, false, false, 1, 1, "old"},
        {"barrier that cannot be removed: still saved", Keyring::working, fresh, {}, true, true, 1, 1, "new"},
        {"developer clears only its own barrier", Keyring::developer, fresh, {}, false, true, 1, {}, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageRig rig;
        arrange(rig, c.keyring);
        rig.active().items[kStorageService] = "old";
        // Left empty, the store succeeds; given a status, the store fails with it, as the
        // failed-write row expects false and "old".
        rig.active().storeAnswer = c.storeFailure;
        rig.setBarrier(BarrierNamespace::prod, 1);
        rig.setBarrier(BarrierNamespace::dev, 1);
        // In the failing-barrier row, save still returns true and both barriers stay at 1, so a
        // barrier that cannot be removed does not undo the save; it is logged critical instead.
        rig.barriers->failWrites = c.barrierWritesFail;
        log::CapturedLog log;
        auto storage = rig.make();
        EXPECT_EQ(storage->save("new", kStorageService, c.intent), c.expected);
        EXPECT_EQ(rig.barrier(BarrierNamespace::prod), c.prodAfter);
        EXPECT_EQ(rig.barrier(BarrierNamespace::dev), c.devAfter);
        EXPECT_EQ(rig.active().items[kStorageService], c.itemAfter);
        // No row may remove the item: save replaces it without a remove call, even when the write
        // fails or the keyring is locked.
        EXPECT_EQ(std::count(rig.active().calls.begin(), rig.active().calls.end(), "remove app.zavon.vesk.account"), 0);
        if (c.barrierWritesFail) {
            EXPECT_TRUE(anyLineStartsWith(log, log::Level::critical, "keychain-signout-barrier-remove-failed"));
        }
    }
    StorageRig rig;
    rig.make()->save("new", kStorageService, SessionSaveIntent::freshAuthentication);
    // The item is written before the barrier is removed. A stop between the two leaves the barrier
    // over the new item, which a load refuses, so an old item left behind the barrier can never
    // load.
    EXPECT_EQ(rig.steps, (std::vector<std::string>{"save-written", "barrier-removed"}));
}

TEST(SessionStorageDelete, SetsTheBarrierFirstAndReportsWhatTheProbeSaw) {
    struct Case {
        const char* name;
        Keyring keyring;
        std::optional<Status> removeFailure;
        bool barrierWritesFail;
        bool itemRemains;
        const char* observation; // nullptr: no item call at all
    };
    // Each row gives the name, the environment, a forced remove status, whether barrier writes
    // fail, whether the item remains, and the text expected in the cleanup observation line.
    const Case cases[] = {
        {"working keyring", Keyring::working, {}, false, false, "observation=absent"},
        {"locked: delete refused", Keyring::locked, {}, false, true, "observation=present"},
        {"failed delete", Keyring::working, Status::failed, false, true, "observation=present"},
        {"barrier not persisted: deletes go on", Keyring::working, {}, true, false, "observation=absent"},
        {"no keyring", Keyring::absent, {}, false, true, nullptr},
        {"keyring refused", Keyring::denied, {}, false, true, nullptr},
        {"developer", Keyring::developer, {}, false, false, "observation=absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageRig rig;
        arrange(rig, c.keyring);
        rig.active().items[kStorageService] = "doc";
        rig.active().removeAnswer = c.removeFailure;
        rig.barriers->failWrites = c.barrierWritesFail;
        log::CapturedLog log;
        auto storage = rig.make();
        storage->deleteSession(kStorageService);
        // The barrier is set only in the active mode's namespace, and the other namespace must
        // stay unset.
        const auto ns = c.keyring == Keyring::developer ? BarrierNamespace::dev : BarrierNamespace::prod;
        const auto other = c.keyring == Keyring::developer ? BarrierNamespace::prod : BarrierNamespace::dev;
        // When barrier writes fail, no barrier is stored, yet the delete still runs (itemRemains
        // is false for that row).
        EXPECT_EQ(rig.barrier(ns), c.barrierWritesFail ? std::nullopt : std::optional<std::int64_t>(1));
        EXPECT_EQ(rig.barrier(other), std::nullopt);
        EXPECT_EQ(rig.active().items.count(kStorageService) == 1, c.itemRemains);
        if (c.barrierWritesFail)
            EXPECT_TRUE(anyLineStartsWith(log, log::Level::critical, "keychain-signout-barrier-persist-failed"));
        else
            EXPECT_TRUE(anyLineStartsWith(log, log::Level::info, "keychain-signout-barrier-set"));
        // observed follows the last cleanup-observation line, so a row that names an observation
        // passes only if that line contains it.
        bool observed = false;
        for (const auto& line : log.lines())
            if (line.message.rfind("keychain-cleanup-observation", 0) == 0)
                observed = c.observation != nullptr && line.message.find(c.observation) != std::string::npos;
        EXPECT_EQ(observed, c.observation != nullptr);
        // Without a keyring, only the barrier step is recorded and no remove reaches the keyring
        // fake. Otherwise the order is barrier set, item deleted, item probed, so the barrier
        // already covers a delete that fails.
        if (c.observation == nullptr) {
            EXPECT_EQ(rig.steps, std::vector<std::string>{"barrier-set"});
            EXPECT_EQ(std::count_if(rig.keyring->calls.begin(), rig.keyring->calls.end(),
                                    [](const std::string& call) { return call.rfind("remove", 0) == 0; }),
                      0);
        } else {
            EXPECT_EQ(rig.steps, (std::vector<std::string>{"barrier-set", "item-deleted", "item-probed"}));
        }
        // A session whose delete did not happen never comes back.
        EXPECT_EQ(rig.make()->load(kStorageService), std::nullopt);
    }
}

// barrierKey joins a fixed prefix, a version segment, the namespace and the whole service name
// with dots; for example, service "a.b" in dev ends in "v1.dev.a.b". Both ReadBack calls return
// what the store holds after the write, not what was asked for.
TEST(SessionStorageBarrier, KeysNameTheWholeServiceAndTheLiveStoreReadsBackFromDisk) {
    EXPECT_EQ(barrierKey("app.zavon.vesk.account", BarrierNamespace::prod),
              "app.zavon.update.keychain-signout-barrier.v1.prod.app.zavon.vesk.account");
    EXPECT_EQ(barrierKey("a.b", BarrierNamespace::dev), "app.zavon.update.keychain-signout-barrier.v1.dev.a.b");

    test::TempDir home;
    auto preferences = Preferences::atFile(home / "preferences.json");
    auto store = BarrierStore::live(preferences);
    // Removing a barrier that was never set reads back as absent.
    EXPECT_EQ(store.removeAndReadBack("a", BarrierNamespace::prod), std::nullopt);
    EXPECT_EQ(store.storeAndReadBack(SignOutBarrier::signedOut, "a", BarrierNamespace::prod), SignOutBarrier::signedOut);
    EXPECT_EQ(store.load("a", BarrierNamespace::prod), SignOutBarrier::signedOut);
    EXPECT_EQ(store.load("b", BarrierNamespace::prod), std::nullopt);
    EXPECT_EQ(store.load("a", BarrierNamespace::dev), std::nullopt);
    // A second Preferences over the same file proves the value 1 reached the file, not only the
    // first object's memory.
    EXPECT_EQ(Preferences::atFile(home / "preferences.json")->intValue(barrierKey("a", BarrierNamespace::prod), 0), 1);

    // A write that never reached the file is not taken for a barrier.
    preferences->injectWriteFailure(Error{});
    // With writes failing, storing "c" reads back nothing and removing "a" still reads signedOut,
    // because the file keeps what it had.
    EXPECT_EQ(store.storeAndReadBack(SignOutBarrier::signedOut, "c", BarrierNamespace::prod), std::nullopt);
    EXPECT_EQ(store.removeAndReadBack("a", BarrierNamespace::prod), SignOutBarrier::signedOut);
    preferences->injectWriteFailure(std::nullopt);
    // Memory already lost these; the file did not, and the next attempt still reaches it.
    EXPECT_EQ(store.removeAndReadBack("a", BarrierNamespace::prod), std::nullopt);
    EXPECT_EQ(store.storeAndReadBack(SignOutBarrier::signedOut, "c", BarrierNamespace::prod), SignOutBarrier::signedOut);
    EXPECT_EQ(Preferences::atFile(home / "preferences.json")->intValue(barrierKey("c", BarrierNamespace::prod), 0), 1);
}

} // namespace
} // namespace vesk::zavon
