/*
 * Builds the localized folder chooser with an "Open" confirm button, starting in `startFolder`
 * only when that path is non-empty, and returns it unshown for the caller to show and own.
 */
#include "App/Shell/OpenFolderDialog.h"

#include <optional>

#include "App/Controls/FolderDialog.h"
#include "Localization/L10n.h"

namespace vesk {

std::unique_ptr<QFileDialog> makeOpenFolderDialog(const std::filesystem::path& startFolder, QWidget* parent) {
    auto dialog =
        std::make_unique<QFileDialog>(parent, QString::fromStdString(L10n::tr("Open Folder", "Folder chooser title")));
    setUpFolderDialog(*dialog, QString::fromStdString(L10n::tr("Open", "Folder picker confirmation button")),
                      startFolder.empty() ? std::nullopt : std::optional<std::filesystem::path>(startFolder));
    return dialog;
}

} // namespace vesk
