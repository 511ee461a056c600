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
