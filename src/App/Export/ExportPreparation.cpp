/*
 * A folder picker for the export destination: DestinationDialog checks on accept that the typed or
 * selected entry is an existing folder, and keeps the result in chosen_. makeDestinationDialog
 * sets it up from a DestinationRequest; selectDestination runs it modally and returns the folder,
 * or nothing on cancel.
 */
#include "App/Export/ExportPreparation.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "App/Controls/FolderDialog.h"
#include "Localization/L10n.h"

namespace vesk::ExportPreparation {

void DestinationDialog::accept() {
    // Qt names its file name field so; without it only the listed selection is left.
    const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Typed text takes precedence over the listed selection.
    const QString typed = field ? field->text() : QString();
    // QFileDialog's own accept handles "..", navigating up instead of closing.
    if (typed == QLatin1String("..")) return QFileDialog::accept(); // goes up a folder, stays open
    QString folder;
    if (!typed.isEmpty()) {
        QString path = typed;
        // "~" and "~/…" expand to the home folder; relative text then resolves against the shown
        // folder, so "shots" in /home/a becomes /home/a/shots, while absolute text stays as typed.
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
            path = QDir::homePath() + path.mid(1);
        folder = QDir(directory().absolutePath()).absoluteFilePath(path);
    } else if (const QStringList listed = selectedFiles(); listed.size() == 1) {
        folder = listed.front();
    }
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) {
        // Anything but an existing folder opens a non-blocking warning, deleted on close, naming
        // the typed text or else the selection, and the picker stays open.
        auto* warning = new QMessageBox(
            QMessageBox::Warning, windowTitle(),
            QString::fromStdString(L10n::trf("“%@” is not an existing folder.",
                                             {(typed.isEmpty() ? folder : typed).toStdString()},
                                             "Export folder picker: the typed folder does not exist")),
            QMessageBox::Ok, this);
        warning->setAttribute(Qt::WA_DeleteOnClose);
        warning->open();
        return;
    }
    // The cleaned absolute path is stored, then QDialog::accept closes directly, bypassing
    // QFileDialog's own accept handling.
    chosen_ = std::filesystem::path(QDir::cleanPath(info.absoluteFilePath()).toStdString());
    QDialog::accept();
}

std::unique_ptr<DestinationDialog> makeDestinationDialog(const ExportController::DestinationRequest& request,
                                                         QWidget* parent) {
    auto dialog = std::make_unique<DestinationDialog>(parent);
    setUpFolderDialog(*dialog, QString::fromStdString(request.prompt), request.suggestedDirectory);
    dialog->setOption(QFileDialog::ReadOnly, false); // the "New Folder" button
    dialog->setWindowTitle(QString::fromStdString(request.message));
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

std::optional<std::filesystem::path> selectDestination(const ExportController::DestinationRequest& request) {
    auto dialog = makeDestinationDialog(request, QApplication::activeWindow());
    // exec blocks; any result other than Accepted gives no folder.
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->chosenFolder();
}

} // namespace vesk::ExportPreparation
