/*
 * Checks the pure viewport geometry helpers against hand-computed values. It covers crop handle
 * movement and rubber-band selection in normalised image coordinates, the straighten and lens-warp
 * point mappings and their inverses, and the combined preview mapping through crop, straighten,
 * lens warp and every orientation. It also covers the on-screen spot radius and two engine math
 * helpers. Every test calls static functions only, so no state passes between tests, and most feed
 * in NaN, zero or out-of-range input to pin the fallback each helper returns.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Editor/Viewport/CropHandleGeometry.h"
#include "Editor/Viewport/EngineMath.h"
#include "Editor/Viewport/LensGeometry.h"
#include "Editor/Viewport/PreviewMapping.h"
#include "Editor/Viewport/SpotHandleGeometry.h"
#include "Editor/Viewport/StraightenGeometry.h"
#include "TestSupport/Numbers.h"

namespace vesk {
namespace {

using vesk::test::kNaN;
using Handle = CropHandleGeometry::Handle;

// Compares all four rectangle fields; the default 1e-9 suits results that are exact sums of the
// inputs.
void expectRect(const NormRect& a, const NormRect& e, double tol = 1e-9) {
    EXPECT_NEAR(a.x, e.x, tol);
    EXPECT_NEAR(a.y, e.y, tol);
    EXPECT_NEAR(a.w, e.w, tol);
    EXPECT_NEAR(a.h, e.h, tol);
}

// The looser default of 1e-5 matches expected values written to five decimals, such as 0.70711.
void expectPoint(double x, double y, double ex, double ey, double tol = 1e-5) {
    EXPECT_NEAR(x, ex, tol);
    EXPECT_NEAR(y, ey, tol);
}

// A handle's unit position must agree with the edges it moves: x 0 moves the left edge, x 1 the
// right, and a coordinate that is neither moves neither edge on that axis; exactly four handles
// are corners.
TEST(CropHandleGeometry, HandleTable) {
    int corners = 0;
    for (Handle h : CropHandleGeometry::allHandles) {
        PointF u = CropHandleGeometry::unit(h);
        EXPECT_EQ(CropHandleGeometry::movesLeft(h), u.x == 0);
        EXPECT_EQ(CropHandleGeometry::movesRight(h), u.x == 1);
        EXPECT_EQ(CropHandleGeometry::movesTop(h), u.y == 0);
        EXPECT_EQ(CropHandleGeometry::movesBottom(h), u.y == 1);
        corners += CropHandleGeometry::isCorner(h);
    }
    EXPECT_EQ(corners, 4);
}

TEST(CropHandleGeometry, MoveAndResize) {
    // Moving keeps the size and clamps into the unit square: x 0.8 + 0.1 = 0.9 would put the right
    // edge at 1.2, so x becomes 1 - 0.3 = 0.7, and y 0.1 - 0.5 is clamped to 0; the next line
    // expects a NaN offset to leave x at 0.
    expectRect(CropHandleGeometry::move({0.8, 0.1, 0.3, 0.2}, 0.1, -0.5), {0.7, 0, 0.3, 0.2});
    expectRect(CropHandleGeometry::move({0.2, 0.2, 0.5, 0.5}, kNaN, 0), {0, 0.2, 0.5, 0.5});

    // Each case drags one handle to the pointer (px, py); an aspect, when set and finite, is the
    // result's width over its height in these normalised units, as the aspect-2 case giving 0.4 by
    // 0.2 shows.
    struct Case {
        NormRect rect;
        Handle handle;
        double px, py;
        std::optional<double> aspect;
        NormRect expected;
    } cases[] = {
        {{0.2, 0.2, 0.5, 0.5}, Handle::left, 0.69, 0.5, std::nullopt, {0.65, 0.2, 0.05, 0.5}},
        {{0.2, 0.2, 0.5, 0.5}, Handle::bottomRight, 2, -1, std::nullopt, {0.2, 0.2, 0.8, 0.05}},
        {{0.2, 0.2, 0.5, 0.5}, Handle::top, 0.5, 0.1, kNaN, {0.2, 0.1, 0.5, 0.6}},
        {{0, 0, 0.5, 0.5}, Handle::bottomRight, 0.9, 0.6, 1.0, {0, 0, 0.9, 0.9}},
        {{0.4, 0.1, 0.1, 0.1}, Handle::bottomRight, 1, 1, 1.0, {0.4, 0.1, 0.6, 0.6}},
        {{0.4, 0.1, 0.1, 0.1}, Handle::topLeft, 0, 0, 1.0, {0.3, 0, 0.2, 0.2}},
        {{0.2, 0.4, 0.2, 0.2}, Handle::right, 0.6, 0.5, 2.0, {0.2, 0.4, 0.4, 0.2}},
        {{0.2, 0.4, 0.2, 0.2}, Handle::bottom, 0.3, 0.8, 1.0, {0.1, 0.4, 0.4, 0.4}},
    };
    // The cases pin a minimum size of 0.05: dragging the left edge to 0.69, past 0.7 - 0.05, stops
    // at x 0.65. A NaN aspect acts like none. With an aspect, a corner drag takes the larger
    // pointer extent capped by the room left: 0.9 by 0.6 gives a 0.9 square, while from the corner
    // at (0.5, 0.2) to the origin only 0.2 fits. An edge drag grows the other side about its
    // centre: height 0.4 makes width 0.4 around x 0.3, so x is 0.1.
    for (const auto& c : cases) {
        // The handle's integer value labels a failing case.
        SCOPED_TRACE(static_cast<int>(c.handle));
        expectRect(CropHandleGeometry::resize(c.rect, c.handle, c.px, c.py, c.aspect), c.expected);
    }
}

TEST(CropHandleGeometry, RubberBand) {
    // The image occupies pane points 100..500 across and 100..300 down, so a pane point maps to
    // ((px - 100) / 400, (py - 100) / 200).
    RectF image{100, 100, 400, 200};
    EXPECT_FALSE(CropHandleGeometry::rubberBand({0, 0}, {1, 1}, RectF{0, 0, 0, 100}, {}).has_value());
    // A click without a drag at (200, 150) lies at (0.25, 0.25) and still yields a 0.05 by 0.05
    // selection; at the bottom-right corner (500, 300) the test expects an empty rectangle at (1,
    // 1) instead.
    auto click = CropHandleGeometry::rubberBand({200, 150}, {200, 150}, image, {});
    ASSERT_TRUE(click);
    expectRect(*click, {0.25, 0.25, 0.05, 0.05});
    auto border = CropHandleGeometry::rubberBand({500, 300}, {500, 300}, image, {});
    expectRect(*border, {1, 1, 0, 0});
    // A drag on an image turned once clockwise: the displayed top-right is the
    // unoriented top-left.
    auto turned = CropHandleGeometry::rubberBand({500, 100}, {300, 200}, image, ImageOrientation(1));
    ASSERT_TRUE(turned);
    // The drag ends at the displayed middle, (0.5, 0.5), so the unoriented selection is the
    // top-left quarter.
    expectRect(*turned, {0, 0, 0.5, 0.5});
}

// The expected factors agree with 1 / (cos θ + aspect · sin |θ|): for 10° and aspect 1.5, 1 /
// (0.98481 + 1.5 · 0.17365) = 1 / 1.24528 ≈ 0.80303. A zero angle, a zero aspect or a NaN angle
// gives 1.
TEST(StraightenGeometry, ScaleAndRoundTrip) {
    EXPECT_NEAR(StraightenGeometry::scaleFactor(45, 1), 0.70711, 1e-5);
    EXPECT_NEAR(StraightenGeometry::scaleFactor(10, 1.5), 0.80303, 1e-5);
    EXPECT_NEAR(StraightenGeometry::scaleFactor(-10, 1.5), 0.80303, 1e-5);
    EXPECT_EQ(StraightenGeometry::scaleFactor(0, 1.5), 1);
    EXPECT_EQ(StraightenGeometry::scaleFactor(10, 0), 1);
    EXPECT_EQ(StraightenGeometry::scaleFactor(kNaN, 1), 1);

    // The expected point agrees with turning about the centre in aspect-corrected units. The
    // offset (0.5, 0) is 0.75 wide; scaled by 0.80303 it is 0.60227, and turned 10° it is
    // (0.59312, -0.10458). Dividing the x part back by 1.5 gives 0.39542.
    NormPoint b = StraightenGeometry::toBase({1, 0.5}, 10, 1.5);
    expectPoint(b.x, b.y, 0.89542, 0.39542);
    NormPoint back = StraightenGeometry::toStraightened(b, 10, 1.5);
    expectPoint(back.x, back.y, 1, 0.5, 1e-12);
    // A NaN coordinate comes back as NaN, with the other coordinate unchanged exactly.
    NormPoint same = StraightenGeometry::toBase({kNaN, 0.3}, 10, 1.5);
    EXPECT_TRUE(std::isnan(same.x));
    EXPECT_EQ(same.y, 0.3);
}

TEST(LensGeometry, WarpAndUnwarp) {
    // With strength 1 the corner's offset of 0.5 from the centre shrinks to 0.41; strength 0 and
    // the centre itself map to themselves, and unwarp inverts warp for a negative strength too.
    NormPoint w = LensGeometry::warp({1, 1}, 1, 1.5);
    expectPoint(w.x, w.y, 0.91, 0.91, 1e-12);
    NormPoint u = LensGeometry::unwarp({0.91, 0.91}, 1, 1.5);
    expectPoint(u.x, u.y, 1, 1, 1e-9);
    EXPECT_EQ(LensGeometry::warp({0.3, 0.8}, 0, 1.5), NormPoint(0.3, 0.8));
    EXPECT_EQ(LensGeometry::unwarp({0.3, 0.8}, 0, 1.5), NormPoint(0.3, 0.8));
    EXPECT_EQ(LensGeometry::unwarp({0.5, 0.5}, 1, 1.5), NormPoint(0.5, 0.5));
    NormPoint neg = LensGeometry::unwarp(LensGeometry::warp({0.1, 0.7}, -0.6, 0.75), -0.6, 0.75);
    expectPoint(neg.x, neg.y, 0.1, 0.7, 1e-9);
}

// Where the unoriented crop's top-left corner is displayed, for every orientation.
TEST(PreviewMapping, CropCornerThroughAllOrientations) {
    // The crop's top-left, (0.2, 0.1), is displayed at a corner of the view: one clockwise turn
    // carries it to the top-right, a mirror alone also to the top-right, and each orientation
    // picks one of the four corners.
    const NormRect crop{0.2, 0.1, 0.5, 0.4};
    struct Case {
        int turns;
        bool mirrored;
        double x, y;
    } cases[] = {{0, false, 0, 0}, {1, false, 1, 0}, {2, false, 1, 1}, {3, false, 0, 1},
                 {0, true, 1, 0},  {1, true, 1, 1},  {2, true, 0, 1},  {3, true, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.turns << (c.mirrored ? " mirrored" : ""));
        ImageOrientation o(c.turns, c.mirrored);
        // With the two zero arguments only crop and orientation act, so the corner comes out exact
        // to 1e-12.
        PointF d = PreviewMapping::fraction(NormPoint(0.2, 0.1), crop, 0, 1.5, 0, o);
        expectPoint(d.x, d.y, c.x, c.y, 1e-12);
        NormPoint base = PreviewMapping::toBase(c.x, c.y, crop, 0, 1.5, 0, o);
        expectPoint(base.x, base.y, 0.2, 0.1, 1e-12);

        // Round trips through crop, straighten and lens warp.
        for (auto [fx, fy] : {std::pair{0.9, 0.25}, std::pair{0.1, 0.6}, std::pair{0.5, 0.5}}) {
            NormPoint p = PreviewMapping::toBase(fx, fy, crop, 7.5, 1.5, 0.4, o);
            PointF f = PreviewMapping::fraction(p, crop, 7.5, 1.5, 0.4, o);
            expectPoint(f.x, f.y, fx, fy, 1e-9);
        }
    }
    // With one clockwise turn the displayed (0.9, 0.25) is the unoriented crop fraction (0.25, 1 -
    // 0.9 = 0.1), which is (0.2 + 0.25 · 0.5, 0.1 + 0.1 · 0.4) = (0.325, 0.14) in the base image.
    NormPoint p = PreviewMapping::toBase(0.9, 0.25, crop, 0, 1.5, 0, ImageOrientation(1));
    expectPoint(p.x, p.y, 0.325, 0.14, 1e-12);
    // A crop of zero size maps the point to (0, 0).
    PointF zero = PreviewMapping::fraction(NormPoint(0.4, 0.4), {0.2, 0.1, 0, 0}, 0, 1.5, 0, {});
    EXPECT_EQ(zero, (PointF{0, 0}));
}

// paneRadius turns a radius given as a fraction of the image's shorter side into pane points, and
// radius goes back. In the portrait case the width W is the shorter side: the spot is 0.1W pixels
// and the crop's 0.5W width spans 300 points, so 0.1W · 300 / 0.5W = 60.
TEST(SpotHandleGeometry, RadiusOnScreen) {
    // A 3000 x 2000 image (shorter side: height) cropped to half its width and a
    // quarter of its height, shown at 600 x 200 points; a 0.1 spot is 200 pixels, 80 points.
    EXPECT_DOUBLE_EQ(SpotHandleGeometry::paneRadius(0.1, 1.5, 0.5, 0.25, 600, 200, {}), 80);
    EXPECT_DOUBLE_EQ(SpotHandleGeometry::radius(80, 1.5, 0.5, 0.25, 600, 200, {}), 0.1);
    // Portrait: the width is the shorter side.
    EXPECT_DOUBLE_EQ(SpotHandleGeometry::paneRadius(0.1, 0.5, 0.5, 0.25, 300, 400, {}), 60);

    // Turned by an odd number of quarter turns the same crop shows as 200 x 600 points;
    // the circle keeps its size.
    for (int turns : {1, 3}) {
        for (bool mirrored : {false, true}) {
            ImageOrientation o(turns, mirrored);
            EXPECT_DOUBLE_EQ(SpotHandleGeometry::paneRadius(0.1, 1.5, 0.5, 0.25, 200, 600, o), 80);
            EXPECT_DOUBLE_EQ(SpotHandleGeometry::radius(80, 1.5, 0.5, 0.25, 200, 600, o), 0.1);
        }
    }
    // A half turn with a mirror keeps the pane at 600 by 200 and the radius at 80 points.
    EXPECT_DOUBLE_EQ(SpotHandleGeometry::paneRadius(0.1, 1.5, 0.5, 0.25, 600, 200, ImageOrientation(2, true)), 80);

    // Negative, NaN and zero-height input give the smallest radius, 0.005. 560 points at 0.4
    // points per pixel is 1400 pixels, 0.7 of the 2000-pixel side, which is held at 0.5.
    EXPECT_EQ(SpotHandleGeometry::radius(-3, 1.5, 0.5, 0.25, 600, 200, {}), 0.005);
    EXPECT_EQ(SpotHandleGeometry::radius(kNaN, 1.5, 0.5, 0.25, 600, 200, {}), 0.005);
    EXPECT_EQ(SpotHandleGeometry::radius(10, 1.5, 0.5, 0.25, 600, 0, {}), 0.005);
    EXPECT_EQ(SpotHandleGeometry::radius(560, 1.5, 0.5, 0.25, 600, 200, {}), 0.5); // computes to 0.7
    // A NaN radius shows as zero points.
    EXPECT_EQ(SpotHandleGeometry::paneRadius(kNaN, 1.5, 0.5, 0.25, 600, 200, {}), 0);
}

TEST(EngineMath, LumaAndSmoothstep) {
    // 0.7152 is the Rec. 709 green weight, and white giving exactly 1 means the three weights sum
    // to 1.
    EXPECT_DOUBLE_EQ(EngineMath::luma(1, 1, 1), 1);
    EXPECT_DOUBLE_EQ(EngineMath::luma(0, 1, 0), 0.7152);
    // With equal edges smoothstep becomes a step: 0 below the edge and 1 at it; outside the edges
    // the result is clamped to 0 or 1.
    EXPECT_EQ(EngineMath::smoothstep(0.2, 0.2, 0.1), 0);
    EXPECT_EQ(EngineMath::smoothstep(0.2, 0.2, 0.2), 1);
    EXPECT_DOUBLE_EQ(EngineMath::smoothstep(0, 1, 0.5), 0.5);
    EXPECT_EQ(EngineMath::smoothstep(0, 1, 2), 1);
    EXPECT_EQ(EngineMath::smoothstep(0, 1, -2), 0);
}

} // namespace
} // namespace vesk
