/*
 * Forwards the Quick Finish panel's reads and commands to the editor's quick finish service,
 * preset library service, session library and compare toggles. The constructor folds every source
 * of what the panel shows into shownChanged and relays presetsChanged on its own. Because nothing
 * is cached, the panel re-reads on either signal.
 */
#include "Editor/Models/QuickFinishModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

QuickFinishModel::QuickFinishModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Eleven editor signals plus the tool state's selectedMaskChanged all feed shownChanged. An
    // editor change that emits two of these signals produces two shownChanged emissions.
    for (auto signal : {&EditorState::recipeChanged, &EditorState::selectionChanged, &EditorState::imagesChanged,
                        &EditorState::loadedRecipeURLChanged, &EditorState::decodeStateChanged,
                        &EditorState::baseChanged, &EditorState::decodeFailedURLsChanged,
                        &EditorState::showBeforeChanged, &EditorState::showSplitCompareChanged,
                        &EditorState::activePresetStrengthChanged, &EditorState::exportStateChanged})
        connect(&editor_, signal, this, &QuickFinishModel::shownChanged);
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &QuickFinishModel::shownChanged);
    connect(&editor_, &EditorState::presetsChanged, this, &QuickFinishModel::presetsChanged);
}

// Built on each call by EasyLookSelection::current from the whole editor, not through a service.
EasyLookSelection QuickFinishModel::lookSelection() const { return EasyLookSelection::current(editor_); }

std::optional<StarterLook> QuickFinishModel::currentStarterLook() const {
    return editor_.quickFinishService().currentStarterLook();
}

bool QuickFinishModel::isCurrentStarterLookAdjusted() const {
    return editor_.quickFinishService().isCurrentStarterLookAdjusted();
}

// Builds the effective selection vector only to take its size.
std::size_t QuickFinishModel::selectionCount() const { return editor_.sessionLibrary().effectiveSelection().size(); }
bool QuickFinishModel::showBefore() const { return editor_.showBefore(); }
bool QuickFinishModel::showSplitCompare() const { return editor_.showSplitCompare(); }
// Both preset lists come back by value from the preset library service.
std::vector<Preset> QuickFinishModel::builtInPresets() const { return editor_.presetLibraryService().builtIns(); }
std::vector<Preset> QuickFinishModel::userPresets() const { return editor_.presetLibraryService().userPresets(); }

void QuickFinishModel::applyStarterLook(StarterLook look) { editor_.quickFinishService().apply(look); }
void QuickFinishModel::resetStarterLook() { editor_.quickFinishService().reset(); }
void QuickFinishModel::setShowBefore(bool value) { editor_.setShowBefore(value); }
void QuickFinishModel::setShowSplitCompare(bool value) { editor_.setShowSplitCompare(value); }
// Switches the surface to detailed through the quick finish service.
void QuickFinishModel::showDetailedSurface() { editor_.quickFinishService().setEditorSurface(EditorSurface::detailed); }

} // namespace vesk
