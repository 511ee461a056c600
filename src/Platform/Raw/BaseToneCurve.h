#pragma once
// The RAW decoder's base tone curve and its `boost` blend (docs/filters-raw.md).
//
// base(x) for a linear value x, per channel:
//   s = x · (1 + a) / (x + a), a = 4          a soft highlight shoulder, s(1) = 1
//   e = sRGB-encode(s)                         to a perceptual scale
//   e' = (1 − k) · e + k · (3e² − 2e³), k = 0.3   a gentle S (contrast, toe)
//   base(x) = sRGB-decode(e')
// on 0 ≤ x ≤ 1; it is continued by straight lines outside: slope 0.875 below 0
// (base'(0)) and 0.56 above 1 (base'(1)), so it is monotone and unclamped.
// base(0) = 0, base(1) = 1, base(0.18) ≈ 0.216 (mid-grey lifted by about 0.26 EV).
//
// boost(x, b) = x + b · (base(x) − x): b = 0 is the linear rendering, b = 1 (the
// default) the full base curve; other values blend or extrapolate, unclamped.

#include "Platform/ImageIO/TransferFunctions.h"

namespace vesk::raw {

inline constexpr float kBaseCurveShoulder = 4.0f;
inline constexpr float kBaseCurveContrast = 0.3f;
inline constexpr float kBaseCurveSlopeBelow =
    (1.0f - kBaseCurveContrast) * (1.0f + kBaseCurveShoulder) / kBaseCurveShoulder;
inline constexpr float kBaseCurveSlopeAbove =
    (1.0f - kBaseCurveContrast) * kBaseCurveShoulder / (1.0f + kBaseCurveShoulder);

inline float baseToneCurve(float x) {
    if (x <= 0.0f) return x * kBaseCurveSlopeBelow;
    if (x >= 1.0f) return 1.0f + (x - 1.0f) * kBaseCurveSlopeAbove;
    float s = x * (1.0f + kBaseCurveShoulder) / (x + kBaseCurveShoulder);
    float e = imageio::linearToSrgb(s);
    float shaped = (1.0f - kBaseCurveContrast) * e + kBaseCurveContrast * e * e * (3.0f - 2.0f * e);
    return imageio::srgbToLinear(shaped);
}

inline float boostToneCurve(float x, float boost) { return x + boost * (baseToneCurve(x) - x); }

// The same curve from a table of 4097 samples on 0 ... 1 with linear interpolation
// (error below 2e-6), for the per-pixel pass; outside 0 ... 1 the straight lines.
class BaseToneCurveTable {
public:
    static constexpr int kSteps = 4096;
    BaseToneCurveTable() {
        for (int i = 0; i <= kSteps; ++i) table_[i] = baseToneCurve(float(i) / kSteps);
        table_[kSteps + 1] = table_[kSteps];
    }
    float operator()(float x) const {
        if (!(x > 0.0f) || x >= 1.0f) return baseToneCurve(x);
        const float f = x * kSteps;
        const int i = int(f);
        return table_[i] + (table_[i + 1] - table_[i]) * (f - float(i));
    }
    float boost(float x, float amount) const { return x + amount * ((*this)(x)-x); }
    // The samples (kSteps + 2 of them, the last repeated), for vector lookups.
    const float* samples() const { return table_; }

    // boost() of the first three lanes (the fourth is ignored), with the same results,
    // the arithmetic of the three done side by side.
    using Lanes = float __attribute__((vector_size(16)));
    Lanes boost3(Lanes x, float amount) const {
        x[3] = 0.0f;
        const bool inside = x[0] > 0.0f && x[0] < 1.0f && x[1] > 0.0f && x[1] < 1.0f && x[2] > 0.0f && x[2] < 1.0f;
        if (!inside) return Lanes{boost(x[0], amount), boost(x[1], amount), boost(x[2], amount), 0.0f};
        using Indices = int __attribute__((vector_size(16)));
        const Lanes f = x * float(kSteps);
        const Indices i = __builtin_convertvector(f, Indices);
        const Lanes t0{table_[i[0]], table_[i[1]], table_[i[2]], 0.0f};
        const Lanes t1{table_[i[0] + 1], table_[i[1] + 1], table_[i[2] + 1], 0.0f};
        const Lanes base = t0 + (t1 - t0) * (f - __builtin_convertvector(i, Lanes));
        return x + amount * (base - x);
    }

private:
    float table_[kSteps + 2];
};

} // namespace vesk::raw
