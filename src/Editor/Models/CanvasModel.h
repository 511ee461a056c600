#pragma once
// What the canvas reads of the editor and the commands it sends: the loupe and the
// render output (QObjects the canvas observes itself), the mounted recipe, the facts
// of the preview (the base's aspect, the full-resolution size, decoding and its
// failure), the display toggles, the tool modes, the selected mask's overlay with its
// handle drags and brush strokes, zoom, and the click tools' commands.
//
// Observation: one `changed()` whenever anything the canvas paints from moved (the
// recipe, a display toggle, decoding, the base, the decode failures, the selection, a
// tool mode, the selected mask, a new preview); the canvas only schedules a repaint.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Editor/Tools/ToolState.h"
#include "Editor/Viewport/LoupeController.h"
#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/SpotEdit.h"

namespace vesk {

class EditorState;

class CanvasModel final : public QObject {
    Q_OBJECT
public:
    explicit CanvasModel(EditorState& editor, QObject* parent = nullptr);

    // --- Reads --------------------------------------------------------------------------
    // The canvas pushes its metrics into the loupe and sets its centre while panning.
    LoupeController& loupe();
    RenderOutputModel& renderOutput();
    const EditRecipe& recipe() const;
    // Width / height of the decoded preview base; 1 without one.
    double baseAspect() const;
    std::optional<PixelSize> fullResPixelSize() const;
    // The tool modes, read only; the commands below change them.
    const ToolState& tools() const;
    bool showSplitCompare() const;
    double splitDividerFraction() const;
    bool showHistogram() const;
    bool showClipping() const;
    bool showBefore() const;
    bool isAdjustingSlider() const;
    bool isDecoding() const;
    // "Couldn't decode …" while the selected photo failed to decode.
    std::optional<std::string> decodeFailureMessage() const;
    // The spot tool's prompt: the area to repair first, then the clean source.
    std::string spotRemovalHint() const;
    // A developed preview is on screen.
    bool hasPreview() const;
    // The live drag geometry while a handle drag runs, else the stored spec.
    std::optional<MaskSpec> selectedMaskForOverlay() const;

    // --- Zoom and split compare -----------------------------------------------------
    // Both zooms leave split compare first.
    void zoomBy(double factor, PointF atLocalPoint, SizeF inSize);
    void toggleLoupe(std::optional<PointF> atImageFraction);
    void scrollPanLoupe(SizeF by, SizeF inSize);
    void resetZoom();
    void setSplitDividerFraction(double fraction);

    // --- Click tools --------------------------------------------------------------------
    void placeSpot(NormPoint at);
    // One recipe commit; nothing when no spot has that identifier.
    void updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit);
    void setCropRect(NormRect rect);
    void applySampledMaskColor(NormPoint at);
    void addEnhanceEyes(NormPoint at);
    void sampleWhiteBalance(NormPoint at);
    void addSharpenObject(NormPoint at);
    // Disarming one tool touches only that tool; the spot tool also drops a half-placed
    // spot.
    void endCropping();
    void endPlacingEye();
    void endSamplingWhiteBalance();
    void endPlacingSharpenObject();
    void endPlacingSpot();
    void endSamplingRangeColor();

    // --- The selected mask's handles and brush --------------------------------------------
    void updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit);
    void endMaskDrag();
    bool beginBrushStroke(double radius, double hardness);
    bool appendBrushPoint(NormPoint point);

signals:
    void changed();

private:
    EditorState& editor_;
};

} // namespace vesk
