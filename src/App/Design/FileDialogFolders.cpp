/*
 * Picks the starting folder for file dialogs from candidates, each checked against the file
 * system.
 */
#include "App/Design/FileDialogFolders.h"

#include <QStandardPaths>

namespace vesk {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as no folder instead of
    // throwing; an empty path is rejected before any lookup.
    return !path.empty() && std::filesystem::is_directory(path, error);
}

std::filesystem::path standardFolder(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    // An empty location becomes an empty path, which isFolder then rejects.
    return path.isEmpty() ? std::filesystem::path() : std::filesystem::path(path.toStdString());
}

} // namespace

std::filesystem::path fileDialogStartFolder(const std::optional<std::filesystem::path>& photoFolder,
                                            const std::filesystem::path& picturesFolder,
                                            const std::filesystem::path& homeFolder) {
    if (photoFolder && isFolder(*photoFolder)) return *photoFolder;
    if (isFolder(picturesFolder)) return picturesFolder;
    if (isFolder(homeFolder)) return homeFolder;
    return {};
}

std::filesystem::path fileDialogStartFolder(const std::optional<std::filesystem::path>& photoFolder) {
    // Qt's writable Pictures and home locations fill the two fallbacks.
    return fileDialogStartFolder(photoFolder, standardFolder(QStandardPaths::PicturesLocation),
                                 standardFolder(QStandardPaths::HomeLocation));
}

} // namespace vesk
