/*
 * Converts normalised points between straightened space and corrected space: toBase shrinks the
 * offset from (0.5, 0.5) by scaleFactor and then rotates it, and toStraightened applies the
 * inverse rotation and then divides by the same factor. Both functions share the unusable guard,
 * so any input that cannot be rotated comes back unchanged.
 */
#include "Editor/Viewport/StraightenGeometry.h"

#include <cmath>
#include <numbers>

namespace vesk {

namespace {
bool unusable(const NormPoint& p, double degrees, double aspect) {
    return !std::isfinite(p.x) || !std::isfinite(p.y) || degrees == 0 || !std::isfinite(degrees) ||
           !std::isfinite(aspect) || !(aspect > 0);
}
} // namespace

double StraightenGeometry::scaleFactor(double straightenDegrees, double aspect) {
    if (straightenDegrees == 0 || !std::isfinite(straightenDegrees) || !std::isfinite(aspect) || !(aspect > 0))
        return 1;
    // The angle's sign is dropped, so a tilt and its mirror give the same factor.
    double t = std::abs(straightenDegrees) * std::numbers::pi / 180;
    double s = std::sin(t);
    double c = std::cos(t);
    double d1 = c + s / aspect;
    if (d1 <= 0) return 1;
    double d2 = c + aspect * s;
    if (d2 <= 0) return 1;
    // For a square image at 45°, s = c ≈ 0.7071, so d1 = d2 ≈ 1.414 and f ≈ 0.7071.
    double f = std::min(1 / d2, 1 / d1);
    return std::isfinite(f) && f > 0 && f <= 1 ? f : 1;
}

NormPoint StraightenGeometry::toBase(const NormPoint& p, double straightenDegrees, double aspect) {
    if (unusable(p, straightenDegrees, aspect)) return p;
    double f = scaleFactor(straightenDegrees, aspect);
    double t = straightenDegrees * std::numbers::pi / 180;
    double s = std::sin(t);
    double c = std::cos(t);
    double u = (p.x - 0.5) * f;
    double v = (p.y - 0.5) * f;
    // x is measured in widths and y in heights, so the cross terms are scaled by the aspect. The
    // rotation matrix has determinant c² + s² = 1, which is why toStraightened can invert it by
    // flipping the sign of s.
    return {0.5 + c * u + (s / aspect) * v, 0.5 - aspect * s * u + c * v};
}

NormPoint StraightenGeometry::toStraightened(const NormPoint& p, double straightenDegrees, double aspect) {
    if (unusable(p, straightenDegrees, aspect)) return p;
    double f = scaleFactor(straightenDegrees, aspect);
    if (!(f > 0)) return p;
    double t = straightenDegrees * std::numbers::pi / 180;
    double s = std::sin(t);
    double c = std::cos(t);
    double dx = p.x - 0.5;
    double dy = p.y - 0.5;
    // This is the inverse matrix of toBase applied to the offset, and the division by f undoes
    // toBase's shrink.
    return {(dx * c - dy * (s / aspect)) / f + 0.5, (dy * c + dx * (aspect * s)) / f + 0.5};
}

} // namespace vesk
