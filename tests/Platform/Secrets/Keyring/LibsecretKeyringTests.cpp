#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "Platform/Secrets/LibsecretOperations.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/SecretServiceEnvironment.h"

namespace vesk::secrets {
namespace {

constexpr const char* kProduction = "app.zavon.vesk.account";
constexpr const char* kDevelopment = "app.zavon.vesk.account.dev";

// What the keyring's own command-line tool sees for the service's item (it writes the
// attributes to its error stream).
std::string keyringListing(const std::string& service) {
    return test::runCommand("secret-tool search --all service " + service + " account session 2>&1").out;
}

TEST(LibsecretOnRealKeyring, StoresReplacesReadsAndRemovesOneLabelledItem) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    LibsecretOperations operations;
    auto empty = operations.count(kProduction);
    ASSERT_EQ(empty.status, SecretStatus::ok);
    EXPECT_EQ(empty.items, 0);
    EXPECT_EQ(operations.lookup(kProduction, false).status, SecretStatus::notFound);

    ASSERT_EQ(operations.store(kProduction, R"({"refresh":"first"})"), SecretStatus::ok);
    ASSERT_EQ(operations.store(kProduction, R"({"refresh":"second"})"), SecretStatus::ok);
    auto one = operations.count(kProduction);
    EXPECT_EQ(one.status, SecretStatus::ok);
    EXPECT_EQ(one.items, 1);
    EXPECT_FALSE(one.anyLocked);
    auto found = operations.lookup(kProduction, false);
    EXPECT_EQ(found.status, SecretStatus::ok);
    EXPECT_EQ(found.secret, R"({"refresh":"second"})");

    const std::string listing = keyringListing(kProduction);
    EXPECT_NE(listing.find("label = Vesk account session\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("attribute.service = app.zavon.vesk.account\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("attribute.account = session\n"), std::string::npos);
    EXPECT_NE(listing.find("schema = app.zavon.vesk.AccountSession\n"), std::string::npos);
    EXPECT_NE(listing.find(R"(secret = {"refresh":"second"})"), std::string::npos);

    EXPECT_EQ(operations.remove(kProduction), SecretStatus::ok);
    EXPECT_EQ(operations.count(kProduction).items, 0);
    EXPECT_EQ(operations.lookup(kProduction, false).status, SecretStatus::notFound);
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::notFound);
    EXPECT_EQ(keyringListing(kProduction), "");
}

TEST(LibsecretOnRealKeyring, DevelopmentAndProductionItemsStayApart) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    LibsecretOperations operations;
    ASSERT_EQ(operations.store(kProduction, "production"), SecretStatus::ok);
    ASSERT_EQ(operations.store(kDevelopment, "development"), SecretStatus::ok);
    EXPECT_EQ(operations.lookup(kProduction, false).secret, "production");
    EXPECT_EQ(operations.lookup(kDevelopment, false).secret, "development");
    EXPECT_EQ(operations.remove(kDevelopment), SecretStatus::ok);
    EXPECT_EQ(operations.count(kDevelopment).items, 0);
    EXPECT_EQ(operations.lookup(kProduction, false).secret, "production");
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::ok);
}

TEST(LibsecretOnRealKeyring, RemoveDeletesEveryMatchingItem) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    // A second item with the same attributes, written by another program.
    ASSERT_EQ(test::runCommand("printf other | secret-tool store --label=other service app.zavon.vesk.account account session")
                  .exitCode,
              0);
    ASSERT_EQ(test::runCommand("printf another | secret-tool store --label=another service app.zavon.vesk.account "
                               "account session xdg:schema app.zavon.vesk.AccountSession")
                  .exitCode,
              0);
    LibsecretOperations operations;
    ASSERT_EQ(operations.store(kProduction, "ours"), SecretStatus::ok);
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::ok);
    EXPECT_EQ(operations.count(kProduction).items, 0);
}

// The hurried calls are cancelled while they still open the service (the keyring holds
// still, so none can be answered in time), and the hurried worker may still be at it
// when the next user calls: that must never fail the next user's call. Whether the two
// meet is up to the threads, so it is tried many times over.
TEST(LibsecretOnRealKeyring, ACallPastItsDeadlineIsCancelledAndTheNextOneStillWorks) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    LibsecretDeadlines none;
    none.call = std::chrono::milliseconds(0);
    none.unlock = std::chrono::milliseconds(0);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        LibsecretOperations hurried(none);
        {
            test::KeyringOnHold held;
            ASSERT_TRUE(held.holding());
            EXPECT_EQ(hurried.count(kProduction).status, SecretStatus::timedOut);
            EXPECT_EQ(hurried.lookup(kProduction, true).status, SecretStatus::timedOut);
        }
        LibsecretOperations patient;
        ASSERT_EQ(patient.count(kProduction).status, SecretStatus::ok);
    }
}

// A process on its way out gives up a keyring prompt, but a call that waits for nobody
// still finishes: a store or a sign-out's removal running then is not lost.
TEST(LibsecretOnRealKeyring, AStoreOrARemovalRunningWhenPromptingStopsStillFinishes) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    struct Case {
        const char* name;
        std::function<SecretStatus(LibsecretOperations&)> call;
        int itemsAfter;
    };
    const Case cases[] = {
        {"a store", [](LibsecretOperations& o) { return o.store(kProduction, "kept at quit"); }, 1},
        {"a removal", [](LibsecretOperations& o) { return o.remove(kProduction); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibsecretOperations operations;
        ASSERT_EQ(operations.count(kProduction).status, SecretStatus::ok);
        std::future<SecretStatus> running;
        test::KeyringOnHold held;
        ASSERT_TRUE(held.holding());
        running = std::async(std::launch::async, [&] { return c.call(operations); });
        // The call waits for the keyring's answer when the process starts leaving.
        ASSERT_TRUE(held.waitForCall());
        operations.stopPrompting();
        held.release();
        EXPECT_EQ(running.get(), SecretStatus::ok);
        EXPECT_EQ(operations.count(kProduction).items, c.itemsAfter);
    }
}

TEST(LibsecretOnLockedKeyring, ALockedItemIsSeenButNeitherReadNorDeletedNorReplaced) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    LibsecretDeadlines deadlines;
    deadlines.call = std::chrono::milliseconds(3000);
    deadlines.unlock = std::chrono::milliseconds(3000);
    LibsecretOperations operations(deadlines);
    ASSERT_EQ(operations.store(kProduction, "kept"), SecretStatus::ok);
    ASSERT_TRUE(test::lockDefaultSecretCollection());

    auto counted = operations.count(kProduction);
    EXPECT_EQ(counted.status, SecretStatus::ok);
    EXPECT_EQ(counted.items, 1);
    EXPECT_TRUE(counted.anyLocked);
    EXPECT_EQ(operations.lookup(kProduction, false).status, SecretStatus::locked);
    // Nobody can answer the unlock prompt here: the lookup must not pass for "no item".
    const auto unlocked = operations.lookup(kProduction, true).status;
    EXPECT_TRUE(unlocked == SecretStatus::locked || unlocked == SecretStatus::timedOut) << statusWord(unlocked);
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::locked);
    EXPECT_NE(operations.store(kProduction, "replacement"), SecretStatus::ok);
    EXPECT_EQ(operations.count(kProduction).items, 1);
}

// Unlocking a locked keyring waits for a person at its prompt: that step, and only it,
// runs under the unlock deadline. A store unlocks first (nobody answers the prompt
// here, so it stays locked); with no time for a prompt, the store or the lookup that
// would unlock shows none and answers timedOut, however fast the keyring, although every
// other step has the call deadline.
TEST(LibsecretOnLockedKeyring, AStoreOrALookupUnlocksUnderTheUnlockDeadline) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    // An item behind the lock (the keyring stays locked once a test of this run locked it).
    LibsecretOperations setUp;
    const auto before = setUp.count(kProduction);
    if (before.items != 1 || !before.anyLocked) {
        ASSERT_EQ(setUp.store(kProduction, "kept"), SecretStatus::ok);
        ASSERT_TRUE(test::lockDefaultSecretCollection());
    }
    struct Case {
        const char* name;
        std::chrono::milliseconds unlock;
        SecretStatus store;
        SecretStatus lookup;
    };
    const Case cases[] = {
        {"a prompt nobody answers", std::chrono::minutes(5), SecretStatus::locked, SecretStatus::locked},
        {"no time for a prompt", std::chrono::milliseconds(0), SecretStatus::timedOut, SecretStatus::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibsecretDeadlines deadlines;
        deadlines.unlock = c.unlock;
        LibsecretOperations operations(deadlines);
        EXPECT_EQ(operations.store(kProduction, "replacement"), c.store);
        EXPECT_EQ(operations.lookup(kProduction, true).status, c.lookup);
        // Neither read nor replaced, and a lookup that may not unlock never waits.
        EXPECT_EQ(operations.lookup(kProduction, false).status, SecretStatus::locked);
        auto counted = operations.count(kProduction);
        EXPECT_EQ(counted.items, 1);
        EXPECT_TRUE(counted.anyLocked);
    }
    // Once a process is on its way out, nothing unlocks.
    LibsecretOperations leaving;
    leaving.stopPrompting();
    EXPECT_EQ(leaving.store(kProduction, "replacement"), SecretStatus::locked);
    EXPECT_EQ(leaving.lookup(kProduction, true).status, SecretStatus::locked);
}

TEST(LibsecretOnDeniedKeyring, EveryCallAnswersDenied) {
    VESK_REQUIRE_SECRET_SERVICE("denied");
    LibsecretOperations operations;
    EXPECT_EQ(operations.count(kProduction).status, SecretStatus::denied);
    EXPECT_EQ(operations.store(kProduction, "x"), SecretStatus::denied);
    EXPECT_EQ(operations.lookup(kProduction, true).status, SecretStatus::denied);
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::denied);
}

TEST(LibsecretOnAbsentKeyring, EveryCallAnswersNoService) {
    VESK_REQUIRE_SECRET_SERVICE("absent");
    LibsecretOperations operations;
    EXPECT_EQ(operations.count(kProduction).status, SecretStatus::noService);
    EXPECT_EQ(operations.store(kProduction, "x"), SecretStatus::noService);
    EXPECT_EQ(operations.lookup(kProduction, true).status, SecretStatus::noService);
    EXPECT_EQ(operations.remove(kProduction), SecretStatus::noService);
}

} // namespace
} // namespace vesk::secrets
