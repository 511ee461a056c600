#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "Engine/Masks/RangeSelectivity.h"
#include "Platform/Image/Color.h"

using namespace vesk;

TEST(RangeSelectivity, LuminanceWindowWithSoftEdgesOutside) {
    // Window 0.4 to 0.6, smoothness 0.25.
    struct Case {
        double luma;
        double weight;
    };
    for (const Case& c : {Case{0.5, 1}, Case{0.4, 1}, Case{0.6, 1}, Case{0.275, 0.5}, Case{0.725, 0.5}, Case{0.15, 0},
                          Case{0.1, 0}, Case{0.85, 0}, Case{0.95, 0}}) {
        EXPECT_NEAR(luminanceWeight(c.luma, 0.4, 0.6, 0.25), c.weight, 1e-12) << c.luma;
    }
    // Smoothness 0, negative or NaN acts as 0.001: nearly hard edges.
    for (double s : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_DOUBLE_EQ(luminanceWeight(0.3985, 0.4, 0.6, s), 0);
        EXPECT_DOUBLE_EQ(luminanceWeight(0.4, 0.4, 0.6, s), 1);
        EXPECT_DOUBLE_EQ(luminanceWeight(0.6015, 0.4, 0.6, s), 0);
    }
    // A ramp too narrow for the magnitude of its edge is a step.
    EXPECT_DOUBLE_EQ(luminanceWeight(1e300, 1e300, 2e300, 0.25), 1);
    EXPECT_DOUBLE_EQ(luminanceWeight(0.9e300, 1e300, 2e300, 0.25), 0);
    EXPECT_DOUBLE_EQ(luminanceWeight(std::numeric_limits<double>::quiet_NaN(), 0.4, 0.6, 0.25), 0);
}

TEST(RangeSelectivity, ColourDistanceIgnoresBrightness) {
    const NormColor grey(0.5, 0.5, 0.5);
    struct Case {
        double v;
        double weight;
        double tolerance;
    };
    for (const Case& c :
         {Case{0.01, 1, 1e-6}, Case{0.5, 1, 1e-12}, Case{1, 1, 1e-12}, Case{0.005, 0.73, 0.01}, Case{0, 0, 1e-12}}) {
        EXPECT_NEAR(colorWeight(c.v, c.v, c.v, grey, 0.2, 0.25), c.weight, c.tolerance) << c.v;
    }
    // Grey 0.005: normalised distance about 0.285.
    double yp = 0.005 + 0.001, yt = 0.5 + 0.001;
    EXPECT_NEAR(std::sqrt(3 * std::pow(0.005 / yp - 0.5 / yt, 2)), 0.285, 0.001);
    // Tolerance so large that the smoothness vanishes: a hard test.
    EXPECT_DOUBLE_EQ(colorWeight(1, 0, 0, grey, 1e300, 0.25), 1);
}

TEST(RangeSelectivity, CubeLayoutAndWindowOrder) {
    RangeMaskSpec spec;
    spec.luminanceLow = 0.2;
    spec.luminanceHigh = 0.8;
    RangeMaskSpec swapped = spec;
    std::swap(swapped.luminanceLow, swapped.luminanceHigh);
    EXPECT_EQ(rangeCubeData(spec, 32), rangeCubeData(swapped, 32));

    auto cube = rangeCubeData(spec, 32);
    ASSERT_EQ(cube.size(), 32u * 32 * 32 * 4);
    // Entry 0 is black, entry 1 is (1/31, 0, 0): red runs fastest.
    EXPECT_FLOAT_EQ(cube[0], float(rangeWeight(spec, 0, 0, 0)));
    EXPECT_FLOAT_EQ(cube[4], float(rangeWeight(spec, 1.0 / 31, 0, 0)));
    EXPECT_FLOAT_EQ(cube[32 * 4], float(rangeWeight(spec, 0, 1.0 / 31, 0)));
    EXPECT_FLOAT_EQ(cube[3], 1.0f);
    EXPECT_EQ(rangeCubeData(spec, 1).size(), 2u * 2 * 2 * 4);
    EXPECT_EQ(rangeCubeData(spec, 2).size(), 2u * 2 * 2 * 4);
    EXPECT_EQ(rangeCubeData(spec, -5).size(), 2u * 2 * 2 * 4);
}

TEST(RangeSelectivity, ColourTestOnlyWithATarget) {
    RangeMaskSpec enabledNoTarget = RangeMaskSpec::unsampledColor();
    EXPECT_FALSE(RangeCube::make(enabledNoTarget).has_value()); // neutral: selects everything
    enabledNoTarget.luminanceLow = 0.5;
    // Luminance only: a saturated red of high luma passes.
    EXPECT_NEAR(rangeWeight(enabledNoTarget, 1, 1, 1), 1, 1e-12);

    RangeMaskSpec colourOnly;
    colourOnly.colorEnabled = true;
    colourOnly.colorTarget = NormColor(1, 0, 0);
    EXPECT_NEAR(rangeWeight(colourOnly, 0.2, 0, 0), 1, 1e-12); // dark red still red
    EXPECT_NEAR(rangeWeight(colourOnly, 0, 0, 1), 0, 1e-12);

    auto cube = RangeCube::make(colourOnly);
    ASSERT_TRUE(cube);
    EXPECT_NEAR(cube->lookupEncoded(1, 0, 0), 1, 1e-6);
    EXPECT_NEAR(cube->lookupEncoded(0, 0, 1), 0, 1e-6);
    // Out-of-range and NaN inputs are clamped into the cube.
    EXPECT_NEAR(cube->lookupEncoded(7, -3, std::numeric_limits<double>::quiet_NaN()), 1, 1e-6);
}

TEST(RangeSelectivity, CubesAreCachedFirstInFirstOut) {
    RangeCubeCache cache(8);
    auto spec = [](int i) {
        RangeMaskSpec s;
        s.luminanceLow = 0.01 * i;
        return s;
    };
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(RangeCube::make(spec(i), cache));
    EXPECT_EQ(cache.computations(), 9);
    RangeCube::make(spec(9), cache);
    RangeCube::make(spec(2), cache);
    EXPECT_EQ(cache.computations(), 9);
    RangeCube::make(spec(1), cache); // the ninth evicted the first
    EXPECT_EQ(cache.computations(), 10);
    // A neutral spec needs no cube at all.
    EXPECT_FALSE(RangeCube::make(RangeMaskSpec(), cache));
    EXPECT_EQ(cache.computations(), 10);
    // Equal specs share one cube; a NaN inside a spec only costs recomputation.
    RangeMaskSpec odd = spec(3);
    odd.smoothness = std::numeric_limits<double>::quiet_NaN();
    RangeCube::make(odd, cache);
    RangeCube::make(odd, cache);
    EXPECT_EQ(cache.computations(), 12);
}

TEST(RangeSelectivity, CubeSizesStayBounded) {
    EXPECT_EQ(rangeCubeData(RangeMaskSpec::highlightsWindow(), 1 << 30).size(),
              std::size_t(kMaxCubeSize) * 64 * 64 * 4);
}

// Rows are weighed several pixels at a time where the processor allows; every pixel must
// weigh exactly what the single-colour lookup gives, whatever the row's length and
// whatever odd values (negative, beyond the encode table, NaN, infinite) sit in it.
TEST(RangeSelectivity, RowsWeighEveryPixelLikeTheSingleLookup) {
    RangeMaskSpec spec;
    spec.luminanceLow = 0.2;
    spec.luminanceHigh = 0.7;
    spec.smoothness = 0.1;
    spec.colorEnabled = true;
    spec.colorTarget = NormColor{0.7, 0.4, 0.2};
    spec.colorTolerance = 0.25;
    const auto cube = RangeCube::make(spec);
    ASSERT_TRUE(cube);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {-0.5f, 0.0f, 0.0031307f, 0.0031308f, 0.9999f, 1.0f, 15.99f, 16.0f, 40.0f, nan, inf};
    for (int width : {1, 7, 8, 9, 23, 64}) {
        std::vector<float> px(std::size_t(width) * 4 * 2);
        std::uint32_t seed = 12345u + std::uint32_t(width);
        for (std::size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i] = (i % 4 == 3) ? 1.0f : float(seed >> 8) / float(1u << 24) * 1.2f;
        }
        // Odd values in the second row only, so the first stays on the fast path.
        for (std::size_t k = 0; k < std::size(odd) && k < std::size_t(width); ++k)
            px[std::size_t(width) * 4 + 4 * k + k % 3] = odd[k];
        const RegionRect rect{0, 0, width, 2};
        const RgbaView view{px.data(), rect, std::ptrdiff_t(width) * 4};
        std::vector<float> weights(std::size_t(width) * 2), refined(std::size_t(width) * 2, 0.5f);
        cube->render(view, rect, weights.data(), width);
        cube->refine(view, rect, refined.data(), width);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                const float* p = view.at(x, y);
                auto encode = [](float v) {
                    return v >= 0 ? image::srgbEncodeFast(v) : float(image::srgbEncode(v));
                };
                const float expected = cube->lookupFast(encode(p[0]), encode(p[1]), encode(p[2]));
                const std::size_t i = std::size_t(y * width + x);
                EXPECT_EQ(weights[i], expected) << "width " << width << " pixel " << x << "," << y;
                EXPECT_EQ(refined[i], 0.5f * expected) << "width " << width << " pixel " << x << "," << y;
            }
    }
}
