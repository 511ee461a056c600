/*
 * Checks DefringeCube, which removes purple and green fringes through a colour cube. key() rounds
 * the purple and green amounts to whole percents. cachedCubeData builds the cube for those rounded
 * amounts and keeps it in a shared cache of eight keys. purpleFringeWeight and greenFringeWeight
 * choose which hues are affected, and cubeData fills a cube of a given size. Because the cache is
 * shared, the cache tests watch keys and counts rather than an empty start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Color/DefringeCube.h"

using namespace vesk;

namespace {
RGBColor entry(const CubeData& cube, int r, int g, int b) {
    const int n = cube.size;
    // The entries are red-fastest with four floats each. In a 3-point cube, (1, 0, 2) is at (1 + 0
    // + 9*2)*4 = 76.
    const std::size_t i = (static_cast<std::size_t>(r) + n * g + static_cast<std::size_t>(n) * n * b) * 4;
    return {cube.values[i], cube.values[i + 1], cube.values[i + 2]};
}
} // namespace

TEST(DefringeCube, Keys) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double p, g;
        DefringeKey key;
    };
    // Amounts scale by 100, round and clamp to 0..100. 0.504 and 0.496 both give 50, 0.005 gives
    // 1, 2 gives 100 and -1 gives 0. NaN and infinity give 0.
    for (Case c : {Case{0.504, 0, {50, 0}}, Case{0.496, 0.2, {50, 20}}, Case{0.005, 1, {1, 100}}, Case{2, -1, {100, 0}},
                   Case{nan, std::numeric_limits<double>::infinity(), {0, 0}}}) {
        EXPECT_EQ(DefringeCube::key(c.p, c.g), c.key) << c.p << " " << c.g;
    }
}

TEST(DefringeCube, AmountsSharingAKeyGetTheKeysCubeWhateverCameFirst) {
    // Whichever of the two is asked first, both get the cube of exactly 0.50.
    SharedCubeData a = DefringeCube::cachedCubeData(0.504, 0.31);
    SharedCubeData b = DefringeCube::cachedCubeData(0.496, 0.314);
    // Both amounts round to key 50, so the same shared pointer comes back. Its cube is the one for
    // exactly 0.5 at 32 points, not the one for 0.504.
    EXPECT_EQ(a, b);
    EXPECT_EQ(*a, DefringeCube::cubeData(0.5, 0.31, 32));
    EXPECT_NE(*a, DefringeCube::cubeData(0.504, 0.31, 32));
}

TEST(DefringeCube, NinthKeyEvictsTheFirst) {
    SharedCubeData first = DefringeCube::cachedCubeData(0.91, 0.01);
    // Nine distinct keys pass through a cache of eight, so the first key added, {91, 1}, is the
    // one evicted.
    for (int i = 2; i <= 9; ++i) DefringeCube::cachedCubeData(0.91, i / 100.0);
    EXPECT_FALSE(DefringeCube::cache().contains(DefringeKey{91, 1}));
    EXPECT_EQ(DefringeCube::cache().count(), 8u);
    // Asking again rebuilds the cube: the pointer is new but the contents are equal.
    SharedCubeData again = DefringeCube::cachedCubeData(0.91, 0.01);
    EXPECT_NE(again, first) << "computed again";
    EXPECT_EQ(*again, *first);
}

TEST(DefringeCube, Weights) {
    struct Case {
        double hue, purple, green;
    };
    // Purple rises from 0 at hue 240 to 1 at 270, holds to 300 and falls to 0 at 330. Green rises
    // from 0 at 60 to 1 at 120 and falls to 0 at 180. Halfway points give 0.5.
    for (Case c : {Case{240, 0, 0}, Case{255, 0.5, 0}, Case{270, 1, 0}, Case{300, 1, 0}, Case{315, 0.5, 0},
                   Case{330, 0, 0}, Case{60, 0, 0}, Case{75, 0, 0.5}, Case{120, 0, 1}, Case{165, 0, 0.5}, Case{180, 0, 0}}) {
        EXPECT_NEAR(DefringeCube::purpleFringeWeight(c.hue), c.purple, 1e-12) << c.hue;
        EXPECT_NEAR(DefringeCube::greenFringeWeight(c.hue), c.green, 1e-12) << c.hue;
    }
}

TEST(DefringeCube, Entries) {
    const CubeData full = DefringeCube::cubeData(1, 0, 3);
    ASSERT_EQ(full.size, 3);
    // (0.5, 0, 1) has hue 270: fully purple, turned into its grey.
    const RGBColor purple = entry(full, 1, 0, 2);
    EXPECT_NEAR(purple.r, 0.5, 1e-7);
    EXPECT_NEAR(purple.g, 0.5, 1e-7);
    EXPECT_NEAR(purple.b, 0.5, 1e-7);
    // Greys and hues outside both bands pass.
    for (int v = 0; v < 3; ++v) {
        const RGBColor grey = entry(full, v, v, v);
        EXPECT_NEAR(grey.r, v / 2.0, 1e-7);
        EXPECT_NEAR(grey.b, v / 2.0, 1e-7);
    }
    const RGBColor red = entry(full, 2, 0, 0);
    EXPECT_NEAR(red.r, 1, 1e-7);
    EXPECT_NEAR(red.g, 0, 1e-7);

    // Green at amount 1 greys out pure green; zero amounts are the identity.
    const RGBColor green = entry(DefringeCube::cubeData(0, 1, 3), 0, 2, 0);
    EXPECT_NEAR(green.r, 0.5, 1e-7);
    EXPECT_NEAR(green.g, 0.5, 1e-7);
    const CubeData none = DefringeCube::cubeData(0, 0, 32);
    // Every 131st entry is sampled. With 32 points, e % 32 is the red index and e / 1024 is the
    // blue index, so zero amounts must return the lattice values.
    for (std::size_t e = 0; e < none.entryCount(); e += 131) {
        EXPECT_NEAR(none.values[e * 4], (e % 32) / 31.0, 1e-6);
        EXPECT_NEAR(none.values[e * 4 + 2], (e / 1024) / 31.0, 1e-6);
    }
}
