#pragma once
// How strongly a colour belongs to a range restriction: inside a luminance window and,
// when the colour test is on, near a target colour, with smooth ramps outside. The
// weights are defined on sRGB-encoded values; the per-pixel selectivity is a 32-point
// colour cube of them, looked up with trilinear interpolation after encoding the
// linear pixel (clamped to 0...1). The selectivity is used as coverage directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Engine/Color/CubeDataCache.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/RangeMaskSpec.h"

namespace vesk {

// The effective smoothness: `smoothness` when above 0.001, else 0.001 (NaN too).
double effectiveSmoothness(double smoothness);

// 1 from lo to hi; smooth ramps from lo − s′ up to lo and from hi down to hi + s′.
double luminanceWeight(double luma, double lo, double hi, double smoothness);

// 1 up to `tolerance` of luma-normalised colour distance, falling to 0 at tolerance + s′.
double colorWeight(double r, double g, double b, const NormColor& target, double tolerance, double smoothness);

// The selectivity of one encoded colour under `spec`: the window put in order, the colour
// test on when enabled with a target.
double rangeWeight(const RangeMaskSpec& spec, double r, double g, double b);

// The cube's entries, n = size points a side (kept within 2...64), red fastest, then
// green, then blue; each entry is (w, w, w, 1).
std::vector<float> rangeCubeData(const RangeMaskSpec& spec, int size);

// The process-wide range cubes: eight specs, first in, first out, keyed by the whole spec.
class RangeCubeCache {
public:
    explicit RangeCubeCache(std::size_t capacity = 8) : cache_(capacity) {}

    static RangeCubeCache& shared();

    SharedCube cube(const RangeMaskSpec& spec);
    std::int64_t computations() const { return cache_.computations(); }

private:
    CubeDataCache<RangeMaskSpec, std::vector<float>> cache_;
};

class RangeCube {
public:
    static constexpr int cubeSize = 32;

    // Nothing for a neutral spec: it selects everything and needs no pixel work.
    static std::optional<RangeCube> make(const RangeMaskSpec& spec, RangeCubeCache& cache = RangeCubeCache::shared());

    // Selectivity of an sRGB-encoded colour (each channel clamped to 0...1).
    float lookupFast(float r, float g, float b) const;

    // Fills `region` with the selectivity of `content` (linear RGBA, covering the region).
    void render(const image::TileView& content, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const;

    // Narrows a mask by the selectivity: mask × selectivity over `region`. A local's range
    // restriction refines its combined mask this way, measured on the image entering it.
    void refine(const image::TileView& content, const image::IRect& region, float* mask,
                std::ptrdiff_t rowStride) const;

private:
    SharedCube cube_; // the weight per grid point, red fastest, then what the row loops' shortcuts read
};

} // namespace vesk
