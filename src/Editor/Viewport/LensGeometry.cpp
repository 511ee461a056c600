/*
 * Implements the radial lens model in both directions. warp scales a point's offset from the
 * centre by 1 − coefficient·distortion·r², and unwarp solves the same relation for the scale that
 * undoes it. Both use radiusSquared and fall back to an aspect of 1.
 */
#include "Editor/Viewport/LensGeometry.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {
double usableAspect(double aspect) { return std::isfinite(aspect) && aspect > 0 ? aspect : 1; }

// Squared distance from the centre, 0 at the centre and 1 at the corners.
double radiusSquared(double cx, double cy, double a) { return ((a * cx) * (a * cx) + cy * cy) * 4 / (a * a + 1); }
} // namespace

NormPoint LensGeometry::warp(const NormPoint& p, double distortion, double aspect) {
    if (distortion == 0 || !std::isfinite(distortion)) return p;
    double a = usableAspect(aspect);
    double cx = p.x - 0.5;
    double cy = p.y - 0.5;
    double g = 1 - coefficient * distortion * radiusSquared(cx, cy, a);
    return {cx * g + 0.5, cy * g + 0.5};
}

NormPoint LensGeometry::unwarp(const NormPoint& p, double distortion, double aspect) {
    if (distortion == 0 || !std::isfinite(distortion)) return p;
    double a = usableAspect(aspect);
    double cx = p.x - 0.5;
    double cy = p.y - 0.5;
    double r = radiusSquared(cx, cy, a);
    // At the exact centre r is 0 and the point maps to itself. The negated test also returns NaN
    // radii unchanged.
    if (!(r > 0)) return p;
    // For base offset b, the corrected offset is b·s. Substituting it into warp gives s + kr·s³ =
    // 1, because r scales with s².
    double kr = -coefficient * distortion * r;
    // Solve s + kR s^3 = 1 for the radial scale s.
    double s = 1;
    for (int i = 0; i < newtonSteps; ++i) {
        double f = s + kr * s * s * s - 1;
        double df = 1 + 3 * kr * s * s;
        if (!std::isfinite(df) || std::abs(df) <= 1e-12 || !std::isfinite(f)) break;
        double next = s - f / df;
        if (!std::isfinite(next)) break;
        // A flat or non-finite derivative stops the iteration with the last good s. The clamp
        // keeps s within 0...8.
        s = std::clamp(next, 0.0, 8.0);
    }
    return {cx * s + 0.5, cy * s + 0.5};
}

} // namespace vesk
