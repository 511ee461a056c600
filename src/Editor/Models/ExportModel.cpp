/*
 * Gives the export commands targets, readiness and batch state by asking the editor's library,
 * preview and export controller on every call. Readiness is whether the controller's
 * `whyNotExport` finds a reason to refuse. Requests and cancels go straight to the controller. Two
 * relayed signals tell views when targets or the batch changed.
 */
#include "Editor/Models/ExportModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

ExportModel::ExportModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // These six sources each can change which photos a scope covers or whether they are decoded,
    // so any one of them emits `targetsChanged`.
    for (auto signal : {&EditorState::selectionChanged, &EditorState::visibleImagesChanged, &EditorState::imagesChanged,
                        &EditorState::decodeFailedURLsChanged, &EditorState::decodeStateChanged,
                        &EditorState::baseChanged})
        connect(&editor_, signal, this, &ExportModel::targetsChanged);
    connect(&editor_, &EditorState::exportStateChanged, this, &ExportModel::exportStateChanged);
}

bool ExportModel::batchExporting() const { return editor_.exportController().batchExporting(); }
bool ExportModel::selectedImageIsEditable() const { return editor_.selectedImageIsEditable(); }
std::vector<std::filesystem::path> ExportModel::targets(ExportScope scope) const {
    // Only `allShown` takes the visible images; every other scope takes the effective selection.
    return scope == ExportScope::allShown ? editor_.sessionLibrary().visibleImages()
                                          : editor_.sessionLibrary().effectiveSelection();
}
std::set<std::filesystem::path> ExportModel::decodeFailedURLs() const { return editor_.preview().decodeFailedURLs(); }
std::optional<std::filesystem::path> ExportModel::lastExport() const { return editor_.exportController().lastExport(); }
bool ExportModel::canExport(ExportScope scope) const {
    // Any reason at all from `whyNotExport` makes this false; the reason text is not passed on
    // here.
    return !editor_.exportController().whyNotExport(scope).has_value();
}
void ExportModel::requestExport(ExportScope scope, ExportFormat format, std::optional<double> scale) {
    // A missing scale is passed through unchanged, leaving the controller to choose the size.
    editor_.exportController().requestExport(scope, format, scale);
}
void ExportModel::cancelExport() { editor_.exportController().cancelExport(); }
std::shared_ptr<Preferences> ExportModel::standardPreferences() const {
    return editor_.exportController().preferences();
}

} // namespace vesk
