#pragma once
// The lens correction stages a recipe's amounts ask for, prepared for one extent, in
// the order they run: distortion, chromatic aberration, vignette correction, defringe.
// An amount that is 0 or not finite leaves its stage out; when every stage is out the
// corrections pass their input through unchanged.

#include <cstddef>
#include <functional>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Lens/ChromaticAberration.h"
#include "Engine/Lens/Defringe.h"
#include "Engine/Lens/LensDistortion.h"
#include "Engine/Lens/VignetteCorrection.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct LensCorrectionStages {
    std::optional<LensDistortion> distortion;
    std::optional<ChromaticAberration> chromaticAberration;
    std::optional<VignetteCorrection> vignette;
    std::optional<Defringe> defringe;

    static LensCorrectionStages make(const LensCorrections& lens, const PixelRect& extent,
                                     DefringeCubeCache& cache = DefringeCubeCache::shared());

    bool isNeutral() const { return !distortion && !chromaticAberration && !vignette && !defringe; }
};

// Distortion, chromatic aberration and vignette correction as one resampling. Channel c
// of the output at p reads the input at
//   c + d × (1 + k × |d|² / R²),   d = q − c,   q = p scaled about c by 1/s_c,
// with q clamped to the extent's pixel centres: where the two warps one after the other
// would read (the scaled channel sees the distorted image with its edges extended), but
// sampled once, with one bilinear interpolation instead of two, so edges stay a little
// sharper. Green has s = 1. With chromatic aberration the channels are then kept at or
// above 0, as the recombination over black does; the vignette gain is screened over
// them; the output is opaque when either of those runs, otherwise alpha follows the
// distortion.
class LensWarp {
public:
    // Nothing when none of the three stages runs.
    static std::optional<LensWarp> make(const std::optional<LensDistortion>& distortion,
                                        const std::optional<ChromaticAberration>& chromaticAberration,
                                        const std::optional<VignetteCorrection>& vignette, const PixelRect& extent);

    // Where channel c (0 red, 1 green, 2 blue) of the output at p reads the input.
    PixelPoint sourceOf(PixelPoint p, int channel) const;

    // The input pixels an output region needs: the region grown by the farthest any of
    // its channels' samples moves, plus the bilinear taps; within the extent.
    image::IRect regionOfInterest(const image::IRect& region) const;

    // `src`, a view of the input clamped to its extent, must cover
    // regionOfInterest(region). Writes RGBA floats, 0 outside the extent.
    void render(const image::TileView& src, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const;

    // For callers that take a region's rows one at a time: finds what depends on the
    // columns alone, then calls `use` with a function that writes any row y of the region
    // within the extent to `out` (its columns within the extent, RGBA, the same values as
    // render). `src` is as for render. The scratch the function uses is held until `use`
    // returns.
    using RowFunction = std::function<void(int y, float* out)>;
    void renderRows(const image::TileView& src, const image::IRect& region,
                    const std::function<void(const RowFunction&)>& use) const;

private:
    // One region's rows, in the steps renderRows takes.
    class RegionRows;

    // The offset from the centre along one axis (0: x, 1: y) scaled by 1/s of channel c
    // and clamped to the pixel centres of the extent; unscaled channels keep it.
    double scaledOffset(double d, int c, int axis) const;

    double cx_ = 0, cy_ = 0, invNorm_ = 0, k_ = 0;
    double q_[3] = {1, 1, 1};                // 1/s per channel
    double lo_[2] = {0, 0}, hi_[2] = {0, 0}; // first and last pixel centre per axis
    bool moves_[3] = {false, false, false};  // channels read elsewhere than their own pixel
    bool keepAboveZero_ = false, opaque_ = false;
    float vignette_ = 0;
    image::IRect pixels_;
};

} // namespace vesk
