#pragma once
// The canvas of the editor window: the selected photo fitted or zoomed, with the
// full-resolution zoom and crop tiles when they match what is shown, the split
// before/after compare, the clipping map, hover highlight and mask rings, the crop,
// spot and tool-click editing on the photo, the histogram panel, the status card, the
// tool hints and the comparison badge.
//
// One painted widget with no child widgets: everything it shows and every place it
// takes the pointer is a layer (CanvasOverlay) in one z-ordered list, rebuilt from the
// current state on each paint and press. The layers that take the pointer or float
// over the photo are overlay classes of their own (pan, tool clicks, crop rubber band
// and grips, spots, split divider, tool hint, comparison badge); the canvas paints the
// picture's own layers. A new preview, tile or loupe change repaints
// only this widget; scaled pictures are cached per frame and device pixel ratio, so a
// repaint of an unchanged frame only copies pixels.
//
// It owns no edit state: it reads the host (CanvasHost) and the render output, and
// every change goes back through the host's commands. Clicks on the photo are mapped
// to base-image points and clamped to the unit square before they reach the host.

#include <memory>
#include <optional>
#include <vector>

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/ComparisonBadgeOverlay.h"
#include "App/Canvas/CropEditOverlay.h"
#include "App/Canvas/CropRubberBandOverlay.h"
#include "App/Canvas/PanOverlay.h"
#include "App/Canvas/ScaledImageCache.h"
#include "App/Canvas/SpotEditOverlay.h"
#include "App/Canvas/SplitDividerOverlay.h"
#include "App/Canvas/ToolHintOverlay.h"
#include "App/Canvas/FrameRepaint.h"
#include "App/Canvas/ToolTapOverlay.h"
#include "App/Design/Theme.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Editor/Viewport/PreviewHistogramModel.h"
#include "Editor/Viewport/ZoomGeometry.h"

namespace vesk {

class ZoomGestureCatcher;

class PreviewCanvas : public QWidget {
    Q_OBJECT
public:
    // The canvas keeps references to `host` and `output`, which must outlive it, and owns
    // the histogram model of its preview.
    PreviewCanvas(CanvasHost& host, RenderOutputModel& output, std::unique_ptr<PreviewHistogramModel> histogram,
                  QWidget* parent = nullptr);
    ~PreviewCanvas() override;

    // Scales each new preview frame on `queue` instead of in the paint that shows it (the
    // frame before stays on screen until it is ready; see ScaledImageCache). Its arrival
    // repaints through `repaint`, shared with the backdrop under the canvas. The renders
    // the output drops unshown are freed on `queue` too.
    void scaleFramesOn(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue,
                       std::shared_ptr<FrameRepaint> repaint = {});

    // The parts of the canvas covered by the rails and bars; overlays keep clear of them.
    void setOverlayInsets(EdgeInsets insets);
    const EdgeInsets& overlayInsets() const { return insets_; }
    // The parts covered by anything that takes the pointer (rails, chrome bar) or hides
    // the photo's edge (the tool hint). While cropping, the photo is fitted into the
    // rest, so that every crop handle can be reached; otherwise it fills the canvas
    // under the translucent rails.
    void setCropInsets(EdgeInsets insets);
    const EdgeInsets& cropInsets() const { return cropInsets_; }

    // What the canvas shows now.
    struct Frame {
        SizeF pane;
        RectF viewport;
        PreviewBitmap preview;
        RectF fitArea; // where pictures are fitted: the viewport, less the crop insets while cropping
        RectF fitted;
        CanvasToolFlags tools;
        bool zoomed = false;
        bool split = false;
        ZoomGeometry::ViewportLayout layout;
        SizeF panOffset;
        RectF imageRect; // the whole displayed image on the canvas
        CanvasGeometry::ImageLayer imageLayer = CanvasGeometry::ImageLayer::preview;
    };
    Frame frame() const;
    // Where every paint of the canvas covers what is under it with opaque pixels: the
    // photo's black backing (the photo is drawn whole over it, or blended onto it), on
    // the device pixel grid, in the canvas's coordinates; empty without a photo.
    QRectF opaqueArea() const { return backingRect(frame()); }

    // The divider of the split compare, as assistive technology sees it.
    std::string splitDividerAccessibleLabel() const;
    std::string splitDividerAccessibleValue() const;
    void splitDividerIncrement();
    void splitDividerDecrement();
    // The divider's grab area on the canvas (44 points wide, the image's height).
    RectF splitDividerRect() const;

    // The named places of the layers that take the pointer, top layer first, laid out
    // for the canvas as it is now.
    std::vector<CanvasOverlay::AccessibleElement> accessibleElements();

    PreviewHistogramModel& histogramModel() { return *histogram_; }
    SpotEditOverlay& spotOverlay() { return spotOverlay_; }
    CropEditOverlay& cropOverlay() { return cropOverlay_; }
    ZoomGestureCatcher& zoomCatcher() { return *catcher_; }
    // Scaled pictures made so far.
    int scaledImageMisses() const { return cache_.misses(); }
    // A new preview frame is being scaled on the worker.
    bool scalingFrame() const { return cache_.framePending(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A hidden canvas, or a window that lost the pointer, ends a running drag.
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class PaintLayer;

    void onHostChanged();
    // Lays the layers out for the current state and schedules a repaint.
    void relayout();
    void updateHistogram();
    void pushLoupeMetrics();
    // The layers for `f`, bottom to top, laid out on their rectangles.
    void rebuildLayers(const Frame& f);
    CanvasOverlay* topLayerAt(QPointF point);
    void releaseGrab(bool cancelled);

    // The photo's black backing for `f` (see opaqueArea).
    QRectF backingRect(const Frame& f) const;
    // Painting steps of the layers.
    void paintBackdrop(QPainter& p);
    void paintImage(QPainter& p);
    void paintSplit(QPainter& p);
    void paintAfterSideOverlays(QPainter& p);
    // One side of the split image rectangle, on the device pixel grid.
    QRectF splitSide(const RectF& imageRect, bool before) const;
    void paintClippingAndHighlight(QPainter& p);
    void paintRings(QPainter& p);
    void paintHistogram(QPainter& p);
    void paintStatus(QPainter& p);
    // A picture aspect-fitted into the frame's fit area less its margin, moved by `offset`.
    // With `part`, only the part of the picture inside it.
    void drawFitted(QPainter& p, const PreviewBitmap& bitmap, SizeF offset, std::optional<QRectF> part = {});
    // Where drawFitted draws `bitmap`.
    RectF fittedTarget(const PreviewBitmap& bitmap, SizeF offset) const;
    void drawStretched(QPainter& p, const PreviewBitmap& bitmap, const RectF& target, std::optional<QRectF> part = {});
    // The picture drawStretched or drawFitted draws, and in `at` where (on the device
    // pixel grid); a null pixmap when there is none.
    const QPixmap& stretchedPicture(const PreviewBitmap& bitmap, const RectF& target, QRectF& at);
    const QPixmap& fittedPicture(const PreviewBitmap& bitmap, SizeF offset, QRectF& at);
    // The device pixels of a rectangle aligned to them.
    QSize deviceSize(const QRectF& aligned) const;
    // A new preview frame shown fitted goes to the worker to be scaled (see
    // ScaledImageCache::prepareFrame); true when it did.
    bool prepareFrame();
    void drawHistogramPanel(QPainter& p, QPointF topLeft);

    CanvasHost& host_;
    RenderOutputModel& output_;
    std::unique_ptr<PreviewHistogramModel> histogram_;
    std::unique_ptr<ZoomGestureCatcher> catcher_;
    EdgeInsets insets_ = Theme::Rail::overlayInsets(true, true);
    EdgeInsets cropInsets_;

    SpotEditOverlay spotOverlay_;
    CropEditOverlay cropOverlay_;
    PanOverlay panOverlay_;
    ToolTapOverlay tapOverlay_;
    CropRubberBandOverlay rubberBandOverlay_;
    SplitDividerOverlay dividerOverlay_;
    ToolHintOverlay hintOverlay_;
    ComparisonBadgeOverlay badgeOverlay_;
    // The layers of the picture itself, painted by the canvas.
    std::unique_ptr<PaintLayer> backdropLayer_, imageLayer_, splitLayer_, clipHighlightLayer_, ringsLayer_,
        histogramLayer_, statusLayer_;

    std::vector<CanvasOverlay*> layers_;
    CanvasOverlay* grabbed_ = nullptr;
    Frame frame_; // the frame the layers were built for
    ScaledImageCache cache_;
    std::shared_ptr<FrameRepaint> repaint_;
    // The output's render without the overlay tint, handed to the worker when replaced.
    PreviewBitmap untinted_;
    bool freesOnWorker_ = false; // the output's dropped renders come to this view's worker

    // The histogram panel drawn once per data and read-out state.
    QPixmap histogramPixmap_;
    image::HistogramData histogramPixmapData_;
    bool histogramPixmapClipping_ = false;
    qreal histogramPixmapDpr_ = 0;

    bool lastShowHistogram_ = false;
    bool lastShowClipping_ = false;
    qreal lastDpr_ = 0;
    QTimer spinnerTimer_;
    int spinnerPhase_ = 0;
    bool spinnerShown_ = false;
};

} // namespace vesk
