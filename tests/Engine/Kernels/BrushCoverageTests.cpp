/*
 * Exercises brush-mask coverage. BrushCoverage::fromBrush turns strokes given in normalised
 * coordinates into pixel-space dabs inside an extent, and render writes float coverage for any
 * region into a caller's buffer. The helpers polylineSamples, limitDabCentres and strokeDabs are
 * tested directly for sample spacing and for the caps on samples and dabs. Overlapping dabs
 * combine by maximum, inversion applies only inside the extent, non-finite input is dropped, and a
 * stop token cancels both preparation and rendering. The last two tests rebuild each pixel's
 * expected value from strokeDabs: once in double precision within a tolerance, and once with the
 * exact single-precision formula, bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stop_token>

#include "Engine/Kernels/BrushCoverage.h"
#include "MaskTestSupport.h"

using namespace vesk;
using vesk::test::Plane;

namespace {

// Wraps strokes in a BrushMask, leaving its other fields at their defaults.
BrushMask brushOf(std::vector<BrushStroke> strokes, bool inverted = false) {
    BrushMask m;
    m.strokes = std::move(strokes);
    m.inverted = inverted;
    return m;
}

} // namespace

TEST(BrushCoverage, OnePointMakesOneDabAndRadiusZeroNone) {
    const PixelRect e{0, 0, 200, 100};
    struct Case {
        double radius;
        double hardness;
        std::size_t dabs;
        double inner, outer;
    };
    // Radius 0.1 of this 200 by 100 extent gives an outer radius of 10 pixels, and the inner
    // radius is hardness times that. Hardness is clamped into 0...1, so 7 acts as 1 and −2 as 0.
    // At full hardness the outer radius becomes 10.001, which keeps outer − inner (the ramp's
    // divisor) from being zero. A zero, negative or NaN radius makes no dab.
    for (const Case& c : {Case{0.1, 0.5, 1, 5, 10}, Case{0.1, 1, 1, 10, 10.001}, Case{0.1, 0, 1, 0, 10},
                          Case{0.1, 7, 1, 10, 10.001}, Case{0.1, -2, 1, 0, 10}, Case{0, 0.5, 0, 0, 0},
                          Case{-0.1, 0.5, 0, 0, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0.5, 0, 0, 0}}) {
        auto cov = BrushCoverage::fromBrush(brushOf({BrushStroke({{0.5, 0.5}}, c.radius, c.hardness)}), e);
        ASSERT_EQ(cov.dabs().size(), c.dabs) << c.radius << " " << c.hardness;
        if (c.dabs == 0) continue;
        // The normalised point (0.5, 0.5) maps to the extent's centre (100, 50).
        EXPECT_DOUBLE_EQ(cov.dabs()[0].cx, 100);
        EXPECT_DOUBLE_EQ(cov.dabs()[0].cy, 50);
        EXPECT_DOUBLE_EQ(cov.dabs()[0].innerRadius, c.inner);
        EXPECT_DOUBLE_EQ(cov.dabs()[0].outerRadius, c.outer);
    }
    // Hardness 0 falls from the centre: half way at half the radius.
    auto soft = BrushCoverage::fromBrush(brushOf({BrushStroke({{0.5, 0.5}}, 0.1, 0)}), e);
    Plane out({95, 45, 106, 56});
    soft.render(out.rect, out.base(), out.stride());
    // Pixel (100, 50) has its centre at (100.5, 50.5), a distance of hypot(0.5, 0.5) from the dab.
    // With hardness 0 its coverage is 1 − d/10.
    EXPECT_NEAR(out.at(100, 50), 1 - std::hypot(0.5, 0.5) / 10, 1e-6);
    // Pixel (104, 50) is 4.5 pixels right of and 0.5 below the dab centre.
    EXPECT_NEAR(out.at(104, 50), 1 - std::hypot(4.5, 0.5) / 10, 1e-6);
}

TEST(BrushCoverage, SamplingCapsOfStrokesAndSegments) {
    // One 10 000-pixel segment sampled 1 pixel apart: the spacing widens to 10 000 / 6000,
    // which would give 6000 samples, and the segment limit cuts that to 4000.
    const PixelRect wide{0, 0, 10000, 10};
    auto samples = polylineSamples({{0, 0.5}, {1, 0.5}}, 1, wide);
    // 4000 segment samples plus the starting point.
    ASSERT_EQ(samples.size(), 4001u);
    EXPECT_DOUBLE_EQ(samples.back().x, 10000);
    // The widened spacing is 10 000 / 4000 = 2.5 pixels.
    EXPECT_DOUBLE_EQ(samples[1].x, 2.5);

    // Many short segments: 10 000 centres become exactly 6000 dabs, picked at ⌊(n/6000)·j⌋.
    std::vector<PixelPoint> centres;
    for (int i = 0; i < 10000; ++i) centres.push_back({double(i), 0});
    auto kept = limitDabCentres(centres);
    ASSERT_EQ(kept.size(), 6000u);
    // For j = 1, 2 and 5999, ⌊(10 000/6000)·j⌋ gives 1, 3 and 9998.
    EXPECT_DOUBLE_EQ(kept[1].x, 1);
    EXPECT_DOUBLE_EQ(kept[2].x, 3);
    EXPECT_DOUBLE_EQ(kept[5999].x, 9998);

    std::vector<NormPoint> zigzag;
    // 10 000 points swinging between x = 0.1 and x = 0.9. Each segment spans about 800 pixels of
    // this 1000-pixel extent, so the stroke would far outrun the cap and must land exactly on
    // maxDabsPerStroke.
    for (int i = 0; i < 10000; ++i) zigzag.push_back({(i % 2) ? 0.9 : 0.1, double(i) / 10000});
    auto dabs = strokeDabs(BrushStroke(zigzag, 0.001, 1), {0, 0, 1000, 1000});
    ASSERT_TRUE(dabs);
    EXPECT_EQ(dabs->centres.size(), std::size_t(maxDabsPerStroke));

    // Zero-length segments repeat their end once; one point gives one sample.
    EXPECT_EQ(polylineSamples({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, 1, wide).size(), 3u);
    EXPECT_EQ(polylineSamples({{0.5, 0.5}}, 1, wide).size(), 1u);
}

TEST(BrushCoverage, NonFinitePointsAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const PixelRect e{0, 0, 100, 100};
    // NaN and infinite points are skipped, and so is 1e307: it is finite, but its pixel position
    // of 1e309 lies past the double range. The samples therefore run only from x = 20 to x = 40.
    auto samples = polylineSamples({{nan, 0.5}, {0.2, 0.5}, {inf, 0}, {0.4, 0.5}, {1e307, 0.5}}, 5, e);
    // (0.2, 0.5) to (0.4, 0.5) is 20 pixels: 4 samples after the first.
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_DOUBLE_EQ(samples.front().x, 20);
    EXPECT_DOUBLE_EQ(samples.back().x, 40);
}

TEST(BrushCoverage, OverlappingDabsCombineByMaximumAndInvert) {
    const PixelRect e{0, 0, 60, 60};
    // On this 60-pixel extent the hard stroke reaches 12 pixels at full strength, and the soft one
    // falls from 1 at its centre to 0 at 18 pixels.
    auto hardSoft =
        BrushCoverage::fromBrush(brushOf({BrushStroke({{0.5, 0.5}}, 0.2, 1), BrushStroke({{0.5, 0.5}}, 0.3, 0)}), e);
    Plane out({0, 0, 60, 60});
    hardSoft.render(out.rect, out.base(), out.stride());
    EXPECT_EQ(out.at(30, 30), 1.0f);
    EXPECT_EQ(out.at(40, 30), 1.0f); // inside the hard dab: the soft one cannot weaken it
    // Pixel 45 lies 15.5 pixels right of the centre, beyond the hard dab's 12, so only the soft
    // ramp 1 − d/18 applies.
    EXPECT_NEAR(out.at(45, 30), 1 - std::hypot(15.5, 0.5) / 18, 1e-6);

    auto inverted = BrushCoverage::fromBrush(brushOf({BrushStroke({{0.5, 0.5}}, 0.2, 1)}, true), e);
    // The region reaches 5 pixels past the extent on each side, to check that inversion stays
    // inside it.
    Plane inv({-5, -5, 65, 65});
    inverted.render(inv.rect, inv.base(), inv.stride());
    EXPECT_EQ(inv.at(30, 30), 0.0f);
    // Pixel (1, 1) is about 41 pixels from the dab, far outside its 12-pixel radius, so inversion
    // turns its 0 into 1.
    EXPECT_EQ(inv.at(1, 1), 1.0f);
    EXPECT_EQ(inv.at(-3, -3), 0.0f); // outside the extent stays black
}

TEST(BrushCoverage, HostileStrokesStayBounded) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const PixelRect e{0, 0, 64, 48};
    std::vector<BrushStroke> strokes;
    // Thousands of strokes with huge radii zig-zagging across the image.
    for (int s = 0; s < 3000; ++s) {
        std::vector<NormPoint> pts;
        for (int i = 0; i < 20; ++i) pts.push_back({(i % 2) ? 1e6 : -1e6, double(i % 3)});
        // Radii of 1e300 and points a million widths outside the image, which fromBrush must clip
        // to the extent and cap by its budgets.
        strokes.emplace_back(pts, 1e300, 0.5);
        std::vector<NormPoint> across;
        for (int i = 0; i < 20; ++i) across.push_back({double(i % 2), double(i % 2)});
        strokes.emplace_back(across, 1e300, 0.5);
    }
    strokes.emplace_back(std::vector<NormPoint>{{nan, nan}, {inf, -inf}, {1e308, 1e308}}, 0.5, 0.5);
    // An infinite radius with NaN hardness.
    strokes.emplace_back(std::vector<NormPoint>{{0.5, 0.5}}, inf, nan);
    auto cov = BrushCoverage::fromBrush(brushOf(strokes), e);
    EXPECT_TRUE(cov.budgetExhausted());
    std::int64_t area = 0;
    for (const BrushDab& d : cov.dabs()) {
        EXPECT_TRUE(pixelRegion(e).contains(d.box));
        // Outer radii are limited to the extent's diagonal, hypot(64, 48) = 80 pixels.
        EXPECT_LE(d.outerRadius, std::hypot(64, 48) + 0.01);
        area += d.box.area();
    }
    // The summed area of all dab boxes stays within dabAreaBudget extents' worth of pixels.
    EXPECT_LE(area, BrushCoverage::dabAreaBudget * 64 * 48);
    EXPECT_LE(cov.dabs().size(), BrushCoverage::maxDabsPerMask);
    Plane out({0, 0, 64, 48});
    EXPECT_TRUE(cov.render(out.rect, out.base(), out.stride()));
    // Even with budgets exhausted, every written value stays within 0...1.
    for (float v : out.data) EXPECT_TRUE(v >= 0 && v <= 1);

    // Strokes far outside the image make no dabs at all.
    auto outside = BrushCoverage::fromBrush(brushOf({BrushStroke({{50, 50}, {60, 60}}, 0.01, 1)}), e);
    EXPECT_TRUE(outside.dabs().empty());
}

TEST(BrushCoverage, StopRequestEndsPreparationAndRendering) {
    const PixelRect e{0, 0, 32, 32};
    std::vector<BrushStroke> strokes(100, BrushStroke({{0.1, 0.1}, {0.9, 0.9}}, 0.05, 0.5));
    std::stop_source stop;
    // The stop is requested before preparation starts, so fromBrush must notice it at once and
    // keep no dabs.
    stop.request_stop();
    auto stopped = BrushCoverage::fromBrush(brushOf(strokes), e, stop.get_token());
    EXPECT_TRUE(stopped.stopped());
    EXPECT_TRUE(stopped.dabs().empty());

    auto ready = BrushCoverage::fromBrush(brushOf(strokes), e);
    Plane out({0, 0, 32, 32});
    // render returns false when its token is stopped and true when it finishes, so callers can
    // tell a partial buffer from a full one.
    EXPECT_FALSE(ready.render(out.rect, out.base(), out.stride(), stop.get_token()));
    EXPECT_TRUE(ready.render(out.rect, out.base(), out.stride()));
}

TEST(BrushCoverage, RegionRendersEqualTheWholeRender) {
    const PixelRect e{0, 0, 37, 29};
    auto cov = BrushCoverage::fromBrush(
        brushOf({BrushStroke({{0.1, 0.1}, {0.8, 0.3}, {0.5, 0.9}}, 0.08, 0.3), BrushStroke({{0.9, 0.9}}, 0.2, 0.9)},
                true),
        e);
    // The 40 by 30 region is larger than the 37 by 29 extent, so some awkward tiles straddle the
    // extent's edge as well as the inverted dabs.
    test::expectRegionInvariant({0, 0, 40, 30}, test::awkwardTiles(),
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) { cov.render(g, o, s); });
}

TEST(BrushCoverage, EqualsTheMaximumOfEveryDabDrawnAlone) {
    // The reference composites each dab as its own radial ramp, unclipped, by maximum.
    const PixelRect e{0, 0, 90, 70};
    const std::vector<BrushStroke> strokes{
        BrushStroke({{0.1, 0.2}, {0.6, 0.3}, {0.6, 0.3}, {0.9, 0.9}}, 0.12, 0.4),
        BrushStroke({{-0.1, 0.5}, {0.4, 0.95}}, 0.2, 0),
        BrushStroke({{0.5, 0.5}}, 0.05, 1),
        BrushStroke({{0.95, 0.05}, {0.7, 0.6}}, 0.07, 0.8),
    };
    for (bool inverted : {false, true}) {
        const BrushMask mask = brushOf(strokes, inverted);
        const image::IRect region{-3, -3, 93, 73};
        Plane out(region);
        ASSERT_TRUE(BrushCoverage::fromBrush(mask, e).render(region, out.base(), out.stride()));
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                double expected = 0;
                for (const BrushStroke& s : strokes) {
                    auto dabs = strokeDabs(s, e);
                    ASSERT_TRUE(dabs);
                    for (const PixelPoint& c : dabs->centres) {
                        const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
                        double v = 0;
                        // The reference ramp is 1 up to the inner radius and falls linearly to 0
                        // at the outer radius. Its 2e-5 tolerance allows for the kernel's
                        // single-precision arithmetic.
                        if (d <= dabs->innerRadius)
                            v = 1;
                        else if (d < dabs->outerRadius)
                            v = (dabs->outerRadius - d) / (dabs->outerRadius - dabs->innerRadius);
                        expected = std::max(expected, v);
                    }
                }
                // Outside the extent's pixels coverage is 0 even when the mask is inverted.
                // Inside, inversion gives 1 − value.
                if (!pixelRegion(e).contains(x, y))
                    expected = 0;
                else if (inverted)
                    expected = 1 - expected;
                ASSERT_NEAR(out.at(x, y), expected, 2e-5) << x << "," << y << (inverted ? " inverted" : "");
            }
    }
}

TEST(BrushCoverage, EqualsThePixelFormulaBitForBit) {
    // Per stroke, the nearest dab centre among the dabs whose box holds the pixel, in
    // single precision, then the stroke's ramp; strokes by maximum. Boxes of every width
    // modulo eight, regions cutting through dabs and an extent's edge.
    const PixelRect e{-3, 2, 131, 97};
    const std::vector<BrushStroke> strokes{
        BrushStroke({{0.1, 0.2}, {0.6, 0.3}, {0.9, 0.9}}, 0.05, 0.4),
        BrushStroke({{-0.1, 0.5}, {0.4, 0.95}}, 0.21, 0),
        BrushStroke({{0.5, 0.5}}, 0.033, 1),
        BrushStroke({{0.95, 0.05}, {0.7, 0.6}, {0.71, 0.6}}, 0.07, 0.8),
        BrushStroke({{0.3, 0.7}, {0.35, 0.72}}, 0.011, 0.5),
    };
    const image::IRect pixels = pixelRegion(e);
    for (bool inverted : {false, true}) {
        const auto cov = BrushCoverage::fromBrush(brushOf(strokes, inverted), e);
        for (const image::IRect& region : {image::IRect{-10, -10, 140, 110}, image::IRect{7, 13, 50, 29},
                                           image::IRect{60, 40, 61, 90}, image::IRect{-5, 50, 133, 51}}) {
            Plane out(region);
            ASSERT_TRUE(cov.render(region, out.base(), out.stride()));
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x) {
                    float expected = 0.0f;
                    for (const BrushStroke& s : strokes) {
                        const auto dabs = strokeDabs(s, e);
                        ASSERT_TRUE(dabs);
                        const double r = dabs->outerRadius;
                        float nearest = std::numeric_limits<float>::infinity();
                        for (const PixelPoint& c : dabs->centres) {
                            // A dab only counts for pixels inside its own box: pixels whose
                            // centres lie within its outer radius, clipped to the extent. Without
                            // this check the reference would differ from the kernel near box
                            // edges.
                            if (!centresWithin(c.x - r, c.y - r, c.x + r, c.y + r).intersected(pixels).contains(x, y))
                                continue;
                            // The mixed precision is deliberate: dx is summed in float from
                            // float(x) and float(0.5 − c.x), while dy is squared in double and
                            // then narrowed. Bit equality depends on this exact order.
                            const float dx = float(x) + float(0.5 - c.x);
                            const double dy = y + 0.5 - c.y;
                            nearest = std::min(nearest, dx * dx + float(dy * dy));
                        }
                        const float r1 = float(r), r0 = float(dabs->innerRadius);
                        // Pixels at or beyond the outer radius add nothing. Written as !(a < b),
                        // the test also skips the infinity left when no dab box holds the pixel.
                        if (!(nearest < r1 * r1)) continue;
                        const float v =
                            nearest <= r0 * r0
                                ? 1.0f
                                : std::clamp((r1 - std::sqrt(nearest)) / float(r - dabs->innerRadius), 0.0f, 1.0f);
                        expected = std::max(expected, v);
                    }
                    if (inverted && pixels.contains(x, y)) expected = 1.0f - expected;
                    // Comparing bit patterns makes −0 and +0, or a one-ulp difference, count as a
                    // mismatch.
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(x, y)), std::bit_cast<std::uint32_t>(expected))
                        << x << "," << y << (inverted ? " inverted" : "") << ": " << out.at(x, y) << " instead of "
                        << expected;
                }
        }
    }
}
