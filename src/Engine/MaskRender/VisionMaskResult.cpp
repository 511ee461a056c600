/*
 * Decides whether an extent can carry a vision mask and classifies computed rasters. It builds
 * black fields for empty results. maskSelectsNothing renders the mask in blocks and rounds the
 * largest red value to a byte.
 */
#include "Engine/MaskRender/VisionMaskResult.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace vesk {

bool isUsableMaskExtent(const image::Rect& extent) {
    // Checks x and y separately besides isFinite and requires positive width and height; for
    // example, a 0 × 100 extent is unusable.
    return extent.isFinite() && std::isfinite(extent.x) && std::isfinite(extent.y) && extent.width > 0 &&
           extent.height > 0;
}

std::optional<image::Image> blackMaskField(const image::Rect& extent) {
    if (!isUsableMaskExtent(extent)) return std::nullopt;
    return image::Image::constant({0, 0, 0, 1}).cropped(extent);
}

VisionMaskResult VisionMaskResult::empty(const image::Rect& extent) {
    // An unusable extent cannot carry a black field, so empty degrades to unavailable.
    if (auto field = blackMaskField(extent)) return empty(*field);
    return unavailable();
}

VisionMaskResult VisionMaskResult::classified(std::optional<image::Image> raster, image::RenderContext& context) {
    if (!raster) return unavailable();
    if (maskSelectsNothing(*raster, context)) return empty(std::move(*raster));
    return coverage(std::move(*raster));
}

bool maskSelectsNothing(const image::Image& mask, image::RenderContext& context) {
    if (!isUsableMaskExtent(mask.extent())) return true;
    const image::IRect region = image::RenderContext::wholeRegion(mask);
    if (region.isEmpty()) return true;
    constexpr int block = 256;
    const int columns = (region.width() + block - 1) / block;
    const int rows = (region.height() + block - 1) / block;
    // One slot per 256-pixel block, addressed by the block's index, so blocks can be visited in
    // any order without sharing a running maximum.
    std::vector<float> maxima(std::size_t(columns) * std::size_t(rows), 0.0f);
    const auto visited = context.forEachBlock(mask, region, block, [&](std::size_t index, const image::TileView& px) {
        float best = 0;
        for (int y = px.rect.y0; y < px.rect.y1; ++y) {
            const float* row = px.at(px.rect.x0, y);
            // Only the red channel is read, since the masks are grey.
            for (int x = 0; x < px.rect.width(); ++x) best = std::max(best, row[4 * x]);
        }
        maxima[index] = best;
    });
    // A render that did not visit the blocks counts as selecting nothing.
    if (!visited) return true;
    const float largest = *std::max_element(maxima.begin(), maxima.end());
    // The byte the largest value would render as.
    return !(std::lround(std::clamp(largest, 0.0f, 1.0f) * 255.0f) > 0);
}

} // namespace vesk
