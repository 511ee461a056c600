/*
 * Forwards preset strength reads and commands to the editor's preset strength service. It folds
 * three editor signals into one strengthChanged, and the view re-reads everything whenever any of
 * them fires.
 */
#include "Editor/Models/PresetsModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

PresetsModel::PresetsModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // All three member-function pointers share one signature, which lets a range-for connect each
    // of them to the same signal.
    for (auto signal :
         {&EditorState::activePresetStrengthChanged, &EditorState::recipeChanged, &EditorState::loadedRecipeURLChanged})
        connect(&editor_, signal, this, &PresetsModel::strengthChanged);
}

std::optional<ActivePresetStrength> PresetsModel::activePresetStrength() const {
    return editor_.presetStrengthService().activePresetStrength();
}
// Read straight off the session recipe's flag rather than from the strength service.
bool PresetsModel::strengthSessionEnded() const { return editor_.session().recipe().strengthSessionEnded; }
void PresetsModel::applyPreset(const Preset& preset, double strength) {
    editor_.presetStrengthService().applyPreset(preset, strength);
}
void PresetsModel::setPresetStrength(double strength) { editor_.presetStrengthService().setPresetStrength(strength); }
void PresetsModel::setIsAdjustingSlider(bool value) { editor_.setIsAdjustingSlider(value); }

} // namespace vesk
