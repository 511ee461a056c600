#pragma once
// Defringe: desaturates purple and green fringes near edges.
//
// A 32-point colour cube over sRGB-encoded colours scales the HSL saturation of purple
// hues (full from 270° to 300°, ramping over 240–270° and 300–330°) by 1 − purple and of
// green hues (full from 90° to 150°, ramping over 60–90° and 150–180°) by 1 − green.
// Cubes are cached process-wide under the amounts rounded to hundredths, and each cube
// is built from that same rounded key, so one key always means one cube whichever
// amount asked first. The cube output is blended over the image through a fringe mask:
// edge strength (Sobel magnitude × 2, largest channel), dilated by a disc of 2.5 pixels
// and feathered by a Gaussian of 1.5 pixels, each step with the edges extended.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Engine/Kernels/FifoCubeCache.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

inline constexpr double kDefringeEdgeDilate = 2.5;
inline constexpr double kDefringeMaskFeather = 1.5; // standard deviation of the feather
inline constexpr int kDefringeFeatherReach = 5;     // its sampled kernel's reach, 3 sigma rounded up
inline constexpr double kDefringeEdgeIntensity = 2.0;
inline constexpr int kDefringeCubeSize = 32;

// Smooth-stepped hue weights in degrees (0...360).
double purpleFringeWeight(double hueDegrees);
double greenFringeWeight(double hueDegrees);

// The cube's entries (r, g, b, 1), n = size points a side (kept within 2...64), red
// fastest.
std::vector<float> defringeCubeData(double purple, double green, int size);

// Both amounts clamped to 0...1 (NaN as 0), times 100, rounded to whole numbers.
struct DefringeKey {
    int purple = 0;
    int green = 0;
    friend auto operator<=>(const DefringeKey&, const DefringeKey&) = default;
};
DefringeKey defringeKey(double purple, double green);

// The process-wide defringe cubes: eight keys, first in, first out. Each cube is built
// from its key (the rounded amounts), never from the amounts that first asked for it.
class DefringeCubeCache {
  public:
    explicit DefringeCubeCache(std::size_t capacity = 8) : cache_(capacity) {}

    static DefringeCubeCache& shared();

    SharedCube cube(const DefringeKey& key);
    std::int64_t computations() const { return cache_.computations(); }

  private:
    FifoCubeCache<DefringeKey> cache_;
};

// Edge strength of `src` (linear RGBA): per channel the Sobel gradient magnitude / 4 ×
// 2, the largest of the three, with the edges extended. Needs `src` over
// edgeRegionOfInterest(region).
image::IRect edgeRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeEdges(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                       std::ptrdiff_t rowStride);

// Maximum over a disc of radius kDefringeEdgeDilate (edges extended). Needs `src` over
// dilationRegionOfInterest(region).
image::IRect dilationRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeDilation(const image::PlaneView& src, const PixelRect& extent, const image::IRect& region, float* out,
                          std::ptrdiff_t rowStride);

// The whole fringe mask: edges, dilation and the feather of kDefringeMaskFeather, in one
// pass over a region (0 outside the extent). Needs `src` over
// fringeMaskRegionOfInterest(region): the region grown by the reach of all three.
image::IRect fringeMaskRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeMask(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride);

// The same mask row by row, for callers that make their source pixels row by row too:
// `sourceRow(yy)` gives a view that holds source row yy over the columns of
// fringeMaskRegionOfInterest(region), valid until the next call (rows are asked for in
// ascending order, none twice in a row); `maskRow(y, values)` receives each row y of the
// region within the extent, bottom up, over the region's columns within the extent.
// Source row y has been asked for before mask row y arrives, and at most
// kFringeMaskRowLead rows after it. Uses per-thread scratch: one at a time per thread.
inline constexpr int kFringeMaskRowLead = 1 + int(kDefringeEdgeDilate) + kDefringeFeatherReach;
void streamFringeMask(const PixelRect& extent, const image::IRect& region, const std::function<image::TileView(int)>& sourceRow,
                      const std::function<void(int, const float*)>& maskRow);

class Defringe {
  public:
    // Nothing when both clamped amounts are 0 or the extent has no area.
    static std::optional<Defringe> make(double purple, double green, const PixelRect& extent,
                                        DefringeCubeCache& cache = DefringeCubeCache::shared());

    // The cube applied to one linear colour (encoded, looked up trilinearly, decoded).
    void mapColor(const float* rgbIn, float* rgbOut) const;

    // out = cube(src) × mask + src × (1 − mask); alpha kept; 0 outside the extent.
    // `src` and `mask` cover the region.
    void render(const image::TileView& src, const image::PlaneView& mask, const image::IRect& region, float* out,
                std::ptrdiff_t rowStride) const;

    const DefringeKey& key() const { return key_; }
    // The blend is per pixel: the region itself, within the extent (the fringe mask has
    // its own, grown regions of interest above).
    image::IRect regionOfInterest(const image::IRect& region) const { return region.intersected(pixels_); }

  private:
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes lookupEncoded(const Lanes& encoded) const;
    Lanes mapLanes(const Lanes& rgb) const;

    DefringeKey key_;
    SharedCube cube_;
    image::IRect pixels_;
};

} // namespace vesk
