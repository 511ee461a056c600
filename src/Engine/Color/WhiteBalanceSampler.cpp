/*
 * Finds the pixel patch a white-balance sample reads and averages it. patchRect flips the top-down
 * point into bottom-up image coordinates, centres a square of the requested side on it, and
 * intersects the square with the extent. meanRGB fetches the image's extent, rejects an infinite
 * one, and hands the rectangle to averageColor8.
 */
#include "Engine/Color/WhiteBalanceSampler.h"

#include <algorithm>
#include <cmath>

#include "Engine/Color/AreaAverage.h"

namespace vesk {

namespace {

double unitOrMiddle(double v) {
    if (!std::isfinite(v)) return 0.5;
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

std::optional<SampleRect> WhiteBalanceSampler::patchRect(const SampleRect& e, const NormPoint& point, int patch) {
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.width) || !std::isfinite(e.height) ||
        e.width < 1 || e.height < 1) {
        return std::nullopt;
    }
    const double x = unitOrMiddle(point.x);
    const double y = unitOrMiddle(point.y);
    // A patch below 2, including 0 and negative values, becomes a single pixel.
    const double k = patch >= 2 ? patch : 1;

    // The point counts from the top; image coordinates count from the bottom.
    const double left = e.x + x * e.width - k / 2;
    // For example, extent (0, 0, 100, 50), point (0.5, 0.5) and patch 11 give left 44.5 and bottom
    // 19.5, so the rectangle is (44.5, 19.5, 11, 11). Point (0, 0) is cut to (0, 44.5, 5.5, 5.5).
    const double bottom = e.y + e.height - y * e.height - k / 2;

    const double x0 = std::max(left, e.x);
    const double y0 = std::max(bottom, e.y);
    const double x1 = std::min(left + k, e.x + e.width);
    const double y1 = std::min(bottom + k, e.y + e.height);
    // The negated comparisons also reject NaN widths and heights.
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return std::nullopt;
    return SampleRect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<RGBColor> WhiteBalanceSampler::meanRGB(const image::Image& image, const NormPoint& point, int patch,
                                                     image::RenderContext& context) {
    const image::Rect e = image.extent();
    if (e.isInfinite()) return std::nullopt;
    const auto rect = patchRect({e.x, e.y, e.width, e.height}, point, patch);
    if (!rect) return std::nullopt;
    return averageColor8(image, {rect->x, rect->y, rect->width, rect->height}, context);
}

} // namespace vesk
