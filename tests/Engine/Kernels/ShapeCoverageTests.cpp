#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Engine/Kernels/LinearCoverage.h"
#include "Engine/Kernels/RadialCoverage.h"
#include "MaskTestSupport.h"

using namespace vesk;
using vesk::test::Plane;
using vesk::test::radial;

TEST(RadialCoverage, SemiAxesAreFractionsOfWidthAndHeight) {
    // Radii 0.25 and 0.5 on 400 x 200: a circle of 100 pixels around (200, 100).
    const PixelRect e{0, 0, 400, 200};
    auto c = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5), e);
    EXPECT_DOUBLE_EQ(c.rx, 100);
    EXPECT_DOUBLE_EQ(c.ry, 100);
    EXPECT_DOUBLE_EQ(c.cx, 200);
    EXPECT_DOUBLE_EQ(c.cy, 100);
    struct Case {
        double x, y, expected;
    };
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
    for (const Case& k : {Case{0, 1.001}, Case{-3, 1.001}, Case{nan, 1.001}, Case{0.5, 1.5}}) {
        EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5, k.feather), e).radius1, k.radius1);
    }
    // Feather 0.5 ramps out to 1.5 times the radii: half way at 1.25.
    auto soft = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.25, 0.5, 0.5), e);
    EXPECT_NEAR(soft.valueAt(200 + 125, 100), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(soft.valueAt(200 + 150, 100), 0);
    // A zero or NaN radius keeps 0.0001 of the side; a huge one stops at the diagonal.
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0, 0.5), e).rx, 0.0001 * 400);
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, nan, 0.5), e).rx, 0.0001 * 400);
    EXPECT_DOUBLE_EQ(EllipseCoverage::fromRadial(radial({0.5, 0.5}, 1e300, 0.5), e).rx, std::hypot(400, 200));
}

TEST(RadialCoverage, RotationTurnsClockwiseAsDisplayed) {
    // A wide ellipse turned by 90 degrees becomes tall.
    const PixelRect e{0, 0, 200, 200};
    auto turned = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.4, 0.1, 0, 90), e);
    EXPECT_DOUBLE_EQ(turned.valueAt(100, 170), 1);
    EXPECT_DOUBLE_EQ(turned.valueAt(170, 100), 0);
    // 45 degrees clockwise as displayed: the long axis runs from top left to bottom right
    // of the display, i.e. towards +x, −y in the pixel frame.
    auto diag = EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.4, 0.05, 0, 45), e);
    EXPECT_DOUBLE_EQ(diag.valueAt(150, 50), 1);
    EXPECT_DOUBLE_EQ(diag.valueAt(150, 150), 0);
}

TEST(RadialCoverage, CroppedToExtentAndInvertedInsideOnly) {
    const PixelRect e{10, 20, 30, 20};
    Plane out({0, 0, 50, 50});
    EllipseCoverage::fromRadial(radial({0.5, 0.5}, 0.2, 0.2, 0, 0, true), e).render(out.rect, out.base(), out.stride());
    EXPECT_EQ(out.at(5, 5), 0.0f);   // outside the extent, inverted or not
    EXPECT_EQ(out.at(25, 30), 0.0f); // the centre, inverted
    EXPECT_EQ(out.at(11, 21), 1.0f); // a corner of the extent, inverted
    // Non-finite centres and rotations select nothing and do not crash.
    const double inf = std::numeric_limits<double>::infinity();
    Plane bad({0, 0, 50, 50});
    EllipseCoverage::fromRadial(radial({inf, -inf}, 0.2, 0.2, 0, inf), e).render(bad.rect, bad.base(), bad.stride());
    for (float v : bad.data) EXPECT_EQ(v, 0.0f);
}

TEST(LinearCoverage, WhiteAtTopBlackAtBottom) {
    const PixelRect e{0, 0, 40, 100};
    LinearMask full;
    full.start = {0.5, 0};
    full.end = {0.5, 1};
    Plane out({0, 0, 40, 100});
    LinearCoverage::fromLinear(full, e).render(out.rect, out.base(), out.stride());
    EXPECT_NEAR(out.at(3, 99), 0.995, 1e-6); // top row of the display
    EXPECT_NEAR(out.at(3, 0), 0.005, 1e-6);  // bottom row
    EXPECT_NEAR(out.at(20, 50), 0.505, 1e-6);

    // The default band: white at the top, black from 45 % down.
    LinearMask band;
    auto c = LinearCoverage::fromLinear(band, e);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 100), 1);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 55), 0);
    EXPECT_DOUBLE_EQ(c.valueAt(20, 0), 0);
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
    for (const Case& k : {Case{{0.5, 0.5}, {0.5, 0.5}, false, 0.0f}, Case{{0.5, 0.5}, {0.5, 0.5}, true, 1.0f},
                          Case{{nan, 0}, {0.5, 1}, false, 0.0f}, Case{{0, 0}, {1e300, 1e300}, false, 1.0f},
                          Case{{-1e306, 0}, {1e306, 0}, false, 0.5f}, Case{{-1e308, 0}, {1e308, 0}, false, 0.0f}}) {
        LinearMask m;
        m.start = k.a;
        m.end = k.b;
        m.inverted = k.inverted;
        Plane out({0, 0, 10, 10});
        LinearCoverage::fromLinear(m, e).render(out.rect, out.base(), out.stride());
        EXPECT_NEAR(out.at(5, 5), k.expected, 1e-6) << k.a.x << " " << k.b.x;
    }
}

TEST(ShapeCoverage, RegionRendersEqualTheWholeRender) {
    const PixelRect e{0, 0, 37, 29};
    const image::IRect whole{0, 0, 40, 30};
    auto r = EllipseCoverage::fromRadial(radial({0.4, 0.6}, 0.3, 0.2, 0.7, 33), e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) { r.render(g, o, s); });
    RadialMask inverted = radial({0.55, 0.45}, 0.25, 0.35, 0.4, -20);
    inverted.inverted = true;
    auto ri = EllipseCoverage::fromRadial(inverted, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) { ri.render(g, o, s); });
    LinearMask band;
    band.start = {0.1, 0.2};
    band.end = {0.8, 0.7};
    auto l = LinearCoverage::fromLinear(band, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) { l.render(g, o, s); });
    band.inverted = true;
    band.end = {0.3, 0.9};
    auto li = LinearCoverage::fromLinear(band, e);
    test::expectRegionInvariant(whole, test::awkwardTiles(),
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) { li.render(g, o, s); });
}

namespace {

// The pixel formula of a radial mask, one pixel at a time and straight from the prepared
// ellipse, as the renderer must reproduce it bit for bit whatever spans it fills at once.
float radialPixel(const EllipseCoverage& c, int x, int y) {
    if (!c.pixels.contains(x, y)) return 0.0f;
    const double cs = std::cos(c.rotationRadians), sn = std::sin(c.rotationRadians);
    const double ax = cs / c.rx, ay = sn / c.rx, bx = -sn / c.ry, by = cs / c.ry;
    const double dx = x + 0.5 - c.cx, dy = y + 0.5 - c.cy;
    const double ux = ax * dx + ay * dy, uy = bx * dx + by * dy;
    const double d2 = ux * ux + uy * uy;
    double v = 0;
    if (d2 <= 1.0)
        v = 1;
    else if (d2 < c.radius1 * c.radius1)
        v = std::clamp((c.radius1 - std::sqrt(d2)) / (c.radius1 - 1.0), 0.0, 1.0);
    return float(c.inverted ? 1 - v : v);
}

// The same for a linear mask.
float linearPixel(const LinearCoverage& c, int x, int y) {
    if (!c.pixels.contains(x, y)) return 0.0f;
    double v = 0;
    if (c.length > 0) {
        const double t = ((x + 0.5 - c.x0) * c.ux + (y + 0.5 - c.y0) * c.uy) / c.length;
        v = std::isnan(t) ? 0 : 1 - std::clamp(t, 0.0, 1.0);
    }
    return float(c.inverted ? 1 - v : v);
}

// Renders `region` and compares every pixel's bits with `pixel`; counts the pixels at
// 0, strictly between and at 1 so that a case can check it crosses the edges it means to.
template <class Coverage, class Pixel>
std::array<int, 3> expectPixelExact(const Coverage& c, const image::IRect& region, Pixel pixel,
                                    const std::string& what) {
    Plane out(region);
    c.render(region, out.base(), out.stride());
    std::array<int, 3> kinds{};
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            const float expected = pixel(c, x, y), got = out.at(x, y);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
                << what << " at " << x << "," << y << ": " << got << " instead of " << expected;
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected)) return kinds;
            ++kinds[got == 0.0f ? 0 : got == 1.0f ? 2 : 1];
        }
    return kinds;
}

} // namespace

TEST(RadialCoverage, SpansFilledAtOnceEqualThePixelFormula) {
    // Whole runs inside the ellipse or beyond its feather are filled without pixel work;
    // the bits must be those of the formula at every pixel, right up to the runs' ends.
    const PixelRect e{-7, 3, 333, 211};
    const image::IRect whole{-20, -10, 340, 230}; // beyond the extent on every side
    struct Case {
        const char* name;
        RadialMask mask;
        bool crossesBothEdges; // the render holds 0, ramp and 1 pixels
    };
    const Case cases[] = {
        {"round", radial({0.5, 0.5}, 0.3, 0.4, 0.5), true},
        {"turned", radial({0.45, 0.55}, 0.3, 0.35, 0.5, 15), true},
        {"thin and turned", radial({0.5, 0.5}, 0.45, 0.03, 0.7, -33), true},
        {"turned a quarter", radial({0.3, 0.6}, 0.2, 0.1, 0.3, 90), true},
        {"feather 0", radial({0.5, 0.5}, 0.3, 0.3, 0, 10), true},
        {"feather 1", radial({0.5, 0.5}, 0.2, 0.25, 1, 170), true},
        {"feather 0.3", radial({0.5, 0.5}, 0.4, 0.45, 0.3), true},
        {"inverted", radial({0.4, 0.6}, 0.25, 0.3, 0.5, 25, true), true},
        {"inverted, feather 0", radial({0.6, 0.4}, 0.2, 0.3, 0, -60, true), true},
        {"centre off the extent", radial({1.1, -0.05}, 0.4, 0.5, 0.8, 40), true},
        {"at the extent's edge", radial({0, 1}, 0.5, 0.5, 0.5), true},
        {"tiny", radial({0.5, 0.5}, 0, 0, 0.5), false},
        {"tiny, turned, inverted", radial({0.31, 0.77}, 0.00001, 0.0003, 3, 33, true), false},
        {"huge", radial({0.5, 0.5}, 1e9, 1e9, 0.5), false},
        {"huge and thin", radial({0.5, 0.5}, 1e9, 0.01, 0.5, 5), true},
        {"wide feather", radial({0.5, 0.5}, 0.01, 0.01, 40), false},
    };
    for (const Case& k : cases) {
        const auto c = EllipseCoverage::fromRadial(k.mask, e);
        const auto kinds = expectPixelExact(c, whole, radialPixel, k.name);
        if (k.crossesBothEdges) {
            EXPECT_GT(kinds[1], 0) << k.name;
            EXPECT_GT(kinds[2], 0) << k.name;
        }
        // Tiles cut the runs elsewhere.
        for (const image::IRect& tile : {image::IRect{0, 0, 17, 9}, image::IRect{100, 50, 261, 52},
                                         image::IRect{-3, 190, 330, 214}, image::IRect{325, 0, 326, 211}})
            expectPixelExact(c, tile, radialPixel, std::string(k.name) + " (tile)");
    }
}

TEST(LinearCoverage, SpansFilledAtOnceEqualThePixelFormula) {
    const PixelRect e{-7, 3, 333, 211};
    const image::IRect whole{-20, -10, 340, 230};
    struct Case {
        const char* name;
        NormPoint start, end;
        bool inverted;
    };
    const Case cases[] = {
        {"upright", {0.5, 0}, {0.5, 0.45}, false},
        {"upright from the bottom", {0.5, 1}, {0.5, 0.8}, false},
        {"level", {0.2, 0.5}, {0.7, 0.5}, false},
        {"level, backwards, inverted", {0.9, 0.5}, {0.1, 0.5}, true},
        {"slanted", {0.1, 0.2}, {0.8, 0.7}, false},
        {"steep", {0.45, 0.1}, {0.5, 0.9}, true},
        {"short", {0.5, 0.5}, {0.501, 0.502}, false},
        {"long", {-30, -20}, {40, 50}, false},
        {"ends off the extent", {-0.5, 1.5}, {1.5, -0.5}, true},
        {"coinciding", {0.3, 0.3}, {0.3, 0.3}, true},
    };
    for (const Case& k : cases) {
        LinearMask m;
        m.start = k.start;
        m.end = k.end;
        m.inverted = k.inverted;
        const auto c = LinearCoverage::fromLinear(m, e);
        expectPixelExact(c, whole, linearPixel, k.name);
        for (const image::IRect& tile :
             {image::IRect{0, 0, 17, 9}, image::IRect{100, 50, 261, 52}, image::IRect{-3, 190, 330, 214}})
            expectPixelExact(c, tile, linearPixel, std::string(k.name) + " (tile)");
    }
}
