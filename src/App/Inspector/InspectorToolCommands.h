#pragma once
// The editor commands the crop and masks sections call: the crop tool, aspect presets,
// straighten and crop reset, the spot tool and its mode, spot removal, and the
// geometry of the selected mask term. The sections talk to this one narrow object, so
// their tests can watch exactly what they ask of the editor.
//
// Main thread only; the editor must outlive this object.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "Editor/State/EditorState.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/SpotEdit.h"

namespace vesk {

class InspectorToolCommands : public QObject {
    Q_OBJECT
public:
    explicit InspectorToolCommands(EditorState& editor, QObject* parent = nullptr);

    EditorState& editor() const { return editor_; }

    // --- Crop -----------------------------------------------------------------------
    bool cropping() const { return editor_.toolState().cropping(); }
    // Turning the crop tool on turns every other click tool off and leaves split compare.
    void toggleCrop() { editor_.toggleCrop(); }
    // A ratio is stored in the unoriented frame (1 / ratio on an odd quarter turn) with
    // the largest centred rectangle of that ratio; nothing, or a ratio that is not
    // finite and positive, or no decoded preview base, clears the aspect and keeps the
    // rectangle.
    void applyAspect(std::optional<double> ratio) { editor_.applyAspect(ratio); }
    // A preset ratio can be applied: a preview base with a positive extent is decoded
    // and no decode is running (a running one may be of another photo).
    bool canApplyAspect() const;
    // Stored unchanged; a value that is not finite is refused.
    void setStraighten(double degrees) { editor_.setStraighten(degrees); }
    // The whole frame, no straighten, a free aspect; the orientation stays.
    void resetCrop() { editor_.resetCrop(); }

    // --- Spots --------------------------------------------------------------------------
    bool placingSpot() const { return editor_.toolState().placingSpot(); }
    // Always drops a half-placed spot; starting turns every other click tool off.
    void toggleSpotRemoval() { editor_.toggleSpotRemoval(); }
    // Nothing when no spot has that identifier.
    void removeSpot(const std::string& id) { editor_.removeSpot(id); }
    SpotMode spotMode() const { return editor_.spotMode(); }
    void setSpotMode(SpotMode mode) { editor_.setSpotMode(mode); }

    // --- Selected mask --------------------------------------------------------------
    // The `MaskSpec` of the selected term of the selected mask (the term index kept within
    // the local's terms); nothing without a selected mask.
    std::optional<MaskSpec> selectedMask() const { return editor_.selectedMask(); }
    // One recipe edit of the selected term's spec; nothing without a selected mask.
    void updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit) {
        editor_.updateSelectedMaskGeometry(edit);
    }

signals:
    // The spot mode lives in the editor's tool state; this relays its change.
    void spotModeChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
