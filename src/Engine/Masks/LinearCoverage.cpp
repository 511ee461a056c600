#include "Engine/Masks/LinearCoverage.h"

#include <cmath>

#include "Engine/Masks/CoverageMath.h"

namespace vesk {

using namespace maskmath;

LinearCoverage LinearCoverage::fromLinear(const LinearMask& mask, const PixelRect& e) {
    LinearCoverage c;
    c.pixels = pixelRegion(e);
    c.inverted = mask.inverted;
    if (c.pixels.isEmpty()) return c;
    PixelPoint p0 = toPixel(mask.start, e), p1 = toPixel(mask.end, e);
    double dx = p1.x - p0.x, dy = p1.y - p0.y;
    // hypot keeps far-apart points from overflowing a squared length.
    double len = std::hypot(dx, dy);
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !(len > 0) || !std::isfinite(len)) return c;
    c.x0 = p0.x;
    c.y0 = p0.y;
    c.ux = dx / len;
    c.uy = dy / len;
    c.length = len;
    return c;
}

double LinearCoverage::valueAt(double x, double y) const {
    if (!(length > 0)) return 0;
    double t = ((x - x0) * ux + (y - y0) * uy) / length;
    if (std::isnan(t)) return 0;
    return 1 - clamp01(t);
}

void LinearCoverage::render(const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float v = 0;
            if (pixels.contains(x, y)) {
                double c = valueAt(x + 0.5, y + 0.5);
                v = float(inverted ? 1 - c : c);
            }
            row[x - region.x0] = v;
        }
    }
}

void renderLinearCoverage(const LinearMask& mask, const PixelRect& extent, const RegionRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    LinearCoverage::fromLinear(mask, extent).render(region, out, rowStride);
}

} // namespace vesk
