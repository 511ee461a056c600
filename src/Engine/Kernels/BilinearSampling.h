#pragma once
// Bilinear sampling of RGBA pixels from a view of an input that the graph extends beyond
// its extent by repeating its edge pixels (the node's input wrapped in clampedToExtent()):
// the view already holds the extended edges, so a sample only looks up its four pixels.
// Positions are continuous pixel-frame points; pixel (i, j) has its sample at
// (i + 0.5, j + 0.5).

#include <algorithm>

#include "Engine/Kernels/PixelRegions.h"

namespace vesk {

struct BilinearTaps {
    int xa = 0, xb = 0, ya = 0, yb = 0; // pixel columns and rows, inside the view
    double fx = 0, fy = 0;              // weight of xb and yb
};

// The four pixels and weights a sample at (x, y) reads from a view covering `view` (not
// empty). A position whose taps leave the view (or NaN, which reads its first pixel)
// reads the view's nearest pixel with weight 0. Kernels ask for every tap inside the
// extent and for nothing past it, so the view's edge there is the extent's edge, and
// the clamped input repeats it outwards: an interpolation between two equal pixels
// gives that pixel whatever the weight, so the nearest pixel is the extended sample.
inline BilinearTaps bilinearTapsWithin(double x, double y, const image::IRect& view) {
    // The floor of a value at or above lo is taken by truncating its distance from lo − 1
    // (no libm call in this per-pixel path).
    auto axis = [](double v, int lo, int hi, int& a, int& b, double& f) {
        const double u = v - 0.5;
        if (u >= lo && u < hi - 1) {
            int i = int(u - (lo - 1)) + (lo - 1);
            if (double(i) > u) --i;
            a = i, b = i + 1, f = u - i;
            return;
        }
        a = b = u >= hi - 1 ? hi - 1 : lo;
        f = 0;
    };
    BilinearTaps t;
    axis(x, view.x0, view.x1, t.xa, t.xb, t.fx);
    axis(y, view.y0, view.y1, t.ya, t.yb, t.fy);
    return t;
}

// The whole-pixel region that every sample of a continuous box [x0, x1] x [y0, y1]
// reads, kept within `bound` (never empty when `bound` is not).
inline image::IRect bilinearFootprintWithin(double x0, double y0, double x1, double y1, const image::IRect& bound) {
    if (bound.isEmpty()) return {};
    BilinearTaps lo = bilinearTapsWithin(x0, y0, bound), hi = bilinearTapsWithin(x1, y1, bound);
    return image::IRect{std::min(lo.xa, hi.xa), std::min(lo.ya, hi.ya), std::max(lo.xb, hi.xb) + 1,
                        std::max(lo.yb, hi.yb) + 1};
}

// One channel (0 red … 3 alpha) of the bilinear sample.
inline double sampleChannel(const image::TileView& src, const BilinearTaps& t, int c) {
    double a = src.at(t.xa, t.ya)[c], b = src.at(t.xb, t.ya)[c];
    double d = src.at(t.xa, t.yb)[c], e = src.at(t.xb, t.yb)[c];
    double bottom = a + (b - a) * t.fx, top = d + (e - d) * t.fx;
    return bottom + (top - bottom) * t.fy;
}

// All four channels of the bilinear sample, the same arithmetic as sampleChannel, with
// the four pixels found once.
inline void sampleChannels(const image::TileView& src, const BilinearTaps& t, double out[4]) {
    const float* pa = src.at(t.xa, t.ya);
    const float* pb = src.at(t.xb, t.ya);
    const float* pd = src.at(t.xa, t.yb);
    const float* pe = src.at(t.xb, t.yb);
    for (int c = 0; c < 4; ++c) {
        double a = pa[c], b = pb[c], d = pd[c], e = pe[c];
        double bottom = a + (b - a) * t.fx, top = d + (e - d) * t.fx;
        out[c] = bottom + (top - bottom) * t.fy;
    }
}

// The same, rounded to float.
inline void samplePixel(const image::TileView& src, const BilinearTaps& t, float out[4]) {
    double wide[4];
    sampleChannels(src, t, wide);
    for (int c = 0; c < 4; ++c) out[c] = float(wide[c]);
}

} // namespace vesk
