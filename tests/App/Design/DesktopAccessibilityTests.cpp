// The desktop's contrast followed into the accessibility settings: the settings portal
// on a private bus, GNOME's high-contrast key (GSettings, in memory) where the portal has
// no answer.

#include "App/Design/DesktopAccessibility.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Platform/DesktopSettings/GSettingsSwitch.h"
#include "TestSupport/EventLoop.h"
#include "TestSupport/FakeSettingsPortal.h"
#include "TestSupport/GSettingsValues.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {

// Counts the portal's SettingChanged signals as they are handed out on a connection;
// a follower on the same connection has been handed every earlier one by then.
class SettingChangedCounter : public QObject {
    Q_OBJECT
public:
    // Incremented by the slot once per SettingChanged delivered on the connection it is hooked to.
    int seen = 0;
public slots:
    // The QDBusMessage parameter matches the SLOT signature string used with
    // QDBusConnection::connect.
    void settingChanged(const QDBusMessage&) { ++seen; }
};

} // namespace vesk::test

namespace vesk {
namespace {

using Source = DesktopAccessibility::Source;

// GNOME's switch, set for one test and back to its default after.
struct DesktopHighContrast {
    explicit DesktopHighContrast(bool on) { set(on); }
    // Resets the key to its schema default rather than restoring an earlier value, so every test
    // leaves GSettings in the same state.
    ~DesktopHighContrast() {
        test::resetGSettingsKey(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey);
    }
    void set(bool on) { test::setGSettingsBoolean(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey, on); }
};

TEST(AccessibilitySettings, TheDesktopTurnsASettingOnBesideTheStore) {
    auto store = Preferences::inMemory();
    AccessibilitySettings settings(store);
    QSignalSpy spy(&settings, &AccessibilitySettings::changed);

    // The desktop request turns on contrast and transparency together. Motion is left off, and the
    // one combined change emits a single signal.
    settings.setDesktopRequest({true, true});
    EXPECT_TRUE(settings.increaseContrast());
    EXPECT_TRUE(settings.reduceTransparency());
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(spy.count(), 1);
    // Never written to the store.
    EXPECT_FALSE(store->boolValue(AccessibilitySettings::increaseContrastKey, false));

    // The stored preference keeps its setting on when the desktop lets go.
    ASSERT_TRUE(settings.setIncreaseContrast(true));
    EXPECT_EQ(spy.count(), 1);
    // Clearing the request drops transparency, while contrast stays on from the store. That is one
    // change, which brings the count to 2.
    settings.setDesktopRequest({});
    EXPECT_TRUE(settings.increaseContrast());
    EXPECT_FALSE(settings.reduceTransparency());
    EXPECT_EQ(spy.count(), 2);
    // Clearing an already empty request changes nothing and emits no signal.
    settings.setDesktopRequest({});
    EXPECT_EQ(spy.count(), 2);
}

// GSettings ends the process on a schema or key it does not have: the switch is not
// made instead, and the follower then treats the desktop as asking for nothing.
TEST(GSettingsSwitch, OpensOnlyAnInstalledBooleanKey) {
    // One entry names a schema that is not installed, the other a key missing from the real
    // schema. Both must give nullptr rather than reach GSettings.
    const std::vector<std::pair<std::string, std::string>> missing = {
        {"app.zavon.vesk.no-such-schema", "high-contrast"},
        {DesktopAccessibility::gnomeSchema, "no-such-key"},
    };
    for (const auto& [schema, key] : missing) EXPECT_EQ(GSettingsSwitch::open(schema, key), nullptr) << schema << " " << key;
    // The real key is switched on so that the switch found below must read true.
    DesktopHighContrast gnome(true);
    auto found = GSettingsSwitch::open(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->value());
}

TEST(DesktopAccessibility, ReadsThePortalElseGSettingsAtStart) {
    test::qtApplication<QApplication>();
    test::PrivateBus bus;
    // Without a dbus-daemon there is no private bus, so the test is skipped rather than failed.
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    // A named connection, so the same name can disconnect it at the end.
    auto client = QDBusConnection::connectToBus(bus.address(), "desktop-accessibility-client");
    ASSERT_TRUE(client.isConnected());

    // Each case sets whether a fake portal is present and what contrast it answers, with nullopt
    // meaning it lacks the key. It also sets whether the portal offers ReadOne or only Read, and
    // GNOME's switch. It then gives the effective value and source expected.
    struct Case {
        const char* name;
        bool portal;
        std::optional<unsigned> contrast;
        bool readOne;
        bool gnome;
        bool on;
        Source source;
    };
    // The second row shows that a portal answering 0 overrides GNOME's switch being on. The fourth
    // row shows that a portal without the key falls back to GSettings.
    const std::vector<Case> cases = {
        {"portal says higher contrast", true, 1u, true, false, true, Source::portal},
        {"portal says no preference, over GNOME's switch", true, 0u, true, true, false, Source::portal},
        {"an older portal with only Read", true, 1u, false, false, true, Source::portal},
        {"a portal without the key", true, std::nullopt, true, true, true, Source::gsettings},
        {"no portal", false, std::nullopt, true, true, true, Source::gsettings},
        {"no portal, GNOME's switch off", false, std::nullopt, true, false, false, Source::gsettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopHighContrast gnome(c.gnome);
        // Kept optional so that a case can run with no portal registered on the bus at all.
        std::optional<test::FakeSettingsPortal> portal;
        if (c.portal) {
            portal.emplace(bus.address());
            ASSERT_TRUE(portal->registered());
            portal->contrast = c.contrast;
            portal->hasReadOne = c.readOne;
        }
        AccessibilitySettings settings(Preferences::inMemory());
        DesktopAccessibility desktop(client, settings);
        // The source stays none until the asynchronous answer arrives. The loop pumps events until
        // that answer is in, and fails if it never comes.
        ASSERT_TRUE(test::runEventsUntil([&] { return desktop.source() != Source::none; }));
        EXPECT_EQ(desktop.source(), c.source);
        EXPECT_EQ(settings.increaseContrast(), c.on);
        // Neither desktop has a transparency switch: higher contrast asks for both.
        EXPECT_EQ(settings.reduceTransparency(), c.on);
        EXPECT_FALSE(settings.reduceMotion());
        if (portal) {
            // Whichever method it answers through, the portal is read exactly once at start.
            EXPECT_EQ(portal->reads, 1);
        }
    }
    QDBusConnection::disconnectFromBus("desktop-accessibility-client");
}

TEST(DesktopAccessibility, FollowsChangesLive) {
    test::qtApplication<QApplication>();
    test::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    auto client = QDBusConnection::connectToBus(bus.address(), "desktop-accessibility-client");
    ASSERT_TRUE(client.isConnected());

    {
        // The portal's SettingChanged; other settings are none of its business.
        test::FakeSettingsPortal portal(bus.address());
        ASSERT_TRUE(portal.registered());
        portal.contrast = 1;
        AccessibilitySettings settings(Preferences::inMemory());
        DesktopAccessibility desktop(client, settings);
        // Waits for the initial read to turn contrast on before any announcement is made.
        ASSERT_TRUE(test::runEventsUntil([&] { return settings.increaseContrast(); }));
        test::SettingChangedCounter counter;
        // Hooked to the same client connection after the follower, so by the time the counter has
        // seen all five, the follower has been handed each of them.
        ASSERT_TRUE(client.connect(test::FakeSettingsPortal::service, test::FakeSettingsPortal::path,
                                   test::FakeSettingsPortal::interface, "SettingChanged", &counter,
                                   SLOT(settingChanged(QDBusMessage))));
        QSignalSpy spy(&settings, &AccessibilitySettings::changed);
        // These two announcements are not the portal contrast key, so they must not touch the
        // settings.
        ASSERT_TRUE(portal.announce("org.freedesktop.appearance", "color-scheme", 0u));
        ASSERT_TRUE(portal.announce("org.gnome.desktop.a11y.interface", "contrast", 0u));
        // Contrast is already 1, so only the following 0 is a change. The spy should therefore end
        // at 1.
        ASSERT_TRUE(portal.announceContrast(1));
        ASSERT_TRUE(portal.announceContrast(0));
        ASSERT_TRUE(portal.announce("org.freedesktop.appearance", "color-scheme", 1u));
        ASSERT_TRUE(test::runEventsUntil([&] { return counter.seen == 5; }));
        EXPECT_FALSE(settings.increaseContrast());
        EXPECT_FALSE(settings.reduceTransparency());
        EXPECT_EQ(spy.count(), 1) << "only the contrast's own change counts";
        // Disconnected before the counter leaves scope, so the bus connection holds no pointer to
        // a destroyed object.
        client.disconnect(test::FakeSettingsPortal::service, test::FakeSettingsPortal::path,
                          test::FakeSettingsPortal::interface, "SettingChanged", &counter,
                          SLOT(settingChanged(QDBusMessage)));
    }
    {
        // GNOME's switch while the portal has no answer, until the portal speaks.
        DesktopHighContrast gnome(false);
        test::FakeSettingsPortal portal(bus.address());
        ASSERT_TRUE(portal.registered());
        AccessibilitySettings settings(Preferences::inMemory());
        DesktopAccessibility desktop(client, settings);
        ASSERT_TRUE(test::runEventsUntil([&] { return desktop.source() == Source::gsettings; }));
        EXPECT_FALSE(settings.increaseContrast());
        // Live changes to the GSettings key reach the settings, and higher contrast turns on
        // transparency too.
        gnome.set(true);
        ASSERT_TRUE(test::runEventsUntil([&] { return settings.increaseContrast(); }));
        EXPECT_TRUE(settings.reduceTransparency());
        gnome.set(false);
        ASSERT_TRUE(test::runEventsUntil([&] { return !settings.increaseContrast(); }));

        // Once the portal announces contrast, the source moves to the portal and its value wins.
        ASSERT_TRUE(portal.announceContrast(1));
        ASSERT_TRUE(test::runEventsUntil([&] { return desktop.source() == Source::portal; }));
        EXPECT_TRUE(settings.increaseContrast());
        // GSettings changes made after the portal took over leave contrast on.
        gnome.set(true);
        gnome.set(false);
        EXPECT_TRUE(settings.increaseContrast()) << "GNOME's switch no longer speaks";
    }
    QDBusConnection::disconnectFromBus("desktop-accessibility-client");
}

TEST(DesktopAccessibility, WithoutABusGSettingsDecidesAtOnceAndTheRequestGoesWithIt) {
    test::qtApplication<QApplication>();
    DesktopHighContrast gnome(true);
    AccessibilitySettings settings(Preferences::inMemory());
    {
        // This named connection was never opened, so there is no bus and GSettings is consulted
        // during construction. The source is decided without running events.
        DesktopAccessibility desktop(QDBusConnection("no-such-connection"), settings);
        EXPECT_EQ(desktop.source(), Source::gsettings);
        EXPECT_TRUE(settings.increaseContrast());
        EXPECT_TRUE(settings.reduceTransparency());
    }
    // Destroying the follower withdraws its desktop request, so both flags fall back to the empty
    // store's off.
    EXPECT_FALSE(settings.increaseContrast());
    EXPECT_FALSE(settings.reduceTransparency());
}

} // namespace
} // namespace vesk

#include "DesktopAccessibilityTests.moc"
