#pragma once
// What the develop inspector reads of the editor and the writes it makes, in one place:
// the edit target (the whole image, or the selected mask's own adjustments), writes
// routed to that target, the selected HSL band, the white-balance picker and "As Shot",
// the sharpen-object intensity, the mask selection, the mask strip and the one-click
// assists.
//
// Routing: a write lands in the local whose identifier is selected when that local is
// in the mounted recipe, else in the recipe's global adjustments; each write is one
// call of the editor's edit road, so a group of values changes in one commit and one
// undo step. This object is the inspector's only route to the editor, so the service
// that will own edit routing for every view can take its place behind the same calls.
//
// Observation: selectedHSLBandChanged is emitted only on a real change; every other
// value is the editor's own and observed through the editor's and tool state's signals.
// Main thread only. The editor must outlive this object.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/State/EditorState.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/HSLAdjustments.h"

namespace vesk {

// One of the three values of an HSL band.
enum class HSLComponent { hue, saturation, luminance };

double& hslComponent(HSLBand& band, HSLComponent component);
double hslComponent(const HSLBand& band, HSLComponent component);

// The label that names a local mask to the user: the localised kind name when the
// local's name is that kind's own display name, else "name (kind)".
std::string maskLabel(const LocalAdjustment& local);

class InspectorEditor : public QObject {
    Q_OBJECT
public:
    // Sharpen-object clarity follows sharpness at this ratio (4/11).
    static constexpr double sharpenObjectClarityRatio = 0.36363636363636365;

    explicit InspectorEditor(EditorState& editor, QObject* parent = nullptr);

    EditorState& editor() const { return editor_; }

    // --- Reads ------------------------------------------------------------------------
    const EditRecipe& recipe() const { return editor_.currentRecipe(); }
    bool hasPhoto() const { return editor_.selectedURL().has_value(); }
    bool isRaw() const { return editor_.selectedImageIsRaw(); }
    // The selected local's index in the mounted recipe; nothing when none is selected
    // or the selected identifier names no local.
    std::optional<std::ptrdiff_t> selectedMaskIndex() const { return editor_.selectedMaskIndex(); }
    bool isMaskSelected() const { return selectedMaskIndex().has_value(); }
    // The adjustments of the edit target.
    const GlobalAdjustments& activeAdjustments() const;
    // Temperature and tint at 0 and, for a RAW photo, no neutral set for the decoder.
    bool isWhiteBalanceAsShot() const;
    // The selected local has at least one subject mask term.
    bool selectedMaskIsSubject() const;
    // The selected local's sharpness; 0 without a selected mask.
    double sharpenObjectIntensity() const;
    // maskLabel of the selected local; nothing without one.
    std::optional<std::string> selectedMaskLabel() const;
    HSLAdjustments::Band selectedHSLBand() const { return selectedHSLBand_; }

    // --- Writes to the edit target -----------------------------------------------------
    void mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit);
    void setAdjustmentValue(const AdjustmentKeyPath& keyPath, double value);
    // Every listed field to its value in a fresh GlobalAdjustments, in one commit.
    void resetAdjustments(const std::vector<AdjustmentKeyPath>& keyPaths);
    // The selected band's component, read at the time of the call.
    void setHSLValue(HSLComponent component, double value);
    void setSelectedHSLBand(HSLAdjustments::Band band);

    // --- Editor writes ----------------------------------------------------------------
    void updateRecipe(const RecipeEdit& edit) { editor_.updateRecipe(edit); }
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
    HSLAdjustments::Band selectedHSLBand_ = HSLAdjustments::Band::red;
};

} // namespace vesk
