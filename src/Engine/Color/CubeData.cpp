/*
 * Looks a colour up in a cube by trilinear interpolation. sampleAxis turns each channel into the
 * lattice index below it and the fraction towards the next index. applyCube then blends the red,
 * green and blue of the eight corner entries, weighting each by the product of those fractions.
 */
#include "Engine/Color/CubeData.h"

#include <algorithm>

namespace vesk {

namespace {

float unit(float v) {
    if (!(v > 0)) return 0; // below 0 or NaN
    return v < 1 ? v : 1;
}

struct AxisSample {
    int lower;  // lattice index at or below the value
    float frac; // weight of lower + 1
};

AxisSample sampleAxis(float v, int n) {
    const float position = unit(v) * static_cast<float>(n - 1);
    int lower = static_cast<int>(position);
    // With n = 32, the value 1 gives position 31, lower 30 and frac 1. The value 0.5 gives
    // position 15.5, lower 15 and frac 0.5.
    lower = std::min(lower, n - 2); // the value 1 falls into the last cell with weight 1
    return {lower, position - static_cast<float>(lower)};
}

} // namespace

std::array<float, 3> applyCube(const CubeData& cube, float r, float g, float b) {
    const int n = cube.size;
    // Cubes too short for n³ four-float entries are never indexed and return the clamped input
    // instead.
    if (n < 2 || cube.values.size() < static_cast<std::size_t>(n) * n * n * 4) return {unit(r), unit(g), unit(b)};

    const AxisSample sr = sampleAxis(r, n);
    const AxisSample sg = sampleAxis(g, n);
    const AxisSample sb = sampleAxis(b, n);
    const std::size_t strideG = static_cast<std::size_t>(n);
    const std::size_t strideB = strideG * n;
    const float* base = cube.values.data();

    std::array<float, 3> out{0, 0, 0};
    for (int db = 0; db < 2; ++db) {
        const float wb = db ? sb.frac : 1 - sb.frac;
        for (int dg = 0; dg < 2; ++dg) {
            const float wg = dg ? sg.frac : 1 - sg.frac;
            for (int dr = 0; dr < 2; ++dr) {
                const float w = wb * wg * (dr ? sr.frac : 1 - sr.frac);
                if (w == 0) continue; // also keeps a non-finite neighbour out of an exact hit
                // Entry (r, g, b) sits at r + n·g + n²·b, and each entry spans four floats.
                const std::size_t index = static_cast<std::size_t>(sr.lower + dr) +
                                          static_cast<std::size_t>(sg.lower + dg) * strideG +
                                          static_cast<std::size_t>(sb.lower + db) * strideB;
                const float* entry = base + index * 4;
                out[0] += w * entry[0];
                out[1] += w * entry[1];
                out[2] += w * entry[2];
            }
        }
    }
    // Alpha, the fourth float of each entry, is never read.
    return out;
}

} // namespace vesk
