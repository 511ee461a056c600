/*
 * Tests the pure geometry helpers behind on-image mask handles. For radial masks they cover angle
 * wrapping, sampling the ellipse outline, reading a rotation from a pointer, and placing the
 * resize and rotation handles. For linear masks they cover clipping an infinite line to a
 * rectangle and drawing a guide at right angles to an axis. Radial helpers take normalized points
 * plus an aspect value and return an optional that is empty when the result would be undefined or
 * overflow. Several tests pair a placement helper with its reading helper and check that one
 * undoes the other.
 */
#include "Engine/Recipe/MaskOverlayGeometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace R = RadialMaskOverlayGeometry;
namespace L = LinearMaskOverlayGeometry;

// Many cases below pass these infinities and NaN, to check that each helper folds them to a
// defined value or rejects them.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Angles wrap into the half-open range [-180, 180): 180 and 540 both land on -180, never 180, -190
// becomes 170, and infinities and NaN fold to 0 instead of propagating.
TEST(RadialOverlayGeometry, WrapFoldsIntoTheHalfOpenTurn) {
    struct Case {
        double in, out;
    } cases[] = {{180, -180}, {-180, -180}, {540, -180}, {-190, 170}, {359, -1}, {0, 0},   {-0.0, 0},
                 {179.5, 179.5}, {-540, -180}, {720, 0},  {inf, 0},    {-inf, 0}, {nan, 0}};
    for (const Case& c : cases) {
        const double got = R::wrappedDegrees(c.in);
        EXPECT_DOUBLE_EQ(got, c.out) << c.in;
        // Equality alone cannot tell -0 from 0, so the sign bit is checked as well, which means an
        // input of -0.0 must come back as +0.
        EXPECT_FALSE(std::signbit(got) && got == 0) << "-0 from " << c.in;
    }
}

// The segment count must lie in 3..512, so 2 and 513 fail; zero radii, a zero aspect, a NaN
// rotation and a non-finite centre also fail.
TEST(RadialOverlayGeometry, PerimeterNeedsSaneSegmentsAndRadii) {
    const NormPoint c(0.5, 0.5);
    EXPECT_FALSE(R::perimeter(c, 0.2, 0.1, 0, 1.5, 2));
    EXPECT_FALSE(R::perimeter(c, 0.2, 0.1, 0, 1.5, 513));
    EXPECT_FALSE(R::perimeter(c, 0, 0.1, 0, 1.5, 64));
    EXPECT_FALSE(R::perimeter(c, 0.2, 0, 0, 1.5, 64));
    EXPECT_FALSE(R::perimeter(c, 0.2, 0.1, 0, 0, 64));
    EXPECT_FALSE(R::perimeter(c, 0.2, 0.1, nan, 1, 64));
    EXPECT_FALSE(R::perimeter(NormPoint(inf, 0.5), 0.2, 0.1, 0, 1, 64));
    // Finite inputs whose offsets overflow.
    EXPECT_FALSE(R::perimeter(c, 1e308, 1e308, 30, 1e308, 8));
    // Both ends of the segment range are accepted, and the result holds exactly one point per
    // segment.
    ASSERT_TRUE(R::perimeter(c, 0.2, 0.1, 0, 1, 3));
    ASSERT_TRUE(R::perimeter(c, 0.2, 0.1, 0, 1, 512));
    EXPECT_EQ(R::perimeter(c, 0.2, 0.1, 0, 1, 64)->size(), 64u);
}

// At rotation 0 the first point is the +x end of the axis, and the rest follow clockwise on screen
// (y grows downward): right, below, left, above. Each point lies exactly 0.2 across or 0.1 down
// from the centre, whatever the aspect.
TEST(RadialOverlayGeometry, FourSegmentsGiveTheAxisEndsClockwiseForAnyAspect) {
    for (double aspect : {0.5, 1.0, 1.5, 3.0}) {
        auto pts = R::perimeter(NormPoint(0.5, 0.5), 0.2, 0.1, 0, aspect, 4);
        ASSERT_TRUE(pts);
        ASSERT_EQ(pts->size(), 4u);
        const double want[4][2] = {{0.7, 0.5}, {0.5, 0.6}, {0.3, 0.5}, {0.5, 0.4}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR((*pts)[i].x, want[i][0], 1e-12) << aspect << " " << i;
            EXPECT_NEAR((*pts)[i].y, want[i][1], 1e-12) << aspect << " " << i;
            // Generated points carry no decode losses.
            EXPECT_EQ((*pts)[i].decodeLossCount, 0);
        }
    }
}

// Angles are measured clockwise from straight up: 0 is above, 90 is right and -90 is left.
// Straight below gives -180 because the result is wrapped. In the 45 case the offset (0.1, -0.2)
// at aspect 2 weighs both parts equally.
TEST(RadialOverlayGeometry, RotationReadsThePointerWithTheAspect) {
    const NormPoint c(0.5, 0.5);
    struct Case {
        NormPoint pointer;
        double aspect, degrees;
    } cases[] = {
        {{0.6, 0.3}, 2, 45},    // the vertical offset counts half
        {{0.5, 0.2}, 1.5, 0},   // above
        {{0.8, 0.5}, 1.5, 90},  // right
        {{0.2, 0.5}, 1.5, -90}, // left
        {{0.5, 0.9}, 1.5, -180}, // below
    };
    for (const Case& k : cases) {
        auto got = R::rotationDegrees(c, k.pointer, k.aspect);
        ASSERT_TRUE(got);
        EXPECT_NEAR(*got, k.degrees, 1e-9);
    }
    // There is no reading when the pointer sits on the centre, when the aspect is zero, or when a
    // coordinate is NaN.
    EXPECT_FALSE(R::rotationDegrees(c, c, 1));
    EXPECT_FALSE(R::rotationDegrees(c, NormPoint(0.6, 0.5), 0));
    EXPECT_FALSE(R::rotationDegrees(c, NormPoint(nan, 0.5), 1));
}

// Each case places the corner handle from its radii and rotation, then feeds that point back to
// resizedRadii with the same rotation and aspect; the original radii must come back within 1e-12.
TEST(RadialOverlayGeometry, ResizeHandleAndResizedRadiiAreInverse) {
    struct Case {
        double rx, ry, rotation, aspect;
    } cases[] = {{0.2, 0.1, 0, 1}, {0.2, 0.1, 33, 1.5}, {0.05, 0.3, -120, 0.66}, {0.4, 0.4, 179, 2.5},
                 {0.1, 0.25, 90, 1.3333}};
    const NormPoint c(0.4, 0.55);
    for (const Case& k : cases) {
        auto handle = R::resizeHandlePoint(c, k.rx, k.ry, k.rotation, k.aspect);
        ASSERT_TRUE(handle);
        auto radii = R::resizedRadii(c, *handle, k.rotation, k.aspect);
        ASSERT_TRUE(radii);
        EXPECT_NEAR(radii->radiusX, k.rx, 1e-12) << k.rotation;
        EXPECT_NEAR(radii->radiusY, k.ry, 1e-12) << k.rotation;
    }
    // At rotation 0 the corner is below right of the centre.
    auto corner = R::resizeHandlePoint(c, 0.2, 0.1, 0, 1.5);
    // The trace is 0.4 + 0.2 = 0.6 across and 0.55 + 0.1 = 0.65 down.
    EXPECT_NEAR(corner->x, 0.6, 1e-12);
    EXPECT_NEAR(corner->y, 0.65, 1e-12);
    // A pointer on an axis gives a zero radius: the minimum is the editor's.
    auto flat = R::resizedRadii(c, NormPoint(0.7, 0.55), 0, 1);
    // A pointer 0.3 to the right of the centre at rotation 0 gives radii (0.3, 0).
    EXPECT_EQ(*flat, (R::Radii{0.7 - 0.4, 0}));
    EXPECT_FALSE(R::resizeHandlePoint(c, -0.1, 0.1, 0, 1));
    // The offset from centre to pointer overflows to infinity here, so the call returns nothing
    // rather than infinite radii.
    EXPECT_FALSE(R::resizedRadii(NormPoint(-1.7e308, 0), NormPoint(1.7e308, 0), 0, 1));
}

// The second argument is the distance from the centre to the top and the last is an extra gap
// beyond it. At rotation 0 the handle sits 0.2 + gap above the centre: 0.3, then 0.25 with a gap
// of 0.05.
TEST(RadialOverlayGeometry, RotationHandleLiesBeyondTheTopAndTurnsWithTheMask) {
    const NormPoint c(0.5, 0.5);
    auto top = R::rotationHandlePoint(c, 0.2, 0, 1.5, 0);
    EXPECT_NEAR(top->x, 0.5, 1e-12);
    EXPECT_NEAR(top->y, 0.3, 1e-12);
    auto above = R::rotationHandlePoint(c, 0.2, 0, 1.5, 0.05);
    EXPECT_NEAR(above->y, 0.25, 1e-12);
    // A quarter turn puts it to the right, the distance in image heights read across.
    auto right = R::rotationHandlePoint(c, 0.2, 90, 2, 0.1);
    // After a quarter turn, the total distance 0.2 + 0.1 = 0.3 is divided by the aspect 2 when
    // laid along x, which puts the handle at 0.65.
    EXPECT_NEAR(right->x, 0.5 + 0.3 / 2, 1e-12);
    EXPECT_NEAR(right->y, 0.5, 1e-12);
    // The handle reads back as the mask's rotation.
    for (double rotation : {-150.0, -45.0, 0.0, 60.0, 170.0}) {
        auto h = R::rotationHandlePoint(c, 0.2, rotation, 1.7, 0.04);
        EXPECT_NEAR(*R::rotationDegrees(c, *h, 1.7), rotation, 1e-9);
    }
    // A negative gap, an overflowing distance or an infinite rotation gives no handle.
    EXPECT_FALSE(R::rotationHandlePoint(c, 0.2, 0, 1, -0.01));
    EXPECT_FALSE(R::rotationHandlePoint(c, 1.7e308, 0, 1, 1.7e308));
    EXPECT_FALSE(R::rotationHandlePoint(c, 0.2, inf, 1, 0));
}

// The rectangle is x, y, width, height, so it spans x 10..110 and y 20..70. The line through p
// along d is cut to its entry and exit points, ordered along d, so a reversed d swaps the ends.
TEST(LinearOverlayGeometry, ClipCutsTheLineAtTheRectangle) {
    const RectF rect{10, 20, 100, 50};
    struct Case {
        L::Point p, d;
        std::optional<L::Segment> want;
    } cases[] = {
        // vertical, inside the x range: top to bottom, or the reverse by the direction
        {{40, 30}, {0, 1}, L::Segment{{40, 20}, {40, 70}}},
        {{40, 30}, {0, -2}, L::Segment{{40, 70}, {40, 20}}},
        // vertical outside the x range
        {{5, 30}, {0, 1}, std::nullopt},
        // horizontal inside and outside the y range
        {{40, 30}, {1, 0}, L::Segment{{10, 30}, {110, 30}}},
        {{40, 80}, {1, 0}, std::nullopt},
        // diagonal through a corner region
        {{10, 20}, {1, 1}, L::Segment{{10, 20}, {60, 70}}},
        // a diagonal that misses
        {{200, 20}, {1, 1}, std::nullopt},
        // missing or degenerate directions
        {{40, 30}, {0, 0}, std::nullopt},
        {{40, 30}, {nan, 1}, std::nullopt},
        {{40, 30}, {inf, 1}, std::nullopt},
    };
    // In the corner case the line starts at (10, 20) and leaves through the bottom edge y = 70, 50
    // units later, so x ends at 60.
    for (const Case& c : cases) {
        auto got = L::clip(c.p, c.d, rect);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.p.x << "," << c.p.y << " d " << c.d.x << "," << c.d.y;
        if (!got) continue;
        EXPECT_NEAR(got->first.x, c.want->first.x, 1e-9);
        EXPECT_NEAR(got->first.y, c.want->first.y, 1e-9);
        EXPECT_NEAR(got->second.x, c.want->second.x, 1e-9);
        EXPECT_NEAR(got->second.y, c.want->second.y, 1e-9);
    }
}

// The guide passes through the first point at right angles to the axis from the second point to
// the third, and is then clipped to the rectangle.
TEST(LinearOverlayGeometry, PerpendicularCrossesTheAxis) {
    const RectF rect{0, 0, 200, 100};
    // A vertical axis gives a horizontal guide across the whole width.
    auto g = L::perpendicular({50, 40}, {50, 10}, {50, 90}, rect);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->first.y, 40, 1e-9);
    EXPECT_NEAR(g->second.y, 40, 1e-9);
    EXPECT_NEAR(std::abs(g->second.x - g->first.x), 200, 1e-9);
    // A diagonal axis: the guide is at right angles to it.
    auto d = L::perpendicular({100, 50}, {80, 30}, {120, 70}, rect);
    ASSERT_TRUE(d);
    const double gx = d->second.x - d->first.x, gy = d->second.y - d->first.y;
    // The axis runs (40, 40), so a guide at right angles to it has a zero dot product with that
    // direction.
    EXPECT_NEAR(gx * 40 + gy * 40, 0, 1e-9);
    // Coincident ends, an empty rectangle, a guide that misses, a non-finite point.
    EXPECT_FALSE(L::perpendicular({50, 40}, {60, 60}, {60, 60}, rect));
    EXPECT_FALSE(L::perpendicular({50, 40}, {50, 10}, {50, 90}, RectF{0, 0, 0, 100}));
    // y = 400 is below the rectangle, which is 100 high, so the horizontal guide never enters it.
    EXPECT_FALSE(L::perpendicular({50, 400}, {50, 10}, {50, 90}, rect));
    EXPECT_FALSE(L::perpendicular({nan, 40}, {50, 10}, {50, 90}, rect));
}

} // namespace
} // namespace vesk
