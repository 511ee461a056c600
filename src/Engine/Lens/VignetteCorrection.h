#pragma once
// Vignette correction: a radial gain that lifts the corners. The gradient g runs from 0
// at the extent's middle to v = clamp(amount, 0, 1) at half the diagonal (linear in the
// distance, v beyond); it is screened over the image, x + g × (1 − x) per colour
// channel, so the centre is unchanged and a corner pixel x becomes x + v × (1 − x). The
// output is opaque; a per-pixel stage (its region of interest is the region itself).

#include <cstddef>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class VignetteCorrection {
public:
    // Nothing when the clamped amount is 0 (negative and NaN included) or the extent has
    // no area.
    static std::optional<VignetteCorrection> make(double amount, const PixelRect& extent);

    double gainAt(double x, double y) const;
    // The gain at half the diagonal and beyond: the clamped amount.
    double amount() const { return amount_; }
    // A per-pixel stage: the region itself, within the extent.
    image::IRect regionOfInterest(const image::IRect& region) const { return region.intersected(pixels_); }
    void render(const image::TileView& src, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const;

private:
    double cx_ = 0, cy_ = 0, halfDiagonal_ = 1, amount_ = 0;
    image::IRect pixels_;
};

} // namespace vesk
