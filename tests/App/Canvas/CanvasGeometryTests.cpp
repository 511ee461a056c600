/*
 * Checks the pure geometry behind the photo canvas with literal inputs and hand-derived numbers;
 * no widget or queue is involved. Covered areas: fitting a picture into a pane with a margin, and
 * mapping points between the base image and the pane through crop, orientation, straightening and
 * lens distortion. Also covered are clamping clicks, choosing which rendered layer to draw, the
 * loupe's zoom limits, and the split divider. The rest are panning, radial mask marks, the
 * rubber-band crop and the crop overlay lines.
 */
#include "App/Canvas/CanvasGeometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "App/Canvas/CropOverlayGeometry.h"
#include "Editor/Viewport/CropHandleGeometry.h"

namespace vesk {
namespace {

// A NaN input checks that non-finite values are clamped or rejected instead of passed on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CanvasGeometry, FittedRectKeepsTheMarginAndTheAspect) {
    struct Case {
        SizeF image, pane;
        RectF expected;
    };
    // A 432-point pane less a 16-point margin on each side leaves a 400-point box. A 300×200
    // picture fills 400 across and 266.67 down, centred at y = 16 + 66.67. A 32-point-wide pane
    // leaves nothing across and gives an empty rect, as does a zero-width picture.
    const Case cases[] = {
        {{300, 200}, {432, 432}, {16, 16 + (400 - 400.0 / 1.5) / 2, 400, 400 / 1.5}},
        {{200, 300}, {432, 432}, {16 + (400 - 400.0 / 1.5) / 2, 16, 400 / 1.5, 400}},
        {{300, 200}, {32, 300}, {}}, // no room across
        {{0, 200}, {500, 500}, {}},  // no picture
    };
    for (const auto& c : cases) {
        RectF r = CanvasGeometry::fittedRect(c.image, c.pane);
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_NEAR(r.width, c.expected.width, 1e-9);
        EXPECT_NEAR(r.height, c.expected.height, 1e-9);
    }
}

// Covers 4 turns, mirroring on or off, straightening 0° or 5°, and distortion 0 or 0.3, with four
// points each.
TEST(CanvasGeometry, BaseToCanvasAndBackIsTheIdentity) {
    // Every orientation, straightened or not, with and without lens distortion: a point
    // of the photo comes back where it started.
    const RectF rect{40, 30, 600, 400};
    const NormRect crop{0.1, 0.15, 0.7, 0.6};
    const NormPoint points[] = {{0.5, 0.5}, {0.3, 0.4}, {0.72, 0.61}, {0.45, 0.3}};
    int cases = 0;
    for (int turns = 0; turns < 4; ++turns)
        for (bool mirrored : {false, true})
            for (double straighten : {0.0, 5.0})
                for (double distortion : {0.0, 0.3}) {
                    CanvasGeometry::Mapping m{straighten, 1.5, distortion, ImageOrientation(turns, mirrored)};
                    for (const NormPoint& p : points) {
                        auto onCanvas = CanvasGeometry::panePoint(p, crop, rect, m);
                        // panePoint returns an optional, so a point that cannot be mapped stops
                        // the case here.
                        ASSERT_TRUE(onCanvas);
                        NormPoint back = CanvasGeometry::basePoint(*onCanvas, crop, rect, m);
                        EXPECT_NEAR(back.x, p.x, 1e-9) << turns << mirrored << straighten << distortion;
                        EXPECT_NEAR(back.y, p.y, 1e-9) << turns << mirrored << straighten << distortion;
                    }
                    ++cases;
                }
    // 4 × 2 × 2 × 2 = 32 mappings, proving every combination ran.
    EXPECT_EQ(cases, 32);
}

// After one quarter turn, the viewport's top-left corner (0, 0) is the base image's (0, 1).
TEST(CanvasGeometry, QuarterTurnTopLeftIsTheBaseBottomLeft) {
    CanvasGeometry::Mapping m{0, 1.5, 0, ImageOrientation(1, false)};
    NormPoint p = CanvasGeometry::viewportToBase(0, 0, NormRect::full(), m);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
}

TEST(CanvasGeometry, ClicksAreClampedToThePhoto) {
    struct Case {
        NormPoint in, out;
    };
    // Values inside the photo are kept, and those outside are clamped into 0…1. A tiny overshoot
    // such as 1.0000001 is clamped too. A NaN coordinate becomes the centre, 0.5.
    const Case cases[] = {
        {{0.5, 0.25}, {0.5, 0.25}},
        {{-0.03, 1.2}, {0, 1}},
        {{1.0000001, -1e-9}, {1, 0}},
        {{kNaN, 0.4}, {0.5, 0.4}},
    };
    for (const auto& c : cases) {
        NormPoint p = CanvasGeometry::clampedToUnit(c.in);
        EXPECT_EQ(p.x, c.out.x);
        EXPECT_EQ(p.y, c.out.y);
        EXPECT_EQ(p.decodeLossCount, 0);
    }
    // With this lens correction the displayed corner lies beyond the base image.
    CanvasGeometry::Mapping m{0, 1.5, -0.3, ImageOrientation()};
    NormPoint corner = CanvasGeometry::viewportToBase(0, 0, NormRect::full(), m);
    EXPECT_FALSE(corner.x >= 0 && corner.y >= 0 && corner.x <= 1 && corner.y <= 1);
}

TEST(CanvasGeometry, ClickFractionCountsEdgesAsInside) {
    RectF fitted{10, 20, 100, 50};
    // The fitted rect spans x 10…110 and y 20…70, so both corners count as inside, while 110.01
    // does not. A zero-width rect gives no fraction at all.
    EXPECT_TRUE(CanvasGeometry::clickFraction({110, 70}, fitted)->inside);
    EXPECT_TRUE(CanvasGeometry::clickFraction({10, 20}, fitted)->inside);
    EXPECT_FALSE(CanvasGeometry::clickFraction({110.01, 70}, fitted)->inside);
    EXPECT_FALSE(CanvasGeometry::clickFraction({50, 50}, {0, 0, 0, 10}).has_value());
}

// Shifting any one of the four components by 0.0019 still matches, while 0.002 does not.
TEST(CanvasGeometry, ZoomTileRegionTolerance) {
    const NormRect visible{0.25, 0.25, 0.5, 0.5};
    for (int component = 0; component < 4; ++component) {
        NormRect near = visible, far = visible;
        double* n[] = {&near.x, &near.y, &near.w, &near.h};
        double* f[] = {&far.x, &far.y, &far.w, &far.h};
        *n[component] += 0.0019;
        *f[component] += 0.002;
        EXPECT_TRUE(CanvasGeometry::regionMatches(near, visible)) << component;
        EXPECT_FALSE(CanvasGeometry::regionMatches(far, visible)) << component;
    }
}

TEST(CanvasGeometry, ImageChoice) {
    CanvasGeometry::ImageInputs zoomed;
    zoomed.zoomed = true;
    zoomed.visibleRegion = {0.25, 0.25, 0.5, 0.5};
    zoomed.visibleImageRect = {0, 0, 600, 400};
    zoomed.zoomTileSize = SizeF{1500, 1000};
    zoomed.zoomTileRegion = NormRect{0.25, 0.25, 0.5, 0.5};
    using L = CanvasGeometry::ImageLayer;
    // A tile's aspect is compared with the visible rect's 600/400 = 1.5. At 1.539 it is accepted;
    // at 1.56 it falls back to the preview. A region shifted by 0.05 is stale and also falls back.
    EXPECT_EQ(CanvasGeometry::chooseImage(zoomed), L::zoomTile);
    auto stale = zoomed;
    stale.zoomTileRegion = NormRect{0.3, 0.25, 0.5, 0.5};
    EXPECT_EQ(CanvasGeometry::chooseImage(stale), L::preview);
    auto wrongAspect = zoomed;
    wrongAspect.zoomTileSize = SizeF{1560, 1000}; // 1.56 against 1.5
    EXPECT_EQ(CanvasGeometry::chooseImage(wrongAspect), L::preview);
    auto closeAspect = zoomed;
    closeAspect.zoomTileSize = SizeF{1539, 1000};
    EXPECT_EQ(CanvasGeometry::chooseImage(closeAspect), L::zoomTile);

    CanvasGeometry::ImageInputs fitted;
    fitted.hasCropTile = true;
    fitted.cropTileRect = NormRect{0.1, 0.1, 0.5, 0.5};
    fitted.recipeCrop = {0.1, 0.1, 0.5, 0.5};
    EXPECT_EQ(CanvasGeometry::chooseImage(fitted), L::cropTile);
    // A crop tile is used only while its rect matches the recipe crop. Here a height difference of
    // 0.00001, far below the zoom region tolerance, already selects the preview.
    fitted.recipeCrop = {0.1, 0.1, 0.5, 0.50001};
    EXPECT_EQ(CanvasGeometry::chooseImage(fitted), L::preview);
}

TEST(CanvasGeometry, LoupeCeiling) {
    EXPECT_DOUBLE_EQ(CanvasGeometry::loupeCeiling(2, 0.4), 7.5);
    EXPECT_DOUBLE_EQ(CanvasGeometry::loupeCeiling(2, 0.05), 30);
    EXPECT_DOUBLE_EQ(CanvasGeometry::loupeCeiling(2, 1), 2);

    // A 6000-pixel-wide source fitted 600 points wide at 2 device pixels per point.
    CropSpec crop;
    // The pane is 632 points, so the picture is fitted 600 points wide. At 2 device pixels per
    // point that is 1200 across. 6000 / 1200 gives a scale of 5, and the ceiling equals that
    // scale.
    auto m = CanvasGeometry::loupeMetrics({632, 432}, {1800, 1200}, 2, {6000, 4000}, crop);
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->actualPixelScale, 5);
    EXPECT_DOUBLE_EQ(m->ceiling, 5);
    EXPECT_DOUBLE_EQ(m->paneDevicePixels, 1200);
    crop.rect = {0, 0, 0.4, 1};
    // Cropping to 0.4 of the width leaves 2400 source pixels over 1200, a scale of 2. The ceiling
    // is then 7.5, the same as loupeCeiling(2, 0.4).
    m = CanvasGeometry::loupeMetrics({632, 432}, {1800, 1200}, 2, {6000, 4000}, crop);
    EXPECT_DOUBLE_EQ(m->actualPixelScale, 2);
    EXPECT_DOUBLE_EQ(m->ceiling, 7.5);
    // A quarter turn shows the source's height across.
    crop = CropSpec();
    crop.orientation = ImageOrientation(1, false);
    // With a quarter turn, the 432-point pane fits 400 points across at 1 device pixel per point.
    // The 4000-pixel height shows across them, a scale of 10.
    m = CanvasGeometry::loupeMetrics({432, 632}, {1200, 1800}, 1, {6000, 4000}, crop);
    EXPECT_DOUBLE_EQ(m->actualPixelScale, 4000.0 / 400);
    EXPECT_FALSE(CanvasGeometry::loupeMetrics({632, 432}, {1800, 1200}, 2, {0, 4000}, crop));
}

TEST(CanvasGeometry, SplitDivider) {
    // A 100-point drag on a 400-point image from the middle ends at three quarters.
    EXPECT_DOUBLE_EQ(*CanvasGeometry::draggedFraction(0.5, 100, 400), 0.75);
    EXPECT_DOUBLE_EQ(*CanvasGeometry::draggedFraction(0.5, 400, 400), 1);
    EXPECT_DOUBLE_EQ(*CanvasGeometry::draggedFraction(0.5, -400, 400), 0);
    EXPECT_FALSE(CanvasGeometry::draggedFraction(0.5, 10, 0));
    // 12.5 % rounds up to 13. Negative and NaN fractions give 0.
    EXPECT_EQ(CanvasGeometry::dividerPercent(0.125), 13);
    EXPECT_EQ(CanvasGeometry::dividerPercent(0.5), 50);
    EXPECT_EQ(CanvasGeometry::dividerPercent(-1), 0);
    EXPECT_EQ(CanvasGeometry::dividerPercent(kNaN), 0);
    // Stepping near either end stops at 1 or 0.
    EXPECT_DOUBLE_EQ(CanvasGeometry::incremented(0.98), 1.0);
    EXPECT_DOUBLE_EQ(CanvasGeometry::decremented(0.02), 0.0);
    // A fraction of 1.5 would place the divider at 700. It is held at the image's right edge, 100
    // + 400 = 500.
    EXPECT_DOUBLE_EQ(CanvasGeometry::dividerX({100, 0, 400, 300}, 1.5), 500);
}

TEST(CanvasGeometry, PanIsMeasuredFromTheStart) {
    RectF viewport{0, 0, 800, 600};
    RectF fitted{16, 16, 768, 512};
    // Dragging the picture right moves the centre left.
    PointF c = CanvasGeometry::pannedCenter({0.5, 0.5}, {76.8, 0}, 4, fitted, viewport);
    // At zoom 4 over a 768-point fit, a 76.8-point drag moves the centre by 76.8 / 3072 = 0.025,
    // to 0.475.
    EXPECT_NEAR(c.x, 0.5 - 76.8 / (768 * 4), 1e-12);
    EXPECT_NEAR(c.y, 0.5, 1e-12);
    // A drag far beyond the edge stops at the edge.
    c = CanvasGeometry::pannedCenter({0.5, 0.5}, {1e6, 0}, 4, fitted, viewport);
    // The 800-point viewport shows 800 / 3072 of the width at zoom 4. The centre therefore stops
    // at half that, about 0.130.
    EXPECT_NEAR(c.x, 800.0 / (2 * 4 * 768), 1e-12);
}

TEST(CanvasGeometry, RadialMarksAndOutline) {
    EditRecipe recipe;
    RadialMask radial;
    radial.center = {0.5, 0.5};
    recipe.locals.emplace_back("A", "radial", MaskSpec(radial));
    RadialMask far = radial;
    far.center = {-0.25, 0.5};
    recipe.locals.emplace_back("B", "far", MaskSpec(far));
    far.center = {-0.15, 0.5};
    recipe.locals.emplace_back("C", "near", MaskSpec(far));
    CanvasGeometry::Mapping m{0, 1.5, 0, ImageOrientation()};
    // Marks appear only for the selected local. "B", centred at -0.25, gives none, while "C" at
    // -0.15 gives one.
    EXPECT_TRUE(CanvasGeometry::radialMarks(recipe, std::nullopt, NormRect::full(), m).empty());
    EXPECT_EQ(CanvasGeometry::radialMarks(recipe, "A", NormRect::full(), m).size(), 1u);
    EXPECT_TRUE(CanvasGeometry::radialMarks(recipe, "B", NormRect::full(), m).empty());
    EXPECT_EQ(CanvasGeometry::radialMarks(recipe, "C", NormRect::full(), m).size(), 1u);

    auto outline = CanvasGeometry::radialOutline(radial, NormRect::full(), {0, 0, 300, 200}, m);
    ASSERT_EQ(outline.size(), 64u);
    // The outline has 64 points. The first lies right of the centre (150, 100) at x = 150 + 0.15 ×
    // 300 = 195. A zero X radius gives no outline.
    EXPECT_NEAR(outline[0].x, 150 + 0.15 * 300, 1e-9);
    EXPECT_NEAR(outline[0].y, 100, 1e-9);
    radial.radiusX = 0;
    EXPECT_TRUE(CanvasGeometry::radialOutline(radial, NormRect::full(), {0, 0, 300, 200}, m).empty());
}

TEST(CanvasGeometry, RubberBandKeepsTheMinimumSize) {
    RectF fitted{0, 0, 400, 200};
    // A drag shorter than 5 % still makes a 0.05 crop, cut back to end inside.
    auto r = CropHandleGeometry::rubberBand({390, 20}, {395, 22}, fitted, ImageOrientation());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, 0.975, 1e-12);
    EXPECT_NEAR(r->w, 0.025, 1e-12);
    EXPECT_NEAR(r->h, 0.05, 1e-12);
    // Outside the photo is clamped to its edge.
    r = CropHandleGeometry::rubberBand({-50, -50}, {200, 100}, fitted, ImageOrientation());
    EXPECT_NEAR(r->x, 0, 1e-12);
    EXPECT_NEAR(r->w, 0.5, 1e-12);
}

TEST(CropOverlayGeometry, Segments) {
    // Thirds give two vertical lines at 100 and 200, then two horizontal lines at 66.67 and
    // 133.33.
    auto thirds = CropOverlayGeometry::segments(CropOverlayKind::thirds, {0, 0, 300, 200});
    ASSERT_EQ(thirds.size(), 4u);
    EXPECT_EQ(thirds[0], (CropOverlaySegment{{100, 0}, {100, 200}}));
    EXPECT_EQ(thirds[1], (CropOverlaySegment{{200, 0}, {200, 200}}));
    EXPECT_NEAR(thirds[2].start.y, 200.0 / 3, 1e-12);
    EXPECT_NEAR(thirds[3].start.y, 400.0 / 3, 1e-12);
    // The 6×4 grid gives five vertical lines at 100…500, then three horizontal lines at 100…300.
    auto grid = CropOverlayGeometry::segments(CropOverlayKind::grid6x4, {0, 0, 600, 400});
    ASSERT_EQ(grid.size(), 8u);
    EXPECT_EQ(grid[4].start.x, 500);
    EXPECT_EQ(grid[7].start.y, 300);
    auto golden = CropOverlayGeometry::segments(CropOverlayKind::goldenRatio, {0, 0, 100, 100});
    ASSERT_EQ(golden.size(), 4u);
    // These golden lines lie at 100/φ² and 100/φ.
    EXPECT_NEAR(golden[0].start.x, 38.19660112501051, 1e-12);
    EXPECT_NEAR(golden[3].start.y, 61.80339887498949, 1e-12);
    EXPECT_EQ(CropOverlayGeometry::segments(CropOverlayKind::diagonals, {0, 0, 10, 10}).size(), 2u);
    // A zero-width or NaN rect gives no lines.
    EXPECT_TRUE(CropOverlayGeometry::segments(CropOverlayKind::thirds, {0, 0, 0, 10}).empty());
    EXPECT_TRUE(CropOverlayGeometry::segments(CropOverlayKind::thirds, {kNaN, 0, 10, 10}).empty());

    // "Thirds" with a capital still resolves, and an absent name falls back to thirds.
    EXPECT_EQ(CropOverlayKinds::resolved("Thirds"), CropOverlayKind::thirds);
    EXPECT_EQ(CropOverlayKinds::resolved("grid6x4"), CropOverlayKind::grid6x4);
    EXPECT_EQ(CropOverlayKinds::resolved(std::nullopt), CropOverlayKind::thirds);
}

} // namespace
} // namespace vesk
