/*
 * Adapts the editor state to the canvas's host interface. Reads go straight to EditorState, its
 * tool state and its render output, and canvas actions are forwarded to the editor. The
 * constructor routes the editor's display signals, the tool state's mode and mask-selection
 * signals and the preview signal into the single changed signal, so any of them makes the canvas
 * redraw. The crop overlay preference is attached later and is not owned. Mask drags emit changed
 * themselves, because their live geometry skips the recipe commit.
 */
#include "App/EditorView/EditorStateCanvasHost.h"

#include "App/Design/StudioStage.h"
#include "Localization/L10n.h"

namespace vesk {

EditorStateCanvasHost::EditorStateCanvasHost(EditorState& editor, QObject* parent)
    : CanvasHost(parent), editor_(editor), maskOverlay_(std::make_unique<MaskEditOverlay>(*this)) {
    // Each of these signals feeds the one changed signal. A new editor property that the canvas
    // draws must be added here, or the canvas will not repaint when that property changes.
    for (auto signal :
         {&EditorState::recipeChanged, &EditorState::showBeforeChanged, &EditorState::showSplitCompareChanged,
          &EditorState::splitDividerFractionChanged, &EditorState::showHistogramChanged,
          &EditorState::showClippingChanged, &EditorState::isAdjustingSliderChanged, &EditorState::decodeStateChanged,
          &EditorState::baseChanged, &EditorState::decodeFailedURLsChanged, &EditorState::selectionChanged})
        connect(&editor_, signal, this, &CanvasHost::changed);
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, &CanvasHost::changed);
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &CanvasHost::changed);
    connect(&editor_.renderOutput(), &RenderOutputModel::previewChanged, this, &CanvasHost::changed);
}

LoupeController& EditorStateCanvasHost::loupe() { return editor_.loupe(); }
const EditRecipe& EditorStateCanvasHost::recipe() const { return editor_.currentRecipe(); }

// Falls back to 1 when there is no base, the base is empty or its extent is not positive, so the
// division never sees zero. For example, a 6000×4000 extent gives 1.5.
double EditorStateCanvasHost::baseAspect() const {
    const auto base = editor_.base();
    if (!base || base->isEmpty()) return 1;
    const auto& extent = base->extent();
    if (extent.width <= 0 || extent.height <= 0) return 1;
    return double(extent.width) / double(extent.height);
}

std::optional<IntSize> EditorStateCanvasHost::fullResPixelSize() const {
    const auto& size = editor_.preview().fullResPixelSize();
    if (!size) return std::nullopt;
    return IntSize{size->width, size->height};
}

CanvasToolFlags EditorStateCanvasHost::tools() const {
    const ToolState& t = editor_.toolState();
    return {t.cropping(),    t.placingEye(),        t.samplingWB(), t.placingSharpenObject(),
            t.placingSpot(), t.samplingRangeColor()};
}

bool EditorStateCanvasHost::showSplitCompare() const { return editor_.showSplitCompare(); }
double EditorStateCanvasHost::splitDividerFraction() const { return editor_.splitDividerFraction(); }
bool EditorStateCanvasHost::showHistogram() const { return editor_.showHistogram(); }
bool EditorStateCanvasHost::showClipping() const { return editor_.showClipping(); }
bool EditorStateCanvasHost::showBefore() const { return editor_.showBefore(); }
bool EditorStateCanvasHost::isAdjustingSlider() const { return editor_.isAdjustingSlider(); }
bool EditorStateCanvasHost::isDecoding() const { return editor_.isDecoding(); }

std::optional<std::string> EditorStateCanvasHost::decodeFailureMessage() const {
    return editor_.selectedImageDecodeFailureMessage();
}

// Spot placement takes two clicks. Once a target has been picked (pendingSpotTarget is set), the
// hint asks for the source area instead of the general instructions.
std::string EditorStateCanvasHost::spotRemovalHint() const {
    if (editor_.toolState().pendingSpotTarget())
        return L10n::tr("Now click a clean source area to copy from", "Spot removal source prompt");
    return L10n::tr("Click a spot to remove · drag a placed spot's rim to resize, its centre to move",
                    "Spot removal interaction hint");
}

std::optional<std::string> EditorStateCanvasHost::selectedMaskID() const {
    return editor_.toolState().selectedMaskID();
}
int EditorStateCanvasHost::selectedMaskTermIndex() const { return editor_.toolState().selectedMaskTermIndex(); }

// The badge depends on three things: whether "before" is shown, whether a rendered preview exists
// yet, and whether cropping is on.
std::optional<std::string> EditorStateCanvasHost::comparisonBadgeText() const {
    const bool hasPreview = bool(editor_.renderOutput().preview());
    return previewComparisonBadgeText(editor_.showBefore(), hasPreview, editor_.toolState().cropping());
}

// The overlay is offered only while a mask is selected. Otherwise the canvas gets nullptr and has
// no mask edit overlay to draw or route input to.
CanvasOverlay* EditorStateCanvasHost::maskEditOverlay() {
    return editor_.toolState().selectedMaskID() ? maskOverlay_.get() : nullptr;
}

std::optional<MaskSpec> EditorStateCanvasHost::selectedMaskForOverlay() const {
    return editor_.selectedMaskForOverlay();
}

// The live geometry changes without a recipe commit: the canvas redraws it from here.
void EditorStateCanvasHost::updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) {
    editor_.updateMaskDragGeometry(edit);
    emit changed();
}

// Emits changed so the canvas redraws from the geometry the editor keeps once the drag has ended.
void EditorStateCanvasHost::endMaskDrag() {
    editor_.endMaskDrag();
    emit changed();
}

bool EditorStateCanvasHost::beginBrushStroke(double radius, double hardness) {
    return editor_.beginBrushStroke(radius, hardness);
}

bool EditorStateCanvasHost::appendBrushPoint(NormPoint point) { return editor_.appendBrushPoint(point); }

// With no preference attached, the canvas draws the thirds guide.
CropOverlayKind EditorStateCanvasHost::cropOverlayKind() const {
    return cropOverlay_ ? cropOverlay_->kind() : CropOverlayKind::thirds;
}

// Disconnects the old preference first, so that a replaced one no longer triggers redraws. Null is
// accepted. The final changed makes the canvas redraw at once with the new kind.
void EditorStateCanvasHost::setCropOverlayPreference(CropOverlayPreference* preference) {
    if (cropOverlay_) disconnect(cropOverlay_, nullptr, this, nullptr);
    cropOverlay_ = preference;
    if (cropOverlay_) connect(cropOverlay_, &CropOverlayPreference::kindChanged, this, &CanvasHost::changed);
    emit changed();
}

void EditorStateCanvasHost::zoomBy(double factor, PointF atLocalPoint, SizeF inSize) {
    editor_.zoomBy(factor, atLocalPoint, inSize);
}

void EditorStateCanvasHost::toggleLoupe(std::optional<PointF> atImageFraction) { editor_.toggleLoupe(atImageFraction); }

void EditorStateCanvasHost::scrollPanLoupe(SizeF by, SizeF inSize) { editor_.scrollPanLoupe(by, inSize); }
void EditorStateCanvasHost::resetZoom() { editor_.resetZoom(); }
void EditorStateCanvasHost::setSplitDividerFraction(double fraction) { editor_.setSplitDividerFraction(fraction); }

void EditorStateCanvasHost::placeSpot(NormPoint at) { editor_.placeSpot(at); }

void EditorStateCanvasHost::updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) {
    editor_.updateSpot(id, edit);
}

void EditorStateCanvasHost::setCropRect(NormRect rect) { editor_.setCropRect(rect); }
void EditorStateCanvasHost::applySampledMaskColor(NormPoint at) { editor_.applySampledMaskColor(at); }
void EditorStateCanvasHost::addEnhanceEyes(NormPoint at) { editor_.addEnhanceEyes(at); }
void EditorStateCanvasHost::addSharpenObject(NormPoint at) { editor_.addSharpenObject(at); }
void EditorStateCanvasHost::sampleWhiteBalance(NormPoint at) { editor_.sampleWhiteBalance(at); }

// Each case only switches its tool mode off through the editor. The spot case also clears any
// pending target, so the next placement starts again at the target click rather than the source
// click.
void EditorStateCanvasHost::cancelTool(CanvasTool tool) {
    switch (tool) {
    case CanvasTool::crop:
        editor_.setCropping(false);
        break;
    case CanvasTool::eye:
        editor_.setPlacingEye(false);
        break;
    case CanvasTool::whiteBalance:
        editor_.setSamplingWB(false);
        break;
    case CanvasTool::sharpenObject:
        editor_.setPlacingSharpenObject(false);
        break;
    case CanvasTool::spot:
        editor_.setPlacingSpot(false);
        editor_.toolState().setPendingSpotTarget(std::nullopt);
        break;
    case CanvasTool::rangeColor:
        editor_.setSamplingRangeColor(false);
        break;
    }
}

} // namespace vesk
