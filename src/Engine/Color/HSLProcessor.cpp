/*
 * Converts between RGB and HSL and builds the HSL mixer cube. For each lattice colour, its hue
 * picks at most two neighbouring bands with linear weights, their shifts are summed, and the
 * shifted HSL is converted back. The cache key drops monochrome, so settings that differ only in
 * monochrome share one cube.
 */
#include "Engine/Color/HSLProcessor.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// One channel of the HSL to RGB conversion; t is the hue fraction shifted for the
// channel and wrapped once into 0...1.
double hueToRGB(double p, double q, double t) {
    // A single wrap is enough: hslToRGB passes h/360 ± 1/3, and with h in 0...360 that lies within
    // −1/3...4/3.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

double clamp01(double v) {
    if (!(v > 0)) return 0; // below 0 or NaN
    return v < 1 ? v : 1;
}

double wrapDegrees(double h) {
    double w = std::fmod(h, 360.0);
    if (w < 0) w += 360;
    return w;
}

} // namespace

CubeDataCache<HSLAdjustments>& HSLProcessor::cubeCache() {
    static CubeDataCache<HSLAdjustments> cache(8);
    return cache;
}

SharedCubeData HSLProcessor::cachedCubeData(const HSLAdjustments& hsl) {
    // Neutral bands give no cube, even when monochrome is set.
    if (hsl.bandsAreNeutral()) return nullptr;
    return cubeCache().data(hsl.bandsOnly(), [](const HSLAdjustments& key) { return cubeData(key, cubeSize); });
}

std::optional<double> HSLProcessor::monochromeAmount(const HSLAdjustments& hsl) {
    const double m = hsl.monochrome;
    // NaN, infinities and values at or below 0 give nothing.
    if (!std::isfinite(m) || !(m > 0)) return std::nullopt;
    return std::min(m, 1.0);
}

HSLColor HSLProcessor::rgbToHSL(double r, double g, double b) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    const double d = mx - mn;
    if (!(d > 0)) return {0, 0, l};
    // Pure red (1, 0, 0) gives l = 0.5, d = 1 and s = 1 / (1 + 0) = 1.
    const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    double h;
    if (mx == r) {
        // Adding 6 keeps reds leaning to blue positive. For (1, 0, 0.5): (0 − 0.5) / 1 + 6 = 5.5,
        // so the hue is 330°.
        h = (g - b) / d + (g < b ? 6 : 0);
    } else if (mx == g) {
        h = (b - r) / d + 2;
    } else {
        h = (r - g) / d + 4;
    }
    h *= 60;
    // Keeps the hue below 360 when rounding lands exactly on it.
    if (h >= 360) h -= 360;
    if (h < 0) h += 360;
    return {h, s, l};
}

RGBColor HSLProcessor::hslToRGB(double h, double s, double l) {
    if (!(s > 0)) return {l, l, l};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    const double t = h / 360;
    return {hueToRGB(p, q, t + 1.0 / 3.0), hueToRGB(p, q, t), hueToRGB(p, q, t - 1.0 / 3.0)};
}

std::array<double, HSLAdjustments::bandCount> HSLProcessor::bandWeights(double hueDegrees) {
    std::array<double, HSLAdjustments::bandCount> weights{};
    if (!std::isfinite(hueDegrees)) return weights;
    const double h = wrapDegrees(hueDegrees);

    constexpr std::size_t n = HSLAdjustments::bandCount;
    // A hue at or past the last band's centre finds no pair in the loop, so it blends the last
    // band into band 0 across 360.
    std::size_t lower = n - 1; // magenta wraps to red at 360
    std::size_t upper = 0;
    double upperBound = 360;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double c0 = HSLAdjustments::centerHueDegrees(HSLAdjustments::allBands[i]);
        const double c1 = HSLAdjustments::centerHueDegrees(HSLAdjustments::allBands[i + 1]);
        if (c0 <= h && h < c1) {
            lower = i;
            upper = i + 1;
            upperBound = c1;
            break;
        }
    }
    const double lowerCenter = HSLAdjustments::centerHueDegrees(HSLAdjustments::allBands[lower]);
    const double span = upperBound - lowerCenter;
    // Guards against a zero or negative span, which would otherwise divide by it.
    if (span <= 0) {
        weights[lower] = 1;
        return weights;
    }
    // The lower band's weight falls linearly from 1 at its centre to 0 at the next centre; a hue a
    // quarter of the way along gives 0.75 and 0.25.
    const double w = (upperBound - h) / span;
    weights[lower] = w;
    weights[upper] += 1 - w;
    return weights;
}

RGBColor HSLProcessor::mapped(const HSLAdjustments& hsl, double r, double g, double b) {
    const HSLColor c = rgbToHSL(r, g, b);
    const double d = std::max({r, g, b}) - std::min({r, g, b});
    if (!(d > 0) || !(c.s > 0)) return {r, g, b}; // greys carry no hue to shift

    const auto weights = bandWeights(c.h);
    double hueShift = 0, satSum = 0, lumShift = 0;
    // min keeps the loop inside both the bands and the weights.
    const std::size_t bandCount = std::min(hsl.bands.size(), weights.size());
    for (std::size_t i = 0; i < bandCount; ++i) {
        if (weights[i] == 0) continue;
        const HSLBand& band = hsl.bands[i];
        // One unit of band hue is 30°, so hue 1 at full weight turns the hue by +30°.
        hueShift += weights[i] * band.hue * hueShiftDegreesPerUnit;
        satSum += weights[i] * band.saturation;
        lumShift += weights[i] * band.luminance * luminanceShiftPerUnit;
    }
    const double newHue = wrapDegrees(c.h + hueShift);
    // Saturation scales multiplicatively: s = 0.4 with satSum 0.5 gives 0.6, and satSum −1 gives
    // grey.
    const double newSat = clamp01(c.s * (1 + satSum));
    const double newLum = clamp01(c.l + lumShift);
    return hslToRGB(newHue, newSat, newLum);
}

CubeData HSLProcessor::cubeData(const HSLAdjustments& hsl, int size) {
    return buildCube(size, [&](double r, double g, double b) { return mapped(hsl, r, g, b); });
}

} // namespace vesk
