/*
 * Pure functions behind the sync sheet. Each one takes section sets and returns new ones, and none
 * of them keeps state. The starting set, the three quick choices and what Sync sends all pass
 * through withoutRawUnlessRaw, so none of them contains the RAW settings unless the source is RAW.
 * toggled and isTicked apply no such filter. The sheet relies on isRowEnabled to keep the RAW row
 * from being toggled.
 */
#include "App/Sync/SyncSettingsSheetModel.h"

#include "Localization/L10n.h"

namespace vesk::syncsheet {

namespace {
using S = RecipeSyncSections;

// Example: for a non-RAW source, tone | rawParams becomes tone; for a RAW source, the set is
// returned unchanged.
RecipeSyncSections withoutRawUnlessRaw(RecipeSyncSections sections, bool sourceIsRaw) {
    return sourceIsRaw ? sections : sections - S::rawParams;
}
} // namespace

std::vector<Row> rows() {
    const char* c = "Sync settings section";
    auto row = [c](const char* label, RecipeSyncSections section) { return Row{L10n::tr(label, c), section}; };
    // There is no GPU scaler on this platform: enlargement is Lanczos or the Real-ESRGAN model.
    return {
        row("Light (tone)", S::tone),
        row("Color", S::color),
        row("Color Mixer (HSL)", S::hsl),
        row("Tone Curve", S::curve),
        row("Color Grading", S::colorGrade),
        row("Look (LUT)", S::lut),
        row("Detail", S::detail),
        row("Denoise", S::denoise),
        row("Effects & Dehaze", S::effects),
        row("Lens corrections", S::lens),
        row("Enlarge (Lanczos/Real-ESRGAN)", S::upscale),
        row("Deblur (Deblur-Lite/Restormer)", S::deblur),
        row("RAW exposure & WB", S::rawParams),
        row("Crop & Straighten", S::crop),
        row("Masks", S::masks),
        row("Spots / Heal", S::spots),
    };
}

RecipeSyncSections startingSections(RecipeSyncSections last, bool sourceIsRaw) {
    return withoutRawUnlessRaw(last, sourceIsRaw);
}

RecipeSyncSections allSections(bool sourceIsRaw) { return withoutRawUnlessRaw(S::all, sourceIsRaw); }

RecipeSyncSections noSections() { return {}; }

RecipeSyncSections lookOnlySections(bool sourceIsRaw) { return withoutRawUnlessRaw(S::developLook, sourceIsRaw); }

// Checks every bit of the row's section, so a row whose section has several bits is ticked only
// when all of them are chosen.
bool isTicked(RecipeSyncSections chosen, RecipeSyncSections row) { return chosen.contains(row); }

RecipeSyncSections toggled(RecipeSyncSections chosen, RecipeSyncSections row, bool on) {
    // Adding and removing are idempotent: turning a row on twice, or off when it is not chosen,
    // returns the same set.
    return on ? chosen | row : chosen - row;
}

bool isRowEnabled(RecipeSyncSections row, bool sourceIsRaw) { return sourceIsRaw || row != S::rawParams; }

// Both conditions are needed: with no other selected photos (0 targets), Sync stays disabled even
// when rows are ticked.
bool isSyncEnabled(RecipeSyncSections chosen, long long targetCount) { return !chosen.isEmpty() && targetCount > 0; }

RecipeSyncSections sectionsToSync(RecipeSyncSections chosen, bool sourceIsRaw) {
    return withoutRawUnlessRaw(chosen, sourceIsRaw);
}

std::string explanation(long long targetCount) {
    const char* c = "Sync settings sheet detail";
    // Only exactly 1 takes the singular sentence; 0, 2 and larger counts use the plural one.
    return targetCount == 1
               ? L10n::trf("Copy the checked develop settings from this photo to the %lld other selected photo. "
                           "Crop & Masks stay per-frame unless ticked.",
                           {targetCount}, c)
               : L10n::trf("Copy the checked develop settings from this photo to the %lld other selected photos. "
                           "Crop & Masks stay per-frame unless ticked.",
                           {targetCount}, c);
}

} // namespace vesk::syncsheet
