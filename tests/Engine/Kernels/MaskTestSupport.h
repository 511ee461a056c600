#pragma once
// Small generated images and the region-invariance check shared by the mask tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/MaskSpec.h"
#include "TestSupport/VectorInvariance.h"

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

// The edge-value picture of TestSupport/VectorInvariance.h (NaN, signed zeros,
// negatives, values above 1, huge ones) as an RGBA buffer over `r` (origin 0).
inline Rgba edgeValueRgba(image::IRect r) {
    const auto buf = makeEdgeValuePicture(r.width(), r.height());
    Rgba img(r);
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) std::copy(buf->at(x, y), buf->at(x, y) + 4, img.at(x, y));
    return img;
}

// Mask values over `r` (origin 0): rows of 0 (blocks left as they are), a ramp
// through 0...1 and past it, and edge values.
inline Plane edgeValueMask(image::IRect r) {
    Plane m(r);
    const int w = r.width(), h = r.height();
    const int n = int(kEdgeValues.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = m.data[std::size_t(y * w + x)];
            switch (y % 3) {
            case 0:
                v = x < 24 ? 0.0f : 0.7f;
                break;
            case 1:
                v = -0.2f + 1.4f * float(x) / float(w);
                break;
            default:
                v = kEdgeValues[std::size_t((x + y) % n)];
                break;
            }
        }
    return m;
}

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
