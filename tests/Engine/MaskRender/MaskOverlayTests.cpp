/*
 * Tests MaskOverlay: tinting an image through a coverage mask at a clamped opacity, turning a
 * coverage mask into an overlay layer, picking the highlight colour from the masked mean colour,
 * computing that mean in encoded terms, and building coverage for the local at an index.
 * test::uniform makes flat images, and renderRegion reads pixels back for comparison.
 */
#include <gtest/gtest.h>

#include "Engine/MaskRender/MaskOverlay.h"
#include "Engine/MaskRender/MaskRenderTestSupport.h"
#include "Platform/Image/Color.h"

namespace vesk {
namespace {

TEST(MaskOverlay, tintLimitsItsOpacity) {
    const image::Image base = test::uniform(4, 4, 0.2f, 0.2f, 0.2f);
    const image::Image white = test::uniform(4, 4, 1, 1, 1);
    const image::Rgba red{1, 0, 0, 1};
    const image::IRect r = image::IRect::fromSize(0, 0, 4, 4);
    struct Case {
        double opacity;
        float expectedRed, expectedGreen;
    };
    // Opacity is clamped to the range 0 to 1. With full white coverage and a base of 0.2, opacity
    // 1.5 gives pure red and -1 leaves the base. Opacity 0.5 gives 0.2 + 0.5 × (1 − 0.2) = 0.6 red
    // and 0.2 × 0.5 = 0.1 green.
    for (const Case& c : {Case{1.5, 1.0f, 0.0f}, Case{-1, 0.2f, 0.2f}, Case{0.5, 0.6f, 0.1f}}) {
        const image::PixelBuffer out = test::renderRegion(MaskOverlay::tint(base, white, red, c.opacity), r);
        EXPECT_NEAR(out.at(1, 1)[0], c.expectedRed, 1e-6) << c.opacity;
        EXPECT_NEAR(out.at(1, 1)[1], c.expectedGreen, 1e-6) << c.opacity;
    }
}

// Zero coverage gives zero in every channel, alpha included, while keeping the given extent.
TEST(MaskOverlay, blackCoverageGivesATransparentLayer) {
    const image::Rect e(0, 0, 6, 5);
    const image::Image layer = MaskOverlay::coverageOverlay(test::uniform(6, 5, 0, 0, 0), e,
                                                            MaskOverlay::highlightColor, MaskOverlay::highlightOpacity);
    EXPECT_EQ(layer.extent(), e);
    const image::PixelBuffer out = test::renderRegion(layer, image::IRect::fromSize(0, 0, 6, 5));
    for (float v : out.pixels) ASSERT_EQ(v, 0.0f);
}

TEST(MaskOverlay, highlightColourContrastsWithTheMaskedMean) {
    struct Case {
        std::optional<std::array<double, 3>> mean;
        bool cool;
    };
    // Warmth is (r + g) / 2 − b. For 0.8, 0.6, 0.5 that is 0.2, enough to turn the highlight cool.
    // For 0.54, 0.52, 0.5 it is only 0.03, and grey or no mean keeps the default colour.
    for (const Case& c :
         {Case{std::array<double, 3>{0.8, 0.6, 0.5}, true}, Case{std::array<double, 3>{0.5, 0.5, 0.5}, false},
          Case{std::array<double, 3>{0.54, 0.52, 0.5}, false}, Case{std::nullopt, false}})
        EXPECT_EQ(MaskOverlay::highlightColorFor(c.mean),
                  c.cool ? MaskOverlay::highlightColorCool : MaskOverlay::highlightColor);

    // A whole-covering mask over a uniform colour: that colour as the user sees it.
    const float lin = float(image::srgbDecode(0.6));
    const image::Image content = test::uniform(8, 8, lin, lin, lin);
    auto whole = MaskOverlay::maskedMeanRGB(content, test::uniform(8, 8, 1, 1, 1), test::smallTileContext());
    ASSERT_TRUE(whole.has_value());
    EXPECT_NEAR((*whole)[0], 0.6, 1e-5);
    // A mask that covers nothing has no mean.
    EXPECT_FALSE(MaskOverlay::maskedMeanRGB(content, test::uniform(8, 8, 0, 0, 0), test::smallTileContext()));
}

TEST(MaskOverlay, theMaskedMeanEncodesEachAverageBeforeDividing) {
    // One column of eight covered: the averages are an eighth of the colour and an
    // eighth of white, each encoded, then divided.
    const image::Image column =
        image::Image::constant({1, 1, 1, 1}).cropped(image::Rect(0, 0, 1, 8)).composited(test::uniform(8, 8, 0, 0, 0));
    const double r = image::srgbDecode(0.6), b = image::srgbDecode(0.552);
    const image::Image content = test::uniform(8, 8, float(r), float(r), float(b));
    auto mean = MaskOverlay::maskedMeanRGB(content, column, test::smallTileContext());
    ASSERT_TRUE(mean.has_value());
    const double eighth = image::srgbEncode(0.125);
    EXPECT_NEAR((*mean)[0], image::srgbEncode(r / 8) / eighth, 1e-4);
    EXPECT_NEAR((*mean)[2], image::srgbEncode(b / 8) / eighth, 1e-4);
    // Here the order decides: dividing first would give 0.6 - 0.552 = 0.048, not warm;
    // encoding first gives about 0.052, warm, so the highlight turns cool.
    EXPECT_GT(((*mean)[0] + (*mean)[1]) * 0.5 - (*mean)[2], MaskOverlay::highlightWarmThreshold);
    EXPECT_EQ(MaskOverlay::adaptiveHighlightColor(content, column, test::smallTileContext()),
              MaskOverlay::highlightColorCool);
}

TEST(MaskOverlay, coverageNeedsALocalAtTheIndex) {
    EditRecipe recipe;
    RadialMask radial;
    GlobalAdjustments a;
    a.exposureEV = 1;
    recipe.locals.push_back(LocalAdjustment("L", "r", MaskSpec(radial), a));
    const image::Image content = test::uniform(10, 10, 0.5f, 0.5f, 0.5f);
    // Only one local exists, so both -1 and 1 are out of range and give no coverage.
    EXPECT_FALSE(MaskOverlay::coverageInContentSpace(recipe, content, SubjectMasks::none(), -1));
    EXPECT_FALSE(MaskOverlay::coverageInContentSpace(recipe, content, SubjectMasks::none(), 1));
    auto c = MaskOverlay::coverageInContentSpace(recipe, content, SubjectMasks::none(), 0);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->mask.extent(), content.extent());
    // Neutral lens and no crop stage: registering changes nothing.
    EXPECT_TRUE(MaskOverlay::registerToDisplay(c->mask, recipe, {}).isSameAs(c->mask));
}

} // namespace
} // namespace vesk
