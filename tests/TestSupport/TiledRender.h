#pragma once
// Renders for tests of image stages: a context with small tiles, so that every render
// is really tiled, and a straight float read-back of a region. Header-only.

#include <gtest/gtest.h>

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

} // namespace vesk::test
