/*
 * Adapts `CanvasModel` to the `CanvasHost` interface the canvas uses. Reads return the model's
 * answers, sometimes converted to the canvas's types. Commands are forwarded to the model. The
 * model's `changed` is relayed as the host's `changed`, and the host also emits `changed` itself
 * after mask drags and when the crop preference changes. The host itself holds the crop guide
 * preference and owns the mask edit overlay.
 */
#include "App/EditorView/EditorCanvasHost.h"

#include "App/Design/StudioStage.h"

namespace vesk {

// The relay makes every model change a host change, which is what the canvas repaints on. The
// overlay is built with a reference back to this host and is owned by it, so it is destroyed with
// it.
EditorCanvasHost::EditorCanvasHost(CanvasModel& model, QObject* parent)
    : CanvasHost(parent), model_(model), maskOverlay_(std::make_unique<MaskEditOverlay>(*this)) {
    connect(&model_, &CanvasModel::changed, this, &CanvasHost::changed);
}

LoupeController& EditorCanvasHost::loupe() { return model_.loupe(); }
const EditRecipe& EditorCanvasHost::recipe() const { return model_.recipe(); }
double EditorCanvasHost::baseAspect() const { return model_.baseAspect(); }

// Copies the model's size into the canvas's `IntSize`; no size stays no size.
std::optional<IntSize> EditorCanvasHost::fullResPixelSize() const {
    const auto size = model_.fullResPixelSize();
    if (!size) return std::nullopt;
    return IntSize{size->width, size->height};
}

// Positional aggregate initialisation: this order must match the field order of `CanvasToolFlags`,
// or flags silently land in the wrong fields.
CanvasToolFlags EditorCanvasHost::tools() const {
    const ToolState& t = model_.tools();
    return {t.cropping(),    t.placingEye(),        t.samplingWB(), t.placingSharpenObject(),
            t.placingSpot(), t.samplingRangeColor()};
}

bool EditorCanvasHost::showSplitCompare() const { return model_.showSplitCompare(); }
double EditorCanvasHost::splitDividerFraction() const { return model_.splitDividerFraction(); }
bool EditorCanvasHost::showHistogram() const { return model_.showHistogram(); }
bool EditorCanvasHost::showClipping() const { return model_.showClipping(); }
bool EditorCanvasHost::showBefore() const { return model_.showBefore(); }
bool EditorCanvasHost::isAdjustingSlider() const { return model_.isAdjustingSlider(); }
bool EditorCanvasHost::isDecoding() const { return model_.isDecoding(); }
std::optional<std::string> EditorCanvasHost::decodeFailureMessage() const { return model_.decodeFailureMessage(); }
std::string EditorCanvasHost::spotRemovalHint() const { return model_.spotRemovalHint(); }
std::optional<std::string> EditorCanvasHost::selectedMaskID() const { return model_.tools().selectedMaskID(); }
int EditorCanvasHost::selectedMaskTermIndex() const { return model_.tools().selectedMaskTermIndex(); }

// The badge text depends only on the before view, whether a preview exists and whether cropping is
// on.
std::optional<std::string> EditorCanvasHost::comparisonBadgeText() const {
    return previewComparisonBadgeText(model_.showBefore(), model_.hasPreview(), model_.tools().cropping());
}

// The overlay object always exists, but it is handed out only while a mask is selected; otherwise
// the result is nullptr.
CanvasOverlay* EditorCanvasHost::maskEditOverlay() {
    return model_.tools().selectedMaskID() ? maskOverlay_.get() : nullptr;
}

std::optional<MaskSpec> EditorCanvasHost::selectedMaskForOverlay() const { return model_.selectedMaskForOverlay(); }

// The live geometry changes without a recipe commit: the canvas redraws it from here.
void EditorCanvasHost::updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) {
    // The change is applied first, so the `changed` emitted next lets the canvas read the new
    // geometry.
    model_.updateMaskDragGeometry(edit);
    emit changed();
}

void EditorCanvasHost::endMaskDrag() {
    // Also emits after the model call, so the canvas repaints in the drag's ended state.
    model_.endMaskDrag();
    emit changed();
}

// Returns the model's answer unchanged; this host adds nothing to it.
bool EditorCanvasHost::beginBrushStroke(double radius, double hardness) {
    return model_.beginBrushStroke(radius, hardness);
}

bool EditorCanvasHost::appendBrushPoint(NormPoint point) { return model_.appendBrushPoint(point); }

// With no preference set, or once it is destroyed (`QPointer` then reads null), thirds are drawn.
CropOverlayKind EditorCanvasHost::cropOverlayKind() const {
    return cropOverlay_ ? cropOverlay_->kind() : CropOverlayKind::thirds;
}

// The old preference is disconnected first so that its `kindChanged` no longer repaints this
// canvas. The final `changed` repaints at once, even when the same preference is set again.
void EditorCanvasHost::setCropOverlayPreference(CropOverlayPreference* preference) {
    if (cropOverlay_) disconnect(cropOverlay_, nullptr, this, nullptr);
    cropOverlay_ = preference;
    if (cropOverlay_) connect(cropOverlay_, &CropOverlayPreference::kindChanged, this, &CanvasHost::changed);
    emit changed();
}

// This command and those below only forward to the model; none of them emits `changed` here.
void EditorCanvasHost::zoomBy(double factor, PointF atLocalPoint, SizeF inSize) {
    model_.zoomBy(factor, atLocalPoint, inSize);
}
void EditorCanvasHost::toggleLoupe(std::optional<PointF> atImageFraction) { model_.toggleLoupe(atImageFraction); }
void EditorCanvasHost::scrollPanLoupe(SizeF by, SizeF inSize) { model_.scrollPanLoupe(by, inSize); }
void EditorCanvasHost::resetZoom() { model_.resetZoom(); }
void EditorCanvasHost::setSplitDividerFraction(double fraction) { model_.setSplitDividerFraction(fraction); }

void EditorCanvasHost::placeSpot(NormPoint at) { model_.placeSpot(at); }

void EditorCanvasHost::updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) {
    model_.updateSpot(id, edit);
}

void EditorCanvasHost::setCropRect(NormRect rect) { model_.setCropRect(rect); }
void EditorCanvasHost::applySampledMaskColor(NormPoint at) { model_.applySampledMaskColor(at); }
void EditorCanvasHost::addEnhanceEyes(NormPoint at) { model_.addEnhanceEyes(at); }
void EditorCanvasHost::addSharpenObject(NormPoint at) { model_.addSharpenObject(at); }
void EditorCanvasHost::sampleWhiteBalance(NormPoint at) { model_.sampleWhiteBalance(at); }

// Maps each of the six canvas tools to the model's call that ends it.
void EditorCanvasHost::cancelTool(CanvasTool tool) {
    switch (tool) {
    case CanvasTool::crop:
        model_.endCropping();
        break;
    case CanvasTool::eye:
        model_.endPlacingEye();
        break;
    case CanvasTool::whiteBalance:
        model_.endSamplingWhiteBalance();
        break;
    case CanvasTool::sharpenObject:
        model_.endPlacingSharpenObject();
        break;
    case CanvasTool::spot:
        model_.endPlacingSpot();
        break;
    case CanvasTool::rangeColor:
        model_.endSamplingRangeColor();
        break;
    }
}

} // namespace vesk
