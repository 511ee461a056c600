#include "App/Export/ExportPreparation.h"

#include <QApplication>

namespace vesk::ExportPreparation {

std::unique_ptr<QFileDialog> makeDestinationDialog(const ExportController::DestinationRequest& request,
                                                   QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog: the desktop's may ignore the accept label and the title.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, false); // the "New Folder" button
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog->setWindowTitle(QString::fromStdString(request.message));
    if (request.suggestedDirectory)
        dialog->setDirectory(QString::fromStdString(request.suggestedDirectory->string()));
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

std::optional<std::filesystem::path> selectDestination(const ExportController::DestinationRequest& request) {
    auto dialog = makeDestinationDialog(request, QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

ExportController::Preparation live(std::shared_ptr<Preferences> preferences) {
    return ExportController::Preparation::withPicker(&selectDestination, std::move(preferences));
}

} // namespace vesk::ExportPreparation
