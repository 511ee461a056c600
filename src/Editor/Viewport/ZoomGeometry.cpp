/*
 * Lays out the zoomed image in the viewport and moves and clamps the view centre. Every public
 * function first cleans its inputs with sanitizedScale and orHalf, then works in image fractions,
 * converting through the fitted rectangle scaled by the zoom. Each function has two forms. The
 * simple form clamps the centre so that a window of 1/scale stays inside the image. The viewport
 * form passes each axis through clampAxis against the real canvas. viewportLayout builds on
 * clampCenter, and zoomedCenter builds on viewportLayout and imageFraction.
 */
#include "Editor/Viewport/ZoomGeometry.h"

#include <algorithm>
#include <cmath>

namespace vesk {

using namespace viewmath;

namespace {

// Any non-finite coordinate becomes 0.5, the middle of the image.
double orHalf(double v) { return std::isfinite(v) ? v : ZoomGeometry::neutralCenter; }

// Raised to the lower bound first, then lowered to the upper one, so that crossed
// bounds resolve the same way every time.
double raiseThenLower(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

} // namespace

double ZoomGeometry::sanitizedScale(double scale) {
    // NaN fails the isfinite test, so it also becomes 1. So do 0.5 and negative values.
    return std::isfinite(scale) && scale > minimumScale ? scale : minimumScale;
}

double ZoomGeometry::halfViewport(double scale) {
    if (!std::isfinite(scale)) return 0.5;
    // At scale 4 this gives h = 0.125, which lets the centre range over 0.125...0.875.
    return 1 / (2 * std::max(scale, minimumScale));
}

PointF ZoomGeometry::clampCenter(PointF center, double scale) {
    double h = halfViewport(scale);
    // At scale 1, h = 0.5, so both bounds meet and the centre is pinned to 0.5.
    return {raiseThenLower(orHalf(center.x), h, 1 - h), raiseThenLower(orHalf(center.y), h, 1 - h)};
}

double ZoomGeometry::clampAxis(double center, double imageLength, double canvasLength) {
    if (!std::isfinite(imageLength) || !(imageLength > 0) || !std::isfinite(canvasLength) || !(canvasLength > 0))
        return 0.5;
    // For a 2000-point image on a 1000-point canvas, h = 0.25 and the centre stays within
    // 0.25...0.75. For a 500-point image on the same canvas, h = 1 and the centre ranges over
    // 0...1.
    double h = canvasLength / (2 * imageLength);
    if (h >= 0.5) return raiseThenLower(center, 1 - h, h);
    return raiseThenLower(center, h, 1 - h);
}

PointF ZoomGeometry::clampCenter(PointF center, double scale, const RectF& fitted, const RectF& viewport) {
    double s = sanitizedScale(scale);
    if (!hasValidSize(fitted) || !hasValidSize(viewport)) return clampCenter(center, s);
    return {clampAxis(orHalf(center.x), s * fitted.width, viewport.width),
            clampAxis(orHalf(center.y), s * fitted.height, viewport.height)};
}

ZoomGeometry::ViewportLayout ZoomGeometry::viewportLayout(const RectF& fitted, const RectF& viewport, double scale,
                                                          PointF center) {
    double s = sanitizedScale(scale);
    PointF c = clampCenter(center, s, fitted, viewport);
    // These values are returned unchanged for invalid rectangles. They are also kept when the
    // image misses the viewport.
    ViewportLayout layout{{}, {}, NormRect::full()};
    if (!hasValidSize(fitted) || !hasValidSize(viewport)) return layout;

    // The image is placed so that the clamped centre fraction lands on the viewport's midpoint.
    RectF t{midX(viewport) - c.x * s * fitted.width, midY(viewport) - c.y * s * fitted.height, s * fitted.width,
            s * fitted.height};
    layout.transformedImageRect = t;
    RectF g;
    if (intersect(t, viewport, g) && t.width > 0 && t.height > 0) {
        layout.visibleImageRect = g;
        // The intersection is expressed relative to the whole zoomed image, giving the part the
        // zoom tile must render.
        layout.visibleRegion = {(g.x - t.x) / t.width, (g.y - t.y) / t.height, g.width / t.width, g.height / t.height};
    }
    return layout;
}

NormRect ZoomGeometry::visibleRect(PointF center, double scale) {
    double s = sanitizedScale(scale);
    PointF c = clampCenter(center, s);
    // At scale 2 the square covers half of each side of the image.
    double size = 1 / s;
    return {c.x - size / 2, c.y - size / 2, size, size};
}

PointF ZoomGeometry::paneToNorm(PointF point, const RectF& fitted, double scale, PointF center) {
    double s = sanitizedScale(scale);
    PointF c = clampCenter(center, s);
    if (!isValid(fitted) || !isFinite(point)) return c;
    // The pointer's fraction of the fitted rectangle is divided by s and added to the left or top
    // edge of the visible window, which lies at c - 1/(2s).
    return {c.x - 1 / (2 * s) + (point.x - fitted.x) / fitted.width / s,
            c.y - 1 / (2 * s) + (point.y - fitted.y) / fitted.height / s};
}

PointF ZoomGeometry::imageFraction(PointF panePoint, const RectF& rect) {
    if (!isValid(rect) || !isFinite(panePoint)) return {0.5, 0.5};
    return {(panePoint.x - rect.x) / rect.width, (panePoint.y - rect.y) / rect.height};
}

PointF ZoomGeometry::panePoint(PointF imageFraction, const RectF& rect) {
    if (isValid(rect) && isFinite(imageFraction))
        return {rect.x + imageFraction.x * rect.width, rect.y + imageFraction.y * rect.height};
    double mx = midX(rect);
    double my = midY(rect);
    // A non-finite midpoint falls back to 0 so that the result is always finite.
    return {std::isfinite(mx) ? mx : 0, std::isfinite(my) ? my : 0};
}

SizeF ZoomGeometry::panDelta(SizeF translation, const RectF& fitted, double scale) {
    if (!hasValidSize(fitted) || !isFinite(translation)) return {0, 0};
    double s = sanitizedScale(scale);
    // A 100-point drag on a 500-point fitted width at scale 2 moves the centre by 0.1.
    double dx = translation.width / (s * fitted.width);
    double dy = translation.height / (s * fitted.height);
    return {std::isfinite(dx) ? dx : 0, std::isfinite(dy) ? dy : 0};
}

namespace {
PointF movedBy(PointF from, SizeF d) { return {orHalf(from.x) - d.width, orHalf(from.y) - d.height}; }
} // namespace

PointF ZoomGeometry::panned(PointF from, SizeF translation, const RectF& fitted, double scale) {
    double s = sanitizedScale(scale);
    return clampCenter(movedBy(from, panDelta(translation, fitted, s)), s);
}

PointF ZoomGeometry::panned(PointF from, SizeF translation, const RectF& fitted, const RectF& viewport, double scale) {
    double s = sanitizedScale(scale);
    return clampCenter(movedBy(from, panDelta(translation, fitted, s)), s, fitted, viewport);
}

PointF ZoomGeometry::zoomedCenter(PointF at, const RectF& fitted, double oldScale, PointF oldCenter, double newScale) {
    double olds = sanitizedScale(oldScale);
    double news = sanitizedScale(newScale);
    if (!isValid(fitted) || !isFinite(at)) return clampCenter(oldCenter, news);
    PointF f = paneToNorm(at, fitted, olds, oldCenter);
    PointF g = imageFraction(at, fitted);
    // The pointer sits at fraction g of the fitted rectangle. At the new scale the image point
    // under it is centre - 1/(2·news) + g/news, and setting that equal to f gives centre = f +
    // (0.5 - g)/news.
    return clampCenter({f.x + (0.5 - g.x) / news, f.y + (0.5 - g.y) / news}, news);
}

PointF ZoomGeometry::zoomedCenter(PointF at, const RectF& fitted, const RectF& viewport, double oldScale,
                                  PointF oldCenter, double newScale) {
    double news = sanitizedScale(newScale);
    PointF c = oldCenter;
    double mx = midX(viewport);
    double my = midY(viewport);
    if (hasValidSize(fitted) && std::isfinite(mx) && std::isfinite(my) && isFinite(at)) {
        ViewportLayout l = viewportLayout(fitted, viewport, oldScale, oldCenter);
        // f is the image fraction under the pointer in the old layout. The new centre is f minus
        // the pointer's distance from the viewport middle, measured in image fractions at the new
        // scale.
        PointF f = imageFraction(at, l.transformedImageRect);
        c = {f.x - (at.x - mx) / (news * fitted.width), f.y - (at.y - my) / (news * fitted.height)};
    }
    return clampCenter(c, news, fitted, viewport);
}

SizeF ZoomGeometry::fitPanOffset(const RectF& fitted, const RectF& viewport, PointF center) {
    // The layout is built at scale 1, so the offset is only the shift that the clamped centre
    // causes.
    ViewportLayout l = viewportLayout(fitted, viewport, 1, center);
    const RectF& t = l.transformedImageRect;
    if (!(t.width > 0) || !(t.height > 0) || !std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(fitted.x) ||
        !std::isfinite(fitted.y))
        return {0, 0};
    return {t.x - fitted.x, t.y - fitted.y};
}

bool ZoomGeometry::aspectMatches(SizeF tileSize, const RectF& visible, double tolerance) {
    if (!std::isfinite(tileSize.height) || !(tileSize.height > 0) || !std::isfinite(tileSize.width)) return false;
    if (!(visible.height > 0) || !std::isfinite(visible.width) || !std::isfinite(visible.height)) return false;
    return std::abs(tileSize.width / tileSize.height - visible.width / visible.height) < tolerance;
}

double ZoomGeometry::actualPixelScale(double fittedWidthPoints, double displayScale, std::int64_t fullWidthPx,
                                      double cropFractionW, double straightenFactor) {
    bool usable = std::isfinite(fittedWidthPoints) && fittedWidthPoints > 0 && std::isfinite(displayScale) &&
                  displayScale > 0 && fullWidthPx > 0 && std::isfinite(cropFractionW) && cropFractionW > 0 &&
                  straightenFactor > 0;
    if (!usable) return 1;
    // Example: a crop width of 0.5 of a 6000 px image with factor 1, shown at 1000 points on a
    // display scale of 2, gives 3000 / 2000 = 1.5.
    double v = cropFractionW * static_cast<double>(fullWidthPx) * straightenFactor / (fittedWidthPoints * displayScale);
    return std::isfinite(straightenFactor) && std::isfinite(v) ? v : 1;
}

} // namespace vesk
