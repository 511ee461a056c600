#include "App/QuickFinish/QuickFinishRules.h"

#include "Editor/State/EditorState.h"
#include "Localization/L10n.h"

namespace vesk {

PanelLookSelection PanelLookSelection::current(std::optional<StarterLook> starterLook,
                                               const std::optional<std::string>& activePresetId,
                                               bool strengthSessionEnded) {
    PanelLookSelection s;
    if (starterLook) {
        s.kind_ = Kind::starter;
        s.look_ = *starterLook;
    } else if (activePresetId) {
        s.kind_ = Kind::preset;
        s.presetId_ = *activePresetId;
    } else {
        s.kind_ = strengthSessionEnded ? Kind::endedPreset : Kind::original;
    }
    return s;
}

PanelLookSelection PanelLookSelection::current(const EditorState& editor) {
    const auto session = editor.activePresetStrength();
    return current(editor.currentStarterLook(), session ? std::optional<std::string>(session->presetId) : std::nullopt,
                   editor.currentRecipe().strengthSessionEnded);
}

std::string originalLookHelp() {
    return L10n::tr("Restores the starter look. A preset is undone with Undo.", "Quick Finish original look tooltip");
}

std::string resetLookHelp() {
    return L10n::tr("Removes only the starter look — a preset is undone with Undo", "Quick Finish reset tooltip");
}

OriginalChipState originalChipState(const PanelLookSelection& selection) {
    return {selection.kind() == PanelLookSelection::Kind::original, selection.allowsOriginal()};
}

std::string exportButtonLabel(std::int64_t selectionCount) {
    if (selectionCount < 2) return L10n::tr("Export…", "Quick Finish export button");
    return L10n::trf("Export %lld photos…", {static_cast<long long>(selectionCount)},
                     "Quick Finish export button for multiple selected photos");
}

} // namespace vesk
