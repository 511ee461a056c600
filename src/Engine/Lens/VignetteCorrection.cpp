/*
 * Builds a radial screen gain from a recipe amount and an extent, then applies it pixel by pixel.
 * make fixes the centre, the half diagonal and the clamped amount. gainAt turns a point into a
 * gain. render screens that gain over each pixel inside the extent, writes opaque alpha, and
 * zeroes everything outside the extent.
 */
#include "Engine/Lens/VignetteCorrection.h"

#include <algorithm>
#include <cmath>

#include "Engine/Kernels/CoverageMath.h"

namespace vesk {

using namespace maskmath;

std::optional<VignetteCorrection> VignetteCorrection::make(double amount, const PixelRect& e) {
    double v = clamp01(amount);
    if (v == 0) return std::nullopt;
    VignetteCorrection c;
    c.pixels_ = pixelRegion(e);
    double halfDiagonal = std::hypot(e.width, e.height) * 0.5;
    // An empty pixel region, or a diagonal that is not positive and finite, would leave gainAt
    // dividing by zero or by NaN, so the stage is left out instead.
    if (c.pixels_.isEmpty() || !(halfDiagonal > 0) || !std::isfinite(halfDiagonal)) return std::nullopt;
    c.cx_ = e.x + e.width * 0.5;
    c.cy_ = e.y + e.height * 0.5;
    c.halfDiagonal_ = halfDiagonal;
    c.amount_ = v;
    return c;
}

double VignetteCorrection::gainAt(double x, double y) const {
    // Example: with amount 0.5, a point at distance R/2 gets 0.5 × 0.5 = 0.25. At distance R or
    // beyond, the clamp holds the gain at 0.5.
    return amount_ * clamp01(std::hypot(x - cx_, y - cy_) / halfDiagonal_);
}

void VignetteCorrection::render(const image::TileView& src, const image::IRect& region, float* out,
                                std::ptrdiff_t rowStride) const {
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = inside.x0; x < inside.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            const float* p = src.at(x, y);
            // The gain is sampled at the pixel centre, so the middle pixel of an odd-sized extent
            // gets exactly 0.
            double g = gainAt(x + 0.5, y + 0.5);
            // Example: x = 0.2 with g = 0.25 gives 0.2 + 0.25 × 0.8 = 0.4, and x = 1 stays 1.
            // Values above 1 move down toward 1, because 1 − x is negative for them.
            for (int c = 0; c < 3; ++c) o[c] = float(p[c] + g * (1 - p[c]));
            o[3] = 1.0f;
        }
    }
}

} // namespace vesk
