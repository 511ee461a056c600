#pragma once
// Small generated images and comparisons for the image pipeline's tests.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::image::test {

// A deterministic, non-trivial picture: smooth gradients, a hard-edged square and a
// fine checker, with values partly outside 0...1. Opaque unless `alpha` is set.
inline SharedPixelBuffer makePicture(int w, int h, bool alpha = false) {
    auto buf = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            const bool square = x > w / 4 && x < w / 2 && y > h / 3 && y < (2 * h) / 3;
            const bool checker = ((x / 3) + (y / 3)) % 2 == 0;
            p[0] = float(x) / float(w) * 1.2f - 0.05f + (square ? 0.5f : 0.0f);
            p[1] = float(y) / float(h) + (checker ? 0.08f : 0.0f);
            p[2] = 0.5f + 0.4f * std::sin(float(x + 2 * y) * 0.07f);
            p[3] = alpha ? 0.25f + 0.75f * float((x * 7 + y * 3) % 11) / 10.0f : 1.0f;
        }
    return buf;
}

inline Image picture(int w, int h, bool alpha = false) { return Image::fromBuffer(makePicture(w, h, alpha)); }

// Renders premultiplied floats, failing the test on an error.
inline PixelBuffer render(RenderContext& ctx, const Image& img, const IRect& region) {
    auto r = ctx.renderFloat(img, region, AlphaMode::Premultiplied);
    EXPECT_TRUE(r) << (r ? "" : renderErrorName(r.error()));
    return r ? std::move(*r) : PixelBuffer();
}

// Pixel (x, y) of the plane in a buffer rendered over `region` (rows top first).
inline const float* planePixel(const PixelBuffer& b, const IRect& region, int x, int y) {
    return b.at(x - region.x0, region.y1 - 1 - y);
}

inline ::testing::AssertionResult sameBits(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "float " << i << " (pixel " << (i / 4) % std::size_t(a.width) << ", row "
                   << (i / 4) / std::size_t(a.width) << ") differs: " << a.pixels[i] << " vs " << b.pixels[i];
    return ::testing::AssertionSuccess();
}

} // namespace vesk::image::test
