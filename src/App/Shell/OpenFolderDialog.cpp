#include "App/Shell/OpenFolderDialog.h"

#include "Localization/L10n.h"

namespace vesk {

std::unique_ptr<QFileDialog> makeOpenFolderDialog(const std::filesystem::path& startFolder, QWidget* parent) {
    auto dialog =
        std::make_unique<QFileDialog>(parent, QString::fromStdString(L10n::tr("Open Folder", "Folder chooser title")));
    // Qt's own dialog: the desktop's may ignore the accept label.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's folder dialog says "Choose" unless told otherwise.
    dialog->setLabelText(QFileDialog::Accept,
                         QString::fromStdString(L10n::tr("Open", "Folder picker confirmation button")));
    if (!startFolder.empty()) dialog->setDirectory(QString::fromStdString(startFolder.string()));
    return dialog;
}

} // namespace vesk
