/*
 * Runs the keyring-backed session storage against a real Secret Service and checks what it leaves
 * outside the process: the item that secret-tool lists, the sign-out barrier written into the
 * preferences file, and the log lines. Each test first calls VESK_REQUIRE_SECRET_SERVICE with the
 * environment it needs. Each make() on a KeyringRig builds a new storage over the same preference
 * file, so a second make() reads what the first one left, as a later run would. The unlocked and
 * locked keyrings get their own tests, while the denied and absent keyrings share
 * expectUnavailable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Log/Log.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Secrets/LibsecretOperations.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/SecretServiceEnvironment.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/SessionStorage/SessionStorage.h"

namespace vesk::zavon {
namespace {

// The same text ends the barrier key that barrierOnDisk searches for and appears inside
// expectUnavailable's expected log line, so a change here must be made there as well.
constexpr const char* kKeyringService = "app.zavon.vesk.account";

// The application's storage over a preference file in the test's folder, with short
// deadlines (nobody answers an unlock prompt here).
struct KeyringRig {
    test::TempDir home;
    // Every storage that make() returns is handed this same Preferences, so a barrier set by one
    // storage is seen by the next.
    std::shared_ptr<Preferences> preferences = Preferences::atFile(home / "preferences.json");
    std::shared_ptr<KeyringSessionStorage> make() {
        KeyringSessionStorageParts parts;
        secrets::LibsecretDeadlines deadlines;
        // Both the ordinary call and the unlock attempt are bounded to 3000 ms each.
        deadlines.call = std::chrono::milliseconds(3000);
        deadlines.unlock = std::chrono::milliseconds(3000);
        parts.keyring = std::make_shared<secrets::LibsecretOperations>(deadlines);
        parts.developer = std::make_shared<secrets::LibsecretOperations>(deadlines); // never used: not developer mode
        parts.barrierStore = BarrierStore::live(preferences);
        return std::make_shared<KeyringSessionStorage>(std::move(parts));
    }
    // Searches the raw JSON text instead of asking Preferences, which proves the barrier reached
    // the file. The expected text is the prod-namespace key for kKeyringService with the value 1,
    // in the exact "key": 1 formatting.
    bool barrierOnDisk() const {
        return test::readFile(home / "preferences.json")
                   .find("\"app.zavon.update.keychain-signout-barrier.v1.prod.app.zavon.vesk.account\": 1") !=
               std::string::npos;
    }
};

// Counts the service's items through its own LibsecretOperations, separate from the storage under
// test.
int keyringItems() {
    secrets::LibsecretOperations operations;
    return operations.count(kKeyringService).items;
}

bool logHas(const log::CapturedLog& log, std::string_view text) {
    for (const auto& line : log.lines())
        if (line.message.find(text) != std::string::npos) return true;
    return false;
}

// Saves and reads the item back through both secret-tool and a new storage, then signs out. After
// that the barrier must be on disk, the probe must log that the item is gone, the keyring must be
// empty and a new storage must load nothing.
TEST(SessionStorageOnRealKeyring, LoadsSavesAndSignsOut) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    KeyringRig rig;
    log::CapturedLog log;
    auto storage = rig.make();
    EXPECT_EQ(storage->mode(kKeyringService), StorageMode::secretService);
    ASSERT_TRUE(storage->save(R"({"s":1})", kKeyringService, SessionSaveIntent::freshAuthentication));
    // 2>&1 folds secret-tool's error output into the listing, so the << listing message shows why
    // the label was missing.
    const auto listing = test::runCommand("secret-tool search --all service app.zavon.vesk.account account session 2>&1").out;
    EXPECT_NE(listing.find("label = Vesk account session"), std::string::npos) << listing;
    // A second storage loads here, not the one that saved, so the session has to come from the
    // keyring and not from memory.
    EXPECT_EQ(rig.make()->load(kKeyringService), std::optional<std::string>(R"({"s":1})"));

    storage->deleteSession(kKeyringService);
    EXPECT_TRUE(rig.barrierOnDisk());
    EXPECT_TRUE(logHas(log, "observation=absent"));
    EXPECT_EQ(keyringItems(), 0);
    EXPECT_EQ(rig.make()->load(kKeyringService), std::nullopt);
}

// Signing out with nothing stored sets the barrier. An item is then written directly, bypassing
// the storage, and the next load must refuse it, remove it and leave the barrier in place.
TEST(SessionStorageOnRealKeyring, AnItemLeftBehindABarrierIsNeverLoadedAndIsDeleted) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    KeyringRig rig;
    rig.make()->deleteSession(kKeyringService);
    // Another writer (or a delete that failed) left an item behind the barrier.
    secrets::LibsecretOperations operations;
    ASSERT_EQ(operations.store(kKeyringService, R"({"old":1})"), secrets::SecretStatus::ok);
    EXPECT_EQ(rig.make()->load(kKeyringService), std::nullopt);
    EXPECT_EQ(keyringItems(), 0);
    EXPECT_TRUE(rig.barrierOnDisk());
}

// After a save while unlocked, the default collection is locked. Loads then return nothing and a
// refresh save fails, but mode stays secretService. Sign-out still writes the barrier, while the
// locked item survives: the probe reports it present and the count is 1.
TEST(SessionStorageOnLockedKeyring, NothingLoadedNothingSavedAndTheLockedItemKept) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    KeyringRig rig;
    ASSERT_TRUE(rig.make()->save(R"({"s":1})", kKeyringService, SessionSaveIntent::freshAuthentication));
    ASSERT_TRUE(test::lockDefaultSecretCollection());
    log::CapturedLog log;
    auto storage = rig.make();
    EXPECT_EQ(storage->load(kKeyringService), std::nullopt);
    EXPECT_EQ(storage->mode(kKeyringService), StorageMode::secretService);
    EXPECT_TRUE(logHas(log, "keychain-load-locked"));
    EXPECT_FALSE(storage->save(R"({"s":2})", kKeyringService, SessionSaveIntent::refresh));
    storage->deleteSession(kKeyringService);
    EXPECT_TRUE(rig.barrierOnDisk());
    EXPECT_TRUE(logHas(log, "observation=present"));
    secrets::LibsecretOperations operations;
    EXPECT_EQ(operations.count(kKeyringService).items, 1);
}

// The mode resolves to unavailable with its reason in the log, and save fails. deleteSession still
// writes the barrier to disk, but with no keyring to touch it logs no cleanup observation.
void expectUnavailable(const char* reason) {
    KeyringRig rig;
    log::CapturedLog log;
    auto storage = rig.make();
    EXPECT_EQ(storage->load(kKeyringService), std::nullopt);
    EXPECT_EQ(storage->mode(kKeyringService), StorageMode::unavailable);
    EXPECT_TRUE(logHas(log, std::string("keychain-mode-unavailable service=app.zavon.vesk.account reason=") + reason));
    EXPECT_FALSE(storage->save("{}", kKeyringService, SessionSaveIntent::freshAuthentication));
    storage->deleteSession(kKeyringService);
    EXPECT_TRUE(rig.barrierOnDisk());
    EXPECT_FALSE(logHas(log, "keychain-cleanup-observation"));
    // Nothing fell back to a file of its own.
    EXPECT_FALSE(std::filesystem::exists(rig.home / "home/.local/share/Vesk"));
}

TEST(SessionStorageOnDeniedKeyring, UnavailableWithTheBarrierStillSet) {
    VESK_REQUIRE_SECRET_SERVICE("denied");
    expectUnavailable("denied");
}

TEST(SessionStorageOnAbsentKeyring, UnavailableWithTheBarrierStillSet) {
    VESK_REQUIRE_SECRET_SERVICE("absent");
    expectUnavailable("absent");
}

} // namespace
} // namespace vesk::zavon
