#pragma once
// The eight-band HSL mixer as a colour cube. The bands' hue, saturation and
// lightness shifts become a 32-point cube over sRGB-encoded colours, built on the
// processor and cached per setting; the black-and-white amount is not part of the cube:
// the chain applies it afterwards as a desaturation of the global adjustments.
//
// The HSL conversions here are also the colour-grading cube's and the defringe cube's.

#include <array>
#include <optional>

#include "Engine/Color/CubeData.h"
#include "Engine/Color/CubeDataCache.h"
#include "Engine/Color/RGBColor.h"
#include "Engine/Recipe/HSLAdjustments.h"

namespace vesk {

// Hue in degrees 0 <= h < 360, saturation and lightness 0...1.
struct HSLColor {
    double h = 0;
    double s = 0;
    double l = 0;

    friend bool operator==(const HSLColor&, const HSLColor&) = default;
};

class HSLProcessor {
public:
    static constexpr int cubeSize = kCubeSize;
    static constexpr double hueShiftDegreesPerUnit = 30;
    static constexpr double luminanceShiftPerUnit = 0.5;

    // The process-wide cube cache (capacity 8), keyed by the setting with monochrome 0.
    static CubeDataCache<HSLAdjustments>& cubeCache();

    // Nothing to do at all: every band neutral and monochrome exactly 0.
    static bool isIdentity(const HSLAdjustments& hsl) { return hsl.isNeutral(); }

    // The cube the chain applies, from the cache (built on a miss from the bands only),
    // or nothing when every band is neutral (monochrome alone builds no cube).
    static SharedCubeData cachedCubeData(const HSLAdjustments& hsl);

    // The black-and-white amount the chain applies after the cube: min(monochrome, 1)
    // when monochrome is a finite number above 0, otherwise nothing.
    static std::optional<double> monochromeAmount(const HSLAdjustments& hsl);

    // The cube of the bands (monochrome is ignored) at cubeLatticeSize(size) points.
    static CubeData cubeData(const HSLAdjustments& hsl, int size);

    // Linear weights of the 8 bands (band order) for a hue in degrees: at most two
    // neighbouring bands weigh, summing to 1. A non-finite hue weighs nothing.
    static std::array<double, HSLAdjustments::bandCount> bandWeights(double hueDegrees);

    static HSLColor rgbToHSL(double r, double g, double b);
    static RGBColor hslToRGB(double h, double s, double l);

    // One entry of the cube: a lattice colour through the bands.
    static RGBColor mapped(const HSLAdjustments& hsl, double r, double g, double b);
};

} // namespace vesk
