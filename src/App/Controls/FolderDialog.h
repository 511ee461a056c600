#pragma once
// What the application's folder choosers (Open Folder…, the export destination) share:
// Qt's own file dialog choosing one existing folder at a time, under the caller's
// accept label, opening where the caller says.

#include <filesystem>
#include <optional>

class QFileDialog;
class QString;

namespace vesk {

// Sets `dialog` up to choose a folder: Qt's own dialog (the desktop's may ignore the
// accept label and the title), opening folders only, `acceptLabel` on the accept button
// (Qt's folder dialog says "Choose" unless told otherwise), starting in `startFolder`
// when there is one. The title and anything else stay the caller's.
void setUpFolderDialog(QFileDialog& dialog, const QString& acceptLabel,
                       const std::optional<std::filesystem::path>& startFolder);

} // namespace vesk
