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
#include <optional>
#include <vector>

#include "Engine/Color/CubeDataCache.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Lens/FringeMask.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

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
    CubeDataCache<DefringeKey, std::vector<float>> cache_;
};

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
    DefringeKey key_;
    SharedCube cube_;
    image::IRect pixels_;
};

} // namespace vesk
