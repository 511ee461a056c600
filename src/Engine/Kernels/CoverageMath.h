#pragma once
// Small shared arithmetic of the mask and lens kernels: clamping that maps NaN to 0, the
// smooth step, the ramp of a radial gradient, the sRGB transfer curve that the stages
// defined on encoded values wrap around themselves, and the halving of a row into spans
// of one value.

#include <algorithm>
#include <cmath>
#include <optional>

#include "Platform/Image/Color.h"
#include "Platform/Image/Luma.h"

// Kept in their own namespace: the names are common and other engine folders may want
// their own versions.
namespace vesk::maskmath {

// x limited to 0...1; NaN gives 0.
inline double clamp01(double x) {
    if (!(x > 0)) return 0;
    return x < 1 ? x : 1;
}

// t * t * (3 - 2t) with t = (x - e0) / (e1 - e0) limited to 0...1. Callers handle e0 == e1.
inline double smoothstep(double e0, double e1, double x) {
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// A radial gradient from 1 at distance r0 to 0 at distance r1 (r1 > r0), linear between;
// 1 inside r0, 0 beyond r1, 0 for a NaN distance.
inline double radialRamp(double d, double r0, double r1) {
    if (d <= r0) return 1;
    if (!(d < r1)) return 0;
    return clamp01((r1 - d) / (r1 - r0));
}

// What a span of a coverage row holds, as its two ends show: one value throughout, or
// pixels that need their own work.
struct SpanVerdict {
    std::optional<float> value; // the value of every pixel of the span
    bool pixelWork = false;     // no whole span of one value can be found inside it
};

// What a shape's coverage holds where it is not one value over a whole span, when only
// its shape is asked for: some value strictly between 0 and 1.
constexpr float kRampPlaceholder = 0.5f;

// row[xa, xb) with whole spans of one value filled at once: `judge(xa, xb)` gives the
// span's SpanVerdict; a span that is neither one value nor pixel work is halved (in whole
// vector steps), down to spans short enough for pixel work, `pixels(row, xa, xb)`.
template <typename Judge, typename Pixels>
void fillSpans(float* row, int xa, int xb, const Judge& judge, const Pixels& pixels) {
    constexpr int kLeastSplitSpan = 16; // shorter spans are not split further
    const SpanVerdict v = judge(xa, xb);
    if (v.value) {
        std::fill(row + xa, row + xb, *v.value);
        return;
    }
    if (v.pixelWork || xb - xa <= kLeastSplitSpan) {
        pixels(row, xa, xb);
        return;
    }
    const int mid = xa + (((xb - xa) / 2 + 3) & ~3);
    fillSpans(row, xa, mid, judge, pixels);
    fillSpans(row, mid, xb, judge, pixels);
}

using image::luma709;

// The sRGB transfer curve, extended to negative values by odd symmetry so that
// unclamped linear values survive a round trip.
inline double srgbEncode(double x) {
    double a = std::fabs(x);
    double e = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return x < 0 ? -e : e;
}
inline double srgbDecode(double x) {
    double a = std::fabs(x);
    double d = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return x < 0 ? -d : d;
}

// The same curve through the image layer's tables, for per-pixel loops: a pow per
// channel would dominate range masks and defringe. Outside the tables' span (negative
// or very bright values, NaN) it falls back to the exact curve.
inline float srgbEncodeFast(float x) { return x >= 0 ? image::srgbEncodeFast(x) : float(srgbEncode(x)); }
inline float srgbDecodeFast(float x) { return x >= 0 ? image::srgbDecodeFast(x) : float(srgbDecode(x)); }

} // namespace vesk::maskmath
