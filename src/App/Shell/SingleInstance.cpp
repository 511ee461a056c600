#include "App/Shell/SingleInstance.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>

namespace vesk {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QStringList SingleInstance::absolutePaths(const QStringList& arguments, const QString& workingFolder) {
    QStringList out;
    const QDir base(workingFolder);
    for (const auto& a : arguments) {
        if (a.isEmpty()) continue;
        out.push_back(QDir::cleanPath(base.absoluteFilePath(a)));
    }
    return out;
}

QList<QUrl> SingleInstance::fileURLs(const QStringList& absolutePaths) {
    QList<QUrl> out;
    for (const auto& p : absolutePaths) {
        if (p.isEmpty() || !QDir::isAbsolutePath(p)) continue;
        out.push_back(QUrl::fromLocalFile(p));
    }
    return out;
}

SingleInstance::Role SingleInstance::claim(const QStringList& paths) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return Role::alone;
    auto reply = bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return Role::alone;
        return Role::primary;
    }
    auto call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, "app.zavon.vesk.Editor", "OpenFiles");
    call << paths;
    const auto answer = bus.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage) return Role::forwarded;
    return Role::alone;
}

void SingleInstance::OpenFiles(const QStringList& paths) {
    if (calledFromDBus()) {
        const auto sender = message().service();
        const auto uid = connection().interface()->serviceUid(sender);
        if (!uid.isValid() || uid.value() != ::getuid()) {
            sendErrorReply(QDBusError::AccessDenied, "only the same user may open files here");
            return;
        }
    }
    if (onOpenFiles) onOpenFiles(fileURLs(paths));
}

} // namespace vesk
