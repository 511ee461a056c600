/*
 * Checks that a session signed out on a real secret service keyring stays gone wherever the
 * process crashes. Each case clears the keyring item, saves a signed-in session, and optionally
 * completes a sign-out. A death-test child then runs a sign-out, fresh sign-in or refresh with
 * storage that kills itself at a named step. The parent loads through fresh storage and checks
 * both the loaded value and how many keyring items remain. Cases share the real keyring item but
 * each gets its own preference file for the barrier.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Preferences/Preferences.h"
#include "Platform/Secrets/LibsecretOperations.h"
#include "TestSupport/SecretServiceEnvironment.h"
#include "ZavonUpdate/SessionStorage/SessionStorage.h"

namespace vesk::zavon {
namespace {

constexpr const char* kCrashService = "app.zavon.vesk.account";

// The application's storage over the preference file `file`; `killAt` names the durable
// step at which the process kills itself (empty: never).
std::shared_ptr<KeyringSessionStorage> crashStorage(const std::filesystem::path& file, std::string killAt) {
    KeyringSessionStorageParts parts;
    parts.keyring = std::make_shared<secrets::LibsecretOperations>();
    parts.developer = parts.keyring;
    parts.barrierStore = BarrierStore::live(Preferences::atFile(file));
    // The storage calls this at each durable step with the step's name. SIGKILL ends the process
    // with no cleanup, as a crash would.
    parts.durableStep = [killAt](std::string_view step) {
        if (step == killAt) std::raise(SIGKILL);
    };
    return std::make_shared<KeyringSessionStorage>(std::move(parts));
}

TEST(SessionStorageCrashOnRealKeyring, ASignedOutSessionNeverComesBackWhereverTheProcessDies) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    // The threadsafe style runs the death-test statement in a freshly started child rather than a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Then { signOut, freshSignIn, refresh };
    struct Case {
        const char* name;
        bool signedOutBefore; // a completed sign-out precedes the killed operation
        Then then;
        const char* killAt; // "start": before the operation's first step
        std::optional<std::string> loaded;
        bool itemAfterLoad;
    };
    const Case cases[] = {
        {"sign-out killed before the barrier", false, Then::signOut, "start", "signed-in", true},
        {"sign-out killed after the barrier", false, Then::signOut, "barrier-set", {}, false},
        {"sign-out killed after the delete", false, Then::signOut, "item-deleted", {}, false},
        {"sign-out killed after the probe", false, Then::signOut, "item-probed", {}, false},
        {"sign-in after sign-out killed after its write", true, Then::freshSignIn, "save-written", {}, false},
        {"sign-in after sign-out killed after the barrier went", true, Then::freshSignIn, "barrier-removed", "new", true},
        {"refresh killed after its write", false, Then::refresh, "save-written", "rotated", true},
    };
    // The harness gives this process a private home of its own.
    const std::filesystem::path root = std::filesystem::path(std::getenv("HOME")) / "crash";
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate directory per case keeps one case's barrier out of the next.
        const auto file = root / std::to_string(index++) / "preferences.json";
        {
            secrets::LibsecretOperations operations;
            // The keyring is shared across cases and runs, so any leftover item is removed first.
            operations.remove(kCrashService);
        }
        ASSERT_TRUE(crashStorage(file, "")->save("signed-in", kCrashService, SessionSaveIntent::freshAuthentication));
        if (c.signedOutBefore) crashStorage(file, "")->deleteSession(kCrashService);
        const std::string killAt = c.killAt;
        const Then then = c.then;
        // If the named step never arrives, exit(0) makes this expectation fail.
        EXPECT_EXIT(
            {
                auto storage = crashStorage(file, killAt);
                if (killAt == "start") std::raise(SIGKILL);
                if (then == Then::signOut) storage->deleteSession(kCrashService);
                if (then == Then::freshSignIn) storage->save("new", kCrashService, SessionSaveIntent::freshAuthentication);
                if (then == Then::refresh) storage->save("rotated", kCrashService, SessionSaveIntent::refresh);
                std::exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
        // The load sees what a restart would. In "sign-out killed after the barrier" the item
        // still existed at the kill, yet load returns nothing and the count afterwards is 0.
        EXPECT_EQ(crashStorage(file, "")->load(kCrashService), c.loaded);
        secrets::LibsecretOperations operations;
        EXPECT_EQ(operations.count(kCrashService).items, c.itemAfterLoad ? 1 : 0);
    }
}

} // namespace
} // namespace vesk::zavon
