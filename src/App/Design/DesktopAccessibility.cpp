#include "App/Design/DesktopAccessibility.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include "Platform/DesktopSettings/GSettingsSwitch.h"

namespace vesk {

namespace {

// The portal's contrast from a reply or signal value: ReadOne answers the value in one
// variant, the older Read in two.
std::optional<bool> portalHighContrast(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    const int type = value.metaType().id();
    if (type != QMetaType::UInt && type != QMetaType::Int) return std::nullopt;
    return value.toLongLong() == 1;
}

} // namespace

DesktopAccessibility::DesktopAccessibility(QDBusConnection bus, AccessibilitySettings& settings, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), settings_(settings) {
    if (!bus_.isConnected()) {
        useGSettings();
        return;
    }
    subscribed_ = bus_.connect(portalService, portalPath, portalInterface, "SettingChanged", this,
                               SLOT(portalSettingChanged(QDBusMessage)));
    readPortal("ReadOne");
}

DesktopAccessibility::~DesktopAccessibility() {
    if (subscribed_)
        bus_.disconnect(portalService, portalPath, portalInterface, "SettingChanged", this,
                        SLOT(portalSettingChanged(QDBusMessage)));
    settings_.setDesktopRequest({});
}

void DesktopAccessibility::readPortal(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, method);
    call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(contrastKey);
    // Asked without waiting: a portal that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // A change announced meanwhile is newer than this answer.
        if (source_ == Source::portal) return;
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // A portal from before ReadOne still has Read.
            if (method == "ReadOne" && done->error().type() == QDBusError::UnknownMethod) {
                readPortal("Read");
                return;
            }
            useGSettings();
            return;
        }
        const auto contrast = reply.arguments().isEmpty() ? std::nullopt : portalHighContrast(reply.arguments().front());
        if (!contrast) {
            useGSettings();
            return;
        }
        follow(Source::portal, *contrast);
    });
}

void DesktopAccessibility::portalSettingChanged(const QDBusMessage& message) {
    // Namespace, key, value.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != QLatin1String(appearanceNamespace) ||
        arguments[1].toString() != QLatin1String(contrastKey))
        return;
    const auto contrast = portalHighContrast(arguments[2]);
    if (!contrast) return;
    // The portal knows the key now: it alone speaks from here on.
    gsettings_.reset();
    follow(Source::portal, *contrast);
}

void DesktopAccessibility::useGSettings() {
    gsettings_ = GSettingsSwitch::open(gnomeSchema, gnomeKey);
    if (!gsettings_) {
        follow(Source::none, false);
        return;
    }
    // The switch is this object's own, so its calls end with it.
    gsettings_->onChange([this](bool on) { follow(Source::gsettings, on); });
    follow(Source::gsettings, gsettings_->value());
}

void DesktopAccessibility::follow(Source source, bool highContrast) {
    source_ = source;
    settings_.setDesktopRequest({highContrast, highContrast});
}

} // namespace vesk
