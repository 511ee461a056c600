#pragma once
// What the chrome bar's export and overflow menus offer, as plain tables computed from
// a reading of the chrome's and the export's models, so that the widgets only draw them.

#include <optional>
#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"
#include "Engine/Export/ExportFormat.h"
#include "Engine/Presets/Preset.h"

namespace vesk {

class ChromeModel;
class ExportModel;

struct ChromeMenuInputs {
    bool editable = false; // a photo is selected and its preview is decoded
    bool recipeIsIdentity = true;
    std::optional<std::string> selectedFileName;
    long long keeperCount = 0;
    long long rejectCount = 0;
    bool keepersOnly = false;
    bool hideRejects = false;
    bool batchExporting = false;
    bool hasLastExport = false;
    bool hasCopiedLook = false;
    long long visibleCount = 0;
    long long syncTargets = 0;
    bool syncing = false;
    long long effectiveSelectionCount = 0;
    bool selectedScopeExportable = false; // non-empty, none failed to decode (and editable)
    bool allShownScopeExportable = false;
    // The sheet that chooses what to sync is there to open; without it the item is off.
    bool syncSheetAvailable = true;
    EditorSurface editorSurface = EditorSurface::detailed;

    static ChromeMenuInputs read(const ChromeModel& chrome, const ExportModel& exports);
};

enum class ChromeMenuItem {
    folder,
    photoInfo,
    editingMode,
    settings,
    presets,
    keepers,
    hideRejects,
    reset,
    cancelExport,
    revealExport,
    copySettings,
    pasteSettings,
    pasteToAllShown,
    syncSettings,
    savePreset,
    simpleSurface,
    advancedSurface,
};

struct ChromeMenuEntry {
    ChromeMenuItem item;
    std::string title;
    bool enabled = true;
    bool checked = false; // toggles only
    friend bool operator==(const ChromeMenuEntry&, const ChromeMenuEntry&) = default;
};

// The overflow menu's shown items, top to bottom (dividers left to the widget).
std::vector<ChromeMenuEntry> overflowMenuEntries(const ChromeMenuInputs& in);
std::vector<ChromeMenuEntry> settingsMenuEntries(const ChromeMenuInputs& in);
std::vector<ChromeMenuEntry> presetsMenuEntries(const ChromeMenuInputs& in);
// The two choices of the "Editing mode" picker, checked by the current surface.
std::vector<ChromeMenuEntry> editingModeEntries(const ChromeMenuInputs& in);
// The presets menu's two lists, each under its heading: "Built-in" and "My Presets",
// each only when it has presets. Below the user's own, when files of their folder could
// not be read, a line that counts them (the log names each and why); that line keeps
// "My Presets" even without a readable preset.
struct PresetMenuSection {
    std::string title;
    std::vector<Preset> presets;
    std::optional<std::string> note;
};
std::vector<PresetMenuSection> presetMenuSections(const std::vector<Preset>& builtIns,
                                                  const std::vector<Preset>& userPresets,
                                                  std::size_t unreadableUserPresets = 0);

struct ExportMenuModel {
    bool menuEnabled = false;
    std::string enlargeTitle;
    bool enlargeEnabled = false;
    friend bool operator==(const ExportMenuModel&, const ExportMenuModel&) = default;
};
ExportMenuModel exportMenuModel(const ChromeMenuInputs& in);

// The enlarge submenu's buttons: the selection exported at a fixed enlargement.
struct EnlargeMenuItem {
    std::string title;
    ExportFormat format;
    double scale;
    friend bool operator==(const EnlargeMenuItem&, const EnlargeMenuItem&) = default;
};
std::vector<EnlargeMenuItem> enlargeMenuItems();

// The position read-out: the library's label, or an em dash when it has none.
std::string positionReadout(const std::string& positionLabel);
// Navigation needs at least two shown photos.
bool navigationEnabled(long long visibleCount);

} // namespace vesk
