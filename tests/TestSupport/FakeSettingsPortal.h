#pragma once
// The desktop's settings portal (org.freedesktop.portal.Settings) on a test's private
// bus, answering the appearance contrast it is given and announcing changes as the real
// one does. Header only: the programs that use it link Qt D-Bus themselves.

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace vesk::test {

class FakeSettingsPortal final : public QDBusVirtualObject {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    // The contrast it answers (none: "not found", as a portal without the key answers),
    // and whether it has ReadOne or only the older Read.
    std::optional<unsigned> contrast;
    bool hasReadOne = true;
    int reads = 0;

    explicit FakeSettingsPortal(const QString& busAddress, QString connectionName = "fake-settings-portal")
        : name_(std::move(connectionName)), bus_(QDBusConnection::connectToBus(busAddress, name_)) {
        registered_ = bus_.isConnected() && bus_.registerVirtualObject(path, this) && bus_.registerService(service);
    }
    ~FakeSettingsPortal() override {
        bus_.unregisterService(service);
        bus_.unregisterObject(path);
        QDBusConnection::disconnectFromBus(name_);
    }
    bool registered() const { return registered_; }

    // SettingChanged, sent as the portal's own signal.
    bool announce(const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        return bus_.send(signal);
    }
    bool announceContrast(unsigned value) { return announce("org.freedesktop.appearance", "contrast", value); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != interface) return false;
        const bool readOne = message.member() == "ReadOne" && hasReadOne;
        const bool read = message.member() == "Read";
        if (!readOne && !read) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
            return true;
        }
        ++reads;
        const QList<QVariant> arguments = message.arguments();
        const bool asked = arguments.size() == 2 && arguments[0].toString() == "org.freedesktop.appearance" &&
                           arguments[1].toString() == "contrast";
        if (!asked || !contrast) {
            connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "not found"));
            return true;
        }
        QVariant value = QVariant::fromValue(*contrast);
        // Read wraps the value in one variant more.
        if (read) value = QVariant::fromValue(QDBusVariant(value));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }

private:
    QString name_;
    QDBusConnection bus_;
    bool registered_ = false;
};

} // namespace vesk::test
