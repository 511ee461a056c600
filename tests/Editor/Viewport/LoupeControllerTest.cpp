/*
 * Drives LoupeController through a fake host that records its callbacks and can forbid zooming.
 * Each test checks scale, centre, visible region, tile edge, and the signals and host calls every
 * operation produces. The fixture attaches the host before each test. Tests that need a layout
 * first call layOut, which reports an 800 by 600 fitted image inside a 1000 by 700 canvas, so
 * their expected centres are worked from the zoomed image size against half the canvas, for
 * example 1 - 500 / 3200 at scale 4.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "Editor/Viewport/LoupeController.h"
#include "Editor/Viewport/ZoomGeometry.h"
#include "TestSupport/Numbers.h"

namespace vesk {
namespace {

using vesk::test::kNaN;

// The two flags answer the controller's checks before zooming: zoomBy does nothing while click
// mode is on or no selection exists. The counters record how often the controller reported a
// viewport change or a reset.
struct FakeHost : LoupeHost {
    bool clickMode = false;
    bool selection = true;
    int viewportChanges = 0;
    int resets = 0;
    bool previewClickModeActive() const override { return clickMode; }
    bool hasSelection() const override { return selection; }
    void loupeDidChangeViewport() override { ++viewportChanges; }
    void loupeDidReset() override { ++resets; }
};

class LoupeControllerTest : public testing::Test {
protected:
    // Every fixture test starts with the host attached; an unattached controller ignores zoomBy,
    // as the orphan case shows.
    void SetUp() override { loupe.attach(host); }
    // An 800 x 600 fitted image in a 1000 x 700 canvas.
    void layOut() { loupe.updateZoomViewport({800, 600}, {1000, 700}); }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    LoupeController loupe;
};

void expectPoint(PointF a, PointF e, double tol = 1e-9) {
    EXPECT_NEAR(a.x, e.x, tol);
    EXPECT_NEAR(a.y, e.y, tol);
}

// With no metrics reported the test expects 25 percent at fit scale 1, and later 100 percent at
// scale 4 and 125 percent at scale 2.5 with an actual-pixel scale of 2: the percentage is the
// scale over the actual-pixel scale.
TEST_F(LoupeControllerTest, InitialState) {
    EXPECT_EQ(loupe.zoomPercent(), 25);
    EXPECT_EQ(loupe.zoomTileMaxEdge(), 2400);
    EXPECT_FALSE(loupe.isZoomed());
    EXPECT_EQ(loupe.zoomCenter(), (PointF{0.5, 0.5}));
    EXPECT_EQ(loupe.zoomVisibleRegion(), NormRect::full());
}

// Values below 1 are raised to 1, a ceiling below the actual-pixel scale is raised to it, a NaN
// actual becomes 1, and a change under 0.0001 in both emits nothing; none of this calls the host
// while unzoomed.
TEST_F(LoupeControllerTest, MetricsAreSanitisedAndSmallChangesIgnored) {
    int metricSignals = 0;
    QObject::connect(&loupe, &LoupeController::metricsChanged, [&] { ++metricSignals; });
    struct Case {
        double actual, ceiling, storedActual, storedCeiling;
        int emitted;
    } cases[] = {
        {0.5, 0.2, 1, 1, 1},
        {3, 2, 3, 3, 2},
        {3.00005, 3.00005, 3, 3, 2}, // within 0.0001 of both: ignored
        {kNaN, 5, 1, 5, 3},
    };
    for (const auto& c : cases) {
        loupe.updateLoupeMetrics(c.actual, c.ceiling);
        EXPECT_EQ(loupe.zoomActualPixelScale(), c.storedActual);
        EXPECT_EQ(loupe.zoomCeiling(), c.storedCeiling);
        EXPECT_EQ(metricSignals, c.emitted);
    }
    EXPECT_EQ(host->viewportChanges, 0);
}

TEST_F(LoupeControllerTest, LowerCeilingLowersTheZoom) {
    layOut();
    // At the default ceiling of 4 the image is 3200 by 2400 points, so the centre can reach only 1
    // - 500 / 3200 across and 1 - 350 / 2400 down; 0.9 is clamped to those.
    loupe.toggleLoupe(PointF{0.9, 0.9});
    ASSERT_EQ(loupe.zoomScale(), 4);
    expectPoint(loupe.zoomCenter(), {1 - 1000.0 / 6400, 1 - 700.0 / 4800});
    EXPECT_EQ(host->viewportChanges, 1);

    // Lowering the ceiling to 2.5 pulls the scale down with it, and the 2000 by 1500 image allows
    // x only up to 1 - 500 / 2000 = 0.75.
    loupe.updateLoupeMetrics(2, 2.5);
    EXPECT_EQ(loupe.zoomScale(), 2.5);
    expectPoint(loupe.zoomCenter(), {0.75, 1 - 700.0 / 3000});
    EXPECT_EQ(host->viewportChanges, 2);
    EXPECT_EQ(loupe.zoomPercent(), 125);

    // A ceiling of 1 leaves scale 1 with a re-clamped centre (the fitted image, smaller
    // than the canvas, may sit off-centre); the host hears a viewport change, not a reset.
    loupe.updateLoupeMetrics(1, 1);
    EXPECT_EQ(loupe.zoomScale(), 1);
    EXPECT_FALSE(loupe.isZoomed());
    // At fit the 800-point image may sit up to 100 points off-centre, a centre of 0.5 + 100 / 800
    // = 0.625 across and 0.5 + 50 / 600 = 700 / 1200 down.
    expectPoint(loupe.zoomCenter(), {0.625, 700.0 / 1200});
    EXPECT_EQ(host->viewportChanges, 3);
    EXPECT_EQ(host->resets, 0);
}

TEST_F(LoupeControllerTest, TileResolution) {
    struct Case {
        double pixels, edge;
    } cases[] = {{2400.4, 2400}, {3000, 3000}, {-1, 3000}, {kNaN, 3000}, {1000, 1400}, {5000, 4096}};
    // Values come out as a whole number held between 1400 and 4096; negative and NaN values leave
    // the previous edge.
    for (const auto& c : cases) {
        loupe.updateZoomTileResolution(c.pixels);
        EXPECT_EQ(loupe.zoomTileMaxEdge(), c.edge) << c.pixels;
    }
    EXPECT_EQ(host->viewportChanges, 0); // not zoomed

    loupe.toggleLoupe(std::nullopt);
    // Once zoomed, a new edge (3000 after 4096) tells the host; 3000.3 comes out as the same 3000
    // and does not.
    loupe.updateZoomTileResolution(3000);
    EXPECT_EQ(host->viewportChanges, 2);
    loupe.updateZoomTileResolution(3000.3);
    EXPECT_EQ(host->viewportChanges, 2);
}

TEST_F(LoupeControllerTest, ZoomByIsIgnoredWhenNotAllowed) {
    layOut();
    host->clickMode = true;
    // Click mode, a missing selection, a zero factor and a NaN factor each leave the scale at fit
    // and the host uninformed.
    loupe.zoomBy(2, {500, 350}, {1000, 700});
    host->clickMode = false;
    host->selection = false;
    loupe.zoomBy(2, {500, 350}, {1000, 700});
    host->selection = true;
    loupe.zoomBy(0, {500, 350}, {1000, 700});
    loupe.zoomBy(kNaN, {500, 350}, {1000, 700});
    EXPECT_EQ(loupe.zoomScale(), 1);
    EXPECT_EQ(host->viewportChanges, 0);

    LoupeController orphan;
    orphan.zoomBy(2, {500, 350}, {1000, 700});
    EXPECT_EQ(orphan.zoomScale(), 1);
}

TEST_F(LoupeControllerTest, ZoomByAboutThePointer) {
    layOut();
    loupe.zoomBy(1.5, {500, 350}, {1000, 700});
    EXPECT_EQ(loupe.zoomScale(), 1.5);
    loupe.zoomBy(0.5, {500, 350}, {1000, 700}); // target 1: back to fit
    // Because 1.5 · 0.5 lands at or below fit, the host hears a reset, not a viewport change.
    EXPECT_EQ(loupe.zoomScale(), 1);
    EXPECT_EQ(host->resets, 1);

    loupe.zoomBy(3, {300, 350}, {1000, 700});
    ASSERT_EQ(loupe.zoomScale(), 3);
    EXPECT_EQ(host->viewportChanges, 2);
    // The fitted 800 by 600 image centred in the 1000 by 700 canvas sits at (100, 50), matching
    // layOut.
    RectF fitted{100, 50, 800, 600}, viewport{0, 0, 1000, 700};
    auto before = ZoomGeometry::viewportLayout(fitted, viewport, 3, loupe.zoomCenter());
    loupe.zoomBy(0.8, {520, 340}, {1000, 700});
    EXPECT_NEAR(loupe.zoomScale(), 2.4, 1e-12);
    auto after = ZoomGeometry::viewportLayout(fitted, viewport, loupe.zoomScale(), loupe.zoomCenter());
    // The image fraction under the pointer at (520, 340) must be the same before and after the 0.8
    // zoom, so that image point stays under the pointer.
    expectPoint(ZoomGeometry::imageFraction({520, 340}, after.transformedImageRect),
                ZoomGeometry::imageFraction({520, 340}, before.transformedImageRect));
    EXPECT_EQ(host->viewportChanges, 3);
    // 2.4 · 0.625 = 1.5 is still above fit, so it counts as a viewport change, not a reset.
    loupe.zoomBy(0.625, {500, 350}, {1000, 700});
    EXPECT_NEAR(loupe.zoomScale(), 1.5, 1e-12);
    EXPECT_EQ(host->resets, 1);

    // Never beyond the ceiling.
    loupe.zoomBy(100, {500, 350}, {1000, 700});
    EXPECT_EQ(loupe.zoomScale(), 4);
}

TEST_F(LoupeControllerTest, ToggleGoesToTheCeilingAndBack) {
    loupe.updateZoomViewport({1000, 700}, {1000, 700});
    // The canvas equals the fitted image here, so at scale 4 half the view is 0.125 of the image,
    // 0.9 is clamped to 0.875, and the visible region starts at 0.75 with width 0.25.
    loupe.toggleLoupe(PointF{0.9, 0.9});
    EXPECT_EQ(loupe.zoomScale(), 4);
    expectPoint(loupe.zoomCenter(), {0.875, 0.875});
    expectPoint({loupe.zoomVisibleRegion().x, loupe.zoomVisibleRegion().y}, {0.75, 0.75});
    EXPECT_NEAR(loupe.zoomVisibleRegion().w, 0.25, 1e-12);
    EXPECT_EQ(loupe.zoomPercent(), 100);

    // From a zoomed state cycleLoupe returns to fit whatever the point, and the centre goes back
    // to 0.5.
    loupe.cycleLoupe(PointF{0.1, 0.1});
    EXPECT_FALSE(loupe.isZoomed());
    EXPECT_EQ(loupe.zoomCenter(), (PointF{0.5, 0.5}));
    EXPECT_EQ(host->resets, 1);
}

TEST_F(LoupeControllerTest, Pans) {
    loupe.updateZoomViewport({1000, 700}, {1000, 700});
    // At fit panning is ignored and the host is not told.
    loupe.panLoupe(1, 0);
    EXPECT_EQ(loupe.zoomCenter(), (PointF{0.5, 0.5}));
    EXPECT_EQ(host->viewportChanges, 0);

    // A ceiling of 2 makes the toggle go to scale 2, where the centre stays within 0.25..0.75.
    loupe.updateLoupeMetrics(2, 2);
    loupe.toggleLoupe(std::nullopt);
    ASSERT_EQ(loupe.zoomScale(), 2);
    // One unit of panLoupe moves the centre by 0.125 here; (1, -3) would reach x 0.75 and y 0.125,
    // and y is clamped to 0.25.
    loupe.panLoupe(1, 0);
    expectPoint(loupe.zoomCenter(), {0.625, 0.5});
    loupe.panLoupe(1, -3); // clamped to the edges
    expectPoint(loupe.zoomCenter(), {0.75, 0.25});

    // Dragging the picture 250 points to the right moves the centre left by 0.125.
    loupe.scrollPanLoupe({250, 0}, {1000, 700});
    expectPoint(loupe.zoomCenter(), {0.625, 0.25});
    loupe.scrollPanLoupe({250, 0}, {0, 700}); // empty pane: ignored
    expectPoint(loupe.zoomCenter(), {0.625, 0.25});

    int before = host->viewportChanges;
    loupe.setZoomCenter({0.625, 0.25}); // unchanged centre still tells the host
    EXPECT_EQ(host->viewportChanges, before + 1);
}

TEST_F(LoupeControllerTest, ResetAndMissingHost) {
    int scaleSignals = 0;
    QObject::connect(&loupe, &LoupeController::zoomScaleChanged, [&] { ++scaleSignals; });
    // Resetting at fit still calls the host but emits no scale signal, since the scale is already
    // 1.
    loupe.resetZoom();
    EXPECT_EQ(host->resets, 1);
    EXPECT_EQ(scaleSignals, 0); // already at fit

    loupe.toggleLoupe(std::nullopt);
    EXPECT_EQ(scaleSignals, 1);
    // After the fixture drops its host reference, reset and toggle still run without a host to
    // call, and the toggle still zooms.
    host.reset(); // the editor went away
    loupe.resetZoom();
    loupe.toggleLoupe(PointF{0.2, 0.2});
    EXPECT_TRUE(loupe.isZoomed());
}

} // namespace
} // namespace vesk
