/*
 * Checks the white-balance helpers against tables of exact expected values. WhiteBalance::shift
 * reads the temperature and tint cast of a sampled colour, and WhiteBalance::neutralize adds that
 * reading to the current settings. WhiteBalanceSampler::patchRect turns a normalised point and a
 * patch size into the pixel rectangle that gets averaged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Color/WhiteBalance.h"
#include "Engine/Color/WhiteBalanceSampler.h"

using namespace vesk;

TEST(WhiteBalance, Shift) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        RGBColor sample;
        double temperature, tint;
    };
    // Grey and black read as no cast. A blue-leaning sample gives +0.5 temperature and a
    // red-leaning one −0.5, and extra green gives positive tint. A NaN or infinite channel falls
    // back to 0, 0.
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, 0, 0},
        {{0.4, 0.5, 0.6}, 0.5, 0},
        {{0.6, 0.5, 0.4}, -0.5, 0},
        {{0.45, 0.6, 0.45}, 0, 0.5},
        {{0.1, 0.9, 0.1}, 0, 1},
        {{0, 0, 1}, 1, -1},
        {{0, 0, 0}, 0, 0},
        {{nan, 0.5, 0.5}, 0, 0},
        {{0.5, std::numeric_limits<double>::infinity(), 0.5}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = WhiteBalance::shift(c.sample);
        EXPECT_NEAR(r.temperature, c.temperature, 1e-12) << c.sample.r << " " << c.sample.g << " " << c.sample.b;
        EXPECT_NEAR(r.tint, c.tint, 1e-12) << c.sample.r << " " << c.sample.g << " " << c.sample.b;
    }
}

TEST(WhiteBalance, Neutralize) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        RGBColor sample;
        double t, i;
        WhiteBalance::WBResult want;
    };
    // Each result is the given settings plus shift's reading, held within [-1, 1], with NaN
    // settings treated as 0. So 0.8 + 0.5 becomes 1, 0.1 − 0.5 gives −0.4, and 3, −7 on grey
    // become 1, −1.
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, 0.3, -0.2, {0.3, -0.2}}, {{0.5, 0.5, 0.5}, 3, -7, {1, -1}},
        {{0.4, 0.5, 0.6}, 0.8, 0, {1, 0}},         {{0.4, 0.5, 0.6}, nan, nan, {0.5, 0}},
        {{0.6, 0.5, 0.4}, 0.1, 0.2, {-0.4, 0.2}},
    };
    for (const Case& c : cases) {
        const auto r = WhiteBalance::neutralize(c.sample, c.t, c.i);
        EXPECT_NEAR(r.temperature, c.want.temperature, 1e-12);
        EXPECT_NEAR(r.tint, c.want.tint, 1e-12);
    }
}

TEST(WhiteBalanceSampler, PatchRect) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SampleRect image{0, 0, 100, 50};
    struct Case {
        const char* name;
        SampleRect extent;
        NormPoint point;
        int patch;
        std::optional<SampleRect> want;
    };
    // The point's y counts down from the top, while the rectangle's y counts up from the bottom.
    // For the centre of the 100 by 50 image with patch 11, the rectangle starts at 50 − 5.5 = 44.5
    // across and 25 − 5.5 = 19.5 up. A point at y 0.2 centres 40 up, so it starts at 39.5.
    const Case cases[] = {
        {"centre", image, {0.5, 0.5}, 11, SampleRect{44.5, 19.5, 11, 11}},
        {"top-left corner is cut to the image", image, {0, 0}, 11, SampleRect{0, 44.5, 5.5, 5.5}},
        {"bottom-right corner", image, {1, 1}, 11, SampleRect{94.5, 0, 5.5, 5.5}},
        {"y counts from the top", image, {0.5, 0.2}, 1, SampleRect{49.5, 39.5, 1, 1}},
        {"outside points are pulled to the edge", image, {-3, 7}, 11, SampleRect{0, 0, 5.5, 5.5}},
        {"NaN samples the middle of that axis", image, {nan, 0}, 2, SampleRect{49, 49, 2, 1}},
        {"patch 0 is one pixel", image, {0.5, 0.5}, 0, SampleRect{49.5, 24.5, 1, 1}},
        {"negative patch is one pixel", image, {0.5, 0.5}, -4, SampleRect{49.5, 24.5, 1, 1}},
        {"offset extent", SampleRect{10, 20, 100, 50}, {0.5, 0.5}, 11, SampleRect{54.5, 39.5, 11, 11}},
        {"infinite extent",
         SampleRect{0, 0, std::numeric_limits<double>::infinity(), 10},
         {0.5, 0.5},
         11,
         std::nullopt},
        {"sub-pixel extent", SampleRect{0, 0, 0.5, 10}, {0.5, 0.5}, 11, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WhiteBalanceSampler::patchRect(c.extent, c.point, c.patch), c.want) << c.name;
    }
}
