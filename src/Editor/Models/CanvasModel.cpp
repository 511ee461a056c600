/*
 * Forwards the canvas's reads and commands to the editor state and its services, keeping only a
 * reference to the editor. The constructor gathers every editor, tool-state and render-output
 * notification the canvas paints from into the single changed signal, so a view connects once and
 * repaints. Reads come from the session, the preview, the tool state and the mask edit service.
 * Commands go to the editor, the loupe, the tool state, the mask services or the AI enhance
 * actions. Each call reaches the editor's parts afresh, and nothing is cached here.
 */
#include "Editor/Models/CanvasModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

CanvasModel::CanvasModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Each member-function pointer in the list is connected to changed. An editor notification
    // that affects painting but is left out of this list never triggers a canvas repaint.
    for (auto signal :
         {&EditorState::recipeChanged, &EditorState::showBeforeChanged, &EditorState::showSplitCompareChanged,
          &EditorState::splitDividerFractionChanged, &EditorState::showHistogramChanged,
          &EditorState::showClippingChanged, &EditorState::isAdjustingSliderChanged, &EditorState::decodeStateChanged,
          &EditorState::baseChanged, &EditorState::decodeFailedURLsChanged, &EditorState::selectionChanged})
        connect(&editor_, signal, this, &CanvasModel::changed);
    // Tool modes and the selected mask are reported by the tool state rather than the editor, so
    // they need their own connections.
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, &CanvasModel::changed);
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &CanvasModel::changed);
    // A newly developed preview is announced by the render output reached through the preview, not
    // by the editor.
    connect(&editor_.preview().renderOutput(), &RenderOutputModel::previewChanged, this, &CanvasModel::changed);
}

LoupeController& CanvasModel::loupe() { return editor_.loupe(); }
RenderOutputModel& CanvasModel::renderOutput() { return editor_.preview().renderOutput(); }
const EditRecipe& CanvasModel::recipe() const { return editor_.session().recipe(); }
double CanvasModel::baseAspect() const { return editor_.baseAspect(); }
std::optional<PixelSize> CanvasModel::fullResPixelSize() const { return editor_.preview().fullResPixelSize(); }
const ToolState& CanvasModel::tools() const { return editor_.toolState(); }
bool CanvasModel::showSplitCompare() const { return editor_.showSplitCompare(); }
double CanvasModel::splitDividerFraction() const { return editor_.splitDividerFraction(); }
bool CanvasModel::showHistogram() const { return editor_.showHistogram(); }
bool CanvasModel::showClipping() const { return editor_.showClipping(); }
bool CanvasModel::showBefore() const { return editor_.showBefore(); }
bool CanvasModel::isAdjustingSlider() const { return editor_.isAdjustingSlider(); }
bool CanvasModel::isDecoding() const { return editor_.preview().isDecoding(); }
std::optional<std::string> CanvasModel::decodeFailureMessage() const {
    return editor_.selectedImageDecodeFailureMessage();
}
std::string CanvasModel::spotRemovalHint() const { return editor_.spotRemovalHint(); }
// True when the render output currently holds a preview, taken as a bool.
bool CanvasModel::hasPreview() const { return bool(editor_.preview().renderOutput().preview()); }
std::optional<MaskSpec> CanvasModel::selectedMaskForOverlay() const {
    return editor_.maskEditService().selectedMaskForOverlay();
}

void CanvasModel::zoomBy(double factor, PointF atLocalPoint, SizeF inSize) {
    editor_.zoomBy(factor, atLocalPoint, inSize);
}
// The canvas's toggle maps onto the editor's cycleLoupe, which receives the optional image
// fraction unchanged.
void CanvasModel::toggleLoupe(std::optional<PointF> atImageFraction) { editor_.cycleLoupe(atImageFraction); }
void CanvasModel::scrollPanLoupe(SizeF by, SizeF inSize) { editor_.loupe().scrollPanLoupe(by, inSize); }
void CanvasModel::resetZoom() { editor_.loupe().resetZoom(); }
void CanvasModel::setSplitDividerFraction(double fraction) { editor_.setSplitDividerFraction(fraction); }

void CanvasModel::placeSpot(NormPoint at) { editor_.placeSpot(at); }
// The edit callback is passed through unchanged and changes the spot in place.
void CanvasModel::updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) {
    editor_.updateSpot(id, edit);
}
void CanvasModel::setCropRect(NormRect rect) { editor_.setCropRect(rect); }
void CanvasModel::applySampledMaskColor(NormPoint at) { editor_.maskEditService().applySampledMaskColor(at); }
void CanvasModel::addEnhanceEyes(NormPoint at) { editor_.addEnhanceEyes(at); }
void CanvasModel::sampleWhiteBalance(NormPoint at) { editor_.aiEnhanceActions().sampleWhiteBalance(at); }
void CanvasModel::addSharpenObject(NormPoint at) { editor_.aiEnhanceActions().addSharpenObject(at); }

void CanvasModel::endCropping() { editor_.toolState().setCropping(false); }
void CanvasModel::endPlacingEye() { editor_.toolState().setPlacingEye(false); }
void CanvasModel::endSamplingWhiteBalance() { editor_.toolState().setSamplingWB(false); }
void CanvasModel::endPlacingSharpenObject() { editor_.toolState().setPlacingSharpenObject(false); }
// The pending spot target is also cleared, so disarming leaves no half-placed spot behind for the
// next placement.
void CanvasModel::endPlacingSpot() {
    editor_.toolState().setPlacingSpot(false);
    editor_.toolState().setPendingSpotTarget(std::nullopt);
}
void CanvasModel::endSamplingRangeColor() { editor_.toolState().setSamplingRangeColor(false); }

// Drag edits go to the same mask edit service that selectedMaskForOverlay reads from, so the
// overlay follows the drag.
void CanvasModel::updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) {
    editor_.maskEditService().updateMaskDragGeometry(edit);
}
void CanvasModel::endMaskDrag() { editor_.maskEditService().endMaskDrag(); }
// Both brush calls return the mask lifecycle service's result to the canvas unchanged.
bool CanvasModel::beginBrushStroke(double radius, double hardness) {
    return editor_.maskLifecycleService().beginBrushStroke(radius, hardness);
}
bool CanvasModel::appendBrushPoint(NormPoint point) { return editor_.maskLifecycleService().appendBrushPoint(point); }

} // namespace vesk
