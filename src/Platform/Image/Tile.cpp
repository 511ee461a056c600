/*
 * Zeroes, copies and allocates float RGBA pixel rows. zeroOutside clears the parts of a span that
 * lie outside a kept rectangle. copyRowZeroPadded fills the columns a view lacks with zeros, and
 * copyRowEdgeExtended fills them by repeating its edge pixels. Each pixel takes 4 floats, so every
 * byte count is pixels × 4 × sizeof(float).
 */
#include "Platform/Image/Tile.h"

#include <algorithm>

namespace vesk::image {

float* TileBuffer::allocateFloats(std::size_t count) {
    constexpr std::size_t kLarge = std::size_t(8) << 20;
    return memory::allocateFloats(count, kLarge);
}

void TileSpan::zeroOutside(const IRect& keep) const {
    if (rect.isEmpty()) return;
    const IRect k = keep.intersected(rect);
    // When keep covers the whole span there is nothing to clear.
    if (!k.isEmpty() && k == rect) return;
    const std::size_t rowBytes = std::size_t(rect.width()) * 4 * sizeof(float);
    for (int y = rect.y0; y < rect.y1; ++y) {
        float* r = row(y);
        // Rows outside keep's rows are cleared whole, and so is every row when keep misses the
        // span.
        if (k.isEmpty() || y < k.y0 || y >= k.y1) {
            std::memset(r, 0, rowBytes);
            continue;
        }
        // Inside keep's rows, only the columns to its left and right are cleared: with the span at
        // x 0..10 and keep at 3..7, pixels 0–2 and 7–9 become zero.
        std::memset(r, 0, std::size_t(k.x0 - rect.x0) * 4 * sizeof(float));
        std::memset(r + std::size_t(k.x1 - rect.x0) * 4, 0, std::size_t(rect.x1 - k.x1) * 4 * sizeof(float));
    }
}

void copyRowZeroPadded(const TileView& src, int y, int x0, int x1, float* dst) {
    if (x1 <= x0) return;
    if (y < src.rect.y0 || y >= src.rect.y1 || src.rect.isEmpty()) {
        std::memset(dst, 0, std::size_t(x1 - x0) * 4 * sizeof(float));
        return;
    }
    // a is where the view's columns begin inside [x0, x1), and b is where they end, never before
    // a. With x0 = 0, x1 = 10 and the view at 4..20, a = 4 and b = 10: 4 zero pixels, then 6
    // copied, then none.
    const int a = std::clamp(src.rect.x0, x0, x1), b = std::clamp(src.rect.x1, a, x1);
    std::memset(dst, 0, std::size_t(a - x0) * 4 * sizeof(float));
    if (b > a) std::memcpy(dst + std::size_t(a - x0) * 4, src.at(a, y), std::size_t(b - a) * 4 * sizeof(float));
    std::memset(dst + std::size_t(b - x0) * 4, 0, std::size_t(x1 - b) * 4 * sizeof(float));
}

void copyRowEdgeExtended(const TileView& src, int y, int lo, int hi, int x0, int x1, float* dst) {
    int x = x0;
    // Columns left of lo each repeat pixel lo. With lo = 2, hi = 5, x0 = 0 and x1 = 7, this writes
    // 2 copies of pixel 2, then 3 copied pixels, then 2 copies of pixel 4.
    for (; x < x1 && x < lo; ++x, dst += 4) std::memcpy(dst, src.at(lo, y), 4 * sizeof(float));
    // The columns inside [lo, hi) are contiguous in the view, so they are copied with one memcpy.
    const int mid = std::min(x1, hi);
    if (mid > x) {
        std::memcpy(dst, src.at(x, y), std::size_t(mid - x) * 4 * sizeof(float));
        dst += std::size_t(mid - x) * 4;
        x = mid;
    }
    for (; x < x1; ++x, dst += 4) std::memcpy(dst, src.at(hi - 1, y), 4 * sizeof(float));
}

} // namespace vesk::image
