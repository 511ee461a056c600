#pragma once
// Clone and heal spots as region functions.
//
// A spot copies the picture around its source onto its target (the running image
// clamped to its extent and shifted by D = target − source, read bilinearly) and blends
// it in through a soft disc: full within r of the target, nothing beyond 1.55 × r, with
// r = radius × the extent's shorter side. A heal spot first shifts the copy's colour,
// in sRGB-encoded values, by the mean of four surround samples of the target minus the
// mean of the source patch (each channel at most ±0.5). Means are taken on the image as
// it entered spot healing, over whole-pixel squares: side 2 × r around the source and
// r around points 1.8 × r right of, left of, above and below the target, clipped to the
// extent; they average linear values in double precision and report the sRGB encoding
// quantised to 8 bits. Only those patches are read.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/SpotEdit.h"

namespace vesk {

struct SpotHealConstants {
    static constexpr double feather = 0.55;
    static constexpr double meanPatchFactor = 2.0;
    static constexpr double ringDistanceFactor = 1.8;
    static constexpr double maxMeanOffset = 0.5;
    static constexpr double ringPatchFactor = 0.5; // surround sample radius per spot radius
};

using RgbMean = std::array<double, 3>;

// Where one spot acts, in the pixel frame.
struct SpotGeometry {
    PixelPoint target;
    PixelPoint source;
    double radius = 0;                     // r in pixels
    double dx = 0, dy = 0;                 // D = target − source
    std::array<PixelPoint, 4> ringCentres; // right, left, above, below the target
    double ringPatchRadius = 0;

    // Nothing for a spot that cannot be placed: radius (fraction or pixels) not a finite
    // number above 0, an offset that is not finite, or an extent without area.
    // Non-finite target or source coordinates count as 0.
    static std::optional<SpotGeometry> make(const SpotEdit& spot, const PixelRect& extent);

    // The soft disc's coverage at a point.
    double featherAt(double x, double y) const;
};

// The square a mean reads: side max(2 × radiusPx, 1) centred on `centre`, intersected
// with the extent, rounded outwards to whole pixels and kept within the extent's pixels;
// nothing when nothing of it is left or the extent is narrower or lower than a pixel.
std::optional<image::IRect> meanPatchRegion(PixelPoint centre, double radiusPx, const PixelRect& extent);

// The patches a heal spot measures on the entry image.
struct SpotMeasurementRegions {
    std::optional<image::IRect> sourcePatch;
    std::array<std::optional<image::IRect>, 4> ring; // right, left, above, below
};
SpotMeasurementRegions spotMeasurementRegions(const SpotGeometry& geometry, const PixelRect& extent);

// The mean of a patch of linear RGBA pixels (the view must cover it), reported as sRGB
// encoding quantised to 8 bits; nothing for an empty patch or a non-finite sum.
std::optional<RgbMean> patchMeanColor(const image::TileView& image, const image::IRect& patch);

// The mean of the present surround samples; nothing when none is present.
std::optional<RgbMean> surroundMean(const std::array<std::optional<RgbMean>, 4>& samples);

// ring − patch per channel, non-finite as 0, clamped to ±maxMeanOffset.
RgbMean healOffsets(const RgbMean& ringMean, const RgbMean& patchMean);

// The colour shift of a heal spot: the surround mean (of the ring samples that are
// present) minus the source patch mean, limited per channel. `patchMean` measures one
// patch of the entry image and is asked only for the patches that exist. Nothing when
// either mean cannot be measured: the spot is then rendered as a clone.
std::optional<RgbMean> measureHealOffsets(const SpotGeometry& geometry, const PixelRect& extent,
                                          const std::function<std::optional<RgbMean>(const image::IRect&)>& patchMean);

class SpotRenderer {
public:
    // Nothing when the spot cannot be placed (it then leaves the image unchanged).
    static std::optional<SpotRenderer> make(const SpotEdit& spot, const PixelRect& extent);

    const SpotGeometry& geometry() const { return geometry_; }
    // The colour shift of a heal spot (all 0 for clone spots and unmeasured heals).
    void setOffsets(const RgbMean& offsets) { offsets_ = offsets; }

    // Pixels of the output that the spot changes: the disc's reach within the extent.
    image::IRect footprint() const { return footprint_; }
    // Pixels of the running image the shifted copy reads for an output region (within
    // the extent); empty when the region misses the footprint.
    image::IRect sourceRegionOfInterest(const image::IRect& region) const;

    // Fills `region` of the output. `running` covers the region (the image entering this
    // spot); `shifted` is the same image clamped to its extent, covering
    // sourceRegionOfInterest(region).
    void render(const image::TileView& running, const image::TileView& shifted, const image::IRect& region, float* out,
                std::ptrdiff_t rowStride) const;
    // Only the pixels of `region` within the footprint, over an output that already holds
    // the running image there.
    void renderDisc(const image::TileView& running, const image::TileView& shifted, const image::IRect& region,
                    float* out, std::ptrdiff_t rowStride) const;

private:
    SpotGeometry geometry_;
    image::IRect pixels_;
    image::IRect footprint_;
    RgbMean offsets_{0, 0, 0};
};

} // namespace vesk
