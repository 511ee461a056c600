/*
 * Checks the flat 3D lookup table: buildCube samples a function on an n×n×n lattice stored
 * red-fastest as RGBA floats with alpha 1, and applyCube looks a colour up by trilinear
 * interpolation after clamping the input to 0..1. Lattice sizes below 2 are raised to 2, and a
 * cube with no values passes the clamped input through.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Color/CubeData.h"

using namespace vesk;

namespace {
CubeData identityCube(int size) {
    return buildCube(size, [](double r, double g, double b) { return RGBColor{r, g, b}; });
}
} // namespace

TEST(CubeData, LayoutRedFastestWithOpaqueAlpha) {
    const CubeData cube = identityCube(32);
    ASSERT_EQ(cube.size, 32);
    // 32³ entries × 4 floats × 4 bytes = 524288.
    EXPECT_EQ(cube.byteCount(), 524288u);
    // Entry (r, g, b) is number r + n*g + n*n*b.
    const std::size_t index = 3 + 32 * 5 + 32 * 32 * 7;
    EXPECT_FLOAT_EQ(cube.values[index * 4 + 0], 3.0f / 31);
    EXPECT_FLOAT_EQ(cube.values[index * 4 + 1], 5.0f / 31);
    EXPECT_FLOAT_EQ(cube.values[index * 4 + 2], 7.0f / 31);
    EXPECT_EQ(cube.values[index * 4 + 3], 1.0f);
}

TEST(CubeData, LatticeSizeIsAtLeastTwo) {
    // Any size below 2 is raised to 2, both by cubeLatticeSize and in the built cube.
    for (auto [asked, got] : {std::pair{-4, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {32, 32}}) {
        EXPECT_EQ(cubeLatticeSize(asked), got) << asked;
        EXPECT_EQ(identityCube(asked).size, got) << asked;
    }
}

TEST(CubeData, IdentityCubeLooksUpItsInput) {
    const CubeData cube = identityCube(32);
    const float samples[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {0.123f, 0.987f, 0.333f}, {1, 0, 1}};
    for (const auto& s : samples) {
        const auto out = applyCube(cube, s[0], s[1], s[2]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], s[c], 1e-6) << c;
    }
}

TEST(CubeData, InputsOutsideTheCubeAreClamped) {
    const CubeData cube = identityCube(8);
    // −0.5 clamps to 0, 1.7 to 1, and NaN to 0.
    const auto out = applyCube(cube, -0.5f, 1.7f, std::nanf(""));
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[1], 1);
    EXPECT_FLOAT_EQ(out[2], 0);
}

TEST(CubeData, InterpolatesTrilinearlyBetweenLatticePoints) {
    // A two-point cube mapping to (r*g, b, 1 - r): trilinear gives the product exactly.
    const CubeData cube = buildCube(2, [](double r, double g, double b) { return RGBColor{r * g, b, 1 - r}; });
    // At r = g = 0.5 the red corners 0, 0, 0 and 1 average to 0.25, which equals r·g; b and 1 − r
    // are linear, so they come out exact.
    const auto out = applyCube(cube, 0.5f, 0.5f, 0.3f);
    EXPECT_NEAR(out[0], 0.25f, 1e-6);
    EXPECT_NEAR(out[1], 0.3f, 1e-6);
    EXPECT_NEAR(out[2], 0.5f, 1e-6);
}

TEST(CubeData, MalformedCubePassesTheClampedInput) {
    CubeData broken;
    broken.size = 4; // no values
    // With no values the lookup returns the input clamped to 0..1.
    const auto out = applyCube(broken, 0.2f, 2.0f, -1.0f);
    EXPECT_FLOAT_EQ(out[0], 0.2f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
}
