#pragma once
// The sRGB transfer function (IEC 61966-2-1) and its inverse, for values in any range:
// negative values mirror the curve, so wide-gamut values survive a round trip.

#include <cmath>

namespace vesk::imageio {

inline float srgbToLinear(float v) {
    float a = std::fabs(v);
    float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return v < 0 ? -l : l;
}

inline float linearToSrgb(float v) {
    float a = std::fabs(v);
    float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return v < 0 ? -e : e;
}

} // namespace vesk::imageio
