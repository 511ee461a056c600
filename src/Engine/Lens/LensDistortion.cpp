#include "Engine/Lens/LensDistortion.h"

#include <algorithm>
#include <cmath>

#include "Engine/Kernels/BilinearSampling.h"
#include "Engine/Kernels/CheckedInt.h"

namespace vesk {

std::optional<LensDistortion> LensDistortion::make(double distortion, const PixelRect& e) {
    if (distortion == 0 || !std::isfinite(distortion)) return std::nullopt;
    LensDistortion d;
    d.pixels_ = pixelRegion(e);
    if (d.pixels_.isEmpty()) return std::nullopt;
    double halfDiagonal = std::hypot(e.width, e.height) * 0.5;
    if (!(halfDiagonal > 0) || !std::isfinite(halfDiagonal)) return std::nullopt;
    d.cx_ = e.x + e.width * 0.5;
    d.cy_ = e.y + e.height * 0.5;
    d.k_ = distortion * -kDistortionMaxScale;
    d.invNorm_ = 1 / halfDiagonal;
    d.halfDiagonal_ = halfDiagonal;
    return d;
}

PixelPoint LensDistortion::sourceOf(PixelPoint p) const {
    double dx = p.x - cx_, dy = p.y - cy_;
    double rho2 = (dx * invNorm_) * (dx * invNorm_) + (dy * invNorm_) * (dy * invNorm_);
    double f = 1 + k_ * rho2;
    return {cx_ + dx * f, cy_ + dy * f};
}

image::IRect LensDistortion::regionOfInterest(const image::IRect& region) const {
    image::IRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return {};
    // A pixel at distance ρ·R from the centre samples |k|·ρ³·R away from itself, so the
    // region's farthest corner bounds the move: |k| × R at the frame's corners, far less
    // for a zoom region near the middle. Two more pixels hold the bilinear taps. Samples
    // past the extent read the view's edge, which the clamped input makes the extended edge.
    const double fx = std::max(std::fabs(inside.x0 - cx_), std::fabs(inside.x1 - cx_));
    const double fy = std::max(std::fabs(inside.y0 - cy_), std::fabs(inside.y1 - cy_));
    const double rho = std::hypot(fx, fy) * invNorm_;
    const double reach = std::fabs(k_) * halfDiagonal_ * rho * rho * rho;
    int margin = checkedToInt<int>(reach, Rounding::up, 0, image::IRect::kFar, image::IRect::kFar);
    return inside.outset(margin, margin).outset(2, 2).intersected(pixels_);
}

void LensDistortion::render(const image::TileView& src, const image::IRect& region, float* out,
                            std::ptrdiff_t rowStride) const {
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        // sourceOf, with what depends on the row alone taken out of the pixel loop.
        const double dy = y + 0.5 - cy_;
        const double ny2 = (dy * invNorm_) * (dy * invNorm_);
        for (int x = inside.x0; x < inside.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            const double dx = x + 0.5 - cx_;
            const double f = 1 + k_ * ((dx * invNorm_) * (dx * invNorm_) + ny2);
            samplePixel(src, bilinearTapsWithin(cx_ + dx * f, cy_ + dy * f, src.rect), o);
        }
    }
}

} // namespace vesk
