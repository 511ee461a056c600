#pragma once
// Demosaicking of a 2×2 Bayer mosaic that is already black-subtracted, scaled to
// 0...1 and white balanced (SensorData.h).
//
// - Full size: Malvar–He–Cutler (2004), the "gradient-corrected bilinear" 5×5
//   filters: bilinear interpolation plus a Laplacian correction from the site's own
//   colour. Exact on flat fields and on linear ramps. Borders mirror the mosaic about
//   the edge sample, which keeps the colour pattern.
// - Half size: 2×2 superpixels (red, mean of the two greens, blue): cheap, no
//   interpolation, (width / 2) × (height / 2) pixels; a last odd row or column is
//   dropped.
// Both run in parallel over rows (oneTBB) and give the same result for any thread count.

#include <array>
#include <vector>

#include "Platform/Image/PixelBuffer.h"

namespace vesk::raw {

struct BayerImage {
    int width = 0;
    int height = 0;
    std::vector<float> values; // one sample per site, row-major, top row first
    // Colour (0 red, 1 green, 2 blue) of the site at (x, y): pattern[(y & 1) * 2 + (x & 1)].
    std::array<int, 4> pattern{0, 1, 1, 2};

    int colorAt(int x, int y) const { return pattern[(y & 1) * 2 + (x & 1)]; }
    float at(int x, int y) const { return values[std::size_t(y) * width + x]; }
};

// True when the pattern has one red, one blue and two greens.
bool isBayerPattern(const std::array<int, 4>& pattern);

image::PixelBuffer demosaicFullSize(const BayerImage& mosaic);
image::PixelBuffer demosaicHalfSize(const BayerImage& mosaic);

} // namespace vesk::raw
