#pragma once
// The data of a colour cube: a 3-D lookup table that maps an sRGB-encoded colour to
// another. Every cube stage (HSL, colour grading, the tone-curve fallback, defringe and
// creative LUTs) stores its table in this one layout so one lookup serves them all:
//   - n points per axis; lattice index k along an axis stands for the value k / (n - 1),
//     so 0 and 1 are both lattice points;
//   - entries with red varying fastest, then green, then blue: entry (r, g, b) is number
//     r + n*g + n*n*b;
//   - four 32-bit floats per entry (red, green, blue, alpha), alpha always 1.
// Builders compute in double precision and store floats.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "Engine/Color/RGBColor.h"

namespace vesk {

struct CubeData {
    int size = 0;              // points per axis (at least 2 when built here)
    std::vector<float> values; // size^3 entries of 4 floats

    std::size_t entryCount() const { return values.size() / 4; }
    std::size_t byteCount() const { return values.size() * sizeof(float); }

    friend bool operator==(const CubeData&, const CubeData&) = default;
};

// Cubes are shared between threads and caches without copying; once built they are
// never changed.
using SharedCubeData = std::shared_ptr<const CubeData>;

// Points per axis of every cube stage of the develop chain.
inline constexpr int kCubeSize = 32;

// The lattice size a builder uses when asked for `requested` points: the request when
// it is above 2, otherwise 2.
inline int cubeLatticeSize(int requested) { return requested > 2 ? requested : 2; }

// Builds a cube of cubeLatticeSize(requested) points by calling `map` with every lattice
// colour (in double precision) in entry order; `map` returns the mapped RGBColor.
template <typename Map> CubeData buildCube(int requested, Map&& map) {
    CubeData cube;
    const int n = cubeLatticeSize(requested);
    cube.size = n;
    cube.values.resize(static_cast<std::size_t>(n) * n * n * 4);
    const double step = 1.0 / (n - 1);
    float* out = cube.values.data();
    for (int bi = 0; bi < n; ++bi) {
        for (int gi = 0; gi < n; ++gi) {
            for (int ri = 0; ri < n; ++ri) {
                const RGBColor c = map(ri * step, gi * step, bi * step);
                *out++ = static_cast<float>(c.r);
                *out++ = static_cast<float>(c.g);
                *out++ = static_cast<float>(c.b);
                *out++ = 1.0f;
            }
        }
    }
    return cube;
}

// Looks an sRGB-encoded colour up in a cube by trilinear interpolation between the
// eight surrounding lattice points. Inputs are clamped to 0...1 (NaN counts as 0), as
// the cube only spans that range. Returns red, green and blue; alpha is the caller's
// (a pixel stage unpremultiplies before and premultiplies after). A cube with fewer
// than 2 points per axis or too little data returns the input clamped.
std::array<float, 3> applyCube(const CubeData& cube, float r, float g, float b);

} // namespace vesk
