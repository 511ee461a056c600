#pragma once
// Lateral chromatic aberration: the red and blue channels are scaled about the extent's
// middle by 1 + 0.01 × caRedCyan and 1 + 0.01 × caBlueYellow (read bilinearly from the
// input clamped to its extent, which the stage wraps); green stays in place. The channels are recombined by a
// per-channel maximum over black, so negative values become 0, and the output is opaque. A scale that is not a finite
// non-zero number leaves its channel unscaled.

#include <cstddef>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class ChromaticAberration {
public:
    static constexpr double kCAMaxScale = 0.01;

    // Nothing when both amounts are 0 (or not finite) or the extent has no area.
    static std::optional<ChromaticAberration> make(double caRedCyan, double caBlueYellow, const PixelRect& extent);

    double redScale() const { return redScale_; }
    double blueScale() const { return blueScale_; }

    // Where the output at p reads a channel scaled by `scale`.
    PixelPoint sourceOf(PixelPoint p, double scale) const;

    image::IRect regionOfInterest(const image::IRect& region) const;
    // `src`, a view of the input clamped to its extent, must cover
    // regionOfInterest(region). Writes opaque RGBA floats.
    void render(const image::TileView& src, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const;

private:
    double cx_ = 0, cy_ = 0, redScale_ = 1, blueScale_ = 1;
    image::IRect pixels_;
};

} // namespace vesk
