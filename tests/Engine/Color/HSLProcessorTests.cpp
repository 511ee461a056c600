/*
 * Checks HSLProcessor. Its cube shifts the hue, saturation and luminance of colours by the weights
 * of eight hue bands. bandWeights splits a hue between the two nearest bands. rgbToHSL and
 * hslToRGB convert in both directions. cubeData bakes the settings into a cube. cachedCubeData
 * keys its cache on the band settings alone, because monochrome is applied outside the cube and
 * read through monochromeAmount.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Color/HSLProcessor.h"

using namespace vesk;
using Band = HSLAdjustments::Band;

namespace {

// The cube entry of lattice indices (r, g, b) of an n-point cube.
RGBColor entry(const CubeData& cube, int r, int g, int b) {
    const int n = cube.size;
    // The layout is red-fastest with four floats per entry, so the index is (r + n*g + n*n*b)*4.
    const std::size_t i = (static_cast<std::size_t>(r) + n * g + static_cast<std::size_t>(n) * n * b) * 4;
    return {cube.values[i], cube.values[i + 1], cube.values[i + 2]};
}

void expectHSLColor(const RGBColor& got, const RGBColor& want, double tol = 1e-6) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

} // namespace

TEST(HSLProcessor, BandWeights) {
    struct Case {
        double hue;
        Band a;
        double wa;
        Band b;
        double wb;
    };
    // The split is linear between neighbouring band centres. Hue 90 lies halfway between yellow
    // and green, giving 0.5 each. Hue 315 lies a quarter of the way from magenta to red, giving
    // 0.75 and 0.25. Hues wrap, so -45 acts as 315 and 870 as 150.
    const Case cases[] = {
        {30, Band::orange, 1, Band::orange, 1},      {90, Band::yellow, 0.5, Band::green, 0.5},
        {315, Band::magenta, 0.75, Band::red, 0.25}, {-45, Band::magenta, 0.75, Band::red, 0.25},
        {360, Band::red, 1, Band::red, 1},           {0, Band::red, 1, Band::red, 1},
        {255, Band::blue, 0.5, Band::purple, 0.5},   {720 + 150, Band::green, 0.5, Band::aqua, 0.5},
    };
    for (const Case& c : cases) {
        const auto w = HSLProcessor::bandWeights(c.hue);
        double sum = 0;
        // The weights always sum to 1, except for NaN, which gives all zeros.
        for (double v : w) sum += v;
        EXPECT_NEAR(sum, 1, 1e-12) << c.hue;
        EXPECT_NEAR(w[static_cast<std::size_t>(c.a)], c.wa, 1e-12) << c.hue;
        EXPECT_NEAR(w[static_cast<std::size_t>(c.b)], c.wb, 1e-12) << c.hue;
    }
    for (double v : HSLProcessor::bandWeights(std::numeric_limits<double>::quiet_NaN())) EXPECT_EQ(v, 0);
}

TEST(HSLProcessor, ConversionsRoundTrip) {
    const RGBColor colors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.4, 0.6}, {0.9, 0.1, 0.5}, {0.5, 0.5, 0.5}};
    for (const RGBColor& c : colors) {
        // Hue stays in [0, 360), and converting back restores the colour to within 1e-12.
        const HSLColor hsl = HSLProcessor::rgbToHSL(c.r, c.g, c.b);
        EXPECT_GE(hsl.h, 0);
        EXPECT_LT(hsl.h, 360);
        expectHSLColor(HSLProcessor::hslToRGB(hsl.h, hsl.s, hsl.l), c, 1e-12);
    }
    const HSLColor red = HSLProcessor::rgbToHSL(1, 0, 0);
    EXPECT_EQ(red, (HSLColor{0, 1, 0.5}));
    EXPECT_NEAR(HSLProcessor::rgbToHSL(1, 0, 0.5).h, 330, 1e-12);
}

TEST(HSLProcessor, NeutralBandsGiveAnIdentityCube) {
    // Default settings at 32 points must give back each lattice value. The sample steps 2, 3 and 5
    // cover scattered points rather than the whole cube.
    const CubeData cube = HSLProcessor::cubeData(HSLAdjustments(), 32);
    ASSERT_EQ(cube.size, 32);
    for (int b = 0; b < 32; b += 5)
        for (int g = 0; g < 32; g += 3)
            for (int r = 0; r < 32; r += 2) expectHSLColor(entry(cube, r, g, b), {r / 31.0, g / 31.0, b / 31.0}, 1e-6);
}

TEST(HSLProcessor, KnownBandShifts) {
    struct Case {
        const char* name;
        Band band;
        HSLBand setting;
        int r, g, b; // lattice indices of a 2-point cube (0 or 1)
        RGBColor want;
    };
    // In a 2-point cube, lattice index 1 is the value 1. Hue +1 moves red to hue 30 and hue -1 to
    // hue 330, a 30-degree shift either way.
    const Case cases[] = {
        {"red hue +1 turns red to orange (hue 30)", Band::red, HSLBand(1, 0, 0), 1, 0, 0, {1, 0.5, 0}},
        {"red hue -1 turns red to hue 330", Band::red, HSLBand(-1, 0, 0), 1, 0, 0, {1, 0, 0.5}},
        {"red saturation -1 turns red grey", Band::red, HSLBand(0, -1, 0), 1, 0, 0, {0.5, 0.5, 0.5}},
        {"green luminance +1 turns green white", Band::green, HSLBand(0, 0, 1), 0, 1, 0, {1, 1, 1}},
        {"blue luminance -1 turns blue black", Band::blue, HSLBand(0, 0, -1), 0, 0, 1, {0, 0, 0}},
        {"a red band leaves blue alone", Band::red, HSLBand(1, -1, 1), 0, 0, 1, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        HSLAdjustments hsl;
        hsl[c.band] = c.setting;
        SCOPED_TRACE(c.name);
        expectHSLColor(entry(HSLProcessor::cubeData(hsl, 2), c.r, c.g, c.b), c.want, 1e-6);
    }
}

TEST(HSLProcessor, GreysPassWhateverTheBandsSay) {
    HSLAdjustments hsl;
    // Every band is pushed hard, but greys have no saturation, so each grey lattice point must
    // come back unchanged.
    for (Band band : HSLAdjustments::allBands) hsl[band] = HSLBand(0.7, 1, 1);
    const CubeData cube = HSLProcessor::cubeData(hsl, 5);
    for (int v = 0; v < 5; ++v) expectHSLColor(entry(cube, v, v, v), {v / 4.0, v / 4.0, v / 4.0}, 1e-7);
}

TEST(HSLProcessor, NonFiniteSettingsStillGiveFiniteCubes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    HSLAdjustments hsl;
    // NaN and infinite band settings must still give finite values in every float of the cube.
    hsl[Band::red] = HSLBand(nan, std::numeric_limits<double>::infinity(), nan);
    for (float v : HSLProcessor::cubeData(hsl, 4).values) EXPECT_TRUE(std::isfinite(v));
}

TEST(HSLProcessor, MonochromeIsNotPartOfTheCube) {
    HSLAdjustments hsl;
    hsl[Band::aqua] = HSLBand(0.31, 0.2, -0.1);
    hsl.monochrome = 0.4;
    HSLAdjustments other = hsl;
    other.monochrome = 0.9;
    // The two settings differ only in monochrome, so both reduce to the same bandsOnly() key and
    // share one cached cube.
    SharedCubeData a = HSLProcessor::cachedCubeData(hsl);
    SharedCubeData b = HSLProcessor::cachedCubeData(other);
    EXPECT_EQ(a, b) << "settings that differ only in monochrome share one entry";
    EXPECT_TRUE(HSLProcessor::cubeCache().contains(hsl.bandsOnly()));
    EXPECT_FALSE(HSLProcessor::cubeCache().contains(hsl));
    EXPECT_EQ(*a, HSLProcessor::cubeData(hsl.bandsOnly(), 32));
}

TEST(HSLProcessor, WhatTheChainDoes) {
    HSLAdjustments neutral;
    // Neutral settings are the identity and build no cube. monochromeAmount gives no value for
    // them.
    EXPECT_TRUE(HSLProcessor::isIdentity(neutral));
    EXPECT_EQ(HSLProcessor::cachedCubeData(neutral), nullptr);
    EXPECT_FALSE(HSLProcessor::monochromeAmount(neutral));

    HSLAdjustments mono;
    mono.monochrome = 3;
    EXPECT_FALSE(HSLProcessor::isIdentity(mono));
    EXPECT_EQ(HSLProcessor::cachedCubeData(mono), nullptr) << "monochrome alone builds no cube";
    // A monochrome of 3 is clamped to 1.
    EXPECT_EQ(HSLProcessor::monochromeAmount(mono), 1.0);

    // A negative, infinite or NaN monochrome gives no amount.
    for (double m : {-0.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        HSLAdjustments h;
        h.monochrome = m;
        EXPECT_FALSE(HSLProcessor::monochromeAmount(h)) << m;
    }
    mono.monochrome = 0.25;
    EXPECT_EQ(HSLProcessor::monochromeAmount(mono), 0.25);
}
