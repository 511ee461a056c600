#pragma once
// The folder chooser of Open Folder… and of the open and empty-folder screens: Qt's own
// folder dialog, one existing folder at a time, confirmed with "Open".

#include <filesystem>
#include <memory>

#include <QFileDialog>

namespace vesk {

// The dialog, opening in `startFolder` when it is not empty; not yet shown.
std::unique_ptr<QFileDialog> makeOpenFolderDialog(const std::filesystem::path& startFolder, QWidget* parent = nullptr);

} // namespace vesk
