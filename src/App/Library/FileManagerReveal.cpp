/*
 * Asks the session bus's FileManager1 service to show the file's fully encoded URI, with a
 * blocking call capped at 3000 ms. Only a reply message counts as success. With no bus, an error
 * or a timeout, it falls back to openFolder on the parent folder, and an empty openFolder gives
 * false.
 */
#include "App/Library/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace vesk {

FileManagerReveal::FileManagerReveal()
    : openFolder([](const std::filesystem::path& folder) {
          return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
      }) {}

bool FileManagerReveal::reveal(const std::filesystem::path& file, const QDBusConnection& bus) const {
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    if (bus.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{uri} << QString();
        const QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
        if (answer.type() == QDBusMessage::ReplyMessage) return true;
    }
    return openFolder ? openFolder(file.parent_path()) : false;
}

} // namespace vesk
