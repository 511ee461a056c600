// The pixels of the hover highlight with the real develop engine: the tint colour
// contrasts with what it covers and its opacity is 0.4 times the coverage.

#include <gtest/gtest.h>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Vision/HoverHighlightBuild.h"
#include "TestSupport/StandardStages.h"
#include "Engine/MaskRender/MaskOverlay.h"

namespace vesk::test {
namespace {

struct Pixel {
    int r, g, b, a;
};

// Reads the RGBA bytes of the middle pixel, at row height/2 and column width/2 with four bytes per
// pixel; for 24×16 that is row 8, column 12, so byte index (8·24 + 12)·4 = 816.
Pixel centre(const PreviewBitmap& bitmap) {
    const std::size_t i = (static_cast<std::size_t>(bitmap->height / 2) * bitmap->width + bitmap->width / 2) * 4;
    return {bitmap->pixels[i], bitmap->pixels[i + 1], bitmap->pixels[i + 2], bitmap->pixels[i + 3]};
}

TEST(HoverHighlightBuild, FullCoverageGivesTheContrastingColourAtFortyPercent) {
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    struct Case {
        image::Rgba area;
        bool expectCool;
    };
    // An orange area (red above blue) expects a cool tint, so blue beats red; a blue area and a
    // neutral grey both expect red above blue, so grey lands on the warm side.
    for (const Case& c : {Case{{0.8f, 0.5f, 0.1f, 1.0f}, true}, Case{{0.2f, 0.3f, 0.8f, 1.0f}, false},
                          Case{{0.5f, 0.5f, 0.5f, 1.0f}, false}}) {
        const image::Rect extent(0, 0, 24, 16);
        // The fourth field, all white here, is the coverage raster the test name calls full
        // coverage; the first image is the area the tint must contrast with.
        HoverHighlightSnapshot s{EditRecipe(),
                                 image::Image::constant(c.area).cropped(extent),
                                 std::nullopt,
                                 image::Image::constant({1, 1, 1, 1}).cropped(extent),
                                 {}};
        const HoverHighlightResult result = buildHoverHighlightBitmap(s, engine);
        ASSERT_TRUE(result.bitmap);
        EXPECT_EQ(result.bitmap->width, 24);
        const Pixel p = centre(result.bitmap);
        // 0.4 × 255 = 102; the tolerance of 2 absorbs rounding in the render.
        EXPECT_NEAR(p.a, 102, 2); // 0.4 × 255
        if (c.expectCool)
            EXPECT_GT(p.b, p.r);
        else
            EXPECT_GT(p.r, p.b);
    }

    // No coverage: transparent.
    const image::Rect extent(0, 0, 24, 16);
    HoverHighlightSnapshot none{EditRecipe(),
                                image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(extent),
                                std::nullopt,
                                image::Image::constant({0, 0, 0, 1}).cropped(extent),
                                {}};
    const HoverHighlightResult empty = buildHoverHighlightBitmap(none, engine);
    ASSERT_TRUE(empty.bitmap);
    // With a black coverage raster a bitmap still comes back, but its alpha is 0.
    EXPECT_EQ(centre(empty.bitmap).a, 0);
}

} // namespace
} // namespace vesk::test
