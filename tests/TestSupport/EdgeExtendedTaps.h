#pragma once
// The reference for samplers that read an input clamped to its extent: bilinear taps
// with the edges extended outwards by the sampler itself, the way warps and shifts read
// their input. A position outside the extent repeats the nearest edge pixel; a NaN
// position reads the extent's first pixel. Positions are continuous pixel-frame points;
// pixel (i, j) has its sample at (i + 0.5, j + 0.5).

#include <algorithm>
#include <cmath>

#include "Engine/Kernels/BilinearSampling.h"

namespace vesk::test {

// The four pixels and weights a sample at (x, y) reads from `pixels` (not empty).
inline BilinearTaps bilinearTaps(double x, double y, const image::IRect& pixels) {
    // i0 = floor(u) clamped into [lo − 1, hi], NaN → lo: the clamp happens in double
    // before any conversion.
    auto axis = [](double v, int lo, int hi, int& a, int& b, double& f) {
        const double u = v - 0.5;
        const int i0 = std::isnan(u) ? lo : int(std::floor(std::clamp(u, lo - 1.0, double(hi))));
        f = std::isnan(u) ? 0.0 : std::clamp(u - i0, 0.0, 1.0);
        a = std::clamp(i0, lo, hi - 1);
        b = std::clamp(i0 + 1, lo, hi - 1);
    };
    BilinearTaps t;
    axis(x, pixels.x0, pixels.x1, t.xa, t.xb, t.fx);
    axis(y, pixels.y0, pixels.y1, t.ya, t.yb, t.fy);
    return t;
}

} // namespace vesk::test
