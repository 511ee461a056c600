// The application object's wiring to the desktop, built as the program builds it: the
// application state (leaving writes pending saves, returning asks the hand-off inbox),
// the hand-off's wake signal on the session bus, and the desktop's contrast. The bus is
// a private one of the test's own.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/DesktopAccessibility.h"
#include "App/Shell/StudioHandoffService.h"
#include "App/Shell/VeskApp.h"
#include "Editor/Handoff/StudioHandoffConsumption.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "FakeEditorHost.h"
#include "Platform/Preferences/Preferences.h"
#include "TestSupport/EventLoop.h"
#include "TestSupport/FakeSettingsPortal.h"
#include "TestSupport/GSettingsValues.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// The application built as the program builds it, over a scripted editor.
struct BuiltApp {
    VeskApp app;
    test::FakeEditorHost* editor = nullptr;

    BuiltApp(const test::TempDir& dir, QDBusConnection bus) : app({{"HOME", dir.path().string()}}) {
        app.setSessionBus(std::move(bus));
        app.build(
            [this](const EditorParts&) {
                auto made = std::make_unique<test::FakeEditorHost>();
                editor = made.get();
                return made;
            },
            [](ShellEditorHost&, std::function<void()>) {
                auto label = [](QWidget* parent) -> QWidget* { return new QLabel(parent); };
                return StudioStageViews{label, label, label, label};
            },
            false);
    }
    ~BuiltApp() { app.tearDown(); }

    StudioHandoffService& handoff() { return dynamic_cast<StudioHandoffService&>(app.handoffConsumption()); }
    bool opened(const std::string& photo) const {
        for (const auto& call : editor->calls)
            if (call.starts_with("openFiles ") && call.find(photo) != std::string::npos) return true;
        return false;
    }
};

// A request from the culling application, waiting in the inbox; its photo exists.
std::filesystem::path dropHandoffRequest(const test::TempDir& dir) {
    const auto photo = dir.write("photos/P1.jpg", "jpeg");
    const auto inbox = StudioHandoff::inboxURL(StudioHandoff::handoffURL());
    std::filesystem::create_directories(inbox);
    ::chmod(inbox.parent_path().c_str(), 0700);
    ::chmod(inbox.c_str(), 0700);
    dir.write((inbox / "request-0001.json").lexically_relative(dir.path()).string(),
              "{\"files\":[\"" + photo.string() + "\"],\"select\":\"" + photo.string() + "\"}");
    return photo;
}

TEST(VeskApp, LeavingTheApplicationWritesPendingSavesAndReturningAsksTheInbox) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    const auto photo = dropHandoffRequest(dir);
    // No bus: nothing but the application state can ask the inbox.
    BuiltApp built(dir, QDBusConnection("no-session-bus"));

    // The state Qt announces when the window system moves focus to another application
    // or hides this one (offscreen has no other application to move focus to).
    for (const auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
        built.editor->calls.clear();
        emit qApp->applicationStateChanged(state);
        EXPECT_EQ(built.editor->calls, std::vector<std::string>{"flush"}) << int(state);
    }

    built.editor->calls.clear();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(built.handoff().coordinator().isWorking());
    ASSERT_TRUE(test::runEventsUntil([&] { return built.opened(photo.string()); }));
    EXPECT_EQ(std::count(built.editor->calls.begin(), built.editor->calls.end(), "flush"), 0);
    // The editor took the request: the pass ends.
    built.editor->adoptions.front()(HandoffAdoptionResult::adopted);
    ASSERT_TRUE(test::runEventsUntil([&] { return !built.handoff().coordinator().isWorking(); }));
}

TEST(VeskApp, TheWakeSignalOnTheSessionBusAsksTheInbox) {
    test::qtApplication<QApplication>();
    test::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    test::TempDir dir;
    // Waiting before the inbox is watched, so only the signal can bring it in.
    const auto photo = dropHandoffRequest(dir);
    {
        BuiltApp built(dir, QDBusConnection::connectToBus(bus.address(), "vesk-under-test"));
        EXPECT_TRUE(built.handoff().isSubscribedToWake());
        EXPECT_FALSE(built.handoff().coordinator().isWorking());

        // Sent by the culling application: any path, no arguments.
        auto culling = QDBusConnection::connectToBus(bus.address(), "culling-application");
        ASSERT_TRUE(culling.isConnected());
        using Wake = StudioHandoff::WakeSignal;
        ASSERT_TRUE(culling.send(QDBusMessage::createSignal(
            QString::fromUtf8(Wake::path.data(), Wake::path.size()),
            QString::fromUtf8(Wake::interface.data(), Wake::interface.size()),
            QString::fromUtf8(Wake::member.data(), Wake::member.size()))));
        ASSERT_TRUE(test::runEventsUntil([&] { return built.opened(photo.string()); }));
        built.editor->adoptions.front()(HandoffAdoptionResult::adopted);
        ASSERT_TRUE(test::runEventsUntil([&] { return !built.handoff().coordinator().isWorking(); }));
        QDBusConnection::disconnectFromBus("culling-application");
    }
    QDBusConnection::disconnectFromBus("vesk-under-test");
}

// The chrome's Increase contrast and Reduce transparency follow the desktop from start,
// through the portal where it has the contrast, else through GNOME's switch.
TEST(VeskApp, FollowsTheDesktopsContrast) {
    test::qtApplication<QApplication>();
    test::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    test::TempDir dir;
    auto& settings = AccessibilitySettings::shared();
    settings.attach(Preferences::inMemory());
    {
        test::FakeSettingsPortal portal(bus.address());
        ASSERT_TRUE(portal.registered());
        portal.contrast = 1;
        BuiltApp built(dir, QDBusConnection::connectToBus(bus.address(), "vesk-under-test"));
        ASSERT_TRUE(test::runEventsUntil([&] { return settings.increaseContrast(); }));
        EXPECT_TRUE(settings.reduceTransparency());
        ASSERT_TRUE(portal.announceContrast(0));
        ASSERT_TRUE(test::runEventsUntil([&] { return !settings.increaseContrast(); }));
        EXPECT_FALSE(settings.reduceTransparency());
        ASSERT_TRUE(portal.announceContrast(1));
        ASSERT_TRUE(test::runEventsUntil([&] { return settings.increaseContrast(); }));
    }
    // The application gone, the desktop no longer asks for anything.
    EXPECT_FALSE(settings.increaseContrast());
    QDBusConnection::disconnectFromBus("vesk-under-test");
    {
        // No portal on the bus.
        test::setGSettingsBoolean(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey, true);
        BuiltApp built(dir, QDBusConnection::connectToBus(bus.address(), "vesk-under-test"));
        ASSERT_TRUE(test::runEventsUntil([&] { return settings.increaseContrast(); }));
        EXPECT_TRUE(settings.reduceTransparency());
        test::setGSettingsBoolean(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey, false);
        ASSERT_TRUE(test::runEventsUntil([&] { return !settings.increaseContrast(); }));
        test::resetGSettingsKey(DesktopAccessibility::gnomeSchema, DesktopAccessibility::gnomeKey);
    }
    QDBusConnection::disconnectFromBus("vesk-under-test");
}

} // namespace
} // namespace vesk
