/*
 * Checks the helpers that prepare an image for a vision backend and turn its mask back into a
 * canvas-sized mask, plus the empty and unavailable states of VisionMaskResult. Each test builds
 * small images with test helpers, calls one static VisionMaskSupport function and checks the
 * extent, the pixel values or whether an optional is set. The rules checked here are these: only
 * an extent above sixteen million pixels is scaled, a mask is stretched to exactly its target
 * rectangle, a raster is empty when its largest byte is zero, and only finite, positive extents
 * can be used.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Vision/FakeVisionBackend.h"
#include "Engine/Vision/VisionMaskSupport.h"

using namespace vesk;

// The limit is inclusive: 4000 by 4000 is exactly 16,000,000 pixels, and the very same image comes
// back.
TEST(VisionMaskSupport, OnlyMoreThanSixteenMillionPixelsAreScaled) {
    const image::Image picture = image::Image::constant({0.5f, 0.5f, 0.5f, 1});
    const image::Rect exact(0, 0, 4000, 4000);
    const image::Image source = picture.cropped(exact);
    EXPECT_TRUE(VisionMaskSupport::downscaledForVision(source, exact).isSameAs(source));

    // 16,000,001 pixels measured by the given extent, not the image's own.
    const image::Rect over(0, 0, 16'000'001, 1);
    const image::Image scaled = VisionMaskSupport::downscaledForVision(source, over);
    // Both sides shrink by the same factor, so the aspect ratio is kept and the area lands on the
    // limit. Each 4000 side loses about 0.000125, which the 1e-6 tolerance resolves.
    const double s = std::sqrt(16'000'000.0 / 16'000'001.0);
    EXPECT_FALSE(scaled.isSameAs(source));
    EXPECT_NEAR(scaled.extent().width, 4000 * s, 1e-6);
    EXPECT_NEAR(scaled.extent().height, 4000 * s, 1e-6);
}

TEST(VisionMaskSupport, AlignedMasksTakeTheTargetExtentExactly) {
    // The left five columns are white and the right five black, so the direction of the mapping
    // can be checked after scaling the 10 by 8 mask.
    const image::Image mask = test::greyImage(10, 8, [](int x, int) { return std::uint8_t(x < 5 ? 255 : 0); });
    // The second target has a negative, fractional origin, so alignment must translate as well as
    // scale, without rounding the extent.
    for (const image::Rect& target : {image::Rect(0, 0, 1000, 800), image::Rect(-37.5, 120.25, 300, 90)}) {
        const auto placed = VisionMaskSupport::aligned(mask, target);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->extent(), target);
    }
    // The left half stays on the left after the move.
    const auto placed = VisionMaskSupport::aligned(mask, image::Rect(100, 50, 200, 160));
    ASSERT_TRUE(placed);
    // In the 200 by 160 target at (100, 50), x = 110 maps to source column 0.5 (white) and x = 290
    // maps to column 9.5 (black).
    EXPECT_EQ(test::redAt(*placed, 110, 60), 255);
    EXPECT_EQ(test::redAt(*placed, 290, 200), 0);

    // Neither an empty image nor an endless constant image has a finite extent to scale from, so
    // no mask is produced.
    EXPECT_FALSE(VisionMaskSupport::aligned(image::Image(), image::Rect(0, 0, 10, 10)));
    EXPECT_FALSE(VisionMaskSupport::aligned(image::Image::constant({1, 1, 1, 1}), image::Rect(0, 0, 10, 10)));
}

TEST(VisionMaskSupport, EmptyRasterIsTheLargestByteBeingZero) {
    auto& ctx = image::RenderContext::shared();
    EXPECT_TRUE(VisionMaskSupport::isEmptyRaster(test::flatGrey(300, 200, 0), ctx));
    const image::Image onePixel =
        test::greyImage(300, 200, [](int x, int y) { return std::uint8_t(x == 299 && y == 0 ? 1 : 0); });
    EXPECT_FALSE(VisionMaskSupport::isEmptyRaster(onePixel, ctx));
    // An image with no finite extent counts as empty rather than failing.
    EXPECT_TRUE(VisionMaskSupport::isEmptyRaster(image::Image::constant({1, 1, 1, 1}), ctx));
    EXPECT_TRUE(VisionMaskSupport::isEmptyRaster(image::Image(), ctx));
    // Below half a step rounds to 0: nothing is selected.
    EXPECT_TRUE(VisionMaskSupport::isEmptyRaster(image::Image::constant({0.4f / 255, 0, 0, 1}).cropped({0, 0, 4, 4}), ctx));
}

TEST(VisionMaskSupport, ExtentsAndEmptyFields) {
    struct Case {
        image::Rect extent;
        bool usable;
    };
    // Usable here means a finite origin with a strictly positive, finite width and height. A
    // half-pixel width still passes. Zero or negative sizes, infinite or null rects and a NaN
    // width do not.
    for (const Case& c : {Case{{0, 0, 10, 10}, true}, Case{{-5, 3, 0.5, 2}, true}, Case{{0, 0, 0, 10}, false},
                          Case{{0, 0, 10, -1}, false}, Case{image::Rect::infinite(), false},
                          Case{image::Rect::null(), false}, Case{{0, 0, NAN, 4}, false}}) {
        EXPECT_EQ(VisionMaskSupport::finiteExtent(c.extent).has_value(), c.usable);
        EXPECT_EQ(VisionMaskSupport::emptyField(c.extent).has_value(), c.usable);
        // Where the extent cannot hold an empty field, VisionMaskResult::empty gives the
        // unavailable status instead of empty.
        const VisionMaskResult empty = VisionMaskResult::empty(c.extent);
        EXPECT_EQ(empty.status(), c.usable ? VisionMaskStatus::empty : VisionMaskStatus::unavailable);
        if (c.usable) {
            EXPECT_EQ(empty.image->extent(), c.extent);
        }
    }
    // prepared rejects an image with no finite extent; on success it carries the image's extent.
    EXPECT_FALSE(VisionMaskSupport::prepared(image::Image::constant({1, 1, 1, 1})));
    const auto prepared = VisionMaskSupport::prepared(test::flatGrey(20, 10, 9));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->extent, image::Rect(0, 0, 20, 10));
}

TEST(VisionMaskResult, SubtractAffectsNothing) {
    const image::Image black = test::flatGrey(2, 2, 0);
    struct Case {
        VisionMaskResult result;
        bool plain, inverted;
    };
    // A coverage result affects something in both directions. An empty mask removes nothing, but
    // its inverse covers everything. An unavailable result removes nothing either way.
    for (const Case& c : {Case{VisionMaskResult::coverage(black), false, false},
                          Case{VisionMaskResult::empty(black), true, false},
                          Case{VisionMaskResult::unavailable(), true, true}}) {
        EXPECT_EQ(c.result.subtractAffectsNothing(false), c.plain);
        EXPECT_EQ(c.result.subtractAffectsNothing(true), c.inverted);
    }
}
