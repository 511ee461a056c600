#pragma once
// Shows a file in the desktop's file manager: the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems, which selects the file), else the folder
// opened through the desktop's default handler. Never runs a command.

#include <filesystem>
#include <functional>

#include <QDBusConnection>

namespace vesk {

struct FileManagerReveal {
    // Opens a folder when the file manager cannot be asked (QDesktopServices by default).
    std::function<bool(const std::filesystem::path& folder)> openFolder;

    FileManagerReveal();

    // True when the file manager took the request, or the folder opened.
    bool reveal(const std::filesystem::path& file, const QDBusConnection& bus = QDBusConnection::sessionBus()) const;
};

} // namespace vesk
