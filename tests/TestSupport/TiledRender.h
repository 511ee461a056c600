#pragma once
// Renders for tests of image stages: a context with small tiles, so that every render
// is really tiled, and a straight float read-back of a region. Header-only.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::test {

// A context with 16-pixel tiles on two threads and no kept intermediates.
inline image::RenderContext& smallTileContext() {
    static image::RenderContext ctx(image::RenderSettings{16, 2, 0});
    return ctx;
}

// Straight float RGBA of `region` (rows top first), failing the test on a render error.
inline image::PixelBuffer renderRegion(const image::Image& img, const image::IRect& region) {
    auto r = smallTileContext().renderFloat(img, region);
    EXPECT_TRUE(r.hasValue());
    return r ? std::move(*r) : image::PixelBuffer();
}

// Expects a render of `part` to hold the same bits as the same pixels of `full`, the
// render of `whole`.
inline void expectPartOfWhole(const image::Image& img, const image::PixelBuffer& full, const image::IRect& whole,
                              const image::IRect& part) {
    const image::PixelBuffer sub = renderRegion(img, part);
    ASSERT_EQ(sub.width, part.width());
    ASSERT_EQ(sub.height, part.height());
    for (int y = part.y0; y < part.y1; ++y)
        for (int x = part.x0; x < part.x1; ++x) {
            const float* a = sub.at(x - part.x0, part.y1 - 1 - y);
            const float* b = full.at(x - whole.x0, whole.y1 - 1 - y);
            ASSERT_EQ(0, std::memcmp(a, b, 4 * sizeof(float))) << "pixel " << x << "," << y;
        }
}

// Renders the whole extent and `part` and expects the part to hold exactly the same
// values as the same pixels of the whole render.
inline void expectRegionInvariant(const image::Image& img, const image::IRect& part) {
    const image::IRect whole = image::RenderContext::wholeRegion(img);
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_TRUE(whole.contains(part));
    expectPartOfWhole(img, renderRegion(img, whole), whole, part);
}

// Renders the whole extent and several sub-regions and expects the sub-regions to hold
// exactly the same values as the same pixels of the whole render.
inline void expectRegionInvariant(const image::Image& img) {
    const image::IRect whole = image::RenderContext::wholeRegion(img);
    ASSERT_FALSE(whole.isEmpty());
    const image::PixelBuffer full = renderRegion(img, whole);
    const int w = whole.width(), h = whole.height();
    const std::vector<image::IRect> parts{
        image::IRect::fromSize(whole.x0, whole.y0, 1, 1),
        image::IRect::fromSize(whole.x0 + w / 3, whole.y0 + h / 4, w / 2, h / 3),
        image::IRect::fromSize(whole.x0 + w - 7, whole.y0 + h - 5, 7, 5),
        image::IRect::fromSize(whole.x0 + 3, whole.y0 + h / 2, w - 6, 1),
    };
    for (const image::IRect& part : parts) expectPartOfWhole(img, full, whole, part);
}

} // namespace vesk::test
