#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/Crop.h"
#include "TestSupport/WorstDifference.h"

namespace vesk {
namespace {

using test::px;
using test::renderWhole;

image::Image frame(double w, double h) { return image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, w, h}); }

TEST(Crop, DefaultSettingsReturnTheInputHandle) {
    const auto in = frame(400, 300);
    EXPECT_TRUE(Crop::apply(CropSpec(), in).isSameAs(in));
    CropSpec zeroWidth;
    zeroWidth.rect = {0.2, 0.2, 0, 0.5};
    EXPECT_TRUE(Crop::apply(zeroWidth, in).isSameAs(in));
    CropSpec notANumber;
    notANumber.rect = {std::nan(""), 0, 0.5, 0.5};
    notANumber.straightenDegrees = std::nan("");
    EXPECT_TRUE(Crop::apply(notANumber, in).isSameAs(in));
    CropSpec outside;
    outside.rect = {1.5, 0, 0.5, 1};
    EXPECT_TRUE(Crop::apply(outside, in).isSameAs(in));
}

TEST(Crop, RectangleExtentsInThePixelFrame) {
    struct Case {
        NormRect rect;
        image::Rect want;
    };
    const Case cases[] = {
        {{0, 0, 0.5, 0.5}, {0, 1500, 2000, 1500}}, // top-left quarter
        {{0.5, 0.5, 1, 1}, {2000, 0, 2000, 1500}}, // cut back to the bottom-right quarter
        {{0.25, 0.1, 0.5, 0.2}, {1000, 2100, 2000, 600}},
    };
    for (const auto& c : cases) {
        CropSpec spec;
        spec.rect = c.rect;
        EXPECT_EQ(Crop::apply(spec, frame(4000, 3000)).extent(), c.want) << c.rect.x << "," << c.rect.y;
    }
}

TEST(Crop, TopLeftRectangleKeepsTheTopOfThePicture) {
    // Top half white, bottom half black (row 0 is the top).
    const auto in = test::makeImage(8, 8, [](int, int row) -> std::array<float, 3> {
        const float v = row < 4 ? 1.0f : 0.0f;
        return {v, v, v};
    });
    CropSpec spec;
    spec.rect = {0, 0, 0.5, 0.5};
    const auto out = renderWhole(Crop::apply(spec, in));
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(out, x, row)[0], 1.0f);
}

TEST(Crop, StraightenKeepsTheExtentAndTurnsByTheSignOfTheAngle) {
    // A bright horizontal bar through the middle.
    const auto in = test::makeImage(40, 40, [](int, int row) -> std::array<float, 3> {
        const float v = (row == 19 || row == 20) ? 1.0f : 0.0f;
        return {v, v, v};
    });
    CropSpec cw;
    cw.straightenDegrees = 10;
    const auto turned = Crop::apply(cw, in);
    EXPECT_EQ(turned.extent(), in.extent());
    const auto out = renderWhole(turned);
    // Positive degrees turn clockwise: the bar's right end goes down, its left end up.
    auto barRow = [&](int x) {
        int best = 0;
        for (int row = 0; row < 40; ++row)
            if (px(out, x, row)[0] > px(out, x, best)[0]) best = row;
        return best;
    };
    EXPECT_GT(barRow(34), 21);
    EXPECT_LT(barRow(5), 18);

    // The opposite angle mirrors the result.
    CropSpec ccw;
    ccw.straightenDegrees = -10;
    const auto back = renderWhole(Crop::apply(ccw, in));
    test::WorstDifference worst;
    for (int row = 0; row < 40; ++row)
        for (int x = 0; x < 40; ++x) worst.add(px(out, x, row)[0], px(back, 39 - x, row)[0]);
    EXPECT_LT(worst.value(), 1e-4);

    // No empty corners: the picture still fills the extent.
    for (int row : {0, 39})
        for (int x : {0, 39}) EXPECT_FLOAT_EQ(px(out, x, row)[3], 1.0f);
}

TEST(Crop, StraightenAppliesBeforeTheRectangle) {
    CropSpec spec;
    spec.straightenDegrees = 3;
    spec.rect = {0, 0, 0.5, 0.5};
    const auto quarter = Crop::apply(spec, frame(400, 300));
    EXPECT_EQ(quarter.extent(), image::Rect(0, 150, 200, 150));
    // The straightened picture still fills the frame, so the quarter has no empty corner.
    const auto pixels = renderWhole(quarter);
    for (int row : {0, 149})
        for (int x : {0, 199}) EXPECT_FLOAT_EQ(px(pixels, x, row)[3], 1.0f) << x << "," << row;
    EXPECT_FLOAT_EQ(Crop::straighten(frame(400, 300), 0.f).extent().width, 400.f);
}

TEST(Crop, OrientationComesLast) {
    // Left half red, right half blue; crop the left half, then turn a quarter.
    const auto in = test::makeImage(20, 10, [](int x, int) -> std::array<float, 3> {
        return x < 10 ? std::array<float, 3>{1, 0, 0} : std::array<float, 3>{0, 0, 1};
    });
    CropSpec spec;
    spec.rect = {0, 0, 0.5, 1};
    spec.orientation = ImageOrientation(1, false);
    const auto oriented = Crop::apply(spec, in);
    EXPECT_EQ(oriented.extent(), image::Rect(0, 0, 10, 10));
    const auto out = renderWhole(oriented);
    for (int row = 0; row < out.height; ++row)
        for (int x = 0; x < out.width; ++x) EXPECT_EQ(px(out, x, row)[0], 1.0f);

    CropSpec turnOnly;
    turnOnly.orientation = ImageOrientation(1, false);
    EXPECT_EQ(Crop::apply(turnOnly, frame(4000, 3000)).extent(), image::Rect(0, 0, 3000, 4000));
    // A clockwise quarter turn puts the former top-left corner at the top right.
    const auto corner = test::makeImage(4, 2, [](int x, int row) -> std::array<float, 3> {
        const float v = (x == 0 && row == 0) ? 1.0f : 0.0f;
        return {v, v, v};
    });
    const auto turned = renderWhole(Crop::apply(turnOnly, corner));
    ASSERT_EQ(turned.width, 2);
    EXPECT_EQ(px(turned, 1, 0)[0], 1.0f);
}

} // namespace
} // namespace vesk
