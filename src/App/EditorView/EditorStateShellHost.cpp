/*
 * Owns the editor state and answers the shell's host interface from it. Construction composes the
 * services, keeps the preset-strength service, builds the crop preference on the standard
 * preferences and then creates the EditorState. It also relays the editor's signals to the shell's
 * stage-input, undo, save-failure and selection signals. Queries read the session library, while
 * undo, redo and flush go through the session and its recipe persistence. The destructor cuts
 * every connection before it releases the editor.
 */
#include "App/EditorView/EditorStateShellHost.h"

#include <algorithm>

#include "App/Export/ExportPreparation.h"
#include "Editor/Composition/EditorComposition.h"
#include "Editor/Library/ExternalImport.h"
#include "Editor/State/SyntheticPerfPhoto.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk {

EditorStateShellHost::EditorStateShellHost(MainQueue& mainQueue, EditorStateServices given,
                                           ExportDestinationPicker selectExportDestination, QObject* parent)
    : ShellEditorHost(parent) {
    // presetStrength_ and the crop preference are taken from services before services is moved
    // into the EditorState, because afterwards its fields would be moved-from.
    EditorStateServices services = composeEditorServices(mainQueue, std::move(given), std::move(selectExportDestination));
    presetStrength_ = services.presetStrength;
    cropOverlay_ = std::make_unique<CropOverlayPreference>(services.standardPreferences);
    editor_ = std::make_unique<EditorState>(mainQueue, std::move(services));
    for (auto signal : {&EditorState::folderChanged, &EditorState::openingChanged, &EditorState::imagesChanged})
        connect(editor_.get(), signal, this, &ShellEditorHost::stageInputsChanged);
    connect(editor_.get(), &EditorState::undoStateChanged, this, &ShellEditorHost::undoStateChanged);
    // The Edit menu also turns off while no editable photo is selected.
    for (auto signal : {&EditorState::selectionChanged, &EditorState::baseChanged, &EditorState::decodeStateChanged})
        connect(editor_.get(), signal, this, &ShellEditorHost::undoStateChanged);
    connect(editor_.get(), &EditorState::saveFailureChanged, this, &ShellEditorHost::saveFailureChanged);
    connect(editor_.get(), &EditorState::selectionChanged, this, &ShellEditorHost::selectionChanged);
}

std::unique_ptr<EditorStateShellHost> EditorStateShellHost::live(const EditorParts& parts) {
    EditorStateServices given;
    // One store and one preference file for the shell and the editor: the shell
    // outlives the editor, so the store is borrowed.
    given.recentFolders = std::shared_ptr<RecentFoldersStore>(&parts.recentFolders, [](RecentFoldersStore*) {});
    given.standardPreferences = parts.preferences;
    return std::make_unique<EditorStateShellHost>(parts.mainQueue, std::move(given),
                                                  &ExportPreparation::selectDestination);
}

EditorStateShellHost::~EditorStateShellHost() {
    // Signals of the editor's last moments reach nothing of this half-destroyed object.
    disconnect(editor_.get(), nullptr, this, nullptr);
    // Resetting here, rather than in member destruction, destroys the editor after the disconnect
    // and before cropOverlay_, which as the last-declared member would otherwise go first.
    editor_.reset();
}

bool EditorStateShellHost::hasFolder() const { return editor_->sessionLibrary().folder().has_value(); }
bool EditorStateShellHost::isOpeningFolder() const { return editor_->sessionLibrary().isOpeningFolder(); }
bool EditorStateShellHost::hasImages() const { return !editor_->sessionLibrary().images().empty(); }

// Prefers the open folder, then the parent of the selected photo (as when files were opened one by
// one), then nothing. For example, a selected /p/a.jpg gives /p.
std::optional<std::filesystem::path> EditorStateShellHost::photoFolder() const {
    if (auto folder = editor_->sessionLibrary().folder()) return folder;
    if (auto selected = editor_->sessionLibrary().selectedURL()) return selected->parent_path();
    return std::nullopt;
}

// Defers the action until the running open task finishes, or runs it at once when no open is in
// progress.
void EditorStateShellHost::whenOpenFinished(std::function<void()> action) {
    if (const auto& task = editor_->sessionLibrary().openTask()) {
        task->whenFinished(std::move(action));
        return;
    }
    action();
}

void EditorStateShellHost::open(const std::filesystem::path& folder) { editor_->open(folder); }

bool EditorStateShellHost::importExternalURLs(const QList<QUrl>& urls) {
    return editor_->importExternalURLs(urls);
}

void EditorStateShellHost::openFiles(const std::vector<std::filesystem::path>& files,
                                     const std::optional<std::filesystem::path>& select,
                                     std::function<void(HandoffAdoptionResult)> adoption) {
    editor_->openFiles(files, select, std::move(adoption));
}

std::optional<std::filesystem::path> EditorStateShellHost::selectedPhoto() const {
    return editor_->sessionLibrary().selectedURL();
}

// Both checks require the selected photo to be editable, so undo and redo stay off for a photo
// that cannot be edited, even when the session has history.
bool EditorStateShellHost::canUndo() const {
    return editor_->selectedImageIsEditable() && editor_->session().canUndo();
}
bool EditorStateShellHost::canRedo() const {
    return editor_->selectedImageIsEditable() && editor_->session().canRedo();
}

void EditorStateShellHost::undo() {
    // Re-checks canUndo, so a stale menu or shortcut trigger does nothing.
    if (canUndo()) editor_->session().undo();
}

void EditorStateShellHost::redo() {
    if (canRedo()) editor_->session().redo();
}

bool EditorStateShellHost::recipeSaveFailed() const { return editor_->session().editor().recipeSaveFailed(); }

std::optional<std::string> EditorStateShellHost::recipeSaveFailureDetail() const {
    return editor_->session().editor().recipeSaveFailureDetail();
}

void EditorStateShellHost::endPreservingLook() { presetStrength_->endPreservingLook(); }

// Flushes pending saves first, then collects the known failure text for each image of the current
// folder. Only when none is found does it fall back to the persistence's general failure detail.
// An empty result means no failure is known.
std::vector<std::string> EditorStateShellHost::flush() {
    RecipePersistence& persistence = editor_->session().persistence();
    persistence.flush();
    std::vector<std::string> failures;
    for (const auto& url : editor_->sessionLibrary().images()) {
        if (auto text = persistence.knownFailure(url)) failures.push_back(*text);
    }
    // A photo of a folder left earlier may still be failing.
    if (failures.empty()) {
        if (auto text = persistence.failureDetail()) failures.push_back(*text);
    }
    return failures;
}

// The launch switches move a slider as the user would: through the inspector's router.
void EditorStateShellHost::setAdjustmentValue(const AdjustmentDescriptor& descriptor, double value) {
    // The value is clamped to the descriptor's range before it reaches the adjustment service.
    editor_->activeAdjustmentService().setAdjustmentValue(descriptor.keyPath, descriptor.clamped(value));
}

void EditorStateShellHost::setAdjustingSlider(bool adjusting) { editor_->setIsAdjustingSlider(adjusting); }

void EditorStateShellHost::injectSyntheticBaseForPerf() { (void)injectSyntheticPerfPhoto(*editor_); }

void EditorStateShellHost::setStatusMessage(std::optional<std::string> message) {
    editor_->statusLine().setStatusMessage(std::move(message));
}

} // namespace vesk
