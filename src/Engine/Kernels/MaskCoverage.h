#pragma once
// Coverage of one mask spec and of a local's combined mask, as region
// functions. A plan is prepared once per mask and extent (dabs sampled, cubes built)
// and then fills any region of the pixel frame; tiles of a render equal the same region
// of a whole render exactly. Coverage is 0 outside the extent and everywhere for an
// extent without area, whatever the inversion.
//
// Per kind: radial, linear and brush are generated from their parameters. Luminance and
// colour masks measure the content image (the pixels at the same place; their region of
// interest is the region itself). Subject, person and face masks take a vision raster
// that the caller has already cropped to the extent and feathered with a Gaussian blur
// of `visionFeatherRadius`; without that raster, or without content, a mask selects
// nothing and its inversion is not applied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "Engine/Kernels/BrushCoverage.h"
#include "Engine/Kernels/LinearCoverage.h"
#include "Engine/Kernels/RadialCoverage.h"
#include "Engine/Kernels/RangeSelectivity.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Engine/Recipe/MaskSpec.h"

namespace vesk {

// What a mask may read besides its own parameters, each covering the rendered region.
struct MaskSources {
    // The image luminance and colour masks measure: linear RGBA.
    std::optional<image::TileView> content;
    // The cropped, feathered vision raster of a subject, person or face spec; asked once
    // per term whatever its kind. Unset or answering nothing: no raster at hand.
    std::function<std::optional<image::PlaneView>(const MaskSpec&)> visionRaster;
};

// Blur radius in pixels for a vision mask's feather: feather × 0.02 × the extent's
// shorter side, or 0 (no blur) when that is not above 0.5 pixel or not finite.
double visionFeatherRadius(double feather, const PixelRect& extent);

// flags[b]: whether the block of 16 values of `row` from 16 × b on (the last one may be
// short) holds a value other than +0.
void nonZeroBlocks(const float* row, int n, std::uint8_t* flags);

// acc ← acc ∪ term (max), acc ∩ term (min) or acc × (1 − term), over `region`.
void combineCoverage(MaskOp op, float* acc, std::ptrdiff_t accStride, const float* term, std::ptrdiff_t termStride,
                     const image::IRect& region);

class MaskCoveragePlan {
public:
    static MaskCoveragePlan prepare(const MaskSpec& spec, const PixelRect& extent, std::stop_token stop = {});

    bool needsContent() const;
    bool isVisionMask() const;
    // The content pixels a region needs: the region within the extent (empty when the
    // mask reads no content).
    image::IRect contentRegionOfInterest(const image::IRect& region) const;

    // Fills `region`; false when a stop request arrived (the region is then incomplete).
    // `shapeOnly`: radial and linear masks give their values only where whole spans hold
    // one value, kRampPlaceholder elsewhere.
    bool render(const image::IRect& region, const MaskSources& sources, float* out, std::ptrdiff_t rowStride,
                std::stop_token stop = {}, bool shapeOnly = false) const;

    const MaskSpec& spec() const { return spec_; }
    bool stopped() const;

private:
    friend class LocalCoveragePlan;

    // Computed from the parameters alone (a shape, a brush, or black): cheap, and
    // known before any other term.
    bool isGeometric() const;
    // Every value is +0 or lies in (0, 1] (vision rasters can hold −0).
    bool valuesWithinUnit() const { return !isVisionMask(); }

    struct Black {};
    struct Range {
        std::optional<RangeCube> cube; // none: selects everything
        bool inverted = false;
        bool requiresTarget = false; // a colour mask without target selects nothing
    };
    struct Vision {
        bool inverted = false;
    };
    using Kernel = std::variant<Black, EllipseCoverage, LinearCoverage, BrushCoverage, Range, Vision>;

    MaskCoveragePlan(MaskSpec spec, image::IRect pixels, Kernel kernel)
        : spec_(std::move(spec)), pixels_(pixels), kernel_(std::move(kernel)) {}

    MaskSpec spec_;
    image::IRect pixels_;
    Kernel kernel_;
};

// A local's primary mask combined in order with its operands (at most eight).
class LocalCoveragePlan {
public:
    static LocalCoveragePlan prepare(const LocalAdjustment& local, const PixelRect& extent, std::stop_token stop = {});

    bool needsContent() const;
    image::IRect contentRegionOfInterest(const image::IRect& region) const;
    bool render(const image::IRect& region, const MaskSources& sources, float* out, std::ptrdiff_t rowStride,
                std::stop_token stop = {}) const;

    std::size_t termCount() const { return terms_.size(); }
    bool stopped() const { return stopped_; }

private:
    struct Term {
        MaskCoveragePlan plan;
        std::optional<MaskOp> op;
    };
    bool renderSkipping(const image::IRect& region, const MaskSources& sources, float* out, std::ptrdiff_t rowStride,
                        const std::stop_token& stop) const;
    std::vector<Term> terms_;
    bool stopped_ = false;
};

} // namespace vesk
