#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

#include "Platform/Secrets/LibsecretOperations.h"
#include "TestSupport/SecretServiceEnvironment.h"

namespace vesk::secrets {
namespace {

using std::chrono::steady_clock;

constexpr const char* kPromptedService = "app.zavon.vesk.account";

// Runs `call` on a thread of its own that nobody joins: a call that never ends is
// reported by the wait on its future, and does not hold the test at its end.
template <class F> auto leftRunning(F call) -> std::future<decltype(call())> {
    using R = decltype(call());
    std::promise<R> promise;
    auto answer = promise.get_future();
    std::thread([call = std::move(call), promise = std::move(promise)]() mutable {
        if constexpr (std::is_void_v<R>) {
            call();
            promise.set_value();
        } else {
            promise.set_value(call());
        }
    }).detach();
    return answer;
}

// The lookup of a session behind a locked keyring, whose unlock prompt goes up and is
// never answered. Whatever ends the wait (prompting stopped, the unlock deadline, the
// daemon gone), the lookup answers at once, the operations can be destroyed, and giving
// the prompt up leaves the keyring daemon running. The last row kills the daemon.
TEST(LibsecretOnPromptingKeyring, APromptNobodyAnswersEndsTheCallAndNeverTheKeyring) {
    VESK_REQUIRE_SECRET_SERVICE("real");
    {
        LibsecretOperations setUp;
        ASSERT_EQ(setUp.store(kPromptedService, "kept"), SecretStatus::ok);
    }
    ASSERT_TRUE(test::lockDefaultSecretCollection());
    const pid_t daemon = test::secretServiceDaemon();
    ASSERT_GT(daemon, 0);

    enum class Act { stopPrompting, waitForTheDeadline, killTheDaemon };
    struct Case {
        const char* name;
        Act act;
        std::chrono::milliseconds unlock;
        SecretStatus answer;
    };
    const Case cases[] = {
        {"prompting stops", Act::stopPrompting, std::chrono::minutes(5), SecretStatus::locked},
        {"the unlock deadline passes", Act::waitForTheDeadline, std::chrono::seconds(1), SecretStatus::timedOut},
        {"the daemon is killed", Act::killTheDaemon, std::chrono::minutes(5), SecretStatus::noService},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyring shows one prompt at a time: the prompt a row leaves up ends with its
        // prompter, which leaves the bus at the end of the row.
        test::StandInPrompter prompter;
        ASSERT_TRUE(prompter.owning());
        LibsecretDeadlines deadlines;
        deadlines.unlock = c.unlock;
        // Left to the end of the process if its destruction never ends.
        auto* operations = new LibsecretOperations(deadlines);
        const auto asked = steady_clock::now();
        auto lookup = leftRunning([operations] { return operations->lookup(kPromptedService, true).status; });
        ASSERT_TRUE(prompter.waitForPrompts(1)) << "no prompt began";
        auto ended = asked + c.unlock;
        if (c.act == Act::stopPrompting) {
            ended = steady_clock::now();
            operations->stopPrompting();
        } else if (c.act == Act::killTheDaemon) {
            ended = steady_clock::now();
            ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        }
        ASSERT_EQ(lookup.wait_until(ended + std::chrono::seconds(2)), std::future_status::ready) << "the lookup still waits";
        const SecretStatus answer = lookup.get();
        EXPECT_EQ(answer, c.answer) << statusWord(answer);

        auto destroyed = leftRunning([operations] { delete operations; });
        EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "destroying still waits";

        if (c.act != Act::killTheDaemon) {
            EXPECT_EQ(test::secretServiceDaemon(), daemon) << "the keyring daemon is gone";
            LibsecretOperations after;
            EXPECT_EQ(after.count(kPromptedService).status, SecretStatus::ok);
        }
    }
}

} // namespace
} // namespace vesk::secrets
