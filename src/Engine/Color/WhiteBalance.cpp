/*
 * Turns a sampled colour into white-balance values. shift measures how far each channel strays
 * from the sample's mean brightness, and neutralize adds that shift to the current settings. Both
 * results are clamped to plus or minus recipeLimit.
 */
#include "Engine/Color/WhiteBalance.h"

#include <cmath>

#include "Engine/Color/AutoAdjust.h"

namespace vesk {

WhiteBalance::WBResult WhiteBalance::shift(const RGBColor& c) {
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) return {0, 0};
    const double m = (c.r + c.g + c.b) / 3;
    // A black or near-black sample has no usable cast, and dividing by its mean would blow up.
    if (m <= 1e-6) return {0, 0};
    const double temperature =
        AutoAdjust::clamp(((c.b - m) / m - (c.r - m) / m) * 0.5 * gain, -recipeLimit, recipeLimit);
    const double tint = AutoAdjust::clamp((c.g - m) / m * gain, -recipeLimit, recipeLimit);
    return {temperature, tint};
}

WhiteBalance::WBResult WhiteBalance::neutralize(const RGBColor& sampled, double currentTemperature,
                                                double currentTint) {
    const WBResult delta = shift(sampled);
    const double t = std::isfinite(currentTemperature) ? currentTemperature : 0;
    const double i = std::isfinite(currentTint) ? currentTint : 0;
    // Clamps again because the current value plus the shift can exceed the limit.
    return {AutoAdjust::clamp(t + delta.temperature, -recipeLimit, recipeLimit),
            AutoAdjust::clamp(i + delta.tint, -recipeLimit, recipeLimit)};
}

} // namespace vesk
