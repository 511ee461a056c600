#pragma once
// Painted strokes rasterised straight into a requested region.
//
// Each stroke is a row of round dabs along its polyline: radius `radius` × the extent's
// shorter side (at most the extent's diagonal), full coverage out to `hardness` of the
// radius, falling linearly to 0 at the radius. Dabs and strokes combine by maximum, so
// repainting never exceeds full coverage and a soft dab never weakens a harder one.
// Dab centres are spaced a quarter radius apart (at least 1 pixel), widened so that a
// stroke needs about 6000 samples at most; no segment gets more than 4000 samples and no
// stroke more than 6000 dabs.
//
// Preparation turns a mask into clipped dabs once per extent; rendering then touches
// only the dabs whose boxes meet the region, so any region of a render equals that
// region of a whole render exactly. Hostile sidecars are bounded: dabs are clipped to the
// extent (wholly outside ones are dropped), and a mask keeps at most `maxDabsPerMask`
// dabs and at most `dabAreaBudget` × the extent's pixel count of dab area, after which
// further dabs are left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

inline constexpr int maxDabsPerStroke = 6000;
inline constexpr int maxSamplesPerSegment = 4000;
inline constexpr int maxSamplesPerStroke = 6000;

// Pixel points along a polyline of normalised points: points that map to non-finite
// pixels are dropped; fewer than two points are returned as they are; otherwise the
// first point, then for each segment k = ceil(length / s) points at 1/k ... k/k of it,
// k limited to 1...maxSamplesPerSegment, with s = max(spacingPx, total length /
// maxSamplesPerStroke, 0.001). Segments of non-finite length are skipped.
std::vector<PixelPoint> polylineSamples(const std::vector<NormPoint>& points, double spacingPx,
                                        const PixelRect& extent);

// At most maxDabsPerStroke centres: beyond it, exactly that many, at indices
// floor((n / maxDabsPerStroke) × j).
std::vector<PixelPoint> limitDabCentres(std::vector<PixelPoint> centres);

// One stroke's dabs before clipping: radii in pixels and centres.
struct StrokeDabs {
    double innerRadius = 0; // full coverage inside
    double outerRadius = 0; // no coverage beyond
    std::vector<PixelPoint> centres;
};

// Nothing for a stroke that draws nothing (radius not > 0, no points, an extent
// without area).
std::optional<StrokeDabs> strokeDabs(const BrushStroke& stroke, const PixelRect& extent);

struct BrushDab {
    double cx = 0, cy = 0;
    double innerRadius = 0, outerRadius = 0;
    image::IRect box; // pixels the dab can reach, clipped to the extent
};

class BrushCoverage {
public:
    static constexpr std::size_t maxDabsPerMask = 100'000;
    static constexpr std::int64_t dabAreaBudget = 256;

    // Prepares the dabs of every stroke in order. A stop request between strokes ends
    // preparation early (`stopped()`); the caller then discards the result.
    static BrushCoverage fromBrush(const BrushMask& mask, const PixelRect& extent, std::stop_token stop = {});

    // Fills `region`: the maximum of the dabs, inverted when the mask is, 0 outside the
    // extent. Returns false when a stop request arrived between strokes (the region is
    // then incomplete).
    bool render(const image::IRect& region, float* out, std::ptrdiff_t rowStride, std::stop_token stop = {}) const;

    const std::vector<BrushDab>& dabs() const { return dabs_; }
    // Dabs were left out because the mask's budget ran out.
    bool budgetExhausted() const { return budgetExhausted_; }
    bool stopped() const { return stopped_; }

private:
    std::vector<BrushDab> dabs_;
    std::vector<std::size_t> strokeStarts_; // index of each stroke's first dab
    std::vector<image::IRect> strokeBoxes_; // the union of each stroke's dab boxes
    image::IRect pixels_;
    bool inverted_ = false;
    bool budgetExhausted_ = false;
    bool stopped_ = false;
};

} // namespace vesk
