/*
 * Tests the pixel-space kernels for radial and linear masks. EllipseCoverage::fromRadial and
 * LinearCoverage::fromLinear turn normalised mask parameters into pixel geometry over an extent
 * and answer valueAt. renderRadialCoverage and renderLinearCoverage fill a float Plane over a
 * region, leaving zero outside the extent. In plane coordinates y runs upward, so higher rows are
 * nearer the top of the display. The tests pin how radii scale, the feather ramp, clamping of
 * degenerate or non-finite input, rotation direction, inversion, and that tiled renders equal a
 * whole render.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Masks/LinearCoverage.h"
#include "Engine/Masks/RadialCoverage.h"
#include "MaskTestSupport.h"

using namespace vesk;
using vesk::test::Plane;
using vesk::test::radial;

TEST(RadialCoverage, SemiAxesAreFractionsOfWidthAndHeight) {
    // Radii 0.25 and 0.5 on 400 x 200: a circle of 100 pixels around (200, 100).
    const PixelRect e{0, 0, 400, 200};
    auto c = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5), e);
    // rx = 0.25 × 400 and ry = 0.5 × 200, both 100; the centre is (0.5 × 400, 0.5 × 200).
    EXPECT_DOUBLE_EQ(c.rx, 100);
    EXPECT_DOUBLE_EQ(c.ry, 100);
    EXPECT_DOUBLE_EQ(c.cx, 200);
    EXPECT_DOUBLE_EQ(c.cy, 100);
    struct Case {
        double x, y, expected;
    };
    // 99.9 px from the centre is still inside; 101 px lies past the 100.1 px end of the ramp.
    for (const Case& k : {Case{200, 100, 1}, Case{299.9, 100, 1}, Case{200, 199.9, 1}, Case{200, 0.1, 1},
                          Case{301, 100, 0}, Case{200 + 72, 100 + 72, 0}}) {
        // 72·√2 ≈ 101.8 lies beyond the 0.1 % ramp.
        EXPECT_DOUBLE_EQ(c.valueAt(k.x, k.y), k.expected) << k.x << "," << k.y;
    }
}

TEST(RadialCoverage, FeatherAndDegenerateRadii) {
    const PixelRect e{0, 0, 400, 200};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double feather;
        double radius1;
    };
    // radius1 is the outer end of the ramp as a multiple of the semi-axes. Feather 0, negative or
    // NaN gives the minimal 1.001, and feather 0.5 gives 1 + 0.5 = 1.5.
    for (const Case& k : {Case{0, 1.001}, Case{-3, 1.001}, Case{nan, 1.001}, Case{0.5, 1.5}}) {
        EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5, k.feather), e).radius1, k.radius1);
    }
    // Feather 0.5 ramps out to 1.5 times the radii: half way at 1.25.
    auto soft = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5, 0.5), e);
    // 125 px is 1.25 × the 100 px radius, the midpoint of the ramp from 1 to 1.5, so the value is
    // 0.5.
    EXPECT_NEAR(soft.valueAt(200 + 125, 100), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(soft.valueAt(200 + 150, 100), 0);
    // A zero or NaN radius keeps 0.0001 of the side; a huge one stops at the diagonal.
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0, 0.5), e).rx, 0.0001 * 400);
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, nan, 0.5), e).rx, 0.0001 * 400);
    // The largest radius is hypot(400, 200), about 447.2 px.
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 1e300, 0.5), e).rx, std::hypot(400, 200));
}

TEST(RadialCoverage, RotationTurnsClockwiseAsDisplayed) {
    // A wide ellipse turned by 90 degrees becomes tall.
    const PixelRect e{0, 0, 200, 200};
    // Semi-axes are 0.4 × 200 = 80 px and 0.1 × 200 = 20 px. Turned 90 degrees, the long axis is
    // vertical: 70 px above the centre is inside, 70 px to the right is outside.
    auto turned = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.4, 0.1, 0, 90), e);
    EXPECT_DOUBLE_EQ(turned.valueAt(100, 170), 1);
    EXPECT_DOUBLE_EQ(turned.valueAt(170, 100), 0);
    // 45 degrees clockwise as displayed: the long axis runs from top left to bottom right
    // of the display, i.e. towards +x, −y in the pixel frame.
    auto diag = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.4, 0.05, 0, 45), e);
    // (150, 50) is 50 px along +x and −y, about 70.7 px along the 80 px long axis, so it is
    // inside. (150, 150) lies across the 10 px short axis, so it is outside.
    EXPECT_DOUBLE_EQ(diag.valueAt(150, 50), 1);
    EXPECT_DOUBLE_EQ(diag.valueAt(150, 150), 0);
}

TEST(RadialCoverage, CroppedToExtentAndInvertedInsideOnly) {
    // The extent starts at (10, 20) with size 30 × 20, inside a 50 × 50 plane, so parts of the
    // plane lie outside it.
    const PixelRect e{10, 20, 30, 20};
    Plane out({0, 0, 50, 50});
    renderRadialCoverage(radial({0.5, 0.5}, 0.2, 0.2, 0, 0, true), e, out.rect, out.base(), out.stride());
    EXPECT_EQ(out.at(5, 5), 0.0f);   // outside the extent, inverted or not
    // (25, 30) is the centre of the extent, 10 + 15 and 20 + 10; inversion turns it to 0.
    EXPECT_EQ(out.at(25, 30), 0.0f); // the centre, inverted
    // The corner pixel lies far outside the ellipse, so the inverted mask is 1 there.
    EXPECT_EQ(out.at(11, 21), 1.0f); // a corner of the extent, inverted
    // Non-finite centres and rotations select nothing and do not crash.
    const double inf = std::numeric_limits<double>::infinity();
    Plane bad({0, 0, 50, 50});
    renderRadialCoverage(radial({inf, -inf}, 0.2, 0.2, 0, inf), e, bad.rect, bad.base(), bad.stride());
    for (float v : bad.data)
        EXPECT_EQ(v, 0.0f);
}

TEST(LinearCoverage, WhiteAtTopBlackAtBottom) {
    const PixelRect e{0, 0, 40, 100};
    LinearMask full;
    full.start = {0.5, 0};
    full.end = {0.5, 1};
    Plane out({0, 0, 40, 100});
    renderLinearCoverage(full, e, out.rect, out.base(), out.stride());
    // The start (normalised y = 0) is at the top of the display, where pixel y is highest. Row 99
    // has its centre at 99.5, giving 99.5 / 100 = 0.995. Row 0 gives 0.005 and row 50 gives 0.505.
    EXPECT_NEAR(out.at(3, 99), 0.995, 1e-6); // top row of the display
    EXPECT_NEAR(out.at(3, 0), 0.005, 1e-6);  // bottom row
    EXPECT_NEAR(out.at(20, 50), 0.505, 1e-6);

    // The default band: white at the top, black from 45 % down.
    LinearMask band;
    auto c = LinearCoverage::fromLinear(band, e);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 100), 1);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 55), 0);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 0), 0);
    // The band ramps from the top down to 45 %; its midpoint is 22.5 % below the top, at y = 100 −
    // 22.5.
    EXPECT_NEAR(c.valueAt(20, 100 - 22.5), 0.5, 1e-12);
}

TEST(LinearCoverage, DegenerateOrNonFinitePointsAreBlackBeforeInversion) {
    const PixelRect e{0, 0, 10, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        NormPoint a, b;
        bool inverted;
        float expected;
    };
    // Coincident points are black, and white once inverted; a NaN point is black. A far end of
    // 1e300 leaves pixel (5, 5) at the very start of the ramp, which is white. ±1e306 puts the
    // pixel half-way. ±1e308 times the 10-pixel width exceeds the double range, and that case is
    // expected black.
    for (const Case& k : {Case{{0.5, 0.5}, {0.5, 0.5}, false, 0.0f}, Case{{0.5, 0.5}, {0.5, 0.5}, true, 1.0f},
                          Case{{nan, 0}, {0.5, 1}, false, 0.0f}, Case{{0, 0}, {1e300, 1e300}, false, 1.0f},
                          Case{{-1e306, 0}, {1e306, 0}, false, 0.5f}, Case{{-1e308, 0}, {1e308, 0}, false, 0.0f}}) {
        LinearMask m;
        m.start = k.a;
        m.end = k.b;
        m.inverted = k.inverted;
        Plane out({0, 0, 10, 10});
        renderLinearCoverage(m, e, out.rect, out.base(), out.stride());
        EXPECT_NEAR(out.at(5, 5), k.expected, 1e-6) << k.a.x << " " << k.b.x;
    }
}

TEST(ShapeCoverage, RegionRendersEqualTheWholeRender) {
    const PixelRect e{0, 0, 37, 29};
    // The 40 × 30 region is larger than the 37 × 29 extent, so the tiles also cover pixels outside
    // the extent.
    const RegionRect whole{0, 0, 40, 30};
    auto r = EllipseCoverage::fromRadial(radial({0.4, 0.6}, 0.3, 0.2, 0.7, 33), e);
    // Each coverage, plain and inverted, radial and linear, must render the same through
    // awkwardTiles as in a single render of the whole region.
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const RegionRect& g, float* o, std::ptrdiff_t s) { r.render(g, o, s); });
    RadialMask inverted = radial({0.55, 0.45}, 0.25, 0.35, 0.4, -20);
    inverted.inverted = true;
    auto ri = EllipseCoverage::fromRadial(inverted, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const RegionRect& g, float* o, std::ptrdiff_t s) { ri.render(g, o, s); });
    LinearMask band;
    band.start = {0.1, 0.2};
    band.end = {0.8, 0.7};
    auto l = LinearCoverage::fromLinear(band, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const RegionRect& g, float* o, std::ptrdiff_t s) { l.render(g, o, s); });
    band.inverted = true;
    band.end = {0.3, 0.9};
    auto li = LinearCoverage::fromLinear(band, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const RegionRect& g, float* o, std::ptrdiff_t s) { li.render(g, o, s); });
}
