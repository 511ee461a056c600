// The package's channel rule, and the session factory with its override.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"
#include "ZavonUpdate/Updater/ZavonUpdateChannel.h"

namespace vesk {
namespace {

// A missing, empty or whitespace-only value means "beta". "stable" after trimming means no channel
// (nullopt). Anything else is trimmed and used as is, case-sensitively, so "Stable" is a channel
// of its own.
TEST(ZavonUpdateChannelTests, StoredValues) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, "beta"},       {"", "beta"},           {"   ", "beta"},   {"\n", "beta"},
        {"stable", std::nullopt},     {" stable ", std::nullopt}, {"stable\n", std::nullopt},
        {"Stable", "Stable"},         {" nightly ", "nightly"},   {"beta", "beta"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZavonUpdateChannel::updaterChannel(c.stored), c.expected) << (c.stored ? "'" + *c.stored + "'" : "missing");
    }
}

// Only string variants are read as a stored value. An int, a bool or an invalid variant counts as
// missing and gives "beta"; strings are trimmed as in the table above.
TEST(ZavonUpdateChannelTests, OnlyTextCountsAsAStoredValue) {
    EXPECT_EQ(ZavonUpdateChannel::updaterChannel(QVariant(42)), std::optional<std::string>("beta"));
    EXPECT_EQ(ZavonUpdateChannel::updaterChannel(QVariant(true)), std::optional<std::string>("beta"));
    EXPECT_EQ(ZavonUpdateChannel::updaterChannel(QVariant()), std::optional<std::string>("beta"));
    EXPECT_EQ(ZavonUpdateChannel::updaterChannel(QVariant(QStringLiteral(" stable"))), std::nullopt);
    EXPECT_EQ(ZavonUpdateChannel::updaterChannel(QVariant(QStringLiteral("edge"))), std::optional<std::string>("edge"));
}

// The installed factory is called once per make, and the session it returns takes calls in place
// of the standard one: canCheckForUpdates reports the scripted false and checkForUpdates reaches
// the scripted engine. After reset, make builds the standard session without calling the factory,
// so made stays 1.
TEST(ZavonUpdaterSessionTests, OverrideReplacesTheStandardSessionUntilReset) {
    test::qtApplication<QCoreApplication>();
    ManualMainQueue queue;
    UpdateEngineEnvironment environment;
    environment.mainQueue = &queue;
    // The delegate has no channel, and its token provider returns none.
    UpdateFeedDelegate delegate("vesk", QUrl("https://example.invalid/feed"), std::nullopt, [] { return std::nullopt; });
    int made = 0;
    auto scripted = std::make_shared<test::ScriptedEngine>();
    scripted->canCheck = false;
    ZavonUpdaterSession::install([&made, scripted](UpdateFeedDelegate&) {
        ++made;
        return scripted->session(scripted);
    });
    ZavonUpdaterSession overridden = ZavonUpdaterSession::make(delegate, environment);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(overridden.canCheckForUpdates());
    overridden.checkForUpdates();
    EXPECT_EQ(scripted->userChecks, 1);

    ZavonUpdaterSession::reset();
    ZavonUpdaterSession standard = ZavonUpdaterSession::make(delegate, environment);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(standard.canCheckForUpdates()); // a started engine
    EXPECT_TRUE(standard.httpHeaders().empty());
    int calls = 0;
    std::optional<bool> seen;
    // The observer is called once at registration with the current value, before anything changes.
    standard.observeCanCheckForUpdates([&](bool value) {
        ++calls;
        seen = value;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, true);
    // Headers set on the standard session are kept and read back.
    standard.setHTTPHeaders({{"Authorization", "Bearer t"}});
    EXPECT_EQ(standard.httpHeaders().size(), 1u);
}

// A factory that calls reset while make runs must not block, and its session is still used for
// this make.
TEST(ZavonUpdaterSessionTests, AFactoryMayReplaceItselfWhileRunning) {
    test::qtApplication<QCoreApplication>();
    ManualMainQueue queue;
    UpdateEngineEnvironment environment;
    environment.mainQueue = &queue;
    UpdateFeedDelegate delegate("vesk", QUrl("https://example.invalid/feed"), std::nullopt, [] { return std::nullopt; });
    auto scripted = std::make_shared<test::ScriptedEngine>();
    ZavonUpdaterSession::install([scripted](UpdateFeedDelegate&) {
        ZavonUpdaterSession::reset(); // no deadlock: the lock is not held while a factory runs
        return scripted->session(scripted);
    });
    ZavonUpdaterSession::make(delegate, environment).checkForUpdates();
    EXPECT_EQ(scripted->userChecks, 1);
    // Resetting at the end restores the standard factory for any later test.
    ZavonUpdaterSession::reset();
}

} // namespace
} // namespace vesk
