#pragma once
// Follows the desktop's contrast setting into the accessibility settings, read at start
// and followed live:
//   - the settings portal (org.freedesktop.portal.Settings on the session bus), key
//     "contrast" of "org.freedesktop.appearance", 1 meaning higher contrast; its
//     SettingChanged signal carries later changes;
//   - where the portal is missing or does not know the key: GNOME's
//     "org.gnome.desktop.a11y.interface" key "high-contrast" (GSettings).
// Higher contrast asks for Increase contrast and, since neither desktop has a switch of
// its own for it, Reduce transparency too. Main thread.

#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include "App/Design/AccessibilitySettings.h"

namespace vesk {

class GSettingsSwitch;

class DesktopAccessibility final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* portalInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* contrastKey = "contrast";
    static constexpr const char* gnomeSchema = "org.gnome.desktop.a11y.interface";
    static constexpr const char* gnomeKey = "high-contrast";

    enum class Source { none, portal, gsettings };

    // Asks the portal on `bus` (an unconnected bus: GSettings at once); the answer comes
    // back through the event loop.
    DesktopAccessibility(QDBusConnection bus, AccessibilitySettings& settings, QObject* parent = nullptr);
    // The desktop's request goes with it.
    ~DesktopAccessibility() override;

    // Where the current value came from; none until one is known.
    Source source() const { return source_; }

private slots:
    // Takes the whole message: a slot with typed arguments is refused by the bus library
    // until something in the process has used those types.
    void portalSettingChanged(const QDBusMessage& message);

private:
    void readPortal(const QString& method);
    void useGSettings();
    void follow(Source source, bool highContrast);

    QDBusConnection bus_;
    AccessibilitySettings& settings_;
    std::unique_ptr<GSettingsSwitch> gsettings_;
    Source source_ = Source::none;
    bool subscribed_ = false;
};

} // namespace vesk
