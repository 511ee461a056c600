/*
 * Builds the small opaque test pictures and renders them for the develop tests. makeImage fills a
 * fresh buffer from a per-pixel callback, and rampImage is built on top of it. Rendering goes
 * through one shared static context, and px, luma and maxDifference read the rendered buffers
 * back.
 */
#pragma once
// Small generated images for the develop tests and the helpers that render them.

#include <array>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/TiledRender.h"
#include "TestSupport/WorstDifference.h"
#include "Platform/Image/Luma.h"

namespace vesk::test {

using PixelFn = std::function<std::array<float, 3>(int x, int row)>; // row 0 is the top row

// Every pixel gets alpha 1, so images built here are always opaque. The row passed to the callback
// is the same index given to buffer->at, so row 0 of the callback is row 0 of the buffer.
inline image::Image makeImage(int w, int h, const PixelFn& fn) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const auto c = fn(x, row);
            float* p = buffer->at(x, row);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

// A horizontal grey ramp from 0 to 1 (linear), with a colourful band in the lowest rows.
inline image::Image rampImage(int w = 64, int h = 16) {
    return makeImage(w, h, [w, h](int x, int row) -> std::array<float, 3> {
        // Dividing by w - 1 makes the last column exactly 1: with w = 64, x = 0 gives 0 and x = 63
        // gives 1.
        const float v = float(x) / float(w - 1);
        // Only the last four rows are coloured, rows 12 to 15 when h = 16, with green and blue
        // scaled down from the grey value.
        if (row >= h - 4) return {v, 0.5f * v, 0.2f * v};
        return {v, v, v};
    });
}

inline image::RenderContext& testContext() {
    // It is built once on first use and then shared by every test that renders through these
    // helpers, so all of them use the same settings.
    static image::RenderContext context(image::RenderSettings{64, 2});
    return context;
}

inline image::PixelBuffer renderWhole(const image::Image& image) {
    auto r = testContext().renderFloat(image, image::RenderContext::wholeRegion(image));
    EXPECT_TRUE(r.hasValue());
    // A failed render records a test failure and yields an empty buffer, so later size checks or
    // maxDifference see a mismatch instead of reading garbage.
    return r ? std::move(*r) : image::PixelBuffer();
}

inline std::array<float, 4> px(const image::PixelBuffer& b, int x, int row) {
    const float* p = b.at(x, row);
    return {p[0], p[1], p[2], p[3]};
}

inline float luma(const std::array<float, 4>& p) { return image::luma709(p[0], p[1], p[2]); }

inline double maxDifference(const image::PixelBuffer& a, const image::PixelBuffer& b) {
    // The large sentinel makes a size mismatch fail every tolerance these tests use.
    if (a.width != b.width || a.height != b.height) return 1e9;
    WorstDifference d;
    // Every float is compared, alpha included, through WorstDifference.
    for (std::size_t i = 0; i < a.pixels.size(); ++i) d.add(a.pixels[i], b.pixels[i]);
    return d.value();
}

} // namespace vesk::test
