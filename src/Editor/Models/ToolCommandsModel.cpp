/*
 * Relays crop, spot and mask-geometry commands to the editor, its tool state or the mask lifecycle
 * service, and relays seven editor and tool-state signals. spotModeChanged is produced here:
 * toolModesChanged is filtered by comparing the spot mode against the last one seen.
 */
#include "Editor/Models/ToolCommandsModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

ToolCommandsModel::ToolCommandsModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // The mode at construction seeds the comparison, so the first toolModesChanged emits
    // spotModeChanged only if the mode moved after that point.
    SpotMode last = editor_.toolState().spotMode();
    // last is captured by value in a mutable lambda, so the lambda keeps its own copy across
    // calls. For example, a change from mode A to B emits once, and a later tool change that
    // leaves B in place emits nothing.
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, [this, last]() mutable {
        if (editor_.toolState().spotMode() == last) return;
        last = editor_.toolState().spotMode();
        emit spotModeChanged();
    });
    // This is connected after the lambda, and Qt calls slots in connection order. On one emission,
    // spotModeChanged therefore goes out before toolModesChanged.
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, &ToolCommandsModel::toolModesChanged);
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &ToolCommandsModel::selectedMaskChanged);
    connect(&editor_, &EditorState::recipeChanged, this, &ToolCommandsModel::recipeChanged);
    connect(&editor_, &EditorState::selectionChanged, this, &ToolCommandsModel::selectionChanged);
    connect(&editor_, &EditorState::loadedRecipeURLChanged, this, &ToolCommandsModel::loadedRecipeURLChanged);
    connect(&editor_, &EditorState::decodeStateChanged, this, &ToolCommandsModel::decodeStateChanged);
    connect(&editor_, &EditorState::baseChanged, this, &ToolCommandsModel::baseChanged);
}

const EditRecipe& ToolCommandsModel::recipe() const { return editor_.session().recipe(); }
bool ToolCommandsModel::hasPhoto() const { return editor_.sessionLibrary().selectedURL().has_value(); }

bool ToolCommandsModel::cropping() const { return editor_.toolState().cropping(); }
void ToolCommandsModel::toggleCrop() { editor_.toggleCrop(); }
void ToolCommandsModel::applyAspect(std::optional<double> ratio) { editor_.applyAspect(ratio); }

bool ToolCommandsModel::canApplyAspect() const {
    // A running decode may be of another photo, and a ratio needs the decoded base's
    // size; until both hold, a preset press would clear the aspect instead.
    if (editor_.preview().isDecoding()) return false;
    const auto base = editor_.preview().base();
    // A missing base fails the check, and so does a base with zero width or height, such as 0 by
    // 480.
    return base && base->extent().width > 0 && base->extent().height > 0;
}

void ToolCommandsModel::setStraighten(double degrees) { editor_.setStraighten(degrees); }
void ToolCommandsModel::resetCrop() { editor_.resetCrop(); }
void ToolCommandsModel::rotateLeft() { editor_.rotateLeft(); }
void ToolCommandsModel::rotateRight() { editor_.rotateRight(); }
void ToolCommandsModel::flipHorizontally() { editor_.flipHorizontally(); }
void ToolCommandsModel::flipVertically() { editor_.flipVertically(); }

bool ToolCommandsModel::placingSpot() const { return editor_.toolState().placingSpot(); }
void ToolCommandsModel::toggleSpotRemoval() { editor_.toggleSpotRemoval(); }
void ToolCommandsModel::removeSpot(const std::string& id) { editor_.removeSpot(id); }
SpotMode ToolCommandsModel::spotMode() const { return editor_.toolState().spotMode(); }
// Written on the tool state directly; views hear of it through the lambda above when the tool
// state emits toolModesChanged.
void ToolCommandsModel::setSpotMode(SpotMode mode) { editor_.toolState().setSpotMode(mode); }

// These are the same calls as in MasksModel, offered here so the crop and masks sections need only
// this object.
std::optional<MaskSpec> ToolCommandsModel::selectedMask() const { return editor_.maskLifecycleService().selectedMask(); }
void ToolCommandsModel::updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit) {
    editor_.maskLifecycleService().updateSelectedMaskGeometry(edit);
}

} // namespace vesk
