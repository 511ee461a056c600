/*
 * Computes editor overlay geometry by mapping points of a mask's own frame into normalised image
 * coordinates through placed, and back again in resizedRadii. Every function rejects non-finite or
 * degenerate inputs up front and rechecks after arithmetic that could overflow. When a check fails
 * it returns nothing instead of a point built from infinities or NaN. The linear helpers clip a
 * parametric line against a rectangle by intersecting the parameter ranges of its x and y slabs.
 * perpendicular feeds clip a direction turned a quarter turn from the axis.
 */
#include "Engine/Recipe/MaskOverlayGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesk {

namespace {

// Below this, a direction component or a drag length counts as zero.
constexpr double tolerance = 1e-12;

bool finite(const NormPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool usableAspect(double aspect) { return std::isfinite(aspect) && aspect > 0; }
double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// The centre plus the offset of (X, Y) in the mask's own frame; nothing when not finite.
std::optional<NormPoint> placed(const NormPoint& center, double X, double Y, double theta, double aspect) {
    const double c = std::cos(theta), s = std::sin(theta);
    // The rotation is done in square pixels and scaled back: Y is turned into widths by 1/aspect
    // and X into heights by aspect. For example, aspect 2 and θ 90° move (X 0.1, Y 0) to about (0,
    // 0.2), that is, downward, which is clockwise on screen.
    const double u = c * X - s * Y / aspect;
    const double v = aspect * s * X + c * Y;
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    const NormPoint p(center.x + u, center.y + v);
    // Checked again because adding the centre can overflow even when the offset is finite.
    if (!finite(p)) return std::nullopt;
    return p;
}

} // namespace

namespace RadialMaskOverlayGeometry {

double wrappedDegrees(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    double r = std::fmod(degrees, 360.0);
    // fmod keeps the sign of degrees, so r starts in (−360, 360). For example, 270 becomes −90 and
    // −190 becomes 170.
    if (r >= 180) r -= 360;
    if (r < -180) r += 360;
    return r == 0 ? 0.0 : r; // −0 becomes 0
}

std::optional<std::vector<NormPoint>> perimeter(const NormPoint& center, double radiusX, double radiusY,
                                                double rotationDegrees, double aspect, int segments) {
    if (!finite(center) || !std::isfinite(radiusX) || !std::isfinite(radiusY) || !std::isfinite(rotationDegrees) ||
        !usableAspect(aspect) || !(radiusX > 0) || !(radiusY > 0))
        return std::nullopt;
    // An out-of-range count is rejected, not clamped.
    if (segments < 3 || segments > 512) return std::nullopt;
    const double theta = radians(rotationDegrees);
    const double step = 360.0 / segments;
    std::vector<NormPoint> out;
    out.reserve(static_cast<std::size_t>(segments));
    for (int i = 0; i < segments; ++i) {
        // Evenly spaced angles: 4 segments give 0, 90, 180 and 270 degrees, that is the +x, +y
        // (down), −x and −y ends in clockwise order.
        const double phi = radians(i * step);
        const double X = radiusX * std::cos(phi), Y = radiusY * std::sin(phi);
        if (!std::isfinite(X) || !std::isfinite(Y)) return std::nullopt;
        auto p = placed(center, X, Y, theta, aspect);
        if (!p) return std::nullopt;
        out.push_back(*p);
    }
    return out;
}

std::optional<NormPoint> resizeHandlePoint(const NormPoint& center, double radiusX, double radiusY,
                                           double rotationDegrees, double aspect) {
    if (!finite(center) || !std::isfinite(radiusX) || !std::isfinite(radiusY) || !std::isfinite(rotationDegrees) ||
        !usableAspect(aspect) || !(radiusX >= 0) || !(radiusY >= 0))
        return std::nullopt;
    return placed(center, radiusX, radiusY, radians(rotationDegrees), aspect);
}

std::optional<NormPoint> rotationHandlePoint(const NormPoint& center, double radiusY, double rotationDegrees,
                                             double aspect, double extensionDistance) {
    if (!finite(center) || !std::isfinite(radiusY) || !std::isfinite(rotationDegrees) ||
        !std::isfinite(extensionDistance) || !usableAspect(aspect) || !(radiusY >= 0) || !(extensionDistance >= 0))
        return std::nullopt;
    const double reach = radiusY + extensionDistance;
    if (!std::isfinite(reach)) return std::nullopt;
    // Negative own-frame y is the top of the ellipse, because y grows downward.
    return placed(center, 0, -reach, radians(rotationDegrees), aspect);
}

std::optional<Radii> resizedRadii(const NormPoint& center, const NormPoint& pointer, double rotationDegrees,
                                  double aspect) {
    if (!finite(center) || !finite(pointer) || !std::isfinite(rotationDegrees) || !usableAspect(aspect))
        return std::nullopt;
    const double du = pointer.x - center.x, dv = pointer.y - center.y;
    if (!std::isfinite(du) || !std::isfinite(dv)) return std::nullopt;
    const double theta = radians(rotationDegrees);
    const double c = std::cos(theta), s = std::sin(theta);
    // Inverse of placed: substituting its u and v gives back X and Y exactly. Absolute values make
    // a pointer in any quadrant give the same positive radii.
    const double X = c * du + s * dv / aspect;
    const double Y = c * dv - s * aspect * du;
    if (!std::isfinite(X) || !std::isfinite(Y)) return std::nullopt;
    return Radii{std::abs(X), std::abs(Y)};
}

std::optional<double> rotationDegrees(const NormPoint& center, const NormPoint& pointer, double aspect) {
    if (!finite(center) || !finite(pointer) || !usableAspect(aspect)) return std::nullopt;
    const double dx = pointer.x - center.x;
    // Dividing by aspect puts dy in image widths, like dx, so the angle is measured in square
    // pixels.
    const double dy = (pointer.y - center.y) / aspect;
    const double length = std::hypot(dx, dy);
    if (!std::isfinite(length) || !(length > tolerance)) return std::nullopt;
    // atan2 gives 0 towards the right, and adding 90 makes straight up 0. Up has dy < 0, giving
    // −90 + 90 = 0; right gives 90; below gives 180, which the fold turns into −180.
    const double a = std::atan2(dy, dx) * 180 / std::numbers::pi + 90;
    if (!std::isfinite(a)) return 0.0;
    return wrappedDegrees(a);
}

} // namespace RadialMaskOverlayGeometry

namespace LinearMaskOverlayGeometry {

std::optional<Segment> clip(Point p, Point d, const RectF& rect) {
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0 && d.y == 0)) return std::nullopt;
    constexpr double big = std::numeric_limits<double>::max();
    const double minX = rect.x, maxX = rect.x + rect.width;
    const double minY = rect.y, maxY = rect.y + rect.height;
    double tMin = -big, tMax = big;
    // A direction almost parallel to these edges never crosses them, so the point itself must
    // already lie between them.
    if (std::abs(d.x) < tolerance) {
        if (!(minX <= p.x && p.x <= maxX)) return std::nullopt;
    } else {
        const double t1 = (minX - p.x) / d.x, t2 = (maxX - p.x) / d.x;
        // Clamping keeps the parameters finite when the division overflows.
        tMin = std::max(std::min(t1, t2), -big);
        tMax = std::min(std::max(t1, t2), big);
        if (tMin > tMax) return std::nullopt;
    }
    if (std::abs(d.y) < tolerance) {
        if (!(minY <= p.y && p.y <= maxY)) return std::nullopt;
    } else {
        const double t3 = (minY - p.y) / d.y, t4 = (maxY - p.y) / d.y;
        tMin = std::max(tMin, std::min(t3, t4));
        tMax = std::min(tMax, std::max(t3, t4));
    }
    // A NaN parameter (a non-finite point) fails this test too.
    if (!(tMin <= tMax)) return std::nullopt;
    // tMin goes first, so the first end is the one with the smaller parameter.
    return Segment{{p.x + tMin * d.x, p.y + tMin * d.y}, {p.x + tMax * d.x, p.y + tMax * d.y}};
}

std::optional<Segment> perpendicular(Point through, Point a, Point b, const RectF& rect) {
    // Written as !(x > 0) so that NaN sizes are rejected too.
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    for (double v : {through.x, through.y, a.x, a.y, b.x, b.y})
        if (!std::isfinite(v)) return std::nullopt;
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double length2 = ex * ex + ey * ey;
    if (!std::isfinite(length2) || !(length2 > tolerance)) return std::nullopt;
    // (−ey, ex) is the axis turned a quarter turn. An axis (3, 0) gives (0, 3), a vertical line
    // through `through`.
    return clip(through, {-ey, ex}, rect);
}

} // namespace LinearMaskOverlayGeometry

} // namespace vesk
