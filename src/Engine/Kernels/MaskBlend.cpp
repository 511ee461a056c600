/*
 * Mixes the base and adjusted pixels over the region, reading both images and the mask at the same
 * absolute coordinates. The output starts at the region's corner, with four floats per pixel and
 * rowStride floats per row.
 */
#include "Engine/Kernels/MaskBlend.h"

#include "Engine/Kernels/CoverageMath.h"

namespace vesk {

using namespace maskmath;

void blendThroughMask(const image::TileView& base, const image::TileView& adjusted, const image::PlaneView& mask,
                      const image::IRect& region, float* out, std::ptrdiff_t rowStride) {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            const float* b = base.at(x, y);
            const float* a = adjusted.at(x, y);
            const float m = float(clamp01(mask.at(x, y)));
            // Exact ends: a black mask returns the base, a white one the adjusted image.
            if (m == 0.0f) {
                for (int c = 0; c < 4; ++c) o[c] = b[c];
            } else if (m == 1.0f) {
                for (int c = 0; c < 4; ++c) o[c] = a[c];
            } else {
                // For example, with m = 0.25, a base of 0.2 and an adjusted value of 0.6 give 0.2
                // + 0.4 × 0.25 = 0.3.
                for (int c = 0; c < 4; ++c) o[c] = b[c] + (a[c] - b[c]) * m;
            }
        }
    }
}

} // namespace vesk
