/*
 * Holds the loupe's scale and centre and turns size reports and gestures into new values bounded
 * by ZoomGeometry. The sizes stored by updateZoomViewport feed zoomGeometryRects, which every
 * clamp and the visible region depend on. The private setters emit only on a real change. Actions
 * that move the view store scale and centre before calling the weakly held host, and skip the call
 * once the host is gone.
 */
#include "Editor/Viewport/LoupeController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Editor/Viewport/ZoomGeometry.h"

namespace vesk {

namespace {

bool positive(double v) { return v > 0; }

// The fit size centred in the viewport, or the viewport itself when a size is unusable.
RectF centredFit(SizeF fit, SizeF view) {
    // For example, a fit of 800×600 in a 1000×800 view gives {100, 100, 800, 600}.
    RectF viewport{0, 0, view.width, view.height};
    if (positive(view.width) && positive(view.height) && positive(fit.width) && positive(fit.height))
        return {(view.width - fit.width) / 2, (view.height - fit.height) / 2, fit.width, fit.height};
    return viewport;
}

} // namespace

LoupeController::LoupeController(QObject* parent) : QObject(parent) {}

int LoupeController::zoomPercent() const {
    // Scale 2 with an actual-pixel scale of 4 gives 50%. The floor only guards the division, since
    // updateLoupeMetrics never stores a value below 1.
    double v = zoomScale_ / std::max(zoomActualPixelScale_, 0.0001) * 100;
    if (!std::isfinite(v)) return 0;
    // A ceiling far beyond any real zoom must not overflow the badge's number.
    v = std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    return static_cast<int>(std::lround(v));
}

double LoupeController::zoomTileMaxEdge() const { return std::clamp(zoomPaneDevicePixels_, minTileEdge, maxTileEdge); }

NormRect LoupeController::zoomVisibleRegion() const {
    Rects r = zoomGeometryRects();
    return ZoomGeometry::viewportLayout(r.fitted, r.viewport, zoomScale_, zoomCenter_).visibleRegion;
}

void LoupeController::attach(std::weak_ptr<LoupeHost> host) { host_ = std::move(host); }

LoupeController::Rects LoupeController::zoomGeometryRects(std::optional<SizeF> viewportSize) const {
    // The size is chosen in this order: an explicit one, the stored viewport, the fitted size,
    // then zero.
    SizeF view = viewportSize          ? *viewportSize
                 : canvasViewportSize_ ? *canvasViewportSize_
                 : fittedSize_         ? *fittedSize_
                                       : SizeF{0, 0};
    // Without a fitted size the fit equals the view, so centredFit returns the whole viewport.
    SizeF fit = fittedSize_ ? *fittedSize_ : view;
    return {centredFit(fit, view), {0, 0, view.width, view.height}};
}

PointF LoupeController::clampedCenter(PointF center, double scale, const Rects& rects) const {
    return ZoomGeometry::clampCenter(center, ZoomGeometry::sanitizedScale(scale), rects.fitted, rects.viewport);
}

void LoupeController::setScale(double scale) {
    if (scale == zoomScale_) return;
    zoomScale_ = scale;
    emit zoomScaleChanged();
}

void LoupeController::setCenter(PointF center) {
    if (center == zoomCenter_) return;
    zoomCenter_ = center;
    emit zoomCenterChanged();
}

void LoupeController::notifyViewportChanged() {
    if (auto host = host_.lock()) host->loupeDidChangeViewport();
}

void LoupeController::notifyReset() {
    if (auto host = host_.lock()) host->loupeDidReset();
}

void LoupeController::updateZoomViewport(SizeF fittedSize, SizeF viewportSize) {
    // Non-positive or NaN sizes fail these tests and keep the previous sizes.
    if (!positive(fittedSize.width) || !positive(fittedSize.height) || !positive(viewportSize.width) ||
        !positive(viewportSize.height))
        return;
    // A repeated identical report emits nothing.
    if (fittedSize_ && canvasViewportSize_ && *fittedSize_ == fittedSize && *canvasViewportSize_ == viewportSize)
        return;
    fittedSize_ = fittedSize;
    canvasViewportSize_ = viewportSize;
    emit viewportGeometryChanged();
}

void LoupeController::updateLoupeMetrics(double actualPixelScale, double ceiling) {
    // For example, (0.5, 3) gives a = 1 and c = 3, and (2, 1.5) gives a = 2 and c = 2.
    double a = std::isfinite(actualPixelScale) && actualPixelScale > 1 ? actualPixelScale : 1;
    double c = std::isfinite(ceiling) && ceiling > a ? ceiling : a;
    // Changes of 0.0001 or less in both values are ignored.
    if (std::abs(a - zoomActualPixelScale_) <= 0.0001 && std::abs(c - zoomCeiling_) <= 0.0001) return;
    zoomActualPixelScale_ = a;
    zoomCeiling_ = c;
    emit metricsChanged();
    // A ceiling that drops below the current zoom pulls the scale down to it. The centre is then
    // clamped again for the new scale.
    if (isZoomed() && c < zoomScale_) {
        setScale(c);
        setCenter(clampedCenter(zoomCenter_, c, zoomGeometryRects()));
        notifyViewportChanged();
    }
}

void LoupeController::updateZoomTileResolution(double paneDevicePixels) {
    double v = std::isfinite(paneDevicePixels) && paneDevicePixels > 0 ? paneDevicePixels : zoomPaneDevicePixels_;
    // An unusable report leaves v equal to the stored value, so it returns here, as does any
    // change of half a pixel or less.
    if (!(std::abs(v - zoomPaneDevicePixels_) > 0.5)) return;
    zoomPaneDevicePixels_ = v;
    emit viewportGeometryChanged();
    if (isZoomed()) notifyViewportChanged();
}

void LoupeController::zoomBy(double factor, PointF atLocalPoint, SizeF inSize) {
    auto host = host_.lock();
    if (!host || host->previewClickModeActive() || !host->hasSelection()) return;
    if (!std::isfinite(factor) || !(factor > 0)) return;

    // The target is factor × scale bounded to 1...ceiling. At scale 2 with ceiling 4, factor 3
    // gives 4, and factor 0.4 gives 1.
    double target = std::min(std::max(zoomCeiling_, 1.0), std::max(factor * zoomScale_, 1.0));
    // A target at or near fit resets only when zoomed, so zooming out at fit does nothing.
    if (target <= 1.0001) {
        if (isZoomed()) resetZoom();
        return;
    }
    double oldScale = zoomScale_;
    PointF oldCenter = zoomCenter_;
    // The rects come from the gesture's own pane size. zoomedCenter receives the scale and centre
    // from before the change.
    Rects r = zoomGeometryRects(inSize);
    setScale(target);
    setCenter(ZoomGeometry::zoomedCenter(atLocalPoint, r.fitted, r.viewport, oldScale, oldCenter, target));
    host->loupeDidChangeViewport();
}

void LoupeController::toggleLoupe(std::optional<PointF> at) {
    if (isZoomed()) {
        resetZoom();
        return;
    }
    applyLoupe(std::max(zoomCeiling_, 1.0), at);
}

void LoupeController::applyLoupe(double scale, std::optional<PointF> at) {
    setScale(scale);
    // Without a point, the current centre is kept and clamped for the new scale.
    PointF wanted = at ? *at : zoomCenter_;
    setCenter(clampedCenter(wanted, scale, zoomGeometryRects()));
    notifyViewportChanged();
}

void LoupeController::panLoupe(int dx, int dy) {
    if (!isZoomed()) return;
    // At scale 2 one step moves the centre by 0.125. A non-finite scale uses 0.25.
    double step = std::isfinite(zoomScale_) ? 1 / (4 * std::max(zoomScale_, 1.0)) : 0.25;
    setZoomCenter({zoomCenter_.x + step * dx, zoomCenter_.y + step * dy});
}

void LoupeController::setZoomCenter(PointF center) {
    setCenter(clampedCenter(center, zoomScale_, zoomGeometryRects()));
    notifyViewportChanged();
}

void LoupeController::scrollPanLoupe(SizeF by, SizeF inSize) {
    if (!positive(inSize.width) || !positive(inSize.height)) return;
    Rects r = zoomGeometryRects(inSize);
    // The sanitized scale is used for both the pan delta and the clamp.
    double s = ZoomGeometry::sanitizedScale(zoomScale_);
    SizeF d = ZoomGeometry::panDelta(by, r.fitted, s);
    // A non-finite centre is replaced by the image middle before the pan is applied.
    PointF c{std::isfinite(zoomCenter_.x) ? zoomCenter_.x : 0.5, std::isfinite(zoomCenter_.y) ? zoomCenter_.y : 0.5};
    setCenter(clampedCenter({c.x - d.width, c.y - d.height}, s, r));
    notifyViewportChanged();
}

void LoupeController::resetZoom() {
    // At fit these setters emit nothing, but notifyReset still calls the host.
    setScale(1);
    setCenter({0.5, 0.5});
    notifyReset();
}

} // namespace vesk
