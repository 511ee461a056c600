#pragma once
// The canvas's host over the editor's canvas model: reads answered from the model,
// commands forwarded to it, and one `changed()` whenever anything the canvas paints
// from moved. It adds what only the window knows: the crop guide kind of the shared
// preference, the mask edit overlay of the selected mask and the comparison badge's
// text. Main thread only; the model must outlive it.

#include <memory>

#include <QPointer>

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CropOverlayPreference.h"
#include "App/Canvas/MaskEditOverlay.h"
#include "Editor/Models/CanvasModel.h"

namespace vesk {

class EditorCanvasHost final : public CanvasHost {
    Q_OBJECT
public:
    explicit EditorCanvasHost(CanvasModel& model, QObject* parent = nullptr);

    LoupeController& loupe() override;
    const EditRecipe& recipe() const override;
    double baseAspect() const override;
    std::optional<IntSize> fullResPixelSize() const override;
    CanvasToolFlags tools() const override;
    bool showSplitCompare() const override;
    double splitDividerFraction() const override;
    bool showHistogram() const override;
    bool showClipping() const override;
    bool showBefore() const override;
    bool isAdjustingSlider() const override;
    bool isDecoding() const override;
    std::optional<std::string> decodeFailureMessage() const override;
    std::string spotRemovalHint() const override;
    std::optional<std::string> selectedMaskID() const override;
    int selectedMaskTermIndex() const override;
    std::optional<std::string> comparisonBadgeText() const override;
    CropOverlayKind cropOverlayKind() const override;
    // The mask edit overlay while a mask is selected.
    CanvasOverlay* maskEditOverlay() override;
    std::optional<MaskSpec> selectedMaskForOverlay() const override;
    // The guide kind to draw; the canvas repaints when it changes. Nothing: thirds.
    void setCropOverlayPreference(CropOverlayPreference* preference);

    void zoomBy(double factor, PointF atLocalPoint, SizeF inSize) override;
    void toggleLoupe(std::optional<PointF> atImageFraction) override;
    void scrollPanLoupe(SizeF by, SizeF inSize) override;
    void resetZoom() override;
    void setSplitDividerFraction(double fraction) override;
    void placeSpot(NormPoint at) override;
    void updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) override;
    void setCropRect(NormRect rect) override;
    void applySampledMaskColor(NormPoint at) override;
    void addEnhanceEyes(NormPoint at) override;
    void sampleWhiteBalance(NormPoint at) override;
    void addSharpenObject(NormPoint at) override;
    void cancelTool(CanvasTool tool) override;
    void updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) override;
    void endMaskDrag() override;
    bool beginBrushStroke(double radius, double hardness) override;
    bool appendBrushPoint(NormPoint point) override;

private:
    CanvasModel& model_;
    QPointer<CropOverlayPreference> cropOverlay_;
    std::unique_ptr<MaskEditOverlay> maskOverlay_;
};

} // namespace vesk
