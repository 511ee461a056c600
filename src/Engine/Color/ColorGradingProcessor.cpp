/*
 * Builds and caches the three-way grading cube. cachedCubeData skips neutral settings and
 * otherwise asks a shared cache of eight entries. On a miss, the cache builds the cube by running
 * graded at every lattice point through buildCube. graded takes the luma and splits it into
 * shadow, midtone and highlight weights with tonalWeights. It then adds each zone's weighted tint
 * offset and lightness offset to the channels before clamping.
 */
#include "Engine/Color/ColorGradingProcessor.h"

#include <algorithm>
#include <cmath>

#include "Engine/Color/HSLProcessor.h"
#include "Platform/Image/Luma.h"

namespace vesk {

namespace {

// A Hermite ease from 0 at e0 to 1 at e1. Equal edges give a hard step instead of dividing by
// zero.
double smoothStep(double e0, double e1, double x) {
    if (e0 == e1) return x < e0 ? 0 : 1;
    const double t = ColorGradingProcessor::clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

} // namespace

double ColorGradingProcessor::clamp01(double v) {
    // The negated test sends NaN to 0 along with the negatives.
    if (!(v > 0)) return 0;
    return v < 1 ? v : 1;
}

CubeDataCache<ColorGradingAdjustments>& ColorGradingProcessor::cubeCache() {
    // The language makes sure this cache is built once, on the first call, even when several
    // threads make that call.
    static CubeDataCache<ColorGradingAdjustments> cache(8);
    return cache;
}

SharedCubeData ColorGradingProcessor::cachedCubeData(const ColorGradingAdjustments& grading) {
    if (grading.isNeutral()) return nullptr;
    return cubeCache().data(grading, [](const ColorGradingAdjustments& key) { return cubeData(key, cubeSize); });
}

CubeData ColorGradingProcessor::cubeData(const ColorGradingAdjustments& grading, int size) {
    return buildCube(size, [&](double r, double g, double b) { return graded(grading, r, g, b); });
}

TonalWeights ColorGradingProcessor::tonalWeights(double luma, double balance, double blending) {
    // Width grows from 0.15 at blending 0 to 0.5 at blending 1.
    const double width = blending >= 0 ? 0.15 + 0.35 * std::min(blending, 1.0) : 0.15; // NaN fails >= 0
    double bal = std::isnan(balance) ? 0 : balance;
    if (bal > 1) bal = 1;
    if (bal <= -1) bal = -1;
    // Positive balance moves both band edges down: balance 1 gives b1 0 and b2 0.5, so highlights
    // start at darker lumas.
    const double shift = -0.25 * bal;
    const double b1 = 0.25 + shift;
    const double b2 = 0.75 + shift;

    const double sh = 1 - smoothStep(b1, b1 + width, luma);
    const double hi = smoothStep(b2 - width, b2, luma);
    // Mid takes whatever shadows and highlights leave. At blending 1 both transitions span b1 to
    // b2, so luma 0.5 gives sh 0.5, mid 0, hi 0.5. At blending 0 the same luma gives mid 1.
    const double mid = 1 - sh - hi;
    return {std::clamp(sh, 0.0, 1.0), std::clamp(mid, 0.0, 1.0), std::clamp(hi, 0.0, 1.0)};
}

RGBColor ColorGradingProcessor::zoneTint(double hue, double saturation) {
    if (!(saturation > 0)) return {0.5, 0.5, 0.5};
    return HSLProcessor::hslToRGB(hue, std::min(saturation, 1.0), 0.5);
}

RGBColor ColorGradingProcessor::graded(const ColorGradingAdjustments& grading, double r, double g, double b) {
    if (grading.isNeutral()) return {r, g, b};
    const double luma = image::luma709(r, g, b);
    const TonalWeights w = tonalWeights(luma, grading.balance, grading.blending);

    double out[3] = {r, g, b};
    const std::pair<double, const ColorGradeZone*> zones[] = {
        {w.sh, &grading.shadows}, {w.mid, &grading.midtones}, {w.hi, &grading.highlights}};
    for (const auto& [weight, zone] : zones) {
        if (!(weight > 0)) continue;
        if (zone->saturation > 0) {
            const RGBColor tint = zoneTint(zone->hue, zone->saturation);
            const double tints[3] = {tint.r, tint.g, tint.b};
            // A tint channel of 1 adds weight × 0.5 × 2 × 0.25 = weight × 0.25, while grey 0.5
            // adds nothing.
            for (int c = 0; c < 3; ++c) out[c] += weight * (tints[c] - 0.5) * 2 * kTintStrength;
        }
        if (zone->luminance != 0) {
            // Luminance 1 at full weight lifts every channel by 0.2.
            for (double& channel : out) channel += weight * zone->luminance * kLumPerUnit;
        }
    }
    // Clamping keeps every cube entry within 0...1.
    return {clamp01(out[0]), clamp01(out[1]), clamp01(out[2])};
}

} // namespace vesk
