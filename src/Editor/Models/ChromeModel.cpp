/*
 * Forwards the chrome's reads and commands to the editor state and its services. Navigation and
 * filter reads go to the session library, looks to the look clipboard service, presets to the
 * preset library and strength services, and the editing surface to the quick finish service. The
 * constructor funnels eight editor notifications into one changed signal. editTarget takes a
 * snapshot of the selected photo, the mounted photo and the recipe revision, so a prompt can
 * compare the state before and after its answer.
 */
#include "Editor/Models/ChromeModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

ChromeModel::ChromeModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Only these editor signals fire changed here; clipboard, sync and preset state reach the
    // chrome only when something reads them again.
    for (auto signal : {&EditorState::visibleImagesChanged, &EditorState::selectionChanged, &EditorState::baseChanged,
                        &EditorState::decodeStateChanged, &EditorState::decodeFailedURLsChanged,
                        &EditorState::recipeChanged, &EditorState::imagesChanged, &EditorState::exportStateChanged})
        connect(&editor_, signal, this, &ChromeModel::changed);
}

std::string ChromeModel::positionLabel() const { return editor_.sessionLibrary().positionLabel(); }
std::size_t ChromeModel::visibleCount() const { return editor_.sessionLibrary().visibleImages().size(); }
std::size_t ChromeModel::effectiveSelectionCount() const {
    return editor_.sessionLibrary().effectiveSelection().size();
}
std::optional<std::filesystem::path> ChromeModel::selectedURL() const { return editor_.sessionLibrary().selectedURL(); }
void ChromeModel::selectPrevious() { editor_.selectPrevious(); }
void ChromeModel::selectNext() { editor_.selectNext(); }
void ChromeModel::closeFolder() { editor_.closeFolder(); }
std::int64_t ChromeModel::keeperCount() const { return editor_.sessionLibrary().keeperCount(); }
std::int64_t ChromeModel::rejectCount() const { return editor_.sessionLibrary().rejectCount(); }
bool ChromeModel::keepersOnly() const { return editor_.sessionLibrary().keepersOnly(); }
// The filter setters go through the editor, while their reads go straight to the session library.
void ChromeModel::setKeepersOnly(bool value) { editor_.setKeepersOnly(value); }
bool ChromeModel::hideRejects() const { return editor_.sessionLibrary().hideRejects(); }
void ChromeModel::setHideRejects(bool value) { editor_.setHideRejects(value); }

bool ChromeModel::selectedImageIsEditable() const { return editor_.selectedImageIsEditable(); }
const EditRecipe& ChromeModel::recipe() const { return editor_.session().recipe(); }
void ChromeModel::resetRecipe() { editor_.resetRecipe(); }

bool ChromeModel::hasCopiedLook() const { return editor_.lookClipboardService().hasCopiedLook(); }
void ChromeModel::copyLook() { editor_.lookClipboardService().copy(); }
void ChromeModel::pasteLook() { editor_.lookClipboardService().paste(); }
void ChromeModel::pasteLookToAllShown() { editor_.lookClipboardService().pasteToAllShown(); }
// Counts the sync service's targets at the moment of the call.
std::size_t ChromeModel::syncTargetCount() const { return editor_.syncSettingsService().targets().size(); }
bool ChromeModel::syncing() const { return editor_.syncSettingsService().syncing(); }
std::vector<Preset> ChromeModel::builtInPresets() const { return editor_.presetLibraryService().builtIns(); }
std::vector<Preset> ChromeModel::userPresets() const { return editor_.presetLibraryService().userPresets(); }
std::size_t ChromeModel::unreadableUserPresetCount() const {
    return editor_.presetLibraryService().unreadableUserPresetCount();
}
// A strength of 1.0 applies the preset at full strength.
void ChromeModel::applyPreset(const Preset& preset) { editor_.presetStrengthService().applyPreset(preset, 1.0); }
void ChromeModel::saveCurrentAsPreset(const std::string& name) { editor_.presetLibraryService().saveCurrent(name); }
EditorSurface ChromeModel::editorSurface() const { return editor_.quickFinishService().editorSurface(); }
void ChromeModel::setEditorSurface(EditorSurface surface) { editor_.quickFinishService().setEditorSurface(surface); }

// Two snapshots compare unequal when any of the three fields differs, including only a different
// revision of the same mounted photo's recipe.
ChromeModel::EditTarget ChromeModel::editTarget() const {
    return {editor_.sessionLibrary().selectedURL(), editor_.session().mountedURL(),
            editor_.session().editor().currentRecipeRevision()};
}

} // namespace vesk
