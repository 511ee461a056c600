#pragma once
// The develop adjustments that act on a whole image: nineteen scalar
// sliders and three nested groups. The recipe holds one under "global" and every local
// adjustment holds its own under "adjustment". Values are stored unclamped: the slider
// ranges live in the descriptor table (AdjustmentDescriptor.h), the renderer guards
// its own inputs.

#include <cstdint>

#include "Engine/Recipe/ColorGradingAdjustments.h"
#include "Engine/Recipe/HSLAdjustments.h"
#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/ToneCurveAdjustments.h"

namespace vesk {

struct GlobalAdjustments {
    double exposureEV = 0; // stops
    double contrast = 0;
    double saturation = 0;
    double vibrance = 0;
    double highlights = 0;
    double shadows = 0;
    double whites = 0;
    double blacks = 0;
    double temperature = 0; // relative white-balance offset, not kelvin
    double tint = 0;
    double clarity = 0; // large-radius local contrast; negative softens
    double texture = 0; // small-radius local contrast; negative softens
    double dehaze = 0;
    double sharpness = 0;
    double sharpenRadius = 1.7; // pixels at the 1800-pixel reference size
    double vignette = 0;        // negative darkens the corners
    double denoiseLuminance = 0;
    double denoiseColor = 0;
    double denoiseDetail = 0; // detail from before noise reduction put back
    HSLAdjustments hsl;
    ToneCurveAdjustments toneCurve;
    ColorGradingAdjustments colorGrading;
    std::int64_t decodeLossCount = 0; // never written; includes the nested groups' counts

    GlobalAdjustments() = default;

    // Equal to a fresh GlobalAdjustments(), counters included: a value carrying a loss
    // counter is not neutral.
    bool isNeutral() const;

    // Zeroes its own counter, hsl's, toneCurve's and the four curves' counters; counters
    // of array elements (bands, points) are left alone.
    void clearDecodeLossMetadata();

    // Memberwise over all 23 fields; floats numerically (NaN is never equal).
    friend bool operator==(const GlobalAdjustments&, const GlobalAdjustments&) = default;

    // Always all 22 keys; never the counter.
    Json toJson() const;
    // Fails only when `v` is not an object. Bad scalars fall back to their defaults
    // silently; a nested group that fails takes its default and counts 1, one that reads
    // adds its own counter.
    static Decoded<GlobalAdjustments> fromJson(const Json& v);
};

} // namespace vesk
