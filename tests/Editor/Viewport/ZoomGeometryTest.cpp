/*
 * Pins the numbers of ZoomGeometry's static helpers for a fitted 800 by 600 image at (100, 50)
 * inside a 1000 by 700 viewport. It covers the visible half-width at a scale, centre clamping in
 * the simple unit-square form and the viewport-aware form, and the layout of the scaled image. It
 * also covers conversions between pane points and image fractions, panning, zooming about the
 * pointer, the fit offset and the actual-pixel scale. The clamps feed most other helpers, so a
 * change to either shifts many expectations. Each helper is also fed NaN, infinity, zero or
 * negative sizes to pin its fallback.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Editor/Viewport/ZoomGeometry.h"
#include "TestSupport/Numbers.h"

namespace vesk {
namespace {

using vesk::test::kNaN;
// Infinity is checked against the same fallbacks as NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectPointNear(PointF actual, PointF expected, double tol = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
}

void expectRegion(const NormRect& a, const NormRect& e, double tol = 1e-4) {
    EXPECT_NEAR(a.x, e.x, tol);
    EXPECT_NEAR(a.y, e.y, tol);
    EXPECT_NEAR(a.w, e.w, tol);
    EXPECT_NEAR(a.h, e.h, tol);
}

// The fitted rectangle is centred in kViewport: (1000 - 800) / 2 = 100 and (700 - 600) / 2 = 50.
const RectF kFitted{100, 50, 800, 600};
const RectF kViewport{0, 0, 1000, 700};

TEST(ZoomGeometry, HalfViewportAndSimpleClamp) {
    struct Case {
        double scale;
        double half;
    } cases[] = {{4, 0.125}, {0.5, 0.5}, {1, 0.5}, {kNaN, 0.5}, {kInf, 0.5}, {2, 0.25}};
    // The half-width is 0.5 / scale, so 4 gives 0.125; a scale below 1, NaN or infinity gives 0.5,
    // the whole image.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ZoomGeometry::halfViewport(c.scale), c.half) << c.scale;

    // The simple clamp keeps each coordinate within [half, 1 - half], which at scale 4 is [0.125,
    // 0.875]; a NaN coordinate or scale becomes 0.5.
    expectPointNear(ZoomGeometry::clampCenter({0.05, 0.95}, 4), {0.125, 0.875});
    expectPointNear(ZoomGeometry::clampCenter({0.05, 0.95}, 1), {0.5, 0.5});
    expectPointNear(ZoomGeometry::clampCenter({kNaN, 0.3}, 2), {0.5, 0.3});
    expectPointNear(ZoomGeometry::clampCenter({0.9, 0.9}, kNaN), {0.5, 0.5});
}

TEST(ZoomGeometry, ClampAxisCases) {
    struct Case {
        double c, image, canvas, expected;
    } cases[] = {
        {0.9, 200, 800, 0.9},                           // shorter than the canvas: may move inside it
        {-1.5, 200, 800, -1.0},                         // but never leaves it
        {2.5, 200, 800, 2.0},   {0.9, 1600, 800, 0.75}, // longer: never shows beyond its edge
        {0.1, 1600, 800, 0.25}, {0.9, 0, 800, 0.5},     {0.9, 1600, kNaN, 0.5}, {0.9, -5, 800, 0.5},
    };
    // An image shorter than the canvas may move (canvas - image) / (2 · image) either side of 0.5:
    // 200 in 800 gives [-1, 2]. A longer one keeps canvas / (2 · image) from each edge: 1600 in
    // 800 gives [0.25, 0.75]. Zero, negative or NaN sizes give 0.5.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ZoomGeometry::clampAxis(c.c, c.image, c.canvas), c.expected) << c.c << " " << c.image;

    // The viewport-aware clamp falls back to the simple one for an invalid rectangle.
    expectPointNear(ZoomGeometry::clampCenter({0.05, 0.95}, 4, RectF{0, 0, 0, 10}, kViewport), {0.125, 0.875});
    // At scale 2 the fitted image is 1200 points high against 700, so y may reach 1 - 350 / 1200,
    // and the NaN x becomes 0.5.
    expectPointNear(ZoomGeometry::clampCenter({kNaN, 0.95}, 2, kFitted, kViewport), {0.5, 1 - 700.0 / 2400});
}

TEST(ZoomGeometry, ViewportLayout) {
    // At scale 2 the image is 1600 by 1200 centred on (500, 350), so its top-left is (500 - 800,
    // 350 - 600). Its visible region is 300 / 1600 = 0.1875, 250 / 1200, 1000 / 1600 and 700 /
    // 1200.
    auto layout = ZoomGeometry::viewportLayout(kFitted, kViewport, 2, {0.5, 0.5});
    EXPECT_EQ(layout.transformedImageRect, (RectF{-300, -250, 1600, 1200}));
    EXPECT_EQ(layout.visibleImageRect, (RectF{0, 0, 1000, 700}));
    expectRegion(layout.visibleRegion, {0.1875, 0.2083, 0.625, 0.5833});

    // An empty viewport yields empty rectangles and the whole image as the visible region.
    auto empty = ZoomGeometry::viewportLayout(kFitted, RectF{0, 0, 0, 0}, 2, {0.5, 0.5});
    EXPECT_EQ(empty.transformedImageRect, RectF{});
    EXPECT_EQ(empty.visibleImageRect, RectF{});
    EXPECT_EQ(empty.visibleRegion, NormRect::full());

    // At fit the whole image is visible; a centre off the middle shifts the image
    // inside the canvas, never out of it.
    EXPECT_EQ(ZoomGeometry::viewportLayout(kFitted, kViewport, 1, {0.5, 0.5}).transformedImageRect, kFitted);
    // At fit the centre may range 0.5 ± 100 / 800 across and 0.5 ± 50 / 600 down, so (0.2, 0.9)
    // becomes (0.375, 0.5833). The image's left edge is then 500 - 0.375 · 800 = 200 and its top
    // 350 - 0.5833 · 600 = 0.
    auto fit = ZoomGeometry::viewportLayout(kFitted, kViewport, 1, {0.2, 0.9});
    EXPECT_NEAR(fit.transformedImageRect.x, 200, 1e-9);
    EXPECT_NEAR(fit.transformedImageRect.y, 0, 1e-9);
    expectRegion(fit.visibleRegion, NormRect::full(), 1e-12);

    // A centre beyond the edge is clamped before the layout: the image's corner stays in.
    auto corner = ZoomGeometry::viewportLayout(kFitted, kViewport, 4, {1.5, -1});
    EXPECT_NEAR(corner.transformedImageRect.x + corner.transformedImageRect.width, 1000, 1e-9);
    EXPECT_NEAR(corner.transformedImageRect.y, 0, 1e-9);
}

TEST(ZoomGeometry, ConversionsAndPan) {
    // A fraction is (point - rectangle origin) / rectangle size, so (300 - 100) / 800 = 0.25; NaN
    // input or an infinite rectangle gives the middle, (0.5, 0.5).
    expectPointNear(ZoomGeometry::imageFraction({300, 350}, kFitted), {0.25, 0.5});
    expectPointNear(ZoomGeometry::imageFraction({-100, 50}, kFitted), {-0.25, 0}); // unclamped
    expectPointNear(ZoomGeometry::imageFraction({kNaN, 3}, kFitted), {0.5, 0.5});
    expectPointNear(ZoomGeometry::imageFraction({3, 3}, RectF{kInf, 0, 10, 10}), {0.5, 0.5});
    expectPointNear(ZoomGeometry::panePoint({0.25, 0.5}, kFitted), {300, 350});
    // With zero width the point lands on the rectangle's left edge, while y is 20 + 0.5 · 40 = 40.
    expectPointNear(ZoomGeometry::panePoint({0.25, 0.5}, RectF{10, 20, 0, 40}), {10, 40});

    // A drag is divided by the rectangle size times the scale: 100 / (800 · 2) = 0.0625; NaN or a
    // zero-size rectangle gives no delta.
    SizeF d = ZoomGeometry::panDelta({100, 0}, RectF{0, 0, 800, 600}, 2);
    EXPECT_DOUBLE_EQ(d.width, 0.0625);
    EXPECT_DOUBLE_EQ(d.height, 0);
    EXPECT_EQ(ZoomGeometry::panDelta({kNaN, 1}, kFitted, 2), (SizeF{0, 0}));
    EXPECT_EQ(ZoomGeometry::panDelta({1, 1}, RectF{0, 0, 0, 600}, 2), (SizeF{0, 0}));

    // Dragging to the right moves the centre to the left, then it is clamped.
    expectPointNear(ZoomGeometry::panned({0.5, 0.5}, {100, 0}, RectF{0, 0, 800, 600}, 2), {0.4375, 0.5});
    // The delta of 1000 / 1600 = 0.625 would put the centre at -0.125. The simple clamp at scale 2
    // stops it at 0.25, and the viewport-aware form stops it at 500 / 1600, where the 1600-point
    // image meets the 1000-point canvas edge.
    expectPointNear(ZoomGeometry::panned({0.5, 0.5}, {1000, 0}, RectF{0, 0, 800, 600}, 2), {0.25, 0.5});
    expectPointNear(ZoomGeometry::panned({0.5, 0.5}, {1000, 0}, kFitted, kViewport, 2), {1000.0 / 3200, 0.5});

    // The simple model's pane-to-image mapping.
    expectPointNear(ZoomGeometry::paneToNorm({100, 50}, kFitted, 2, {0.5, 0.5}), {0.25, 0.25});
    EXPECT_EQ(ZoomGeometry::visibleRect({0.5, 0.5}, 2), NormRect(0.25, 0.25, 0.5, 0.5));
    // The centre (0, 1) is clamped to (0.125, 0.875) before the region is taken.
    EXPECT_EQ(ZoomGeometry::visibleRect({0, 1}, 4), NormRect(0, 0.75, 0.25, 0.25));
}

TEST(ZoomGeometry, ZoomAboutThePointer) {
    // The pointer at (300, 350) is at image fraction 0.25. At scale 2 the 1600-point image must
    // keep that point under x 300, so its left edge is 300 - 400 = -100 and the fraction at the
    // canvas middle is (500 + 100) / 1600 = 0.375.
    expectPointNear(ZoomGeometry::zoomedCenter({300, 350}, kFitted, kViewport, 1, {0.5, 0.5}, 2), {0.375, 0.5});
    expectPointNear(ZoomGeometry::zoomedCenter({500, 350}, kFitted, kViewport, 1, {0.5, 0.5}, 2), {0.5, 0.5});
    // The image point under the pointer stays under it.
    PointF c = ZoomGeometry::zoomedCenter({620, 300}, kFitted, kViewport, 2, {0.55, 0.45}, 3);
    auto before = ZoomGeometry::viewportLayout(kFitted, kViewport, 2, {0.55, 0.45});
    auto after = ZoomGeometry::viewportLayout(kFitted, kViewport, 3, c);
    expectPointNear(ZoomGeometry::imageFraction({620, 300}, before.transformedImageRect),
                ZoomGeometry::imageFraction({620, 300}, after.transformedImageRect));
    // Unusable inputs keep the old centre, clamped for the new scale.
    expectPointNear(ZoomGeometry::zoomedCenter({kNaN, 1}, kFitted, kViewport, 1, {0.05, 0.5}, 2), {1000.0 / 3200, 0.5});
    // The simple form at the fitted rectangle's middle keeps the centre.
    expectPointNear(ZoomGeometry::zoomedCenter({500, 350}, kFitted, 1, {0.5, 0.5}, 4), {0.5, 0.5});
    // The fitted top-left is image point (0, 0); keeping it at the visible region's corner at
    // scale 4 puts the centre half of 0.25 in, at 0.125.
    expectPointNear(ZoomGeometry::zoomedCenter({100, 50}, kFitted, 1, {0.5, 0.5}, 4), {0.125, 0.125});
}

TEST(ZoomGeometry, AspectFitOffsetAndActualPixels) {
    // The image aspect of 1.6 against 800 / 510 ≈ 1.569 differs by about 2 percent, inside 0.04,
    // while 800 / 530 ≈ 1.509 differs by about 6 percent; a zero or NaN size never matches.
    EXPECT_TRUE(ZoomGeometry::aspectMatches({1600, 1000}, RectF{0, 0, 800, 510}, 0.04));
    EXPECT_FALSE(ZoomGeometry::aspectMatches({1600, 1000}, RectF{0, 0, 800, 530}, 0.04));
    EXPECT_FALSE(ZoomGeometry::aspectMatches({1600, 0}, RectF{0, 0, 800, 500}, 0.04));
    EXPECT_FALSE(ZoomGeometry::aspectMatches({1600, 1000}, RectF{0, 0, kNaN, 500}, 0.04));

    // The device width is 800 points · 2 = 1600 pixels against 6000 image pixels, giving 3.75. A
    // crop of 0.5 and a straighten factor of 0.8 leave 6000 · 0.5 · 0.8 = 2400 pixels, giving 1.5.
    // Any zero, NaN or infinite input gives 1.
    EXPECT_DOUBLE_EQ(ZoomGeometry::actualPixelScale(800, 2, 6000, 1, 1), 3.75);
    EXPECT_DOUBLE_EQ(ZoomGeometry::actualPixelScale(800, 2, 6000, 0.5, 0.8), 1.5);
    struct Zero {
        double fw, ds;
        std::int64_t px;
        double crop, straighten;
    } zeros[] = {{0, 2, 6000, 1, 1},   {800, 0, 6000, 1, 1},    {800, 2, 0, 1, 1},    {800, 2, 6000, 0, 1},
                 {800, 2, 6000, 1, 0}, {800, 2, 6000, 1, kInf}, {kNaN, 2, 6000, 1, 1}};
    for (const auto& z : zeros)
        EXPECT_DOUBLE_EQ(ZoomGeometry::actualPixelScale(z.fw, z.ds, z.px, z.crop, z.straighten), 1);

    // A centre of 0.5 at fit leaves the image in place; the offset is zero.
    EXPECT_EQ(ZoomGeometry::fitPanOffset(kFitted, kViewport, {0.5, 0.5}), (SizeF{0, 0}));
    EXPECT_EQ(ZoomGeometry::fitPanOffset(kFitted, RectF{}, {0.5, 0.5}), (SizeF{0, 0}));
    // The offset is how far the clamped fit layout moves the image: x from 100 to 200 and y from
    // 50 to 0, as in the layout test.
    SizeF shifted = ZoomGeometry::fitPanOffset(kFitted, kViewport, {0.2, 0.9});
    EXPECT_NEAR(shifted.width, 100, 1e-9);
    EXPECT_NEAR(shifted.height, -50, 1e-9);
}

} // namespace
} // namespace vesk
