#pragma once
// Auto tone: from an image's average colour (sRGB-encoded, quantised to 8 bits by the
// measuring render) it suggests an exposure that brings the luminance to a target, a
// small fixed contrast lift and a white-balance correction of the colour cast.
// meanColor measures an image; suggest(RGBColor) is the pure arithmetic that decides.

#include "Engine/Color/RGBColor.h"
#include "Engine/Recipe/GlobalAdjustments.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

class AutoAdjust {
public:
    static constexpr double targetLuma = 0.45;
    static constexpr double maxExposureEV = 1.5;
    static constexpr double maxWBShift = 0.5;
    static constexpr double wbGain = 2.5;
    static constexpr double autoContrast = 0.06;

    // What an image that cannot be measured counts as: mid grey.
    static constexpr RGBColor fallbackMeanColor{0.5, 0.5, 0.5};

    // Whether an extent can be averaged: finite and at least one pixel each way.
    static bool isMeasurable(double width, double height);

    // Defaults everywhere except exposureEV, contrast, temperature and tint. A mean
    // with a component that is not finite counts as fallbackMeanColor, so a failed
    // measurement can never put a non-finite number into a recipe.
    static GlobalAdjustments suggest(const RGBColor& meanColor);

    // The image's average colour over its extent as an 8-bit sRGB render reads it;
    // fallbackMeanColor when the extent is infinite or under a pixel either way, or the
    // render fails.
    static RGBColor meanColor(const image::Image& image,
                              image::RenderContext& context = image::RenderContext::shared());
    // suggest(meanColor(image)).
    static GlobalAdjustments suggest(const image::Image& image,
                                     image::RenderContext& context = image::RenderContext::shared());

    // lo when v <= lo, else hi when v > hi, else v.
    static double clamp(double v, double lo, double hi);
};

} // namespace vesk
