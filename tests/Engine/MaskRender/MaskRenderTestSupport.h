#pragma once
// Small generated images and renders shared by the mask rendering tests.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/TiledRender.h"

namespace vesk::test {

// The red value at plane pixel (x, y) of a buffer rendered over `region`.
inline float redAt(const image::PixelBuffer& buf, const image::IRect& region, int x, int y) {
    return buf.at(x - region.x0, region.y1 - 1 - y)[0];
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
    for (const image::IRect& part : parts) {
        const image::PixelBuffer sub = renderRegion(img, part);
        for (int y = part.y0; y < part.y1; ++y)
            for (int x = part.x0; x < part.x1; ++x) {
                const float* a = sub.at(x - part.x0, part.y1 - 1 - y);
                const float* b = full.at(x - whole.x0, whole.y1 - 1 - y);
                ASSERT_EQ(0, std::memcmp(a, b, 4 * sizeof(float))) << "pixel " << x << "," << y;
            }
    }
}

// An opaque picture with ramps and a checker, linear values in 0...1.
inline image::Image testPicture(int w, int h) {
    auto buf = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            p[0] = float(x % 17) / 16.0f;
            p[1] = float(y % 13) / 12.0f;
            p[2] = ((x / 5 + y / 7) % 2) ? 0.8f : 0.1f;
            p[3] = 1.0f;
        }
    return image::Image::fromBuffer(buf);
}

// One opaque colour over (0, 0, w, h).
inline image::Image uniform(int w, int h, float r, float g, float b) {
    return image::Image::constant({r, g, b, 1}).cropped(image::Rect(0, 0, w, h));
}

} // namespace vesk::test
