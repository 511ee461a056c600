/*
 * Builds defringe cubes: each lattice colour is converted to HSL, a hue weight for purple and for
 * green is scaled by its amount, and saturation drops by the larger of the two. Cubes are cached
 * by amounts rounded to hundredths.
 */
#include "Engine/Color/DefringeCube.h"

#include <algorithm>
#include <cmath>

#include "Engine/Color/HSLProcessor.h"

namespace vesk {

namespace {

double amount(double v) {
    // NaN, infinities and values at or below 0 give 0; values above 1 give 1.
    if (!std::isfinite(v) || !(v > 0)) return 0;
    return v < 1 ? v : 1;
}

// Smoothstep on the clamped t, 3t² − 2t³; for example, t = 0.5 gives 0.5.
double smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

RGBColor defringed(double purple, double green, double r, double g, double b) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    if (!(mx - mn > 0)) return {r, g, b};
    const HSLColor c = HSLProcessor::rgbToHSL(r, g, b);
    if (!(c.s > 0)) return {r, g, b};
    // The larger weighted amount wins; the two are not added.
    const double a = std::max(purple * DefringeCube::purpleFringeWeight(c.h), green * DefringeCube::greenFringeWeight(c.h));
    if (!(a > 0)) return {r, g, b};
    const double s = c.s * (1 - std::min(a, 1.0));
    // Full removal returns a grey at the colour's lightness.
    if (!(s > 0)) return {c.l, c.l, c.l};
    return HSLProcessor::hslToRGB(c.h, s, c.l);
}

} // namespace

CubeDataCache<DefringeKey>& DefringeCube::cache() {
    static CubeDataCache<DefringeKey> instance(cacheCapacity);
    return instance;
}

DefringeKey DefringeCube::key(double purple, double green) {
    return {static_cast<std::int64_t>(std::round(amount(purple) * 100)),
            static_cast<std::int64_t>(std::round(amount(green) * 100))};
}

SharedCubeData DefringeCube::cachedCubeData(double purple, double green) {
    return cache().data(key(purple, green), [](const DefringeKey& k) {
        // Built from the key, so purple 0.456 becomes key 46 and then the amount 0.46.
        return cubeData(static_cast<double>(k.purple) / 100, static_cast<double>(k.green) / 100, cubeSize);
    });
}

CubeData DefringeCube::cubeData(double purple, double green, int size) {
    const double p = amount(purple);
    const double gr = amount(green);
    return buildCube(size, [&](double r, double g, double b) { return defringed(p, gr, r, g, b); });
}

double DefringeCube::purpleFringeWeight(double h) {
    // Taking the min of a falling and a rising edge gives a plateau. For h = 315: (315 − 300) / 30
    // = 0.5 smooths to 0.5, giving 1 − 0.5 = 0.5, while the rising term is clamped to 1, so the
    // weight is 0.5.
    return std::min(1 - smooth((h - 300) / 30), smooth((h - 240) / 30));
}

double DefringeCube::greenFringeWeight(double h) {
    return std::min(1 - smooth((h - 150) / 30), smooth((h - 60) / 30));
}

} // namespace vesk
