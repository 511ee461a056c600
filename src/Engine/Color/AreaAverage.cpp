/*
 * Averages a rectangle through the render context. Each linear premultiplied channel is
 * unpremultiplied, sRGB-encoded, premultiplied again and rounded to a multiple of 1/255.
 */
#include "Engine/Color/AreaAverage.h"

#include <algorithm>
#include <cmath>

#include "Platform/Image/Color.h"

namespace vesk {

std::optional<RGBColor> averageColor8(const image::Image& image, const image::Rect& rect,
                                      image::RenderContext& context) {
    if (rect.isNull() || rect.isInfinite()) return std::nullopt;
    auto average = context.areaAverage(image, rect);
    if (!average) return std::nullopt;
    const auto& p = *average;
    const double alpha = std::isfinite(p[3]) ? std::clamp(p[3], 0.0, 1.0) : 0.0;
    // One premultiplied sRGB byte per channel, as an 8-bit render of the average stores it.
    auto byte = [alpha](double premultiplied) {
        // Zero or non-finite alpha yields 0 for every channel instead of dividing by zero.
        if (!(alpha > 0) || !std::isfinite(premultiplied)) return 0.0;
        const double encoded = image::srgbEncode(std::clamp(premultiplied / alpha, 0.0, 1.0)) * alpha;
        return std::round(std::clamp(encoded, 0.0, 1.0) * 255) / 255;
    };
    return RGBColor{byte(p[0]), byte(p[1]), byte(p[2])};
}

} // namespace vesk
