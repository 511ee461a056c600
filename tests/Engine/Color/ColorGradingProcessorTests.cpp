/*
 * Checks the colour-grading maths: tonalWeights splits a luma between shadows, midtones and
 * highlights under balance and blending, zoneTint turns a hue and saturation into a tint colour,
 * and graded applies the three zones to one colour. cubeData samples graded on a lattice, and
 * cachedCubeData keeps such cubes keyed by the whole setting. The tables pin exact weights and
 * colours, including out-of-range and NaN inputs.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Engine/Color/ColorGradingProcessor.h"

using namespace vesk;

namespace {
void expectColor(const RGBColor& got, const RGBColor& want, double tol = 1e-9) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}
} // namespace

TEST(ColorGradingProcessor, TonalWeights) {
    struct Case {
        double luma, balance, blending;
        double sh, mid, hi;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At blending 0.5, a luma of 0.25 or below is all shadow and 0.75 or above all highlight,
    // while 0.5 splits into 0.1352 / 0.7296 / 0.1352, which sums to 1. Blending 0 makes 0.5 all
    // midtone and blending 1 splits it half and half between shadows and highlights. Balance 5
    // acts as 1, blending −2 as 0, NaN blending as 0, and NaN balance as 0.
    const Case cases[] = {
        {0.0, 0, 0.5, 1, 0, 0},
        {0.25, 0, 0.5, 1, 0, 0},
        {0.75, 0, 0.5, 0, 0, 1},
        {1.0, 0, 0.5, 0, 0, 1},
        {0.5, 0, 0.5, 0.1352, 0.7296, 0.1352},
        {0.5, 0, 0, 0, 1, 0},
        {0.5, 0, 1, 0.5, 0, 0.5},
        {0.5, 1, 0.5, 0, 0, 1},
        {0.5, 5, 0.5, 0, 0, 1},
        {0.5, -1, 0.5, 1, 0, 0},
        {0.5, 0, -2, 0, 1, 0},
        {0.5, 0, nan, 0, 1, 0},
        {0.5, nan, 0.5, 0.1352, 0.7296, 0.1352},
    };
    for (const Case& c : cases) {
        const TonalWeights w = ColorGradingProcessor::tonalWeights(c.luma, c.balance, c.blending);
        EXPECT_NEAR(w.sh, c.sh, 1e-4) << c.luma << " " << c.balance << " " << c.blending;
        EXPECT_NEAR(w.mid, c.mid, 1e-4) << c.luma << " " << c.balance << " " << c.blending;
        EXPECT_NEAR(w.hi, c.hi, 1e-4) << c.luma << " " << c.balance << " " << c.blending;
    }
}

TEST(ColorGradingProcessor, ZoneTint) {
    // Saturation 0 or NaN gives grey 0.5; saturation 2 acts as 1, giving pure green at hue 120;
    // hue 240 at saturation 0.5 lies halfway from grey to blue, at (0.25, 0.25, 0.75).
    expectColor(ColorGradingProcessor::zoneTint(0, 0), {0.5, 0.5, 0.5});
    expectColor(ColorGradingProcessor::zoneTint(0, std::numeric_limits<double>::quiet_NaN()), {0.5, 0.5, 0.5});
    expectColor(ColorGradingProcessor::zoneTint(0, 1), {1, 0, 0});
    expectColor(ColorGradingProcessor::zoneTint(120, 2), {0, 1, 0});
    expectColor(ColorGradingProcessor::zoneTint(240, 0.5), {0.25, 0.25, 0.75});
}

TEST(ColorGradingProcessor, GradedZones) {
    struct Case {
        const char* name;
        ColorGradingAdjustments grading;
        RGBColor in, want;
    };
    auto with = [](auto edit) {
        ColorGradingAdjustments g;
        edit(g);
        return g;
    };
    // Red shadow tint on black gives (0.25, 0, 0); luminance −1 in the highlights takes white to
    // 0.8; blue midtones on grey move each channel by 0.25 times the midtone weight 0.7296 found
    // at luma 0.5.
    const Case cases[] = {
        {"red shadow tint on black",
         with([](auto& g) { g.shadows = ColorGradeZone(0, 1, 0); }),
         {0, 0, 0},
         {0.25, 0, 0}},
        {"saturation 2 tints as 1",
         with([](auto& g) { g.shadows = ColorGradeZone(0, 2, 0); }),
         {0, 0, 0},
         {0.25, 0, 0}},
        {"darker highlights on white",
         with([](auto& g) { g.highlights = ColorGradeZone(0, 0, -1); }),
         {1, 1, 1},
         {0.8, 0.8, 0.8}},
        {"shadow tint misses white",
         with([](auto& g) { g.shadows = ColorGradeZone(200, 1, 1); }),
         {1, 1, 1},
         {1, 1, 1}},
        {"blue midtones on grey",
         with([](auto& g) { g.midtones = ColorGradeZone(240, 1, 0); }),
         {0.5, 0.5, 0.5},
         {0.5 - 0.25 * 0.7296313154301, 0.5 - 0.25 * 0.7296313154301, 0.5 + 0.25 * 0.7296313154301}},
        {"neutral grading returns the colour",
         with([](auto& g) {
             // With neutral zones, balance and blending alone leave the colour unchanged.
             g.balance = 1;
             g.blending = 0;
         }),
         {0.3, 0.6, 0.9},
         {0.3, 0.6, 0.9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectColor(ColorGradingProcessor::graded(c.grading, c.in.r, c.in.g, c.in.b), c.want, 1e-6);
    }
}

TEST(ColorGradingProcessor, CubeMatchesGradedAndNeutralIsIdentity) {
    ColorGradingAdjustments g;
    g.shadows = ColorGradeZone(30, 0.4, 0.1);
    g.highlights = ColorGradeZone(210, 0.3, -0.2);
    const CubeData cube = ColorGradingProcessor::cubeData(g, 3);
    ASSERT_EQ(cube.size, 3);
    // A size-3 lattice is indexed r + 3g + 9b with four floats per entry, so entry (1, 2, 0) holds
    // the sample at (0.5, 1, 0).
    const std::size_t i = (1 + 3 * 2 + 9 * 0) * 4; // lattice (0.5, 1, 0)
    const RGBColor want = ColorGradingProcessor::graded(g, 0.5, 1, 0);
    EXPECT_FLOAT_EQ(cube.values[i], static_cast<float>(want.r));
    EXPECT_FLOAT_EQ(cube.values[i + 1], static_cast<float>(want.g));
    EXPECT_FLOAT_EQ(cube.values[i + 2], static_cast<float>(want.b));

    const CubeData identity = ColorGradingProcessor::cubeData(ColorGradingAdjustments(), 32);
    for (std::size_t e = 0; e < identity.entryCount(); e += 97) {
        // Decodes entry e of a 32-lattice: r = e % 32, g = (e / 32) % 32, b = e / 1024, and the
        // identity value is index / 31; stepping by 97 spreads the samples over the cube.
        const std::size_t r = e % 32, gg = (e / 32) % 32, b = e / 1024;
        EXPECT_NEAR(identity.values[e * 4], r / 31.0, 1e-6);
        EXPECT_NEAR(identity.values[e * 4 + 1], gg / 31.0, 1e-6);
        EXPECT_NEAR(identity.values[e * 4 + 2], b / 31.0, 1e-6);
    }
}

TEST(ColorGradingProcessor, CacheKeysOnTheWholeSetting) {
    ColorGradingAdjustments neutral;
    neutral.balance = 0.7;
    // Zones that are all neutral return no cube, whatever the balance.
    EXPECT_EQ(ColorGradingProcessor::cachedCubeData(neutral), nullptr) << "balance alone never causes work";

    ColorGradingAdjustments a;
    a.midtones = ColorGradeZone(77, 0.33, 0.01);
    ColorGradingAdjustments b = a;
    b.balance = 0.5;
    SharedCubeData ca = ColorGradingProcessor::cachedCubeData(a);
    SharedCubeData cb = ColorGradingProcessor::cachedCubeData(b);
    // a and b differ only in balance, yet each gets its own cube and cache entry, so the key
    // covers the whole setting; asking for a again returns the same pointer.
    EXPECT_NE(ca, cb);
    EXPECT_TRUE(ColorGradingProcessor::cubeCache().contains(a));
    EXPECT_TRUE(ColorGradingProcessor::cubeCache().contains(b));
    EXPECT_EQ(ColorGradingProcessor::cachedCubeData(a), ca);
}
