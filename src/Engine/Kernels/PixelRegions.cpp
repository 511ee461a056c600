/*
 * Turns continuous extents and rectangles of the pixel frame into whole-pixel regions, converting
 * each edge with checked rounding clamped to ±kFar, and provides two buffer helpers for coverage
 * kernels. zeroOutside clears the part of an output region beyond the kept pixels and returns what
 * is left to fill. invertInside flips only those kept pixels, so the zeros outside survive
 * inversion.
 */
#include "Engine/Kernels/PixelRegions.h"

#include <algorithm>

#include <cmath>

#include "Engine/Kernels/CheckedInt.h"

namespace vesk {

namespace {

int toEdge(double v, Rounding rounding) {
    return checkedToInt<int>(v, rounding, -image::IRect::kFar, image::IRect::kFar, 0);
}

} // namespace

image::IRect pixelRegion(const PixelRect& e) {
    // Negated comparisons also reject NaN sizes.
    if (!(e.width > 0) || !(e.height > 0)) return {};
    double x1 = e.x + e.width, y1 = e.y + e.height;
    // The far edges are checked separately because x + width can overflow to infinity.
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(x1) || !std::isfinite(y1)) return {};
    // Pixel i is inside when x <= i + 0.5 < x1.
    image::IRect r{toEdge(e.x - 0.5, Rounding::up), toEdge(e.y - 0.5, Rounding::up), toEdge(x1 - 0.5, Rounding::up),
                   toEdge(y1 - 0.5, Rounding::up)};
    return r.isEmpty() ? image::IRect{} : r;
}

image::IRect coveringRegion(double x0, double y0, double x1, double y1) {
    if (!(x1 > x0) || !(y1 > y0)) return {};
    // Example: [1.2, 3.1) becomes pixels 1 to 3 (edges 1 and 4).
    image::IRect r{toEdge(x0, Rounding::down), toEdge(y0, Rounding::down), toEdge(x1, Rounding::up),
                   toEdge(y1, Rounding::up)};
    return r.isEmpty() ? image::IRect{} : r;
}

image::IRect centresWithin(double x0, double y0, double x1, double y1) {
    if (!(x1 >= x0) || !(y1 >= y0)) return {};
    // Pixel i qualifies when x0 <= i + 0.5 <= x1.
    image::IRect r{toEdge(x0 - 0.5, Rounding::up), toEdge(y0 - 0.5, Rounding::up), toEdge(x1 - 0.5, Rounding::down) + 1,
                   toEdge(y1 - 0.5, Rounding::down) + 1};
    return r.isEmpty() ? image::IRect{} : r;
}

image::IRect zeroOutside(const image::IRect& keep, const image::IRect& region, float* out, std::ptrdiff_t rowStride,
                         int channels) {
    const image::IRect inside = region.intersected(keep);
    const std::ptrdiff_t c = channels;
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        if (inside.isEmpty() || y < inside.y0 || y >= inside.y1) {
            std::fill(row, row + region.width() * c, 0.0f);
            continue;
        }
        // Only the margins are cleared; the middle is left for the kernel to fill.
        std::fill(row, row + (inside.x0 - region.x0) * c, 0.0f);
        std::fill(row + (inside.x1 - region.x0) * c, row + region.width() * c, 0.0f);
    }
    return inside;
}

void invertInside(const image::IRect& region, const image::IRect& keep, float* out, std::ptrdiff_t rowStride) {
    const image::IRect inside = region.intersected(keep);
    // Looping only over the intersection keeps the pixels outside the extent at 0.
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = inside.x0; x < inside.x1; ++x) row[x - region.x0] = 1.0f - row[x - region.x0];
    }
}

} // namespace vesk
