// The launch check on virtual time: every guard in order, the readiness wait's 41 looks,
// a cancelled wait, and one attempt per updater.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

namespace vesk {
namespace {

using O = ZavonUpdateLaunchCheckOutcome;
using A = UpdaterAccount::Authorization;
using K = ZavonUpdateCheckState::Kind;

struct LaunchFixture {
    ManualMainQueue queue;
    test::InstalledScriptedEngine installed;
    std::shared_ptr<test::ScriptedEngine> engine = installed.engine;
    test::ScriptedAccount account;
    std::unique_ptr<ZavonUpdater> updater;
    std::vector<O> outcomes;

    explicit LaunchFixture(ZavonUpdateLaunchCheckPolicy policy = ZavonUpdateLaunchCheckPolicy::checkOnce) {
        test::qtApplication<QCoreApplication>();
        account.token = "tok";
        ZavonUpdater::Configuration configuration{"vesk", QUrl("https://feed.example.com/f"), std::nullopt, false, policy,
                                                  [this] { return account.currentAccessToken(); }};
        UpdateEngineEnvironment environment;
        environment.mainQueue = &queue;
        updater = std::make_unique<ZavonUpdater>(configuration, environment);
    }
    void launch(std::stop_token stop = {}) {
        updater->checkForUpdatesAtLaunch(account, stop, [this](O o) { outcomes.push_back(o); });
    }
};

TEST(LaunchCheckTests, GuardTable) {
    struct Case {
        const char* name;
        std::function<void(LaunchFixture&)> arrange;
        O expected;
        int expectedAuthorizations;
    };
    const Case cases[] = {
        {"ready and authorised", [](LaunchFixture&) {}, O::started, 1},
        {"refreshed", [](LaunchFixture& f) { f.account.answers = {A::refreshed}; }, O::started, 1},
        {"signed out", [](LaunchFixture& f) { f.account.answers = {A::unauthenticated}; }, O::skippedUnauthenticated, 1},
        {"authorisation failed", [](LaunchFixture& f) { f.account.answers = {A::failed}; }, O::skippedAuthorizationFailure, 1},
        {"no token", [](LaunchFixture& f) { f.account.token.reset(); }, O::skippedMissingToken, 1},
        {"empty token", [](LaunchFixture& f) { f.account.token = ""; }, O::skippedMissingToken, 1},
        {"session at launch", [](LaunchFixture& f) { f.engine->inProgress = true; }, O::skippedUpdaterNotReady, 0},
    };
    for (const auto& c : cases) {
        LaunchFixture f;
        c.arrange(f);
        f.launch();
        f.queue.runUntilIdle();
        ASSERT_EQ(f.outcomes.size(), 1u) << c.name;
        EXPECT_EQ(f.outcomes[0], c.expected) << c.name;
        EXPECT_EQ(f.account.authorizations, c.expectedAuthorizations) << c.name;
        EXPECT_EQ(f.queue.elapsed(), Duration::zero()) << c.name; // no sleep when ready or busy at once
        if (c.expected == O::started) {
            EXPECT_EQ(f.updater->updateCheckState(), ZavonUpdateCheckState::of(K::checking)) << c.name;
            EXPECT_EQ(f.engine->headers, (UpdateHeaders{{"Authorization", "Bearer tok"}})) << c.name;
            EXPECT_EQ(f.engine->backgroundChecks, 1) << c.name;
        } else {
            EXPECT_EQ(f.updater->updateCheckState(), ZavonUpdateCheckState::of(K::idle)) << c.name;
            EXPECT_EQ(f.engine->backgroundChecks, 0) << c.name;
        }
    }
}

TEST(LaunchCheckTests, DisabledPolicyNeverWaitsNorAsks) {
    LaunchFixture f(ZavonUpdateLaunchCheckPolicy::disabled);
    f.launch();
    f.launch();
    EXPECT_EQ(f.outcomes, (std::vector<O>{O::skippedDisabled, O::skippedDisabled}));
    EXPECT_EQ(f.account.authorizations, 0);
    EXPECT_EQ(f.engine->canCheckLooks, 0);
    EXPECT_FALSE(f.updater->launchCheckCoordinator().hasAttempted());
}

TEST(LaunchCheckTests, ReadinessGivesUpAfterFortyOneLooks) {
    LaunchFixture f;
    f.engine->canCheck = false;
    const int looksBefore = f.engine->canCheckLooks;
    f.launch();
    f.queue.runUntilIdle();
    EXPECT_EQ(f.outcomes, std::vector<O>{O::skippedUpdaterNotReady});
    EXPECT_EQ(f.engine->canCheckLooks - looksBefore, 41);
    EXPECT_EQ(f.queue.elapsed(), std::chrono::milliseconds(2000));
    EXPECT_EQ(f.account.authorizations, 0);
}

TEST(LaunchCheckTests, ReadyBetweenTwoSleepsAnswersAtTheNextLook) {
    LaunchFixture f;
    f.engine->canCheck = false;
    f.launch();
    f.queue.advance(std::chrono::milliseconds(120)); // two sleeps done
    EXPECT_TRUE(f.outcomes.empty());
    f.engine->canCheck = true;
    f.queue.advance(std::chrono::milliseconds(30)); // the third look at 150 ms
    EXPECT_EQ(f.outcomes, std::vector<O>{O::started});
}

TEST(LaunchCheckTests, CancelledDuringTheWait) {
    LaunchFixture f;
    f.engine->canCheck = false;
    std::stop_source stop;
    f.launch(stop.get_token());
    f.queue.advance(std::chrono::milliseconds(60));
    stop.request_stop();
    f.queue.runReady(); // answered at once, not at the sleep's end
    EXPECT_EQ(f.outcomes, std::vector<O>{O::skippedCancelled});
    f.queue.runUntilIdle();
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.account.authorizations, 0);
    EXPECT_EQ(f.engine->backgroundChecks, 0);
}

TEST(LaunchCheckTests, CancelledWhileAuthorising) {
    LaunchFixture f;
    f.account.hold = true;
    std::stop_source stop;
    f.launch(stop.get_token());
    stop.request_stop();
    f.account.release();
    f.queue.runUntilIdle();
    EXPECT_EQ(f.outcomes, std::vector<O>{O::skippedCancelled});
    EXPECT_EQ(f.engine->backgroundChecks, 0);
}

TEST(LaunchCheckTests, SessionStartedDuringAuthorisation) {
    LaunchFixture f;
    f.account.hold = true;
    f.launch();
    f.engine->inProgress = true;
    f.account.release();
    EXPECT_EQ(f.outcomes, std::vector<O>{O::skippedUpdaterNotReady});
}

TEST(LaunchCheckTests, RefreshedTokenIsSent) {
    LaunchFixture f;
    f.account.tokenAfterAuthorization = "fresh";
    f.launch();
    EXPECT_EQ(f.outcomes, std::vector<O>{O::started});
    EXPECT_EQ(f.engine->headers, (UpdateHeaders{{"Authorization", "Bearer fresh"}}));
}

TEST(LaunchCheckTests, OncePerUpdaterWhateverTheFirstOutcome) {
    LaunchFixture f;
    f.engine->canCheck = false;
    f.launch();
    f.launch(); // while the first still waits
    EXPECT_EQ(f.outcomes, std::vector<O>{O::skippedAlreadyAttempted});
    f.queue.runUntilIdle();
    f.engine->canCheck = true;
    f.launch();
    EXPECT_EQ(f.outcomes, (std::vector<O>{O::skippedAlreadyAttempted, O::skippedUpdaterNotReady, O::skippedAlreadyAttempted}));
    EXPECT_EQ(f.engine->backgroundChecks, 0);
}

} // namespace
} // namespace vesk
