/*
 * Carries files and sign-in answers between instances over the session bus. claim either takes the
 * well-known name and exports the OpenFiles and SignInCallback slots, or calls OpenFiles on the
 * owner with the given paths. On the receiving side, after checking that the caller runs as the
 * same user, the paths become URLs through fileURLs. handOffPaths prepares a sender's arguments,
 * and sendSignInCallback is the sender's half of SignInCallback, mapping the owner's replies to a
 * delivery result.
 */
#include "App/Shell/SingleInstance.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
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
        // absoluteFilePath keeps an absolute argument as it is and joins a relative one to the
        // working folder. cleanPath then folds ".", ".." and doubled slashes, so "a/../b" in
        // "/home/u" gives "/home/u/b".
        out.push_back(QDir::cleanPath(base.absoluteFilePath(a)));
    }
    return out;
}

QList<QUrl> SingleInstance::fileURLs(const QStringList& absolutePaths) {
    QList<QUrl> out;
    for (const auto& p : absolutePaths) {
        if (p.startsWith(QLatin1String("file:"))) {
            const QUrl url(p, QUrl::StrictMode);
            if (url.isValid() && url.isLocalFile() && url.host().isEmpty() && url.path().startsWith('/'))
                out.push_back(url);
            continue;
        }
        // Only "/..." is absolute here: QDir also takes ":name" (a resource path) for
        // absolute, which would reach the file system as a path relative to our folder.
        if (!p.startsWith('/')) continue;
        out.push_back(QUrl::fromLocalFile(p));
    }
    return out;
}

QStringList SingleInstance::handOffPaths(const std::vector<std::string>& arguments, const std::string& workingFolder) {
    QStringList out;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        // Joined as bytes, so nothing is decoded before the UTF-8 check below.
        std::string path = argument.front() == '/' ? argument : workingFolder + "/" + argument;
        const QByteArray bytes = QByteArray::fromStdString(path);
        const QString text = QString::fromUtf8(bytes);
        // A path is sent as text only when decoding and re-encoding give back its exact bytes.
        // Text starting with "file:" goes as a URL too, since fileURLs would read it as one.
        if (text.toUtf8() == bytes && !text.startsWith(QLatin1String("file:"))) {
            out.push_back(QDir::cleanPath(text));
            continue;
        }
        // The exact bytes, cleaned the same way (dots and doubled slashes) on the bytes.
        QByteArray cleaned;
        QList<QByteArray> parts;
        // Byte-level clean: "/a/./b//../c" gives the parts a and c. A ".." at the top stays at the
        // root, and a path that cleans to nothing becomes "/".
        for (const QByteArray& part : bytes.split('/')) {
            if (part.isEmpty() || part == ".") continue;
            if (part == "..") {
                if (!parts.isEmpty()) parts.removeLast();
                continue;
            }
            parts.push_back(part);
        }
        for (const QByteArray& part : parts) cleaned += '/' + part;
        if (cleaned.isEmpty()) cleaned = "/";
        // Percent-encoding every byte except unreserved characters and '/' yields ASCII, so the
        // URL carries the name's exact bytes through D-Bus's UTF-8 text.
        out.push_back(QStringLiteral("file://") + QString::fromLatin1(cleaned.toPercentEncoding("/")));
    }
    return out;
}

SingleInstance::Role SingleInstance::claim(const QStringList& paths) { return claim(paths, QDBusConnection::sessionBus()); }

SingleInstance::Role SingleInstance::claim(const QStringList& paths, QDBusConnection bus) {
    // With no bus or no bus interface the process runs alone rather than failing to start.
    if (!bus.isConnected() || !bus.interface()) return Role::alone;
    // DontQueueService makes the request fail at once when another process owns the name, instead
    // of waiting in line for it.
    auto reply = bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        // If the object cannot be exported, the process keeps the name but reports alone.
        if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return Role::alone;
        return Role::primary;
    }
    auto call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, "app.zavon.vesk.Editor", "OpenFiles");
    call << paths;
    // Blocks for up to 10 seconds (10000 ms). A timeout or any error reply leaves this process
    // running alone.
    const auto answer = bus.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage) return Role::forwarded;
    return Role::alone;
}

bool SingleInstance::callerIsThisUser() {
    // Calls made directly inside the process, not over D-Bus, count as this user.
    if (!calledFromDBus()) return true;
    const auto sender = message().service();
    const auto uid = connection().interface()->serviceUid(sender);
    // The bus reports the sender's uid; an unknown uid is refused.
    return uid.isValid() && uid.value() == ::getuid();
}

void SingleInstance::OpenFiles(const QStringList& paths) {
    if (!callerIsThisUser()) {
        sendErrorReply(QDBusError::AccessDenied, "only the same user may open files here");
        return;
    }
    // An empty path list still calls onOpenFiles, with an empty URL list.
    if (onOpenFiles) onOpenFiles(fileURLs(paths));
}

void SingleInstance::SignInCallback(const QString& address) {
    if (!callerIsThisUser()) {
        sendErrorReply(QDBusError::AccessDenied, "only the same user may answer a sign-in here");
        return;
    }
    // The router refuses (and notes) an answer over the limit itself.
    const bool taken = onSignInCallback && onSignInCallback(address.toStdString());
    // A direct call gets no error reply. Over D-Bus, InvalidArgs is the reply that
    // sendSignInCallback reads as notWaitedFor.
    if (!taken && calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, "no sign-in is waiting for this answer");
}

SingleInstance::SignInCallbackDelivery SingleInstance::sendSignInCallback(const QString& address, QDBusConnection bus) {
    // The limit counts UTF-8 bytes and is checked before any bus use: 8192 bytes pass, 8193 give
    // tooLong.
    if (address.toUtf8().size() > kMaxSignInCallbackBytes) return SignInCallbackDelivery::tooLong;
    if (!bus.isConnected()) return SignInCallbackDelivery::noEditor;
    auto call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, "app.zavon.vesk.Editor", "SignInCallback");
    call << address;
    const auto answer = bus.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage) return SignInCallbackDelivery::taken;
    // The editor's own refusal; any other error means nobody (of this user) answered.
    if (answer.type() == QDBusMessage::ErrorMessage && QDBusError(answer).type() == QDBusError::InvalidArgs)
        return SignInCallbackDelivery::notWaitedFor;
    return SignInCallbackDelivery::noEditor;
}

} // namespace vesk
