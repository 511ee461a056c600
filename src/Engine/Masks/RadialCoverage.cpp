#include "Engine/Masks/RadialCoverage.h"

#include <cmath>
#include <numbers>

#include "Engine/Masks/CoverageMath.h"

namespace vesk {

using namespace maskmath;

namespace {

// A semi-axis as a fraction of one side: at least 0.0001 of it (also for NaN), and no
// larger than the diagonal, beyond which the ellipse already covers every pixel.
double semiAxis(double fraction, double side, double diagonal) {
    double f = fraction >= 0.0001 ? fraction : 0.0001;
    double r = f * side;
    return r < diagonal ? r : diagonal;
}

} // namespace

EllipseCoverage EllipseCoverage::fromRadial(const RadialMask& mask, const PixelRect& e) {
    EllipseCoverage c;
    c.pixels = pixelRegion(e);
    c.inverted = mask.inverted;
    if (c.pixels.isEmpty()) return c;
    double diagonal = std::hypot(e.width, e.height);
    c.rx = semiAxis(mask.radiusX, e.width, diagonal);
    c.ry = semiAxis(mask.radiusY, e.height, diagonal);
    PixelPoint p = toPixel(mask.center, e);
    c.cx = p.x;
    c.cy = p.y;
    c.radius1 = 1 + (mask.feather >= 0.001 ? mask.feather : 0.001);
    c.rotationRadians = -mask.rotationDegrees * std::numbers::pi / 180;
    return c;
}

double EllipseCoverage::valueAt(double x, double y) const {
    double dx = x - cx, dy = y - cy;
    // Undo the rotation, then the scale.
    double cs = std::cos(rotationRadians), sn = std::sin(rotationRadians);
    double ux = (cs * dx + sn * dy) / rx;
    double uy = (-sn * dx + cs * dy) / ry;
    return radialRamp(std::sqrt(ux * ux + uy * uy), 1.0, radius1);
}

void EllipseCoverage::render(const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    if (region.isEmpty()) return;
    double cs = std::cos(rotationRadians), sn = std::sin(rotationRadians);
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        double dy = y + 0.5 - cy;
        for (int x = region.x0; x < region.x1; ++x) {
            float v = 0;
            if (pixels.contains(x, y)) {
                double dx = x + 0.5 - cx;
                double ux = (cs * dx + sn * dy) / rx;
                double uy = (-sn * dx + cs * dy) / ry;
                double c = radialRamp(std::sqrt(ux * ux + uy * uy), 1.0, radius1);
                v = float(inverted ? 1 - c : c);
            }
            row[x - region.x0] = v;
        }
    }
}

void renderRadialCoverage(const RadialMask& mask, const PixelRect& extent, const RegionRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    EllipseCoverage::fromRadial(mask, extent).render(region, out, rowStride);
}

} // namespace vesk
