#pragma once
// The shell's view of the real editor: answers ShellEditorHost from the editor state
// it owns, so the window, menus, quit path and launch switches act on the same object
// every view and command of the editor uses.

#include <memory>

#include "App/Canvas/CropOverlayPreference.h"
#include "App/Shell/ShellEditorHost.h"
#include "App/Shell/VeskApp.h"
#include "Editor/Composition/EditorComposition.h"
#include "Editor/State/EditorState.h"

namespace vesk {

class EditorStateShellHost final : public ShellEditorHost {
    Q_OBJECT
public:
    // Builds the editor state through the composition root from what `given` holds
    // (the shell ends the preset-strength session on the way out).
    EditorStateShellHost(MainQueue& mainQueue, EditorStateServices given,
                         ExportDestinationPicker selectExportDestination = {}, QObject* parent = nullptr);
    // The application's editor: the live services, sharing the shell's recent folders
    // and preference file, choosing export folders with the folder dialog.
    static std::unique_ptr<EditorStateShellHost> live(const EditorParts& parts);
    ~EditorStateShellHost() override;

    EditorState& editorState() { return *editor_; }
    const EditorState& editorState() const { return *editor_; }
    // The crop guide kind the canvas draws and the crop section picks; it outlives every
    // editor view, so a new view shows the kind chosen in the last one.
    CropOverlayPreference& cropOverlay() { return *cropOverlay_; }

    bool hasFolder() const override;
    bool isOpeningFolder() const override;
    bool hasImages() const override;
    std::optional<std::filesystem::path> photoFolder() const override;
    void whenOpenFinished(std::function<void()> action) override;
    void open(const std::filesystem::path& folder) override;
    bool importExternalURLs(const QList<QUrl>& urls) override;
    void openFiles(const std::vector<std::filesystem::path>& files, const std::optional<std::filesystem::path>& select,
                   std::function<void(HandoffAdoptionResult)> adoption) override;
    std::optional<std::filesystem::path> selectedPhoto() const override;
    bool canUndo() const override;
    bool canRedo() const override;
    void undo() override;
    void redo() override;
    bool recipeSaveFailed() const override;
    std::optional<std::string> recipeSaveFailureDetail() const override;
    void endPreservingLook() override;
    std::vector<std::string> flush() override;
    void setAdjustmentValue(const AdjustmentDescriptor& descriptor, double value) override;
    void setAdjustingSlider(bool adjusting) override;
    void injectSyntheticBaseForPerf() override;
    void setStatusMessage(std::optional<std::string> message) override;

private:
    std::shared_ptr<PresetStrengthLifecycleService> presetStrength_;
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<CropOverlayPreference> cropOverlay_;
};

} // namespace vesk
