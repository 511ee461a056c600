/*
 * A Qt widget that shows the rendered preview under a stack of painting layers and pointer
 * overlays. Each paint, press and double click first builds a Frame from the widget size, the
 * output model, the loupe and the host's tool state. rebuildLayers then turns that frame into an
 * ordered list: backdrop or image at the bottom, edit and tool overlays above, status, hint and
 * badge on top. Painting walks the list bottom to top; a press goes to the topmost layer whose
 * hitTest accepts, which keeps the grab until release or cancellation. Preview pictures are scaled
 * through cache_, optionally on a worker queue, and model and loupe signals trigger relayout.
 */
#include "App/Canvas/PreviewCanvas.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "App/Canvas/CanvasPainting.h"
#include "App/Canvas/HistogramOverlay.h"
#include "App/Canvas/PreviewCanvasAccessibility.h"
#include "App/Canvas/ZoomGestureCatcher.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

using canvas::aligned;
using canvas::qs;
using canvas::systemFont;
using canvas::toQ;

namespace {

// Shifts a rectangle by an offset and keeps its size; used to apply the fit-pan offset.
RectF moved(const RectF& r, SizeF by) { return {r.x + by.width, r.y + by.height, r.width, r.height}; }
// Pixel size of a bitmap, or a zero size when the bitmap is null.
SizeF sizeOf(const PreviewBitmap& b) { return b ? SizeF{double(b->width), double(b->height)} : SizeF{}; }
// An indeterminate progress ring; `phase` in degrees turns its arc.
void drawSpinner(QPainter& p, QPointF centre, double diameter, double opacity, int phase) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QRectF r(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    // The stroke is a tenth of the diameter but at least 2 points: a 32-point spinner gets 3.2, a
    // 16-point one gets 2.
    double w = std::max(2.0, diameter / 10);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.18 * opacity)), w));
    // Inset by half the stroke so the ring's outer edge stays within the diameter.
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.8 * opacity)), w, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are sixteenths of a degree, counter-clockwise from three o'clock. Starting at
    // 90 − phase with a span of −100 draws a 100° arc clockwise from twelve o'clock at phase 0,
    // and each added 30° of phase turns it further clockwise.
    p.drawArc(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), (90 - phase) * 16, -100 * 16);
    p.restore();
}

// A filled warning triangle with the exclamation mark cut out.
void drawWarningSymbol(QPainter& p, QPointF centre, double size, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The triangle is 0.9 times as tall as it is wide, centred on centre.
    double h = size * 0.9, w = size;
    QPainterPath tri;
    tri.moveTo(centre.x(), centre.y() - h / 2);
    tri.lineTo(centre.x() + w / 2, centre.y() + h / 2);
    tri.lineTo(centre.x() - w / 2, centre.y() + h / 2);
    tri.closeSubpath();
    QPainterPath mark;
    double bw = size * 0.11;
    mark.addRoundedRect(QRectF(centre.x() - bw / 2, centre.y() - h * 0.17, bw, h * 0.38), bw / 2, bw / 2);
    mark.addEllipse(QPointF(centre.x(), centre.y() + h * 0.33), bw * 0.62, bw * 0.62);
    // The round-joined pen widens the filled triangle and rounds its corners.
    p.setPen(QPen(colour, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(tri);
    // DestinationOut clears whatever is already painted under the mark, the triangle included, so
    // the exclamation mark is a hole rather than a colour.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(mark);
    p.restore();
}

} // namespace

// ---- Layers ---------------------------------------------------------------------------

class PreviewCanvas::PaintLayer : public CanvasOverlay {
public:
    // A layer that only paints: it forwards to a canvas member and its hitTest always refuses, so
    // topLayerAt passes through it to whatever lies below.
    explicit PaintLayer(std::function<void(QPainter&)> paint) : paint_(std::move(paint)) {}
    void paint(QPainter& p) override { paint_(p); }
    bool hitTest(QPointF) const override { return false; }

private:
    std::function<void(QPainter&)> paint_;
};

// ---- The canvas -------------------------------------------------------------------------

PreviewCanvas::PreviewCanvas(CanvasHost& host, RenderOutputModel& output,
                             std::unique_ptr<PreviewHistogramModel> histogram, QWidget* parent)
    : QWidget(parent), host_(host), output_(output), histogram_(std::move(histogram)), spotOverlay_(host),
      cropOverlay_(host), panOverlay_(host), tapOverlay_(host), rubberBandOverlay_(host), dividerOverlay_(host, *this),
      hintOverlay_(host), badgeOverlay_(host) {
    // Wraps a painting member of this canvas as a PaintLayer. The lambdas capture this, and the
    // resulting layers are held in the canvas's own members.
    auto layer = [this](void (PreviewCanvas::*fn)(QPainter&)) {
        return std::make_unique<PaintLayer>([this, fn](QPainter& p) { (this->*fn)(p); });
    };
    backdropLayer_ = layer(&PreviewCanvas::paintBackdrop);
    imageLayer_ = layer(&PreviewCanvas::paintImage);
    splitLayer_ = layer(&PreviewCanvas::paintAfterSideOverlays);
    clipHighlightLayer_ = layer(&PreviewCanvas::paintClippingAndHighlight);
    ringsLayer_ = layer(&PreviewCanvas::paintRings);
    histogramLayer_ = layer(&PreviewCanvas::paintHistogram);
    statusLayer_ = layer(&PreviewCanvas::paintStatus);

    // The badge overlay lays itself out within the overlay insets; setOverlayInsets keeps it in
    // step.
    badgeOverlay_.setInsets(insets_);
    // Without tracking, Qt sends move events only while a button is held, which is when a layer
    // can be grabbed.
    setMouseTracking(false);
    // No background is cleared before painting, so every paint with a photo must cover its backing
    // rectangle itself (see backingRect).
    setAttribute(Qt::WA_NoSystemBackground);
    installPreviewCanvasAccessibility();
    // Ticks of 80 ms that each add 30° turn the spinner once in 12 ticks, that is every 960 ms.
    spinnerTimer_.setInterval(80);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 30) % 360;
        update();
    });

    catcher_ = std::make_unique<ZoomGestureCatcher>(this);
    // Pinch zoom, smart zoom and scroll-pan go to the host. canPan allows panning only above fit
    // with no click tool active. isEligible turns all gestures off when there is no preview, a
    // click tool is active or split compare is shown.
    ZoomGestureCatcher::Callbacks cb;
    cb.onZoom = [this](double factor, PointF at, SizeF size) { host_.zoomBy(factor, at, size); };
    cb.onSmartZoom = [this](PointF at, SizeF) {
        // Smart zoom toggles the loupe at the gesture point, taken as a fraction of the current
        // image rectangle.
        host_.toggleLoupe(ZoomGeometry::imageFraction(at, frame().imageRect));
    };
    cb.onPan = [this](SizeF delta, SizeF size) { host_.scrollPanLoupe(delta, size); };
    cb.canPan = [this] { return host_.loupe().zoomScale() > 1 && !host_.tools().previewClickModeActive(); };
    cb.isEligible = [this] {
        return output_.preview() && !host_.tools().previewClickModeActive() && !host_.showSplitCompare();
    };
    catcher_->sync(std::move(cb));

    // Most model and loupe changes only need the layers rebuilt and a repaint.
    auto repaint = [this] { relayout(); };
    connect(&output_, &RenderOutputModel::previewChanged, this, [this] {
        if (repaint_) repaint_->newFrame();
        // A frame scaled on the worker repaints when it arrives: a paint now would only
        // show the frame before again.
        if (!prepareFrame()) relayout();
    });
    connect(&output_, &RenderOutputModel::zoomTileChanged, this, repaint);
    connect(&output_, &RenderOutputModel::cropTileChanged, this, repaint);
    connect(&output_, &RenderOutputModel::hoverHighlightChanged, this, repaint);
    connect(&output_, &RenderOutputModel::beforeImageChanged, this, repaint);
    // Holding the current image lets the previous one be handed to the cache when a new one is
    // published, instead of being dropped here.
    untinted_ = output_.previewImage();
    connect(&output_, &RenderOutputModel::previewImageChanged, this, [this] {
        // A new preview image feeds the histogram, which ignores it while hidden, and may change
        // the loupe metrics.
        updateHistogram();
        pushLoupeMetrics();
        // While a mask overlay is shown the render without its tint is a bitmap of its
        // own, which no picture of this view holds: let go of by the output, it would
        // be freed here, on the interface thread, in the middle of a drag.
        cache_.release(std::exchange(untinted_, output_.previewImage()));
        // Published with a new preview frame, which repaints once it is scaled.
        if (!prepareFrame()) relayout();
    });
    LoupeController& loupe = host_.loupe();
    connect(&loupe, &LoupeController::zoomScaleChanged, this, repaint);
    connect(&loupe, &LoupeController::zoomCenterChanged, this, repaint);
    // The histogram panel and the clipping map are drawn only while the histogram is
    // shown. Hidden, the model still answers every new frame with its empty data, and a
    // repaint for that would show the frame before again.
    auto histogramRepaint = [this] {
        if (host_.showHistogram()) relayout();
    };
    connect(histogram_.get(), &PreviewHistogramModel::dataChanged, this, histogramRepaint);
    connect(histogram_.get(), &PreviewHistogramModel::clippingImageChanged, this, histogramRepaint);
    connect(&host_, &CanvasHost::changed, this, &PreviewCanvas::onHostChanged);
    // Remembered so that onHostChanged reruns the histogram only when one of the two flags
    // actually flips.
    lastShowHistogram_ = host_.showHistogram();
    lastShowClipping_ = host_.showClipping();
}

PreviewCanvas::~PreviewCanvas() {
    // The output holds a callback into this canvas's cache only after scaleFramesOn; it is cleared
    // so the output cannot call it after destruction.
    if (freesOnWorker_) output_.setLetGo({});
}

// Moves frame scaling onto a worker queue. When a scaled frame is ready, the cache either reports
// it to the shared FrameRepaint, which polls scalingFrame for this canvas, or repaints the widget
// directly.
void PreviewCanvas::scaleFramesOn(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue,
                                  std::shared_ptr<FrameRepaint> repaint) {
    repaint_ = std::move(repaint);
    if (repaint_) repaint_->add(this, [this] { return scalingFrame(); });
    cache_.setBackground(mainQueue, std::move(queue), [this] {
        if (repaint_)
            repaint_->arrived(this);
        else
            update();
    });
    // A render dropped unshown after a photo switch is as large as a frame: freed on the
    // worker with the frames a drag leaves behind.
    output_.setLetGo([this](PreviewBitmap bitmap) { cache_.release(std::move(bitmap)); });
    // Tells the destructor that the let-go callback must be unhooked.
    freesOnWorker_ = true;
}

void PreviewCanvas::setOverlayInsets(EdgeInsets insets) {
    // Equal insets change nothing, so there is no repaint.
    if (insets_ == insets) return;
    insets_ = insets;
    badgeOverlay_.setInsets(insets_);
    update();
}

void PreviewCanvas::setCropInsets(EdgeInsets insets) {
    if (cropInsets_ == insets) return;
    cropInsets_ = insets;
    // Crop insets change the fit area while cropping, so the layers are rebuilt as well as
    // repainted.
    relayout();
}

// Gathers everything one layout needs into a value. It is rebuilt on each paint and each pointer
// press so that it reflects current state; frame_ keeps the last one for the painting members.
PreviewCanvas::Frame PreviewCanvas::frame() const {
    Frame f;
    f.pane = {double(width()), double(height())};
    f.viewport = {0, 0, f.pane.width, f.pane.height};
    f.preview = output_.preview();
    f.tools = host_.tools();
    f.split = host_.showSplitCompare();
    LoupeController& loupe = host_.loupe();
    f.fitArea = f.viewport;
    // Cropping fits the photo inside the crop insets, each side clamped at zero: a pane 800 wide
    // with leading 300 and trailing 600 gives a width of 0, not −100.
    if (f.tools.cropping) {
        const EdgeInsets& i = cropInsets_;
        f.fitArea = {i.leading, i.top, std::max(0.0, f.pane.width - i.leading - i.trailing),
                     std::max(0.0, f.pane.height - i.top - i.bottom)};
    }
    if (f.preview) f.fitted = CanvasGeometry::fittedRect(sizeOf(f.preview), f.fitArea);
    // Zoomed requires a scale above fit and no click tool; with a click tool active the fitted
    // image is shown even at a higher loupe scale.
    f.zoomed = loupe.zoomScale() > 1 && !f.tools.previewClickModeActive();
    f.layout = ZoomGeometry::viewportLayout(f.fitted, f.viewport, loupe.zoomScale(), loupe.zoomCenter());
    // While cropping the photo stays where it was fitted, whatever the loupe's centre.
    f.panOffset = f.zoomed || f.tools.cropping ? SizeF{0, 0}
                                               : ZoomGeometry::fitPanOffset(f.fitted, f.viewport, loupe.zoomCenter());
    // Zoomed, the image rectangle is the loupe's transformed rectangle; otherwise it is the fitted
    // rectangle shifted by the pan offset.
    f.imageRect = f.zoomed ? f.layout.transformedImageRect : moved(f.fitted, f.panOffset);

    // Which bitmap the image layer shows (preview, zoom tile or crop tile) is chosen from the
    // tiles on hand, the regions they cover and the recipe's crop.
    CanvasGeometry::ImageInputs in;
    in.zoomed = f.zoomed;
    if (output_.zoomTile()) in.zoomTileSize = sizeOf(output_.zoomTile());
    in.zoomTileRegion = output_.zoomTileRegion();
    in.visibleRegion = loupe.zoomVisibleRegion();
    in.visibleImageRect = f.layout.visibleImageRect;
    in.hasCropTile = output_.cropTile() != nullptr;
    in.cropTileRect = output_.cropTileRect();
    in.recipeCrop = host_.recipe().crop.rect;
    f.imageLayer = CanvasGeometry::chooseImage(in);
    return f;
}

void PreviewCanvas::onHostChanged() {
    // The histogram data is reworked only when showing or clipping toggles; every host change
    // rebuilds the layers.
    bool h = host_.showHistogram(), c = host_.showClipping();
    if (h != lastShowHistogram_ || c != lastShowClipping_) {
        lastShowHistogram_ = h;
        lastShowClipping_ = c;
        updateHistogram();
    }
    relayout();
}

void PreviewCanvas::relayout() {
    rebuildLayers(frame());
    // A layer that went away mid-drag lets go of the pointer.
    if (grabbed_ && std::find(layers_.begin(), layers_.end(), grabbed_) == layers_.end()) releaseGrab(true);
    update();
}

void PreviewCanvas::updateHistogram() {
    bool show = host_.showHistogram();
    // Hidden, the model gets no image; the clipping map needs both the histogram and clipping
    // shown.
    histogram_->update(show ? output_.previewImage() : nullptr, show && host_.showClipping());
}

void PreviewCanvas::pushLoupeMetrics() {
    // With a click tool active, no preview, no full-resolution size or no metrics result, the
    // loupe keeps the values it had.
    if (host_.tools().previewClickModeActive() || !output_.preview()) return;
    auto full = host_.fullResPixelSize();
    if (!full) return;
    // The pane size, preview size, device pixel ratio, full-resolution size and crop give the tile
    // resolution, actual-pixel scale, zoom ceiling and the fitted and viewport sizes pushed below.
    auto m = CanvasGeometry::loupeMetrics({double(width()), double(height())}, sizeOf(output_.preview()),
                                          devicePixelRatioF(), *full, host_.recipe().crop);
    if (!m) return;
    LoupeController& loupe = host_.loupe();
    loupe.updateZoomTileResolution(m->paneDevicePixels);
    loupe.updateLoupeMetrics(m->actualPixelScale, m->ceiling);
    loupe.updateZoomViewport(m->fittedSize, m->viewportSize);
}

void PreviewCanvas::resizeEvent(QResizeEvent*) {
    pushLoupeMetrics();
    relayout();
}

// Hidden in the middle of a drag, the grabbed layer is cancelled, since its release may never
// reach this widget.
void PreviewCanvas::hideEvent(QHideEvent*) { releaseGrab(true); }

void PreviewCanvas::changeEvent(QEvent* event) {
    // The same applies when the window stops being active.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) releaseGrab(true);
    QWidget::changeEvent(event);
}

void PreviewCanvas::showEvent(QShowEvent*) {
    // Records the ratio so that paintEvent reacts only to later changes, and brings the histogram
    // and loupe metrics up to date for the shown widget.
    lastDpr_ = devicePixelRatioF();
    updateHistogram();
    pushLoupeMetrics();
}

// ---- Layers ------------------------------------------------------------------------------

void PreviewCanvas::rebuildLayers(const Frame& f) {
    // Builds the stack bottom to top for frame f. Without a preview only the backdrop lies under
    // the top layers. Split compare shows image, after-side overlays and divider in the fitted
    // rectangle. Otherwise the image, clipping and hover come first, then the pan overlay, then
    // the edit and tool overlays.
    layers_.clear();
    auto add = [this](CanvasOverlay* layer, const RectF& rect) {
        // Each layer gets the rectangle it lays itself out on before joining the stack.
        layer->setImageRect(rect);
        layers_.push_back(layer);
    };
    const bool clickMode = f.tools.previewClickModeActive();
    if (!f.preview) {
        add(backdropLayer_.get(), f.viewport);
    } else if (f.split) {
        add(imageLayer_.get(), f.fitted);
        add(splitLayer_.get(), f.fitted);
        add(&dividerOverlay_, f.fitted);
    } else {
        add(imageLayer_.get(), f.imageRect);
        add(clipHighlightLayer_.get(), f.imageRect);
        if (!clickMode) {
            // The pan overlay's hitTest always accepts, so only layers added after it can claim a
            // press first; everything below it in the stack never receives one.
            panOverlay_.setGeometry(f.fitted, f.viewport, f.zoomed);
            add(&panOverlay_, f.imageRect);
        }
        // The edit layer, above the gesture layer.
        const bool adjusting = host_.isAdjustingSlider();
        // While a slider is dragged, the rings and the mask overlay are hidden. Zoomed, the tool
        // overlays are dropped as well; fitted, they stay.
        if (!(f.zoomed && adjusting)) {
            if (!adjusting) add(ringsLayer_.get(), f.imageRect);
            // The mask overlay comes from the host and may be null; it also needs a selected mask
            // and no click tool.
            if (!clickMode && !adjusting && host_.selectedMaskID())
                if (CanvasOverlay* mask = host_.maskEditOverlay()) add(mask, f.imageRect);
            if (auto tool = f.tools.active()) {
                if (*tool == CanvasTool::crop) {
                    // The rubber band for drawing a new crop is offered only when the crop has no
                    // fixed aspect. It sits under the crop overlay, so the crop overlay's hits are
                    // tried first.
                    if (!host_.recipe().crop.aspect) add(&rubberBandOverlay_, f.imageRect);
                    add(&cropOverlay_, f.imageRect);
                } else {
                    // Other tools take clicks through the tap overlay; the spot tool adds its own
                    // overlay above it.
                    tapOverlay_.setTool(*tool);
                    add(&tapOverlay_, f.imageRect);
                    if (*tool == CanvasTool::spot) add(&spotOverlay_, f.imageRect);
                }
            }
        }
        if (host_.showHistogram()) add(histogramLayer_.get(), f.viewport);
    }
    // Status, hint and badge always sit on top, over any image state.
    add(statusLayer_.get(), f.viewport);
    add(&hintOverlay_, f.viewport);
    add(&badgeOverlay_, f.viewport);
    // The painting members read this copy, so they are only valid after a rebuild.
    frame_ = f;
}

std::vector<CanvasOverlay::AccessibleElement> PreviewCanvas::accessibleElements() {
    // Rebuilt first so that the list matches current state even when no paint has run; elements of
    // the topmost layers come first.
    rebuildLayers(frame());
    std::vector<CanvasOverlay::AccessibleElement> out;
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        for (auto& e : (*it)->accessibleElements()) out.push_back(std::move(e));
    return out;
}

CanvasOverlay* PreviewCanvas::topLayerAt(QPointF point) {
    // Searches from the top; layers whose hitTest refuses are passed over, and null means nothing
    // took the point.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->hitTest(point)) return *it;
    return nullptr;
}

// The grab is cleared before cancel runs. With cancelled false the layer is let go without being
// told.
void PreviewCanvas::releaseGrab(bool cancelled) {
    CanvasOverlay* g = grabbed_;
    grabbed_ = nullptr;
    if (g && cancelled) g->cancel();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // A new press cancels any earlier drag whose release was lost, then picks the layer under the
    // pointer from a fresh layout.
    releaseGrab(true);
    rebuildLayers(frame());
    grabbed_ = topLayerAt(e->position());
    if (grabbed_) grabbed_->press(e->position());
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (grabbed_) grabbed_->move(e->position());
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* e) {
    // Only the left button ends a grab. The grab is cleared before release runs, so a relayout
    // triggered by that release cannot cancel the layer as well.
    if (e->button() != Qt::LeftButton || !grabbed_) return;
    CanvasOverlay* g = grabbed_;
    grabbed_ = nullptr;
    g->release(e->position());
}

void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    releaseGrab(true);
    rebuildLayers(frame());
    CanvasOverlay* layer = topLayerAt(e->position());
    if (!layer) return;
    // A layer that handles the double click takes nothing more. Otherwise it is grabbed and
    // pressed, so the second click of the pair starts a drag as a press would.
    if (layer->doubleClick(e->position())) return;
    grabbed_ = layer;
    if (layer != &tapOverlay_) layer->press(e->position()); // the tap layer pressed itself
}

// ---- Painting -------------------------------------------------------------------------------

void PreviewCanvas::paintEvent(QPaintEvent* event) {
    PerfLog::count("PreviewPane.body");
    const qreal dpr = devicePixelRatioF();
    if (dpr != lastDpr_) {
        // The window moved to a screen of another density: the loupe's tile resolution
        // and actual-pixel scale change with it.
        lastDpr_ = dpr;
        // singleShot with 0 runs the update after this paint has returned.
        QTimer::singleShot(0, this, [this] { pushLoupeMetrics(); });
    }
    // Rebuilt from current state so the painted stack never lags a change that arrived without a
    // relayout.
    rebuildLayers(frame());
    QPainter p(this);
    // Layers draw their whole content, but only the dirty rectangle is written.
    p.setClipRect(event->rect());
    // Layers set this as they draw a spinner; the timer below follows the result.
    spinnerShown_ = false;
    for (CanvasOverlay* layer : layers_) layer->paint(p);
    cache_.endPaint();
    // A progress ring on screen keeps turning; nothing runs while none is shown.
    if (spinnerShown_ && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!spinnerShown_ && spinnerTimer_.isActive())
        spinnerTimer_.stop();
}

// Without a photo the viewport gets a translucent black wash, alpha 71 of 255.
void PreviewCanvas::paintBackdrop(QPainter& p) { p.fillRect(toQ(frame_.viewport), QColor(0, 0, 0, 71)); }

// The fit uses the bitmap's own size, so a crop tile or clipping map is fitted on its own
// proportions before the offset is added.
RectF PreviewCanvas::fittedTarget(const PreviewBitmap& bitmap, SizeF offset) const {
    return moved(CanvasGeometry::fittedRect(sizeOf(bitmap), frame_.fitArea), offset);
}

void PreviewCanvas::drawFitted(QPainter& p, const PreviewBitmap& bitmap, SizeF offset, std::optional<QRectF> part) {
    drawStretched(p, bitmap, fittedTarget(bitmap, offset), part);
}

QSize PreviewCanvas::deviceSize(const QRectF& aligned) const {
    const qreal dpr = devicePixelRatioF();
    // Rounded to whole device pixels and never below 1, so a tiny rectangle still gives a valid
    // pixmap: 100.4 points at a ratio of 2 gives 201.
    return {std::max(1, int(std::lround(aligned.width() * dpr))), std::max(1, int(std::lround(aligned.height() * dpr)))};
}

bool PreviewCanvas::prepareFrame() {
    if (!isVisible()) return false; // hidden, it scales nothing: its next paint will
    const Frame f = frame();
    // Only the plain fitted preview is scaled ahead; split, zoom and tile layers are drawn another
    // way.
    if (!f.preview || f.split || f.zoomed || f.imageLayer != CanvasGeometry::ImageLayer::preview) return false;
    const RectF r = moved(CanvasGeometry::fittedRect(sizeOf(f.preview), f.fitArea), f.panOffset);
    // The negated comparisons reject NaN as well as zero and negative sizes.
    if (!(r.width > 0) || !(r.height > 0)) return false;
    const qreal dpr = devicePixelRatioF();
    // True when the cache took the frame to scale and will report its arrival; on false the caller
    // repaints at once.
    return cache_.prepareFrame(f.preview, deviceSize(aligned(r, dpr)), dpr);
}

const QPixmap& PreviewCanvas::stretchedPicture(const PreviewBitmap& bitmap, const RectF& r, QRectF& at) {
    // An empty pixmap to return by reference when there is nothing to draw; callers check isNull.
    static const QPixmap none;
    if (!bitmap || !(r.width > 0) || !(r.height > 0)) return none;
    const qreal dpr = devicePixelRatioF();
    // The target is snapped to device pixels and handed back through at, so the picture is drawn
    // unscaled at that spot.
    at = aligned(r, dpr);
    const QSize device = deviceSize(at);
    // The preview's frames come one after another during a drag: each is scaled off the
    // interface thread while the one before stays on screen.
    return bitmap == output_.preview() ? cache_.scaledFrame(bitmap, device, dpr) : cache_.scaled(bitmap, device, dpr);
}

const QPixmap& PreviewCanvas::fittedPicture(const PreviewBitmap& bitmap, SizeF offset, QRectF& at) {
    static const QPixmap none;
    if (!bitmap) return none;
    return stretchedPicture(bitmap, fittedTarget(bitmap, offset), at);
}

void PreviewCanvas::drawStretched(QPainter& p, const PreviewBitmap& bitmap, const RectF& r,
                                  std::optional<QRectF> part) {
    QRectF a;
    const QPixmap& pm = stretchedPicture(bitmap, r, a);
    if (pm.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    // Without a part, the whole picture is drawn at its aligned corner.
    if (!part) {
        p.drawPixmap(a.topLeft(), pm);
        return;
    }
    QRectF shown = a.intersected(*part);
    if (shown.isEmpty()) return;
    // The source is in the pixmap's device pixels: the shown part's offset from the picture's
    // corner times the ratio. At a ratio of 2, a part starting 10 points right of the corner
    // starts at pixel 20.
    QRectF source((shown.x() - a.x()) * dpr, (shown.y() - a.y()) * dpr, shown.width() * dpr, shown.height() * dpr);
    p.drawPixmap(shown, pm, source);
}

QRectF PreviewCanvas::backingRect(const Frame& f) const {
    // The backdrop under the canvas leaves this rectangle to it: every paint with a photo
    // must cover all of it (paintImage, paintSplit).
    if (!f.preview) return {};
    // Split covers the fitted rectangle, zoomed the visible part of the transformed image, and
    // otherwise the fitted rectangle with its pan offset.
    const RectF r = f.split ? f.fitted : f.zoomed ? f.layout.visibleImageRect : moved(f.fitted, f.panOffset);
    return aligned(r, devicePixelRatioF());
}

void PreviewCanvas::paintImage(QPainter& p) {
    const Frame& f = frame_;
    if (f.split) {
        paintSplit(p);
        return;
    }
    const QRectF backing = backingRect(f);
    if (!f.zoomed && f.imageLayer == CanvasGeometry::ImageLayer::preview) {
        // An opaque picture over the whole backing hides it: during a drag every frame is
        // one, and filling under it would double the pixels each repaint writes.
        QRectF at;
        const QPixmap& pm = fittedPicture(f.preview, f.panOffset, at);
        // Black goes down only when the picture is missing, has an alpha channel, or does not
        // reach every edge of the backing.
        if (pm.isNull() || pm.hasAlphaChannel() || !at.contains(backing)) p.fillRect(backing, Qt::black);
        if (!pm.isNull()) p.drawPixmap(at.topLeft(), pm);
        return;
    }
    // Every other layer is filled first, because a tile or the enlarged preview need not cover the
    // whole backing.
    p.fillRect(backing, Qt::black);
    switch (f.imageLayer) {
    case CanvasGeometry::ImageLayer::zoomTile:
        drawStretched(p, output_.zoomTile(), f.layout.visibleImageRect);
        return;
    case CanvasGeometry::ImageLayer::cropTile:
        drawFitted(p, output_.cropTile(), f.panOffset);
        return;
    case CanvasGeometry::ImageLayer::preview:
        break;
    }
    // A stand-in until the matching zoom tile arrives: the visible part of the preview,
    // enlarged.
    QImage source = wrapBitmap(*f.preview);
    const NormRect& v = f.layout.visibleRegion;
    // The loupe's visible region, in fractions of the image, becomes a pixel rectangle of the
    // preview. A region of (0.25, 0.25, 0.5, 0.5) on a 2000×1000 preview starts at (500, 250) and
    // is 1000×500.
    QRectF src(v.x * source.width(), v.y * source.height(), v.w * source.width(), v.h * source.height());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(toQ(f.layout.visibleImageRect), source, src);
    p.restore();
}

QRectF PreviewCanvas::splitSide(const RectF& r, bool before) const {
    const qreal dpr = devicePixelRatioF();
    // The divider is clamped into the rectangle and rounded to the device pixel grid, so the two
    // sides meet without a gap or overlap; each width is clamped at zero.
    double x = std::clamp(CanvasGeometry::dividerX(r, host_.splitDividerFraction()), r.x, viewmath::maxX(r));
    QRectF a = aligned(r, dpr);
    x = std::round(x * dpr) / dpr;
    if (before) return QRectF(a.left(), a.top(), std::max(0.0, x - a.left()), a.height());
    return QRectF(x, a.top(), std::max(0.0, a.right() - x), a.height());
}

void PreviewCanvas::paintSplit(QPainter& p) {
    const Frame& f = frame_;
    const RectF& r = f.fitted;
    p.fillRect(backingRect(f), Qt::black);
    const QRectF before = splitSide(r, true);
    const PreviewBitmap& b = output_.beforeImage();
    // Each side copies only its own part of its picture.
    drawFitted(p, f.preview, {0, 0}, b ? std::optional<QRectF>(splitSide(r, false)) : std::nullopt);
    if (b) {
        drawFitted(p, b, {0, 0}, before);
        return;
    }
    // Until the before rendering arrives: the after image dimmed, with a note cut at the
    // divider like the rest of the side.
    p.save();
    // Clipped to the before side, so the dimming and the centred note show only up to the divider.
    p.setClipRect(before, Qt::IntersectClip);
    p.fillRect(toQ(f.viewport), QColor(0, 0, 0, 140));
    QString text = qs(L10n::tr("Preparing before…", "Split-compare before-being-prepared state"));
    QFont font = systemFont(11);
    QFontMetricsF fm(font);
    double spinner = 16, gap = 8;
    double total = spinner + gap + fm.height();
    // Spinner and text are centred as one block whose height is the spinner, the gap and one line
    // of text.
    QPointF c(f.pane.width / 2, f.pane.height / 2);
    drawSpinner(p, QPointF(c.x(), c.y() - total / 2 + spinner / 2), spinner, 1, spinnerPhase_);
    // Keeps the spinner timer running while this note is on screen.
    spinnerShown_ = true;
    p.setFont(font);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.7f));
    p.drawText(QRectF(0, c.y() - total / 2 + spinner + gap, f.pane.width, fm.height()), Qt::AlignHCenter, text);
    p.restore();
}

// On the after side only, it paints the clipping map, the hover highlight, the rings unless a
// slider is dragged, and the histogram panel 12 points in from the bottom-right corner.
void PreviewCanvas::paintAfterSideOverlays(QPainter& p) {
    const Frame& f = frame_;
    const RectF& r = f.fitted;
    QRectF after = splitSide(r, false);
    p.save();
    p.setClipRect(after, Qt::IntersectClip);
    if (host_.showHistogram() && host_.showClipping() && histogram_->clippingImage())
        drawFitted(p, histogram_->clippingImage(), {0, 0});
    if (output_.hoverHighlight()) drawFitted(p, output_.hoverHighlight(), {0, 0});
    if (!host_.isAdjustingSlider()) paintRings(p);
    if (host_.showHistogram()) {
        QSizeF s = HistogramOverlay::panelSize();
        drawHistogramPanel(p, QPointF(f.pane.width - 12 - s.width(), f.pane.height - 12 - s.height()));
    }
    p.restore();
}

void PreviewCanvas::paintClippingAndHighlight(QPainter& p) {
    const Frame& f = frame_;
    // The clipping map is fitted to the whole image, so it is skipped while zoomed.
    if (host_.showHistogram() && host_.showClipping() && !f.zoomed && histogram_->clippingImage())
        drawFitted(p, histogram_->clippingImage(), f.panOffset);
    const PreviewBitmap& hover = output_.hoverHighlight();
    if (hover && !host_.showBefore() && !f.tools.cropping) {
        if (f.zoomed) {
            QImage source = wrapBitmap(*hover);
            const NormRect& v = f.layout.visibleRegion;
            QRectF src(v.x * source.width(), v.y * source.height(), v.w * source.width(), v.h * source.height());
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(toQ(f.layout.visibleImageRect), source, src);
            p.restore();
        } else {
            drawFitted(p, hover, f.panOffset);
        }
    }
}

void PreviewCanvas::paintRings(QPainter& p) {
    const Frame& f = frame_;
    // Split compare draws rings on the fitted rectangle; otherwise they go on the current image
    // rectangle.
    const RectF rect = f.split ? f.fitted : f.imageRect;
    const EditRecipe& recipe = host_.recipe();
    // While cropping, the mapping uses the whole image, so the rings line up with the uncropped
    // photo shown then.
    NormRect crop = f.tools.cropping ? NormRect::full() : recipe.crop.rect;
    auto m = CanvasGeometry::Mapping::of(recipe, host_.baseAspect());
    auto marks = CanvasGeometry::radialMarks(recipe, host_.selectedMaskID(), crop, m);
    // An empty list of marks draws nothing and touches no painter state.
    if (marks.empty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 0, 0.85f), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    for (const auto& mark : marks) {
        auto points = CanvasGeometry::radialOutline(mark.radial, crop, rect, m);
        // Outlines that come back empty are skipped.
        if (points.empty()) continue;
        QPolygonF poly;
        poly.reserve(int(points.size()));
        for (PointF q : points) poly << QPointF(q.x, q.y);
        p.drawPolygon(poly);
    }
    p.restore();
}

void PreviewCanvas::drawHistogramPanel(QPainter& p, QPointF topLeft) {
    const qreal dpr = devicePixelRatioF();
    const auto& data = histogram_->data();
    const bool clipping = host_.showClipping();
    // The panel is redrawn only when there is no pixmap yet, or when the ratio, the clipping flag
    // or the data changed; otherwise the cached pixmap is drawn.
    if (histogramPixmap_.isNull() || histogramPixmapDpr_ != dpr || histogramPixmapClipping_ != clipping ||
        !(histogramPixmapData_ == data)) {
        QSizeF s = HistogramOverlay::panelSize();
        // Sized in device pixels and rounded up so the panel is never cut off, then tagged with
        // the ratio so it draws at point size.
        QPixmap pm(QSize(int(std::ceil(s.width() * dpr)), int(std::ceil(s.height() * dpr))));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter hp(&pm);
        HistogramOverlay::paint(hp, data, clipping);
        hp.end();
        histogramPixmap_ = pm;
        histogramPixmapData_ = data;
        histogramPixmapClipping_ = clipping;
        histogramPixmapDpr_ = dpr;
    }
    p.drawPixmap(topLeft, histogramPixmap_);
}

void PreviewCanvas::paintHistogram(QPainter& p) {
    QSizeF s = HistogramOverlay::panelSize();
    // Bottom-left corner, inside the overlay insets.
    drawHistogramPanel(p, QPointF(insets_.leading, frame_.pane.height - insets_.bottom - s.height()));
}

void PreviewCanvas::paintStatus(QPainter& p) {
    const Frame& f = frame_;
    QPointF c(f.pane.width / 2, f.pane.height / 2);
    p.save();
    // Decoding takes precedence over a failure message, which takes precedence over the
    // empty-image note.
    if (host_.isDecoding()) {
        QFont font = systemFont(12);
        QFontMetricsF fm(font);
        double spinner = 32, gap = 8, total = spinner + gap + fm.height();
        drawSpinner(p, QPointF(c.x(), c.y() - total / 2 + spinner / 2), spinner, 1, spinnerPhase_);
        spinnerShown_ = true;
        p.setFont(font);
        p.setPen(QColor::fromRgbF(1, 1, 1, 0.6f));
        p.drawText(QRectF(0, c.y() - total / 2 + spinner + gap, f.pane.width, fm.height()), Qt::AlignHCenter,
                   qs(L10n::tr("Developing…", "Preview progress")));
    } else if (auto message = host_.decodeFailureMessage()) {
        QFont font = systemFont(13, QFont::DemiBold);
        QFontMetricsF fm(font);
        // Text wraps at the pane width less 36 points, but never narrower than 40. The very tall
        // box measures the wrapped height so the icon and text can be centred together.
        double maxW = std::max(40.0, f.pane.width - 36);
        QRectF textBox = fm.boundingRect(QRectF(0, 0, maxW, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, qs(*message));
        double icon = 28, gap = 10, total = icon + gap + textBox.height();
        drawWarningSymbol(p, QPointF(c.x(), c.y() - total / 2 + icon / 2), icon, QColor(255, 149, 0));
        p.setFont(font);
        p.setPen(QColor::fromRgbF(1, 1, 1, 0.78f));
        p.drawText(QRectF(c.x() - maxW / 2, c.y() - total / 2 + icon + gap, maxW, textBox.height()),
                   Qt::AlignHCenter | Qt::TextWordWrap, qs(*message));
    } else if (!f.preview) {
        QFont font = systemFont(13);
        p.setFont(font);
        p.setPen(QColor::fromRgbF(1, 1, 1, 0.4f));
        p.drawText(toQ(f.viewport), Qt::AlignCenter, qs(L10n::tr("No image", "Empty preview")));
    }
    p.restore();
}

// ---- Accessibility of the divider ----------------------------------------------------------

std::string PreviewCanvas::splitDividerAccessibleLabel() const {
    return L10n::tr("Split comparison divider", "Accessible split-compare divider label");
}

std::string PreviewCanvas::splitDividerAccessibleValue() const {
    // The value reports the before side as a percentage; %% prints the percent sign.
    return L10n::trf("Before %lld%%", {CanvasGeometry::dividerPercent(host_.splitDividerFraction())},
                     "Accessible split-compare divider value");
}

// A strip grabWidth wide, centred on the divider and as tall as the fitted rectangle.
RectF PreviewCanvas::splitDividerRect() const {
    const RectF r = frame().fitted;
    double x = CanvasGeometry::dividerX(r, host_.splitDividerFraction());
    return {x - SplitDividerOverlay::grabWidth / 2, r.y, SplitDividerOverlay::grabWidth, r.height};
}

void PreviewCanvas::splitDividerIncrement() {
    double now = host_.splitDividerFraction();
    double v = CanvasGeometry::incremented(now);
    // When the step returns the value unchanged, nothing is written to the host.
    if (v != now) host_.setSplitDividerFraction(v);
}

void PreviewCanvas::splitDividerDecrement() {
    double now = host_.splitDividerFraction();
    double v = CanvasGeometry::decremented(now);
    // Same as the increment: an unchanged value is not written.
    if (v != now) host_.setSplitDividerFraction(v);
}

} // namespace vesk
