#pragma once
// The defringe colour cube of the lens corrections: it desaturates purple and green
// hues by the two amounts, on sRGB-encoded values, at 32 points per axis. The lens
// stage applies it through an edge mask, so only fringes along edges lose colour.
//
// Cubes are cached per DefringeKey, the amounts in whole hundredths, and every cube is
// built from its key's amounts (key / 100), never from the unrounded amounts of
// whichever caller missed first: amounts that share a key always get the same cube, so
// the output never depends on what was rendered before.

#include <cstdint>

#include "Engine/Color/CubeData.h"
#include "Engine/Color/CubeDataCache.h"

namespace vesk {

struct DefringeKey {
    std::int64_t purple = 0; // amount x 100, rounded
    std::int64_t green = 0;

    friend bool operator==(const DefringeKey&, const DefringeKey&) = default;
};

class DefringeCube {
public:
    static constexpr int cubeSize = kCubeSize;
    static constexpr std::size_t cacheCapacity = 8;

    // The process-wide cache (first in, first out, 8 cubes).
    static CubeDataCache<DefringeKey>& cache();

    // Each amount clamped to 0...1 (not finite counts as 0), times 100, rounded half away
    // from zero.
    static DefringeKey key(double purple, double green);

    // The cube of key(purple, green) at cubeSize, from the cache or built from the key.
    static SharedCubeData cachedCubeData(double purple, double green);

    // The cube for the given amounts (clamped to 0...1) at cubeLatticeSize(size) points.
    static CubeData cubeData(double purple, double green, int size);

    // Smooth weights of a hue in degrees: purple rises over 240...270, is 1 up to 300
    // and falls to 0 at 330; green rises over 60...90, is 1 up to 150, 0 at 180.
    static double purpleFringeWeight(double hueDegrees);
    static double greenFringeWeight(double hueDegrees);
};

} // namespace vesk
