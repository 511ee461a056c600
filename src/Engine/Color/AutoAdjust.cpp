/*
 * Turns a mean colour into global adjustments: exposure from Rec. 709 luma against targetLuma, a
 * fixed contrast, and temperature and tint from each channel's relative deviation from the channel
 * mean, all clamped.
 */
#include "Engine/Color/AutoAdjust.h"

#include <algorithm>
#include <cmath>

#include "Engine/Color/AreaAverage.h"
#include "Platform/Image/Luma.h"

namespace vesk {

bool AutoAdjust::isMeasurable(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1;
}

double AutoAdjust::clamp(double v, double lo, double hi) {
    if (v <= lo) return lo;
    if (v > hi) return hi;
    return v;
}

GlobalAdjustments AutoAdjust::suggest(const RGBColor& measured) {
    const RGBColor mean = std::isfinite(measured.r) && std::isfinite(measured.g) && std::isfinite(measured.b)
                              ? measured
                              : fallbackMeanColor;
    GlobalAdjustments out;
    const double luma = image::luma709(mean.r, mean.g, mean.b);
    // The 0.001 floor keeps the log finite. Mid grey 0.5 gives log2(0.9), about -0.15 EV, while a
    // black mean gives about +8.8 EV, which is clamped to 1.5.
    out.exposureEV = clamp(std::log2(targetLuma / std::max(luma, 0.001)), -maxExposureEV, maxExposureEV);
    out.contrast = autoContrast;
    const double m = (mean.r + mean.g + mean.b) / 3;
    // Near-black means leave temperature and tint at their defaults, since dividing by m would
    // blow up.
    if (m > 0.001) {
        // For a mean of (0.6, 0.5, 0.4), m is 0.5, so (-0.2 - 0.2) × 0.5 × 2.5 = -0.5, which sits
        // at the lower bound. Tint is 0 because g equals m.
        out.temperature = clamp(((mean.b - m) / m - (mean.r - m) / m) * 0.5 * wbGain, -maxWBShift, maxWBShift);
        out.tint = clamp((mean.g - m) / m * wbGain, -maxWBShift, maxWBShift);
    }
    return out;
}

RGBColor AutoAdjust::meanColor(const image::Image& image, image::RenderContext& context) {
    const image::Rect e = image.extent();
    if (e.isInfinite() || !isMeasurable(e.width, e.height)) return fallbackMeanColor;
    return averageColor8(image, e, context).value_or(fallbackMeanColor);
}

GlobalAdjustments AutoAdjust::suggest(const image::Image& image, image::RenderContext& context) {
    return suggest(meanColor(image, context));
}

} // namespace vesk
