#pragma once
// What the develop inspector reads of the editor and the writes it makes, in one place:
// the edit target (the whole image, or the selected mask's own adjustments), writes
// routed to that target, the selected HSL band, the white-balance picker and "As Shot",
// the sharpen-object intensity, the mask selection, the mask strip and the one-click
// assists.
//
// Routing is the editor's adjustment service's: a write lands in the local whose
// identifier is selected when that local is in the mounted recipe, else in the
// recipe's global adjustments; each write is one pass of the edit road, so a group of
// values changes in one commit and one undo step. The selected HSL band lives in that
// service too, so it outlives the inspector.
//
// Observation: selectedHSLBandChanged (the service's, forwarded) is emitted only on a
// real change; every other value is the editor's own and observed through the
// editor's and tool state's signals.
// Main thread only. The editor must outlive this object.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/State/EditorState.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/HSLAdjustments.h"

namespace vesk {


class InspectorEditor : public QObject {
    Q_OBJECT
public:
    explicit InspectorEditor(EditorState& editor, QObject* parent = nullptr);

    EditorState& editor() const { return editor_; }

    // --- Reads ------------------------------------------------------------------------
    const EditRecipe& recipe() const { return editor_.currentRecipe(); }
    bool hasPhoto() const { return editor_.selectedURL().has_value(); }
    bool isRaw() const { return editor_.selectedImageIsRaw(); }
    // The selected local's index in the mounted recipe; nothing when none is selected
    // or the selected identifier names no local.
    std::optional<std::ptrdiff_t> selectedMaskIndex() const { return editor_.selectedMaskIndex(); }
    std::optional<std::string> selectedMaskID() const { return editor_.selectedMaskID(); }
    bool isMaskSelected() const { return selectedMaskIndex().has_value(); }
    ActiveAdjustmentService& adjustments() const { return editor_.activeAdjustmentService(); }
    // The adjustments of the edit target.
    const GlobalAdjustments& activeAdjustments() const { return adjustments().activeAdjustments(); }
    // Temperature and tint at 0 and, for a RAW photo, no neutral set for the decoder.
    bool isWhiteBalanceAsShot() const;
    // The selected local has at least one subject mask term.
    bool selectedMaskIsSubject() const;
    // The selected local's sharpness; 0 without a selected mask.
    double sharpenObjectIntensity() const;
    // MaskPresentation::label of the selected local; nothing without one.
    std::optional<std::string> selectedMaskLabel() const;
    HSLAdjustments::Band selectedHSLBand() const { return adjustments().selectedHSLBand(); }

    // --- Writes to the edit target -----------------------------------------------------
    void mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit) {
        adjustments().mutateActiveAdjustments(edit);
    }
    void setAdjustmentValue(const AdjustmentKeyPath& keyPath, double value) {
        adjustments().setAdjustmentValue(keyPath, value);
    }
    // Every listed field to its value in a fresh GlobalAdjustments, in one commit.
    void resetAdjustments(const std::vector<AdjustmentKeyPath>& keyPaths) { adjustments().resetAdjustments(keyPaths); }
    // The selected band's component, read at the time of the call.
    void setHSLValue(ColorComponent component, double value) { adjustments().setHSLValue(component, value); }
    void setSelectedHSLBand(HSLAdjustments::Band band) { adjustments().setSelectedHSLBand(band); }

    // --- Editor writes ----------------------------------------------------------------
    void updateRecipe(const RecipeEdit& edit) { editor_.updateRecipe(edit); }
    void updateRecipeWithRawDenoise(const RecipeEdit& edit) { editor_.updateRecipeWithRawDenoise(edit); }
    void setIsAdjustingSlider(bool value) { editor_.setIsAdjustingSlider(value); }
    // With a selected mask: its sharpness to `value` and clarity to 4/11 of it, one
    // commit. Unclamped; nothing without a selected mask.
    void setSharpenObjectIntensity(double value);
    // Arms or disarms the white-balance picker; arming leaves every other click tool
    // and the split compare.
    void toggleWBPicker();
    // Temperature and tint to 0 and, for a RAW photo, the decoder's neutral cleared;
    // the picker disarmed and the status posted.
    void resetWhiteBalanceToAsShot();
    // Back to editing the whole image.
    void clearSelectedMask();
    void toggleMaskStripCollapsed() { editor_.setMaskStripCollapsed(!editor_.maskStripCollapsed()); }
    void autoTone() { editor_.autoTone(); }
    void autoLevels() { editor_.autoLevels(); }

signals:
    void selectedHSLBandChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
