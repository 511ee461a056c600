/*
 * Tests AccessibilitySettings, which keeps three boolean flags in a Preferences store. The tests
 * check that it reads keys already in the store when it is built, and that it emits changed only
 * when an effective value really differs. They also check that it follows writes made straight to
 * the store, ignores keys that are not its own, and reads a value of the wrong type as off.
 * Finally they check that attach moves it to another store, and that a failed file write still
 * leaves the new value in effect.
 */
#include "App/Design/AccessibilitySettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

TEST(AccessibilitySettings, ReadsTheStoreAndSignalsRealChangesOnly) {
    auto store = Preferences::inMemory();
    ASSERT_TRUE(store->set(AccessibilitySettings::reduceTransparencyKey, true));
    // The store already holds reduceTransparency, so the constructor must read the store for that
    // flag to come back true.
    AccessibilitySettings settings(store);
    EXPECT_FALSE(settings.increaseContrast());
    EXPECT_TRUE(settings.reduceTransparency());
    EXPECT_FALSE(settings.reduceMotion());

    QSignalSpy spy(&settings, &AccessibilitySettings::changed);
    ASSERT_TRUE(settings.setIncreaseContrast(true));
    EXPECT_TRUE(settings.increaseContrast());
    EXPECT_EQ(spy.count(), 1);
    // The setter still returns true when the value is unchanged; only the signal is held back.
    ASSERT_TRUE(settings.setIncreaseContrast(true)); // unchanged: no signal
    EXPECT_EQ(spy.count(), 1);

    // A change made straight in the store is seen too.
    ASSERT_TRUE(store->set(AccessibilitySettings::reduceMotionKey, true));
    EXPECT_TRUE(settings.reduceMotion());
    EXPECT_EQ(spy.count(), 2);
    // Other keys are none of its business.
    ASSERT_TRUE(store->set("vesk.settings.tab", std::string("general")));
    EXPECT_EQ(spy.count(), 2);
    // A value of the wrong type reads as off.
    ASSERT_TRUE(store->set(AccessibilitySettings::increaseContrastKey, std::string("yes")));
    EXPECT_FALSE(settings.increaseContrast());
    EXPECT_EQ(spy.count(), 3);
}

TEST(AccessibilitySettings, AttachingAnotherStoreSwitchesAndSignals) {
    AccessibilitySettings settings(Preferences::inMemory());
    QSignalSpy spy(&settings, &AccessibilitySettings::changed);

    test::TempDir dir;
    const auto file = dir.path() / "preferences.json";
    {
        auto writer = Preferences::atFile(file);
        ASSERT_TRUE(writer->set(AccessibilitySettings::increaseContrastKey, true));
    }
    auto store = Preferences::atFile(file);
    // attach reads the new store at once, and the change of contrast from false to true emits one
    // signal.
    settings.attach(store);
    EXPECT_TRUE(settings.increaseContrast());
    EXPECT_EQ(spy.count(), 1);

    // The old store no longer reaches it.
    auto old = Preferences::inMemory();
    AccessibilitySettings other(old);
    // The spy is made after the switch, so any signal it counts could only come from the old
    // store's write below.
    other.attach(Preferences::inMemory());
    QSignalSpy otherSpy(&other, &AccessibilitySettings::changed);
    ASSERT_TRUE(old->set(AccessibilitySettings::increaseContrastKey, true));
    EXPECT_EQ(otherSpy.count(), 0);
    EXPECT_FALSE(other.increaseContrast());
}

TEST(AccessibilitySettings, AFailedWriteStillTakesEffectAndIsAnswered) {
    test::TempDir dir;
    auto store = Preferences::atFile(dir.path() / "preferences.json");
    AccessibilitySettings settings(store);
    // The injected error makes the next file write fail, so the setter reports false while the
    // in-memory flag still turns on.
    store->injectWriteFailure(makeError(ErrorCode::fileWriteFailed, "disk full"));
    EXPECT_FALSE(settings.setReduceTransparency(true));
    EXPECT_TRUE(settings.reduceTransparency());
}

} // namespace
} // namespace vesk
