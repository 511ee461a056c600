#pragma once
// What the develop inspector (the adjustments panel and its sections, and the Quick
// Finish panel's banner, auto button and sliders) reads of the editor and the writes it
// makes: the edit target (the whole image, or the selected mask's own adjustments),
// writes routed to that target, the selected HSL band and curve channel, the
// white-balance picker and "As Shot", the sharpen-object intensity, the mask selection,
// the mask strip, the one-click assists and the curve card's preview models.
//
// Routing is the editor's adjustment service's: a write lands in the local whose
// identifier is selected when that local is in the mounted recipe, else in the
// recipe's global adjustments; each write is one pass of the edit road, so a group of
// values changes in one commit and one undo step. The selected HSL band and curve
// channel live in that service too, so they outlive the inspector.
//
// Observation: `shownChanged` once for each change of anything the panel shows (the
// mounted recipe, the selection and the shown photos, the mounted photo, the mask
// strip, the selected mask, the tool modes, the selected HSL band, the processing
// report an export kept for a photo); the finer signals
// are for the sections that follow one thing themselves. Each is emitted only on a
// real change of its source.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Export/ExportPresentation.h"
#include "Editor/Services/EditorServices.h"
#include "Editor/State/ActiveAdjustmentService.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

class CurveBackdropModel;
class EditorState;
class MainQueue;
class RenderOutputModel;

class InspectorModel final : public QObject {
    Q_OBJECT
public:
    using Band = HSLAdjustments::Band;
    using CurveChannel = ToneCurveAdjustments::Channel;

    explicit InspectorModel(EditorState& editor, QObject* parent = nullptr);

    // --- Reads ------------------------------------------------------------------------
    const EditRecipe& recipe() const;
    bool hasPhoto() const;
    bool isRaw() const;
    // The selected local's index in the mounted recipe; nothing when none is selected
    // or the selected identifier names no local.
    std::optional<std::ptrdiff_t> selectedMaskIndex() const;
    std::optional<std::string> selectedMaskID() const;
    bool isMaskSelected() const { return selectedMaskIndex().has_value(); }
    // The adjustments of the edit target (valid until the recipe changes).
    const GlobalAdjustments& activeAdjustments() const;
    // Temperature and tint at 0 and, for a RAW photo, no neutral set for the decoder.
    bool isWhiteBalanceAsShot() const;
    // The white-balance picker is armed.
    bool samplingWB() const;
    // The one-click assist the mounted recipe's look came from, if any.
    std::optional<AppliedAutoAdjust> activeAutoKind() const;
    // The selected local has at least one subject mask term.
    bool selectedMaskIsSubject() const;
    // The selected local's sharpness; 0 without a selected mask.
    double sharpenObjectIntensity() const;
    // MaskPresentation::label of the selected local; nothing without one.
    std::optional<std::string> selectedMaskLabel() const;
    Band selectedHSLBand() const;
    CurveChannel selectedCurveChannel() const;
    bool maskStripCollapsed() const;
    // What the Enhance card says of the last export and the enlarged size.
    std::optional<ExportProcessingReport> enhanceProcessingReport() const;
    std::optional<std::string> upscaleOutputLabel() const;

    // --- What the curve card draws from, and the queue its histogram reports on -------
    CurveBackdropModel& curveBackdrop() const;
    RenderOutputModel& renderOutput() const;
    MainQueue& mainQueue() const;

    // --- Writes to the edit target -----------------------------------------------------
    void mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit);
    void setAdjustmentValue(const AdjustmentKeyPath& keyPath, double value);
    // Every listed field to its value in a fresh GlobalAdjustments, in one commit.
    void resetAdjustments(const std::vector<AdjustmentKeyPath>& keyPaths);
    // The selected band's component, read at the time of the call.
    void setHSLValue(ColorComponent component, double value);
    void setSelectedHSLBand(Band band);
    void setSelectedCurveChannel(CurveChannel channel);

    // --- Editor writes ----------------------------------------------------------------
    void updateRecipe(const RecipeEdit& edit);
    // The same, with the RAW decoder's denoise following the global denoise.
    void updateRecipeWithRawDenoise(const RecipeEdit& edit);
    void setIsAdjustingSlider(bool value);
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
    void toggleMaskStripCollapsed();
    void autoTone();
    void autoLevels();
    // Whether the curve card's backdrop can be seen, so it is computed only then.
    void setCurveBackdropOnScreen(bool value);

signals:
    void shownChanged();
    void recipeChanged();
    void selectedMaskChanged();
    void selectedHSLBandChanged();
    void selectedCurveChannelChanged();
    void activeAutoKindChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
