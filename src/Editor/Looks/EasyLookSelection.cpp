/*
 * Picks the current Quick Finish whole-look choice by precedence, either from explicit inputs or
 * from the editor's services and mounted recipe, and supplies the two tooltip texts.
 */
#include "Editor/Looks/EasyLookSelection.h"

#include "Editor/State/EditorState.h"
#include "Localization/L10n.h"

namespace vesk {

EasyLookSelection EasyLookSelection::current(std::optional<StarterLook> starterLook,
                                             const std::optional<std::string>& activePresetId,
                                             bool strengthSessionEnded) {
    if (starterLook) return starter(*starterLook);
    if (activePresetId) return preset(*activePresetId);
    // Example: with no starter look and no armed preset, an ended strength session gives
    // endedPreset, which marks nothing; otherwise the result is original.
    return strengthSessionEnded ? endedPreset() : original();
}

EasyLookSelection EasyLookSelection::current(const EditorState& editor) {
    std::optional<std::string> presetId;
    // The preset id is taken only while a preset strength is armed.
    if (auto active = editor.presetStrengthService().activePresetStrength()) presetId = active->presetId;
    return current(editor.quickFinishService().currentStarterLook(), presetId,
                   editor.session().recipe().strengthSessionEnded);
}

std::string EasyLookSelection::resetHelp() {
    return L10n::tr("Removes only the starter look \u2014 a preset is undone with Undo", "Quick Finish reset tooltip");
}

std::string EasyLookSelection::originalHelp() {
    return L10n::tr("Removes the starter look. A preset is undone with Undo.", "Quick Finish original look tooltip");
}

} // namespace vesk
