/*
 * Computes the canvas geometry. It fits the photo inside a margin, picks the preview or a
 * full-resolution tile, moves the split divider, maps between canvas points and base-image
 * coordinates, and works out loupe metrics and clamped panning. The base-to-displayed mapping is
 * delegated to PreviewMapping through Mapping, which bundles straighten, aspect, distortion and
 * orientation from the recipe. Most functions meet empty rectangles or non-finite values by
 * returning nothing, zero or the centre.
 */
#include "App/Canvas/CanvasGeometry.h"

#include <cmath>
#include <numbers>

#include "Editor/Viewport/PreviewMapping.h"
#include "Editor/Viewport/StraightenGeometry.h"
#include "Editor/Viewport/ZoomGeometry.h"
#include "Engine/Recipe/MaskOverlayGeometry.h"

namespace vesk {

CanvasGeometry::Mapping CanvasGeometry::Mapping::of(const EditRecipe& recipe, double baseAspect) {
    return {recipe.crop.straightenDegrees, baseAspect, recipe.lens.distortion, recipe.crop.orientation};
}

PointF CanvasGeometry::Mapping::fraction(const NormPoint& base, const NormRect& crop) const {
    return PreviewMapping::fraction(base, crop, straightenDegrees, aspect, distortion, orientation);
}

NormPoint CanvasGeometry::Mapping::toBase(double fx, double fy, const NormRect& crop) const {
    return PreviewMapping::toBase(fx, fy, crop, straightenDegrees, aspect, distortion, orientation);
}

RectF CanvasGeometry::fittedRect(SizeF image, SizeF container) {
    // The negated comparisons also reject NaN sizes.
    if (!(image.width > 0) || !(image.height > 0)) return {};
    double availW = container.width - 2 * pad;
    double availH = container.height - 2 * pad;
    if (!(availW > 0) || !(availH > 0)) return {};
    double aspect = image.width / image.height;
    double w, h;
    // Example: a 3:2 image in a 1000×500 canvas leaves 968×468 (ratio about 2.07, not below 1.5),
    // so height binds: h = 468, w = 702, origin (149, 16).
    if (availW / availH < aspect) {
        w = availW;
        h = availW / aspect;
    } else {
        h = availH;
        w = aspect * availH;
    }
    return {pad + (availW - w) / 2, pad + (availH - h) / 2, w, h};
}

RectF CanvasGeometry::fittedRect(SizeF image, const RectF& area) {
    RectF r = fittedRect(image, SizeF{area.width, area.height});
    // An empty fit is returned unshifted, so it stays the zero rectangle instead of moving to the
    // area's corner.
    if (!(r.width > 0)) return {};
    return {r.x + area.x, r.y + area.y, r.width, r.height};
}

bool CanvasGeometry::regionMatches(const NormRect& a, const NormRect& b) {
    return std::abs(a.x - b.x) < regionTolerance && std::abs(a.y - b.y) < regionTolerance &&
           std::abs(a.w - b.w) < regionTolerance && std::abs(a.h - b.h) < regionTolerance;
}

CanvasGeometry::ImageLayer CanvasGeometry::chooseImage(const ImageInputs& in) {
    if (in.zoomed) {
        // The tile is used only if it was rendered for the region now visible and its aspect still
        // matches the on-screen rectangle.
        if (in.zoomTileSize && in.zoomTileRegion && regionMatches(*in.zoomTileRegion, in.visibleRegion) &&
            ZoomGeometry::aspectMatches(*in.zoomTileSize, in.visibleImageRect, tileAspectTolerance))
            return ImageLayer::zoomTile;
        return ImageLayer::preview;
    }
    // Unzoomed, a crop tile counts only when rendered for exactly the recipe's current crop, with
    // no tolerance.
    if (in.hasCropTile && in.cropTileRect && *in.cropTileRect == in.recipeCrop) return ImageLayer::cropTile;
    return ImageLayer::preview;
}

double CanvasGeometry::clampedFraction(double f) {
    // NaN fails every comparison, so it lands on 0 here.
    if (!(f > 0)) return 0; // NaN and negatives read as 0
    return f > 1 ? 1 : f;
}

double CanvasGeometry::dividerX(const RectF& imageRect, double fraction) {
    return imageRect.x + clampedFraction(fraction) * imageRect.width;
}

std::optional<double> CanvasGeometry::draggedFraction(double start, double translationX, double imageWidth) {
    if (!(imageWidth > 0)) return std::nullopt;
    // Example: start 0.5, dragged 100 points across a 400-point image, gives 0.75; a drag past
    // either edge clamps to 0 or 1.
    return clampedFraction(start + translationX / imageWidth);
}

long long CanvasGeometry::dividerPercent(double fraction) {
    // Example: 0.125 gives 12.5, which std::round takes to 13.
    return static_cast<long long>(std::round(clampedFraction(fraction) * 100));
}

std::optional<CanvasGeometry::Click> CanvasGeometry::clickFraction(PointF p, const RectF& fitted) {
    if (!(fitted.width > 0) || !(fitted.height > 0)) return std::nullopt;
    Click c;
    c.nx = (p.x - fitted.x) / fitted.width;
    c.ny = (p.y - fitted.y) / fitted.height;
    // nx and ny are kept even when outside, so callers decide what a click off the photo means.
    c.inside = c.nx >= 0 && c.nx <= 1 && c.ny >= 0 && c.ny <= 1;
    return c;
}

NormPoint CanvasGeometry::viewportToBase(double nx, double ny, const NormRect& crop, const Mapping& m) {
    NormPoint p = m.toBase(nx, ny, crop);
    return {p.x, p.y};
}

NormPoint CanvasGeometry::clampedToUnit(const NormPoint& p) {
    // std::clamp would pass NaN through unchanged, so non-finite values are replaced by the centre
    // first.
    auto c = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; };
    return {c(p.x), c(p.y)};
}

std::optional<PointF> CanvasGeometry::panePoint(const NormPoint& p, const NormRect& crop, const RectF& rect,
                                                const Mapping& m) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // An empty or non-finite crop yields nothing rather than a point.
    if (!std::isfinite(crop.w) || !std::isfinite(crop.h) || !(crop.w > 0) || !(crop.h > 0)) return std::nullopt;
    if (!std::isfinite(rect.width) || !std::isfinite(rect.height)) return std::nullopt;
    PointF f = m.fraction(p, crop);
    // Checked after each stage, so a non-finite intermediate never reaches the canvas as a point.
    if (!viewmath::isFinite(f)) return std::nullopt;
    PointF q = ZoomGeometry::panePoint(f, rect);
    if (!viewmath::isFinite(q)) return std::nullopt;
    return q;
}

NormPoint CanvasGeometry::basePoint(PointF p, const NormRect& crop, const RectF& rect, const Mapping& m) {
    if (!(rect.width > 0) || !(rect.height > 0)) return {0.5, 0.5};
    return viewportToBase((p.x - rect.x) / rect.width, (p.y - rect.y) / rect.height, crop, m);
}

std::vector<CanvasGeometry::Mark> CanvasGeometry::radialMarks(const EditRecipe& recipe,
                                                              const std::optional<std::string>& selectedID,
                                                              const NormRect& crop, const Mapping& m) {
    std::vector<Mark> out;
    // No selected local or an empty crop gives no marks.
    if (!(crop.w > 0) || !(crop.h > 0) || !selectedID) return out;
    for (const LocalAdjustment& local : recipe.locals) {
        // Every local whose id matches is examined, and only radial masks produce a mark.
        if (local.id != *selectedID) continue;
        const RadialMask* radial = local.mask.get<RadialMask>();
        if (!radial) continue;
        PointF f = m.fraction(radial->center, crop);
        // A centre up to 0.2 beyond the displayed image on each side still gets rings.
        if (f.x > -0.2 && f.x < 1.2 && f.y > -0.2 && f.y < 1.2) out.push_back({local.id, *radial});
    }
    return out;
}

std::vector<PointF> CanvasGeometry::radialOutline(const RadialMask& mask, const NormRect& crop, const RectF& rect,
                                                  const Mapping& m) {
    if (!std::isfinite(crop.w) || !std::isfinite(crop.h) || !(crop.w > 0) || !(crop.h > 0)) return {};
    // The perimeter comes in base coordinates, built with the base aspect. Each of its 64 points
    // is then mapped onto the canvas through panePoint.
    auto points = RadialMaskOverlayGeometry::perimeter(mask.center, mask.radiusX, mask.radiusY, mask.rotationDegrees,
                                                       m.aspect, 64);
    if (!points) return {};
    std::vector<PointF> out;
    out.reserve(points->size());
    for (const NormPoint& q : *points) {
        auto p = panePoint(q, crop, rect, m);
        // One unmappable point discards the whole outline, so a partial ring is never drawn.
        if (!p) return {};
        out.push_back(*p);
    }
    return out;
}

double CanvasGeometry::loupeCeiling(double actual, double cropW) {
    // Example: actual scale 2 and crop width 0.25 give 2 / 0.25 × 1.5 = 12. Widths of 0.999 or
    // more count as uncropped.
    if (cropW < 0.999) return actual / std::max(cropW, 0.1) * 1.5;
    return actual;
}

std::optional<CanvasGeometry::LoupeMetrics> CanvasGeometry::loupeMetrics(SizeF paneSize, SizeF previewSize,
                                                                         double displayScale, IntSize fullRes,
                                                                         const CropSpec& crop) {
    if (fullRes.width <= 0 || fullRes.height <= 0) return std::nullopt;
    RectF fitted = fittedRect(previewSize, paneSize);
    if (!(fitted.width > 0)) return std::nullopt;
    LoupeMetrics out;
    // Example: a 600-point longest side at display scale 2 is 1200 device pixels.
    out.paneDevicePixels = std::max(fitted.width, fitted.height) * displayScale;
    double fullW = double(fullRes.width), fullH = double(fullRes.height);
    double factor = StraightenGeometry::scaleFactor(crop.straightenDegrees, fullW / fullH);
    double cropW = crop.orientation.displayedRect(crop.rect).w;
    // When orientation swaps the axes, the shown width is the source's height.
    double shownW = crop.orientation.swapsAxes() ? fullH : fullW;
    double actual = 1;
    bool usable = std::isfinite(fitted.width) && fitted.width > 0 && std::isfinite(displayScale) && displayScale > 0 &&
                  std::isfinite(cropW) && cropW > 0;
    if (usable) {
        // Source pixels across the displayed crop over device pixels across the fitted width,
        // times straighten's factor. Example: factor 1, full crop, a 6000-pixel width in 1000
        // points at scale 2 gives 3.
        double v = factor * cropW * shownW / (fitted.width * displayScale);
        // A non-finite or non-positive factor or result leaves the scale at 1.
        if (std::isfinite(factor) && factor > 0 && std::isfinite(v)) actual = v;
    }
    out.actualPixelScale = actual;
    out.ceiling = loupeCeiling(actual, cropW);
    out.fittedSize = {fitted.width, fitted.height};
    out.viewportSize = paneSize;
    return out;
}

PointF CanvasGeometry::pannedCenter(PointF start, SizeF translation, double zoomScale, const RectF& fitted,
                                    const RectF& viewport) {
    // A non-finite zoom or one of 1 or below counts as 1.
    double s = std::isfinite(zoomScale) && zoomScale > 1 ? zoomScale : 1;
    SizeF d = ZoomGeometry::panDelta(translation, fitted, s);
    // A non-finite start falls back to the centre.
    double sx = std::isfinite(start.x) ? start.x : 0.5;
    double sy = std::isfinite(start.y) ? start.y : 0.5;
    double cx = sx - d.width;
    double cy = sy - d.height;
    // With real rectangles, each axis is clamped by the zoomed image's extent against the
    // viewport; otherwise clampCenter clamps by scale alone.
    if (viewmath::hasValidSize(fitted) && viewmath::hasValidSize(viewport)) {
        if (!std::isfinite(cx)) cx = 0.5;
        if (!std::isfinite(cy)) cy = 0.5;
        return {ZoomGeometry::clampAxis(cx, s * fitted.width, viewport.width),
                ZoomGeometry::clampAxis(cy, s * fitted.height, viewport.height)};
    }
    return ZoomGeometry::clampCenter({cx, cy}, s);
}

} // namespace vesk
