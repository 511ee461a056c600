// The updater over a scripted engine: construction, the user's check with and without a
// token, sign-out, and what arrives after the updater is gone.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

namespace vesk {
namespace {

using K = ZavonUpdateCheckState::Kind;

// Member order matters here: the scripted engine's factory is installed before make() builds an
// updater.
struct UpdaterFixture {
    ManualMainQueue queue;
    test::InstalledScriptedEngine installed;
    std::shared_ptr<test::ScriptedEngine> engine = installed.engine;
    // Read through the configuration's lambda at each use, so a test can change it after
    // construction. The lambda captures the fixture, which must therefore outlive the updater.
    std::optional<std::string> token;

    std::unique_ptr<ZavonUpdater> make(bool automatic = false) {
        test::qtApplication<QCoreApplication>();
        ZavonUpdater::Configuration configuration{"vesk", QUrl("https://feed.example.com/functions/v1/appcast"), "beta", automatic,
                                                  ZavonUpdateLaunchCheckPolicy::checkOnce, [this] { return token; }};
        UpdateEngineEnvironment environment;
        environment.mainQueue = &queue;
        return std::make_unique<ZavonUpdater>(configuration, environment);
    }
};

TEST(ZavonUpdaterTests, ConstructionConfiguresTheEngineAndMirrorsCanCheck) {
    UpdaterFixture f;
    f.engine->canCheck = false;
    auto updater = f.make(true);
    // The automatic flag passes through, and sending the system profile is set off explicitly
    // rather than left unset.
    EXPECT_TRUE(f.engine->automatic);
    EXPECT_EQ(f.engine->sendsProfile, false);
    // The updater takes its first value from the engine at once through the observer, before any
    // change happens.
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_EQ(updater->updateCheckState(), ZavonUpdateCheckState::of(K::idle));
    std::vector<bool> seen;
    QObject::connect(updater.get(), &ZavonUpdater::canCheckForUpdatesChanged, [&](bool v) { seen.push_back(v); });
    f.engine->setCanCheck(true);
    EXPECT_TRUE(updater->canCheckForUpdates());
    // Only the later change is signalled, and only once.
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST(ZavonUpdaterTests, UserCheckTable) {
    struct Case {
        std::optional<std::string> token;
        K expectedState;
        int expectedChecks;
    };
    // An absent token and an empty token are both treated as signed out: no engine check and no
    // headers. "abc" sets "Bearer abc" and starts exactly one check.
    const Case cases[] = {{std::nullopt, K::unauthenticated, 0}, {"", K::unauthenticated, 0}, {"abc", K::checking, 1}};
    for (const auto& c : cases) {
        UpdaterFixture f;
        f.token = c.token;
        auto updater = f.make();
        updater->checkForUpdates();
        EXPECT_EQ(updater->updateCheckState(), ZavonUpdateCheckState::of(c.expectedState));
        EXPECT_EQ(f.engine->userChecks, c.expectedChecks);
        if (c.expectedChecks) {
            EXPECT_EQ(f.engine->headers, (UpdateHeaders{{"Authorization", "Bearer abc"}}));
        } else {
            EXPECT_TRUE(f.engine->headersSet.empty());
        }
    }
}

TEST(ZavonUpdaterTests, SignOutClearsTheEngineHeaders) {
    UpdaterFixture f;
    f.token = "abc";
    auto updater = f.make();
    updater->checkForUpdates();
    ASSERT_FALSE(f.engine->headers.empty());
    f.token.reset();
    updater->accountSignedOut();
    // Sign-out leaves the engine with empty headers rather than the old bearer.
    EXPECT_TRUE(f.engine->headers.empty());
    updater->checkForUpdates();
    // Still one: without a token, the second check never reaches the engine.
    EXPECT_EQ(f.engine->userChecks, 1);
    EXPECT_EQ(updater->updateCheckState(), ZavonUpdateCheckState::of(K::unauthenticated));
}

TEST(ZavonUpdaterTests, StatesFromTheDelegateArePublished) {
    UpdaterFixture f;
    f.token = "abc";
    auto updater = f.make();
    std::vector<std::string> seen;
    QObject::connect(updater.get(), &ZavonUpdater::updateCheckStateChanged,
                     [&](const ZavonUpdateCheckState& s) { seen.push_back(stateName(s)); });
    updater->feedDelegate().didNotFindUpdate(UpdateError::engine(1001, "x"));
    updater->reportUnauthenticated();
    // A not-found report from the delegate is published as upToDate, and the unauthenticated
    // report follows in call order.
    EXPECT_EQ(seen, (std::vector<std::string>{"upToDate", "unauthenticated"}));
}

TEST(ZavonUpdaterTests, NothingHappensAfterTheUpdaterIsGone) {
    UpdaterFixture f;
    f.token = "abc";
    auto updater = f.make();
    QPointer<ZavonUpdater> watched(updater.get());
    updater.reset();
    EXPECT_FALSE(watched);
    // The engine outlives the updater here: its observers must neither crash nor act.
    f.engine->setCanCheck(false);
    f.engine->setCanCheck(true);
    EXPECT_EQ(f.engine->userChecks, 0);
}

} // namespace
} // namespace vesk
