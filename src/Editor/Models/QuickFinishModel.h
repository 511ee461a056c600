#pragma once
// What the Quick Finish panel reads of the editor and asks of it beyond the inspector's
// own reads and writes: the look in force (starter look, armed preset or none) and
// whether it was adjusted, how many photos the selection holds, the before and split
// compare toggles, the starter looks, the preset lists its chips offer, and the way
// to the detailed surface.
//
// Observation: `shownChanged` once for each change of anything the panel shows (the
// mounted recipe, the selection and the shown photos, the mounted photo, the decode,
// the failures, the compare toggles, the armed preset, the export state, the selected
// mask); `presetsChanged` when the preset library's lists changed. Each only on a real
// change of its source. Main thread only. Built over the editor, which must outlive it;
// views get it from the window that owns both.

#include <cstddef>
#include <optional>
#include <vector>

#include <QObject>

#include "Editor/Looks/EasyLookSelection.h"
#include "Engine/Presets/Preset.h"
#include "Engine/Recipe/StarterLooks.h"

namespace vesk {

class EditorState;

class QuickFinishModel final : public QObject {
    Q_OBJECT
public:
    explicit QuickFinishModel(EditorState& editor, QObject* parent = nullptr);

    // --- Reads ------------------------------------------------------------------------
    // The look the mounted photo shows: its starter look, else the armed preset, else
    // whether a preset's strength session ended.
    EasyLookSelection lookSelection() const;
    std::optional<StarterLook> currentStarterLook() const;
    bool isCurrentStarterLookAdjusted() const;
    std::size_t selectionCount() const;
    bool showBefore() const;
    bool showSplitCompare() const;
    std::vector<Preset> builtInPresets() const;
    std::vector<Preset> userPresets() const;

    // --- Commands ---------------------------------------------------------------------
    void applyStarterLook(StarterLook look);
    // Removes only the starter look (a preset stays).
    void resetStarterLook();
    void setShowBefore(bool value);
    void setShowSplitCompare(bool value);
    // Leaves the simple surface for the detailed panels.
    void showDetailedSurface();

signals:
    void shownChanged();
    void presetsChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
