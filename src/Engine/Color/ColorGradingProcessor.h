#pragma once
// Three-way colour grading as a colour cube. Each colour is split by its luma
// into overlapping shadow, midtone and highlight weights; each zone pushes the colour
// towards its tint and offsets its lightness in proportion to its weight. Computed on
// sRGB-encoded values in 0...1 as a 32-point cube, cached per whole setting.

#include "Engine/Color/CubeData.h"
#include "Engine/Color/CubeDataCache.h"
#include "Engine/Color/RGBColor.h"
#include "Engine/Recipe/ColorGradingAdjustments.h"

namespace vesk {

// The three zone weights of one luma, each 0...1.
struct TonalWeights {
    double sh = 0;
    double mid = 0;
    double hi = 0;
};

class ColorGradingProcessor {
public:
    static constexpr int cubeSize = kCubeSize;
    static constexpr double kTintStrength = 0.25; // scale of a zone's tint
    static constexpr double kLumPerUnit = 0.2;    // channel offset per unit of luminance

    // The process-wide cube cache (capacity 8), keyed by the whole setting.
    static CubeDataCache<ColorGradingAdjustments>& cubeCache();

    // The cube the chain applies, from the cache (built on a miss), or nothing when the
    // grading is neutral (blending and balance alone never cause work).
    static SharedCubeData cachedCubeData(const ColorGradingAdjustments& grading);

    static CubeData cubeData(const ColorGradingAdjustments& grading, int size);

    // One colour through the grading; neutral gradings return it unchanged.
    static RGBColor graded(const ColorGradingAdjustments& grading, double r, double g, double b);

    // Blending below 0 or NaN gives the narrowest transitions, above 1 the widest;
    // balance is limited to -1...1 (NaN counts as 0).
    static TonalWeights tonalWeights(double luma, double balance, double blending);

    // The tint colour of a zone: grey 0.5 without saturation, else the HSL colour of the
    // hue at saturation min(s, 1) and lightness 0.5.
    static RGBColor zoneTint(double hue, double saturation);

    // Below 0 or NaN gives 0, above 1 gives 1.
    static double clamp01(double v);
};

} // namespace vesk
