/*
 * Sets up a caller's QFileDialog to pick one folder in Qt's own dialog, under a given accept
 * label, opening in an optional start folder.
 */
#include "App/Controls/FolderDialog.h"

#include <QFileDialog>
#include <QString>

namespace vesk {

void setUpFolderDialog(QFileDialog& dialog, const QString& acceptLabel,
                       const std::optional<std::filesystem::path>& startFolder) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    // Without a start folder, the dialog keeps whatever directory it already had.
    if (startFolder) dialog.setDirectory(QString::fromStdString(startFolder->string()));
}

} // namespace vesk
