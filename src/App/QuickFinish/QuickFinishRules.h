#pragma once
// The rules of the Quick Finish panel as plain values: which whole-look choice is in
// effect, what "Original" and "Reset" allow and what the export button says. Whether
// export can run is the export commands' rule (PhotoExportFormatCatalog.h).

#include <cstdint>
#include <optional>
#include <string>

#include "Engine/Recipe/StarterLooks.h"

namespace vesk {

class EditorState;

// Which look choice of the panel is current: a starter look in the recipe wins, then an
// armed preset strength session, else the original look or the look of a preset whose
// strength session has ended.
class PanelLookSelection {
public:
    enum class Kind { starter, preset, original, endedPreset };

    static PanelLookSelection current(std::optional<StarterLook> starterLook,
                                      const std::optional<std::string>& activePresetId, bool strengthSessionEnded);
    static PanelLookSelection current(const EditorState& editor);

    Kind kind() const { return kind_; }
    bool isStarter(StarterLook look) const { return kind_ == Kind::starter && look_ == look; }
    bool isPreset(const std::string& id) const { return kind_ == Kind::preset && presetId_ == id; }
    // Removing the starter look is offered unless the look came from a preset.
    bool allowsOriginal() const { return kind_ == Kind::starter || kind_ == Kind::original; }

    friend bool operator==(const PanelLookSelection&, const PanelLookSelection&) = default;

private:
    Kind kind_ = Kind::original;
    StarterLook look_ = StarterLook::natural; // only with `starter`
    std::string presetId_;                    // only with `preset`
};

// "Restores the starter look. A preset is undone with Undo."
std::string originalLookHelp();
// "Removes only the starter look — a preset is undone with Undo"
std::string resetLookHelp();

struct OriginalChipState {
    bool selected = false;
    bool enabled = false;
    friend bool operator==(const OriginalChipState&, const OriginalChipState&) = default;
};
OriginalChipState originalChipState(const PanelLookSelection& selection);

// "Reset" removes a starter look and nothing else: enabled exactly while one is applied.
inline bool quickFinishResetEnabled(std::optional<StarterLook> currentStarterLook) {
    return currentStarterLook.has_value();
}

// "Export…" below two photos, "Export %lld photos…" from two on.
std::string exportButtonLabel(std::int64_t selectionCount);

} // namespace vesk
