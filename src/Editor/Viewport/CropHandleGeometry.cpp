/*
 * Geometry for the crop tool in normalised coordinates: moving a rectangle, dragging one of eight
 * handles freely or at a fixed aspect, and drawing a new crop with a rubber band. Results stay
 * inside the unit square. Sides shorter than minSize are raised where the room allows it, and
 * non-finite inputs are clamped to 0 first.
 */
#include "Editor/Viewport/CropHandleGeometry.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

using Handle = CropHandleGeometry::Handle;
constexpr double kMin = CropHandleGeometry::minSize;
// This is the lower bound for sides before fitAndGrow, which divides by them.
constexpr double kFloor = 1e-6;

// NaN, negatives and even +infinity map to 0, and values above 1 map to 1.
double clamp01(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    return v > 1 ? 1 : v;
}

// Scales (w, h) down to the room, then up to the minimum side where the room allows.
void fitAndGrow(double& w, double& h, double rx, double ry) {
    // With no room on a side, k is 0, so both sides become 0, and the grow step is then skipped
    // because kMin divided by 0 is not finite.
    double k = (rx <= 0 || ry <= 0) ? 0 : std::min({1.0, rx / w, ry / h});
    if (std::isfinite(k) && k < 1) {
        w *= k;
        h *= k;
    }
    // Growth keeps the aspect and is capped by the room, so a side can stay below kMin when the
    // room is smaller than kMin.
    double m = std::max(kMin / w, kMin / h);
    if (std::isfinite(m) && m > 1) {
        m = std::min({m, rx / w, ry / h});
        if (std::isfinite(m) && m > 1) {
            w *= m;
            h *= m;
        }
    }
}

// The origin is pinned so that origin plus size stays within 1: origin 0.8 with size 0.3 gives
// 0.7, and a size over 1 gives origin 0.
double keptInside(double origin, double size) {
    if (!std::isfinite(origin)) return 0;
    return std::min(std::max(origin, 0.0), std::max(1 - size, 0.0));
}

} // namespace

PointF CropHandleGeometry::unit(Handle h) {
    switch (h) {
    case Handle::topLeft:
        return {0, 0};
    case Handle::top:
        return {0.5, 0};
    case Handle::topRight:
        return {1, 0};
    case Handle::left:
        return {0, 0.5};
    case Handle::right:
        return {1, 0.5};
    case Handle::bottomLeft:
        return {0, 1};
    case Handle::bottom:
        return {0.5, 1};
    case Handle::bottomRight:
        return {1, 1};
    }
    // This is reached only for a value outside the eight handles, and returns the centre.
    return {0.5, 0.5};
}

bool CropHandleGeometry::isCorner(Handle h) {
    return h == Handle::topLeft || h == Handle::topRight || h == Handle::bottomLeft || h == Handle::bottomRight;
}
bool CropHandleGeometry::movesLeft(Handle h) {
    return h == Handle::topLeft || h == Handle::left || h == Handle::bottomLeft;
}
bool CropHandleGeometry::movesRight(Handle h) {
    return h == Handle::topRight || h == Handle::right || h == Handle::bottomRight;
}
bool CropHandleGeometry::movesTop(Handle h) {
    return h == Handle::topLeft || h == Handle::top || h == Handle::topRight;
}
bool CropHandleGeometry::movesBottom(Handle h) {
    return h == Handle::bottomLeft || h == Handle::bottom || h == Handle::bottomRight;
}

NormRect CropHandleGeometry::move(const NormRect& rect, double dx, double dy) {
    double w = clamp01(rect.w);
    double h = clamp01(rect.h);
    // The size is kept and only the origin shifts, so a drag past an edge stops at that edge
    // instead of shrinking the crop.
    return {keptInside(rect.x + dx, w), keptInside(rect.y + dy, h), w, h};
}

NormRect CropHandleGeometry::resize(const NormRect& rect, Handle handle, double px, double py,
                                    std::optional<double> normAspect) {
    double l = clamp01(rect.x);
    double t = clamp01(rect.y);
    // The right and bottom edges are rebuilt from origin plus size and held between the origin and
    // 1; a non-finite sum collapses that side to 0.
    double r = std::isfinite(l + rect.w) ? std::min(std::max(l, l + rect.w), 1.0) : l;
    double b = std::isfinite(t + rect.h) ? std::min(std::max(t, t + rect.h), 1.0) : t;
    px = clamp01(px);
    py = clamp01(py);

    // In a free resize, each moving edge follows the pointer but stays at least kMin from the
    // opposite edge. Example: dragging the left edge to 0.9 on a crop whose right edge is 0.6
    // stops it at 0.6 minus kMin.
    if (!normAspect || !std::isfinite(*normAspect) || !(*normAspect > 0)) {
        if (movesLeft(handle)) l = std::min(std::max(r - kMin, 0.0), px);
        if (movesRight(handle)) r = std::min(std::max(px, std::min(l + kMin, 1.0)), 1.0);
        if (movesTop(handle)) t = std::min(std::max(b - kMin, 0.0), py);
        if (movesBottom(handle)) b = std::min(std::max(py, std::min(t + kMin, 1.0)), 1.0);
        return {l, t, r - l, b - t};
    }

    const double a = *normAspect;
    // sx and sy give the direction in which the moving edges grow away from the fixed anchor: -1
    // means toward the left or the top.
    const double sx = movesLeft(handle) ? -1 : 1;
    const double sy = movesTop(handle) ? -1 : 1;
    auto roomX = [&](double ax) { return sx > 0 ? 1 - ax : ax; };
    auto roomY = [&](double ay) { return sy > 0 ? 1 - ay : ay; };

    if (isCorner(handle)) {
        double ax = sx > 0 ? l : r;
        double ay = sy > 0 ? t : b;
        double dw = std::max((px - ax) * sx, kMin);
        double dh = std::max((py - ay) * sy, kMin);
        double w, h;
        // The corner follows whichever pointer distance asks for the larger rectangle at aspect a.
        // Example with a = 1.5, where both distances exceed minSize: dw 0.3 and dh 0.1 give 0.1 ≤
        // 0.2, so w is 0.3 and h is 0.2.
        if (dh <= dw / a) {
            w = dw;
            h = dw / a;
        } else {
            w = dh * a;
            h = dh;
        }
        w = std::max(w, kFloor);
        h = std::max(h, kFloor);
        fitAndGrow(w, h, roomX(ax), roomY(ay));
        // The anchor corner stays fixed; for a left or top handle, the origin is the anchor minus
        // the new size.
        return {sx > 0 ? ax : ax - w, sy > 0 ? ay : ay - h, w, h};
    }

    if (handle == Handle::left || handle == Handle::right) {
        double ax = sx > 0 ? l : r;
        double cy = (t + b) / 2;
        double dw = std::max((px - ax) * sx, kMin);
        double w = std::max(dw, kFloor);
        double h = std::max(dw / a, kFloor);
        // Side handles keep the crop's vertical centre, so the vertical room is twice the distance
        // from that centre to the nearer border.
        fitAndGrow(w, h, roomX(ax), 2 * std::min(1 - cy, cy));
        return {sx > 0 ? ax : ax - w, keptInside(cy - h / 2, h), w, h};
    }

    // The remaining case is a top or bottom handle, which mirrors the side case: width is derived
    // from height, and the horizontal centre is kept.
    double ay = sy > 0 ? t : b;
    double cx = (l + r) / 2;
    double dh = std::max((py - ay) * sy, kMin);
    double w = std::max(dh * a, kFloor);
    double h = std::max(dh, kFloor);
    fitAndGrow(w, h, 2 * std::min(1 - cx, cx), roomY(ay));
    return {keptInside(cx - w / 2, w), sy > 0 ? ay : ay - h, w, h};
}

std::optional<NormRect> CropHandleGeometry::rubberBand(PointF from, PointF to, const RectF& imageRect,
                                                       const ImageOrientation& orientation) {
    if (!viewmath::isValid(imageRect)) return std::nullopt;
    auto corner = [&](PointF p) {
        // Points are normalised against the displayed image rect, clamped, and mapped by the
        // orientation into cropped coordinates before the corners are sorted.
        NormPoint f(clamp01((p.x - imageRect.x) / imageRect.width), clamp01((p.y - imageRect.y) / imageRect.height));
        return orientation.croppedPoint(f);
    };
    NormPoint a = corner(from);
    NormPoint b = corner(to);
    double x = std::min(a.x, b.x);
    double y = std::min(a.y, b.y);
    // Each side is at least kMin but never passes the right or bottom border, so a click without a
    // drag still gives a small crop, which is narrower near those borders.
    double w = std::min(std::max(std::abs(b.x - a.x), kMin), 1 - x);
    double h = std::min(std::max(std::abs(b.y - a.y), kMin), 1 - y);
    return NormRect(x, y, w, h);
}

} // namespace vesk
