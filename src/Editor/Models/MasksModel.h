#pragma once
// What the mask studio (its panel, layer strip, combination section and range
// controls) and the inspector's masks section read of the editor and the commands they
// send: the mounted recipe's locals, the selected mask and term, the studio's own
// toggles (collapsed strip, before, histogram, clipping), adding and removing masks and
// operands, the range controls and the assists that make masks.
//
// Observation: each signal is the editor's (or its tool state's, or its preview's)
// own, emitted only on a real change; tool modes are read through `tools()`.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Masks/MaskLifecycleService.h"
#include "Editor/Tools/ToolState.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/RangeMaskSpec.h"

namespace vesk {

class EditorState;

class MasksModel final : public QObject {
    Q_OBJECT
public:
    explicit MasksModel(EditorState& editor, QObject* parent = nullptr);

    // --- Reads --------------------------------------------------------------------------
    const EditRecipe& recipe() const;
    // The tool modes (placing, sampling, detecting, the mask overlay), read only.
    const ToolState& tools() const;
    bool hasPhoto() const;
    // A photo is selected and its preview base is decoded.
    bool selectedImageIsEditable() const;
    std::optional<std::string> selectedMaskID() const;
    std::optional<std::ptrdiff_t> selectedMaskIndex() const;
    int selectedMaskTermIndex() const;
    // The shape (its MaskSpec) of the selected term of the selected mask; nothing without one.
    std::optional<MaskSpec> selectedMask() const;
    std::optional<std::vector<MaskOperand>> selectedMaskOperands() const;
    bool canAddMaskOperand(const std::string& id) const;
    std::map<std::string, std::string> selectedMaskOperandWarnings() const;
    MaskSpec makeOperandSpec(StoredMaskKind kind) const;
    bool maskStripCollapsed() const;
    bool showBefore() const;
    bool showHistogram() const;
    bool showClipping() const;

    // --- The studio's toggles -----------------------------------------------------------
    void setMaskStripCollapsed(bool value);
    void setShowBefore(bool value);
    // Hiding the histogram also hides clipping.
    void setShowHistogram(bool value);
    void setShowClipping(bool value);
    void setShowMaskOverlay(bool value);
    void setIsAdjustingSlider(bool value);

    // --- Masks and their selection ------------------------------------------------------
    bool addMask(AddMaskKind kind);
    bool addMask(const LocalAdjustment& local);
    void removeMask(const std::string& id);
    // A new selection drops a running mask drag first, then selects term 0.
    void setSelectedMaskID(std::optional<std::string> id);
    void selectMaskFromStrip(const std::string& id);
    void setSelectedMaskTermIndex(int index);
    void setHoverHighlight(std::optional<HoverTarget> target);
    void updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit);

    // --- Operands of the selected mask --------------------------------------------------
    bool addMaskOperand(const MaskSpec& spec, MaskOp op);
    void removeMaskOperand(int index);
    void setMaskOperandOp(int index, MaskOp op);
    void toggleMaskOperandInverted(int index);

    // --- Range controls (the local's range mask or the selected colour term) ------------
    void setRangeMaskValue(double RangeMaskSpec::*field, double value);
    void clearRangeColor();
    void resetRangeMask();
    void setSelectedContentRangeValue(double RangeMaskSpec::*field, double value);
    void clearSelectedContentRangeColor();
    void resetSelectedContentRange();
    void toggleRangeColorPicker(RangeColorSampleSink sink);

    // --- Assists that make masks --------------------------------------------------------
    void autoEnhanceEyes();
    void togglePlaceEye();
    void addSharpenObjectWholeSubject();
    void togglePlaceSharpenObject();
    void cleanBackground();

signals:
    void recipeChanged();
    void selectionChanged();
    void loadedRecipeURLChanged();
    void decodeStateChanged();
    void baseChanged();
    void showBeforeChanged();
    void showHistogramChanged();
    void showClippingChanged();
    void maskStripCollapsedChanged();
    // The tool state's: the selected mask or term, and the tool modes.
    void selectedMaskChanged();
    void toolModesChanged();
    // A new preview was developed (a vision mask that arrives redevelops it).
    void previewChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
