#pragma once
// Pure geometry of the zoomed canvas (the loupe): where the zoomed image lies in the
// viewport, how the view centre is clamped, how zooming about the pointer and panning
// move the centre, pane points versus image fractions, the visible part of the image
// (what the full-resolution zoom tile renders) and the actual-pixel scale.
//
// Terms: the fitted rectangle is where the whole displayed image lies at scale 1 (view
// points); the viewport is the canvas in the same coordinates; the scale is the zoom
// relative to fit; the centre is the image fraction (origin top left, unclamped) shown
// at the middle of the viewport.
//
// Nothing here fails. A scale is used when finite and above 1, else 1; a non-finite
// centre coordinate becomes 0.5; a rectangle is valid when its width and height are
// finite and above 0 (and, where a function says so, its origin is finite). Each
// function with a viewport is the viewport-aware form of the one without.

#include <cstdint>

#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct ZoomGeometry {
    struct ViewportLayout {
        RectF transformedImageRect; // the whole zoomed image, may reach beyond the viewport
        RectF visibleImageRect;     // the part of it inside the viewport
        NormRect visibleRegion;     // that part as fractions of the displayed image

        friend bool operator==(const ViewportLayout&, const ViewportLayout&) = default;
    };

    static constexpr double neutralCenter = 0.5;
    static constexpr double minimumScale = 1;

    // The scale when finite and above 1, else 1.
    static double sanitizedScale(double scale);

    // Half the visible fraction: 1 / (2 * max(scale, 1)); 0.5 for a non-finite scale.
    static double halfViewport(double scale);
    // Each coordinate clamped to h...1-h, h = halfViewport(scale).
    static PointF clampCenter(PointF center, double scale);
    // Per axis clampAxis against scale * fitted size and the viewport size when both
    // rectangles are valid; else the simple clamp.
    static PointF clampCenter(PointF center, double scale, const RectF& fitted, const RectF& viewport);
    // One axis: with h = canvas / (2 * image), a zoomed image shorter than the canvas
    // (h >= 0.5) may move inside it but never leave it (1-h...h); a longer one never
    // shows anything beyond its edge (h...1-h). 0.5 when a length is not finite and
    // positive.
    static double clampAxis(double center, double imageLength, double canvasLength);

    // Either rectangle invalid: zero rectangles and the region (0, 0, 1, 1).
    static ViewportLayout viewportLayout(const RectF& fitted, const RectF& viewport, double scale, PointF center);
    // The visible square of the simple model: side 1 / scale about the clamped centre.
    static NormRect visibleRect(PointF center, double scale);
    // A pane point to the image fraction under it, in the simple model.
    static PointF paneToNorm(PointF point, const RectF& fitted, double scale, PointF center);

    // ((p.x - minX) / width, (p.y - minY) / height), unclamped; (0.5, 0.5) for an
    // invalid rectangle or a non-finite point.
    static PointF imageFraction(PointF panePoint, const RectF& rect);
    // The inverse; the rectangle's midpoint (non-finite coordinates 0) when invalid.
    static PointF panePoint(PointF imageFraction, const RectF& rect);

    // A drag in view points as a change of the centre in image fractions.
    static SizeF panDelta(SizeF translation, const RectF& fitted, double scale);
    // Dragging the picture to the right moves the centre to the left.
    static PointF panned(PointF from, SizeF translation, const RectF& fitted, double scale);
    static PointF panned(PointF from, SizeF translation, const RectF& fitted, const RectF& viewport, double scale);

    // The new centre after a zoom about `at` (view points): the image point under the
    // pointer stays under it.
    static PointF zoomedCenter(PointF at, const RectF& fitted, double oldScale, PointF oldCenter, double newScale);
    static PointF zoomedCenter(PointF at, const RectF& fitted, const RectF& viewport, double oldScale, PointF oldCenter,
                               double newScale);

    // How far the image at fit is shifted from its centred place by the centre.
    static SizeF fitPanOffset(const RectF& fitted, const RectF& viewport, PointF center);
    // Whether a rendered tile's aspect still matches the visible rectangle (strictly
    // within the tolerance).
    static bool aspectMatches(SizeF tileSize, const RectF& visible, double tolerance);
    // Source pixels across the visible width per device pixel across the fitted width:
    // the scale at which one image pixel meets one device pixel; 1 for invalid inputs.
    static double actualPixelScale(double fittedWidthPoints, double displayScale, std::int64_t fullWidthPx,
                                   double cropFractionW, double straightenFactor);
};

} // namespace vesk
