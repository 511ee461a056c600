#pragma once
// Small generated images and the region-invariance check shared by the mask tests.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/MaskSpec.h"

namespace vesk::test {

// A radial mask centred at `c` (fractions of the extent).
inline RadialMask radial(NormPoint c, double rx, double ry, double feather = 0, double rotation = 0,
                         bool inverted = false) {
    RadialMask m;
    m.center = c;
    m.radiusX = rx;
    m.radiusY = ry;
    m.feather = feather;
    m.rotationDegrees = rotation;
    m.inverted = inverted;
    return m;
}

// Single-channel buffer covering a region, rows bottom-up.
struct Plane {
    image::IRect rect;
    std::vector<float> data;

    explicit Plane(image::IRect r, float fill = -1.0f) : rect(r), data(std::size_t(r.area()), fill) {}
    float* base() { return data.data(); }
    std::ptrdiff_t stride() const { return rect.width(); }
    float at(int x, int y) const { return data[std::size_t((y - rect.y0) * rect.width() + (x - rect.x0))]; }
    image::PlaneView view() const { return {data.data(), rect, rect.width()}; }
};

// RGBA buffer covering a region, rows bottom-up.
struct Rgba {
    image::IRect rect;
    std::vector<float> data;

    explicit Rgba(image::IRect r, float fill = 0.0f) : rect(r), data(std::size_t(r.area()) * 4, fill) {}
    float* base() { return data.data(); }
    std::ptrdiff_t stride() const { return std::ptrdiff_t(rect.width()) * 4; }
    float* at(int x, int y) { return data.data() + std::size_t((y - rect.y0) * rect.width() + (x - rect.x0)) * 4; }
    const float* at(int x, int y) const {
        return data.data() + std::size_t((y - rect.y0) * rect.width() + (x - rect.x0)) * 4;
    }
    image::TileView view() const { return {data.data(), rect, std::size_t(stride())}; }
};

// A deterministic opaque test picture: smooth ramps plus a checker, all in 0...1.
inline Rgba testPicture(image::IRect r) {
    Rgba img(r);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float* p = img.at(x, y);
            p[0] = float((x - r.x0) % 17) / 16.0f;
            p[1] = float((y - r.y0) % 13) / 12.0f;
            p[2] = ((x / 5 + y / 7) % 2) ? 0.8f : 0.1f;
            p[3] = 1.0f;
        }
    return img;
}

// Renders `whole` once, then each tile separately, and expects bit-identical values.
using PlaneRender = std::function<void(const image::IRect& region, float* out, std::ptrdiff_t stride)>;
inline void expectRegionInvariant(const image::IRect& whole, const std::vector<image::IRect>& tiles,
                                  const PlaneRender& render) {
    Plane full(whole);
    render(whole, full.base(), full.stride());
    for (const image::IRect& t : tiles) {
        Plane part(t);
        render(t, part.base(), part.stride());
        for (int y = t.y0; y < t.y1; ++y)
            for (int x = t.x0; x < t.x1; ++x) {
                float expected = whole.contains(x, y) ? full.at(x, y) : part.at(x, y);
                ASSERT_EQ(part.at(x, y), expected) << "pixel " << x << "," << y;
            }
    }
}

inline std::vector<image::IRect> awkwardTiles() {
    return {{0, 0, 7, 5}, {13, 9, 31, 22}, {30, 15, 40, 30}, {5, 25, 6, 26}, {35, 0, 40, 3}};
}

} // namespace vesk::test
