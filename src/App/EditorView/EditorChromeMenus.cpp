/*
 * Turns one reading of the chrome and export models into plain tables of menu entries, so the
 * chrome bar's widgets only have to draw them. read() takes the snapshot once. Each builder then
 * works from that ChromeMenuInputs alone, without touching a model, so equal inputs give equal
 * entries, which the defaulted equality of the entry types can compare. Every title passes through
 * L10n with a context that names the menu it belongs to.
 */
#include "App/EditorView/EditorChromeMenus.h"

#include "Editor/Models/ChromeModel.h"
#include "Editor/Models/ExportModel.h"
#include "Localization/L10n.h"

namespace vesk {

// The counts are widened to long long here, to match the %lld the titles format them with. Fields
// not set here keep their defaults; syncSheetAvailable, for one, stays true.
ChromeMenuInputs ChromeMenuInputs::read(const ChromeModel& chrome, const ExportModel& exports) {
    ChromeMenuInputs in;
    in.editable = chrome.selectedImageIsEditable();
    in.recipeIsIdentity = chrome.recipe().isIdentity();
    // With no selected URL the name stays empty, and the overflow menu then leaves out its photo
    // info entry.
    if (auto url = chrome.selectedURL()) in.selectedFileName = url->filename().string();
    in.keeperCount = chrome.keeperCount();
    in.rejectCount = chrome.rejectCount();
    in.keepersOnly = chrome.keepersOnly();
    in.hideRejects = chrome.hideRejects();
    in.batchExporting = exports.batchExporting();
    in.hasLastExport = exports.lastExport().has_value();
    in.hasCopiedLook = chrome.hasCopiedLook();
    in.visibleCount = static_cast<long long>(chrome.visibleCount());
    in.syncTargets = static_cast<long long>(chrome.syncTargetCount());
    in.syncing = chrome.syncing();
    in.effectiveSelectionCount = static_cast<long long>(chrome.effectiveSelectionCount());
    in.selectedScopeExportable = exports.canExport(ExportScope::selected);
    in.allShownScopeExportable = exports.canExport(ExportScope::allShown);
    in.editorSurface = chrome.editorSurface();
    return in;
}

namespace {
std::string tr(const char* text, const char* comment) { return L10n::tr(text, comment); }
} // namespace

// Entries are pushed in display order. Folder, editing mode, settings, presets, reset and cancel
// export are always present, though some may be disabled; photo info, keepers, hide rejects and
// reveal appear only when they have something to show. Example: a selected file, 3 keepers, no
// rejects and no last export give eight entries, with "Keepers (3)" checked when keepersOnly is
// set.
std::vector<ChromeMenuEntry> overflowMenuEntries(const ChromeMenuInputs& in) {
    using I = ChromeMenuItem;
    std::vector<ChromeMenuEntry> out;
    out.push_back({I::folder, tr("Folder", "Editor toolbar")});
    if (in.selectedFileName) out.push_back({I::photoInfo, *in.selectedFileName});
    out.push_back({I::editingMode, tr("Editing mode", "Compact editor toolbar"), in.editable});
    out.push_back({I::settings, tr("Settings", "Editor toolbar menu"), in.editable});
    out.push_back({I::presets, tr("Presets", "Editor toolbar menu"), in.editable});
    if (in.keeperCount > 0)
        out.push_back({I::keepers,
                       L10n::trf("Keepers (%lld)", {static_cast<long long>(in.keeperCount)}, "Editor toolbar filter"),
                       true, in.keepersOnly});
    if (in.rejectCount > 0)
        out.push_back({I::hideRejects, tr("Hide rejects", "Editor toolbar filter"), true, in.hideRejects});
    // Reset needs a photo to edit whose recipe is not the identity; cancel export is enabled only
    // while a batch export runs.
    out.push_back({I::reset, tr("Reset", "Editor toolbar"), in.editable && !in.recipeIsIdentity});
    out.push_back({I::cancelExport, tr("Cancel export", "Editor toolbar export"), in.batchExporting});
    if (in.hasLastExport) out.push_back({I::revealExport, tr("Reveal", "Last export action")});
    return out;
}

// Sync needs the sheet, at least one target and no sync already running. A visible count of 0
// disables paste to all shown even with a copied look.
std::vector<ChromeMenuEntry> settingsMenuEntries(const ChromeMenuInputs& in) {
    using I = ChromeMenuItem;
    const char* c = "Settings menu";
    return {
        {I::copySettings, tr("Copy Settings", c), !in.recipeIsIdentity},
        {I::pasteSettings, tr("Paste Settings", c), in.hasCopiedLook},
        {I::pasteToAllShown, L10n::trf("Paste to All Shown (%lld)", {static_cast<long long>(in.visibleCount)}, c),
         in.hasCopiedLook && in.visibleCount > 0},
        {I::syncSettings, L10n::trf("Sync Settings to Selection (%lld)…", {static_cast<long long>(in.syncTargets)}, c),
         in.syncSheetAvailable && in.syncTargets > 0 && !in.syncing},
    };
}

std::vector<ChromeMenuEntry> presetsMenuEntries(const ChromeMenuInputs& in) {
    return {{ChromeMenuItem::savePreset, tr("Save Current as Preset…", "Presets menu"),
             !in.recipeIsIdentity}};
}

// Exactly one choice is checked: quickFinish checks Simple, and any other surface checks Advanced.
std::vector<ChromeMenuEntry> editingModeEntries(const ChromeMenuInputs& in) {
    const char* c = "Editor surface toggle";
    const bool simple = in.editorSurface == EditorSurface::quickFinish;
    return {
        {ChromeMenuItem::simpleSurface, tr("Simple", c), true, simple},
        {ChromeMenuItem::advancedSurface, tr("Advanced", c), true, !simple},
    };
}

std::vector<PresetMenuSection> presetMenuSections(const std::vector<Preset>& builtIns,
                                                  const std::vector<Preset>& userPresets,
                                                  std::size_t unreadableUserPresets) {
    std::optional<std::string> note;
    // The singular or plural format is chosen before translation: 1 unreadable file gives "1
    // preset could not be read", 2 give "2 presets could not be read".
    if (unreadableUserPresets > 0)
        note = L10n::trf(unreadableUserPresets == 1 ? "%lld preset could not be read" : "%lld presets could not be read",
                         {static_cast<long long>(unreadableUserPresets)}, "Presets menu: unreadable preset files");
    // A heading never stands over nothing: the user's section stays for its note alone.
    std::vector<PresetMenuSection> sections;
    if (!builtIns.empty()) sections.push_back({tr("Built-in", "Presets menu section"), builtIns, std::nullopt});
    // With no user presets but 2 unreadable files, "My Presets" is still added, holding an empty
    // list and the note.
    if (!userPresets.empty() || note)
        sections.push_back({tr("My Presets", "Presets menu section"), userPresets, std::move(note)});
    return sections;
}

ExportMenuModel exportMenuModel(const ChromeMenuInputs& in) {
    ExportMenuModel m;
    // The menu needs at least one exportable scope, but enlarge follows only the selected scope,
    // so the menu can be enabled while its enlarge submenu is not.
    m.menuEnabled = in.editable && !in.batchExporting && (in.selectedScopeExportable || in.allShownScopeExportable);
    // Example: an effective selection of 0 or 1 gives "Enlarge Photo"; a selection of 5 gives
    // "Enlarge 5 Selected".
    m.enlargeTitle =
        in.effectiveSelectionCount <= 1
            ? tr("Enlarge Photo", "Export menu")
            : L10n::trf("Enlarge %lld Selected", {static_cast<long long>(in.effectiveSelectionCount)}, "Export menu");
    m.enlargeEnabled = in.selectedScopeExportable;
    return m;
}

std::vector<EnlargeMenuItem> enlargeMenuItems() {
    const char* c = "Export menu";
    // scale is a double, so the 2 and 4 here become 2.0 and 4.0.
    return {{tr("JPEG @ 2×", c), ExportFormat::jpeg, 2},
            {tr("JPEG @ 4×", c), ExportFormat::jpeg, 4},
            {tr("16-bit TIFF @ 2×", c), ExportFormat::tiff16, 2}};
}

std::string positionReadout(const std::string& positionLabel) {
    return positionLabel.empty() ? std::string("\u2014") : positionLabel;
}

// One shown photo has nowhere to step to, so previous and next both stay off below two.
bool navigationEnabled(long long visibleCount) { return visibleCount >= 2; }

} // namespace vesk
