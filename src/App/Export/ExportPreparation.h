#pragma once
// The export controller's production preparation: a modal folder dialog as the
// destination picker, the recipe model's recovery check and the live one-file export
// reading its settings from the application's preference store.

#include <filesystem>
#include <memory>
#include <optional>

#include <QFileDialog>

#include "Editor/Export/ExportController.h"

namespace vesk::ExportPreparation {

// The folder dialog as the request describes it: folders only, one at a time, new
// folders allowed, the request's prompt on the accept button and its message as the
// title, opening in the suggested folder when there is one.
std::unique_ptr<QFileDialog> makeDestinationDialog(const ExportController::DestinationRequest& request,
                                                   QWidget* parent = nullptr);

// Runs the dialog modally over the active window; the chosen folder, or nothing when
// the user cancels or confirms without one.
std::optional<std::filesystem::path> selectDestination(const ExportController::DestinationRequest& request);

ExportController::Preparation live(std::shared_ptr<Preferences> preferences);

} // namespace vesk::ExportPreparation
