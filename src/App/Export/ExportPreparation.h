#pragma once
// The export controller's folder picker in the application: a modal folder dialog (the
// composition root builds the rest of the controller's preparation around it).

#include <filesystem>
#include <memory>
#include <optional>

#include <QFileDialog>

#include "Editor/Export/ExportController.h"

namespace vesk::ExportPreparation {

// Qt's folder dialog, deciding itself which folder a confirmation means. While a path
// is typed ahead of the folder listing, the stock dialog's name completion can select
// "/" and the path's other parents; when the field lacks focus it also writes those
// names back into the field, and on Return it accepts the first selected one, "/".
// Here the text in the name field is the choice whenever there is any, and it must name
// an existing folder; otherwise the dialog stays open with a warning. With an empty
// field the one listed folder is taken.
class DestinationDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The folder confirmed last, absolute; nothing before a confirmation.
    const std::optional<std::filesystem::path>& chosenFolder() const { return chosen_; }

    void accept() override;

private:
    std::optional<std::filesystem::path> chosen_;
};

// The folder dialog as the request describes it: folders only, one at a time, new
// folders allowed, the request's prompt on the accept button and its message as the
// title, opening in the suggested folder when there is one.
std::unique_ptr<DestinationDialog> makeDestinationDialog(const ExportController::DestinationRequest& request,
                                                   QWidget* parent = nullptr);

// Runs the dialog modally over the active window; the chosen folder, or nothing when
// the user cancels or confirms without one.
std::optional<std::filesystem::path> selectDestination(const ExportController::DestinationRequest& request);

} // namespace vesk::ExportPreparation
