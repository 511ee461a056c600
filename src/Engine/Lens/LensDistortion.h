#pragma once
// Radial distortion correction as an inverse warp: the output at p reads the input at
// c + (p − c) × (1 + k × (|p − c| / R)²), with c the extent's middle, R half its diagonal
// and k = −0.18 × distortion. Distortion 1 thus samples the corners at 0.82 of their
// distance from the centre; the centre is unchanged. The input is read bilinearly and must
// be clamped to its extent (the stage wraps it); the output is 0 outside the extent.

#include <cstddef>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class LensDistortion {
public:
    static constexpr double kDistortionMaxScale = 0.18;

    // Nothing when the amount is 0 or not finite, or the extent has no area (the stage
    // then passes its input through).
    static std::optional<LensDistortion> make(double distortion, const PixelRect& extent);

    PixelPoint sourceOf(PixelPoint p) const;

    // The input pixels an output region needs: the region grown by how far its samples
    // can move, |k| × R × ρ³ with ρ the normalised distance of its farthest corner (at
    // most |k| × R), and by the bilinear taps; clamped into the extent's pixels.
    image::IRect regionOfInterest(const image::IRect& region) const;

    // `src`, a view of the input clamped to its extent, must cover
    // regionOfInterest(region). Writes RGBA floats.
    void render(const image::TileView& src, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const;

    double k() const { return k_; }

private:
    double cx_ = 0, cy_ = 0, k_ = 0, invNorm_ = 0, halfDiagonal_ = 0;
    image::IRect pixels_;
};

} // namespace vesk
