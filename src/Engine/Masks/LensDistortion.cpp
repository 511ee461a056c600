/*
 * Builds a radial distortion stage that resamples each output pixel from a source position. That
 * position is scaled about the extent's centre by 1 + k ρ², where ρ is the distance divided by
 * half the diagonal. make returns no stage for a zero or non-finite amount or an empty extent.
 * regionOfInterest bounds the source render reads by the largest shift inside the extent.
 */
#include "Engine/Masks/LensDistortion.h"

#include <algorithm>
#include <cmath>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/ClampedSampler.h"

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
    // The sign is flipped, so a positive amount gives k below 0 and pulls sample positions toward
    // the centre.
    d.k_ = distortion * -kDistortionMaxScale;
    d.invNorm_ = 1 / halfDiagonal;
    d.halfDiagonal_ = halfDiagonal;
    return d;
}

PixelPoint LensDistortion::sourceOf(PixelPoint p) const {
    double dx = p.x - cx_, dy = p.y - cy_;
    double rho2 = (dx * invNorm_) * (dx * invNorm_) + (dy * invNorm_) * (dy * invNorm_);
    // At a corner ρ² = 1, so the shift is |k| × half diagonal, the largest in the extent. With k =
    // 0.1 and a half diagonal of 500 that is 50 pixels.
    double f = 1 + k_ * rho2;
    return {cx_ + dx * f, cy_ + dy * f};
}

RegionRect LensDistortion::regionOfInterest(const RegionRect& region) const {
    RegionRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return {};
    // Within the extent a sample moves by at most |k| × R; two more pixels hold the taps.
    int margin = checkedToInt<int>(std::fabs(k_) * halfDiagonal_, Rounding::up, 0, RegionRect::kFar, RegionRect::kFar);
    return inside.outset(margin).outset(2).intersected(pixels_);
}

void LensDistortion::render(const RgbaView& src, const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            if (!pixels_.contains(x, y)) {
                std::fill(o, o + 4, 0.0f);
                continue;
            }
            PixelPoint s = sourceOf({x + 0.5, y + 0.5});
            samplePixel(src, bilinearTaps(s.x, s.y, pixels_), o);
        }
    }
}

} // namespace vesk
