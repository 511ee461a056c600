#pragma once
// What the export commands (the menu items of each scope and format, the chrome bar's
// export menu, the Quick Finish export button) read of the editor and ask of it: the
// photos a scope would export, whether they can be exported now, the running batch and
// the last export, and the store the export settings windows use.
//
// Observation: `targetsChanged` when anything the targets or their readiness depend on
// moved (selection, shown photos, decode state, failures); `exportStateChanged` for the
// batch and the last export. Main thread only. Built over the editor, which must
// outlive it; views get it from the window (or menu) that owns both.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>

#include "Editor/Export/ExportController.h"
#include "Engine/Export/ExportFormat.h"

namespace vesk {

class EditorState;
class Preferences;

class ExportModel final : public QObject {
    Q_OBJECT
public:
    explicit ExportModel(EditorState& editor, QObject* parent = nullptr);

    bool batchExporting() const;
    // A photo is selected and its preview base is decoded.
    bool selectedImageIsEditable() const;
    // The photos a scope exports: the shown ones, or the effective selection.
    std::vector<std::filesystem::path> targets(ExportScope scope) const;
    std::set<std::filesystem::path> decodeFailedURLs() const;
    std::optional<std::filesystem::path> lastExport() const;
    // The scope's photos can be exported now: a photo is editable and none of the
    // scope's photos failed to decode.
    bool canExport(ExportScope scope) const;
    // With a scale, at that fixed enlargement.
    void requestExport(ExportScope scope, ExportFormat format, std::optional<double> scale = std::nullopt);
    void cancelExport();
    // The store the export settings windows read and write.
    std::shared_ptr<Preferences> standardPreferences() const;

signals:
    void targetsChanged();
    void exportStateChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
