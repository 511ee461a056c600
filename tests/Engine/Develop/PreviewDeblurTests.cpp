// The preview's light deblur: when it leaves the image alone, and what it does to an edge.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/PreviewDeblur.h"

namespace vesk {
namespace {

using test::px;

// A vertical step from dark grey to light grey in the middle.
image::Image deblurStepImage() {
    // The step sits between columns 15 (last dark) and 16 (first light) on every one of the 8
    // rows.
    return test::makeImage(32, 8, [](int x, int) -> std::array<float, 3> {
        const float v = x < 16 ? 0.2f : 0.6f;
        return {v, v, v};
    });
}

// Only the strength and the method are set; every other DeblurSpec field keeps its default.
DeblurSpec spec(double strength, DeblurMethod method = DeblurMethod::deblurLite) {
    DeblurSpec s;
    s.strength = strength;
    s.method = method;
    return s;
}

TEST(PreviewDeblur, LeavesTheImageAloneWhenThereIsNothingToDo) {
    const image::Image step = deblurStepImage();
    struct Case {
        const char* name;
        DeblurSpec spec;
    };
    // A strength of zero, a negative, NaN or infinite strength, one below the epsilon, or the off
    // method must each return the very same image.
    const Case cases[] = {
        {"strength 0", spec(0)},
        {"below epsilon", spec(0.0000005)},
        {"negative", spec(-0.4)},
        {"not a number", spec(std::numeric_limits<double>::quiet_NaN())},
        {"infinite", spec(std::numeric_limits<double>::infinity())},
        {"method off", spec(0.8, DeblurMethod::off)},
    };
    for (const Case& c : cases) EXPECT_TRUE(DeblurEngine::previewDeblur(step, c.spec).isSameAs(step)) << c.name;

    // Cropping to 0.5 wide leaves less than one pixel, which must also pass through untouched.
    const image::Image empty = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect{0, 0, 0.5, 4});
    EXPECT_TRUE(DeblurEngine::previewDeblur(empty, spec(0.8)).isSameAs(empty)) << "less than a pixel wide";
    const image::Image infinite = image::Image::constant({0.5f, 0.5f, 0.5f, 1});
    EXPECT_TRUE(DeblurEngine::previewDeblur(infinite, spec(0.8)).isSameAs(infinite)) << "infinite extent";
}

TEST(PreviewDeblur, SharpensAnEdgeAndKeepsFlatAreasAndTheExtent) {
    const image::Image step = deblurStepImage();
    // 0.00001 is just above the epsilon, while 0.0000005 in the case list above falls below it.
    const image::Image out = DeblurEngine::previewDeblur(step, spec(0.00001));
    EXPECT_FALSE(out.isSameAs(step)) << "a strength just above epsilon applies";

    const auto before = test::renderWhole(step);
    const auto after = test::renderWhole(DeblurEngine::previewDeblur(step, spec(0.8)));
    ASSERT_EQ(after.width, 32);
    ASSERT_EQ(after.height, 8);
    // Overshoot on both sides of the edge, nothing far from it.
    EXPECT_LT(px(after, 15, 4)[0], px(before, 15, 4)[0] - 0.01f);
    EXPECT_GT(px(after, 16, 4)[0], px(before, 16, 4)[0] + 0.01f);
    // Columns 2 and 29 lie far from the edge and must stay at their flat values within 1e-4.
    EXPECT_NEAR(px(after, 2, 4)[0], 0.2f, 1e-4);
    EXPECT_NEAR(px(after, 29, 4)[0], 0.6f, 1e-4);
}

TEST(PreviewDeblur, ClampsTheStrengthAndNeverRunsAModel) {
    const image::Image step = deblurStepImage();
    const auto one = test::renderWhole(DeblurEngine::previewDeblur(step, spec(1.0)));
    const auto more = test::renderWhole(DeblurEngine::previewDeblur(step, spec(1.5)));
    // Strengths above 1 are clamped, so 1.5 renders exactly as 1.
    EXPECT_EQ(test::maxDifference(one, more), 0.0) << "1.5 works as 1";

    const auto lite = test::renderWhole(DeblurEngine::previewDeblur(step, spec(0.5)));
    // In the preview the ai method gives exactly the lite result, and both equal deblurLite called
    // with the same strength over the image's own extent.
    const auto model = test::renderWhole(DeblurEngine::previewDeblur(step, spec(0.5, DeblurMethod::ai)));
    const auto chain = test::renderWhole(DeblurEngine::deblurLite(step, 0.5, step.extent()));
    EXPECT_EQ(test::maxDifference(lite, model), 0.0);
    EXPECT_EQ(test::maxDifference(lite, chain), 0.0);
}

} // namespace
} // namespace vesk
