// The mask overlay's way from image points to the canvas and back, against the
// renderer's mapping, over every orientation, straighten, lens correction and crop.

#include "App/Canvas/MaskEditOverlay.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include "App/Canvas/FakeCanvasHost.h"
#include "Engine/Recipe/MaskOverlayGeometry.h"

namespace vesk {
namespace {

using test::FakeCanvasHost;

class MaskSpecHost : public FakeCanvasHost {
public:
    std::optional<MaskSpec> selectedMaskForOverlay() const override { return spec; }
    std::optional<MaskSpec> spec;
};

class MaskOverlayMappingTest : public testing::Test {
protected:
    void SetUp() override { test::app(); }
    MaskSpecHost host;
    MaskEditOverlay overlay{host};
};

TEST_F(MaskOverlayMappingTest, PaneAndImagePointsRoundTripUnderEveryTransform) {
    const RectF rect{40, 30, 500, 340};
    overlay.setImageRect(rect);
    host.baseAspect_ = 1.5;
    const NormPoint points[] = {{0.5, 0.5}, {0.2, 0.3}, {0.8, 0.15}, {0.35, 0.9}, {0.66, 0.7}};
    int checked = 0;
    for (int turns = 0; turns < 4; ++turns)
        for (bool mirrored : {false, true})
            for (double straighten : {0.0, 7.0})
                for (double distortion : {0.0, 0.3})
                    for (NormRect crop : {NormRect::full(), NormRect(0.1, 0.15, 0.7, 0.6)}) {
                        host.recipe_.crop.orientation = ImageOrientation(turns, mirrored);
                        host.recipe_.crop.straightenDegrees = straighten;
                        host.recipe_.lens.distortion = distortion;
                        host.recipe_.crop.rect = crop;
                        const auto mapping = CanvasGeometry::Mapping::of(host.recipe_, host.baseAspect_);
                        for (const NormPoint& p : points) {
                            const PointF pane = overlay.toPane(p);
                            // The same place as the renderer's mapping puts it.
                            const auto drawn = CanvasGeometry::panePoint(p, crop, rect, mapping);
                            ASSERT_TRUE(drawn);
                            EXPECT_NEAR(pane.x, drawn->x, 1e-9);
                            EXPECT_NEAR(pane.y, drawn->y, 1e-9);
                            // The lens step inverts iteratively; the rest exactly.
                            const double tolerance = distortion == 0 ? 1e-9 : 1e-6;
                            const NormPoint back = overlay.toFull(pane);
                            EXPECT_NEAR(back.x, p.x, tolerance)
                                << turns << mirrored << " " << straighten << " " << distortion << " " << crop.x;
                            EXPECT_NEAR(back.y, p.y, tolerance)
                                << turns << mirrored << " " << straighten << " " << distortion << " " << crop.x;
                            ++checked;
                        }
                    }
    EXPECT_EQ(checked, 8 * 2 * 2 * 2 * 5);
}

TEST_F(MaskOverlayMappingTest, PlainMappingIsAffineAndCornersFollowTheOrientation) {
    const RectF rect{10, 20, 300, 200};
    overlay.setImageRect(rect);
    host.recipe_.crop.rect = NormRect(0.2, 0.1, 0.5, 0.6);
    const NormPoint topLeft(0.2, 0.1), topRight(0.7, 0.1);
    struct Case {
        ImageOrientation orientation;
        NormPoint image;
        PointF pane;
    } cases[] = {
        {ImageOrientation(0, false), topLeft, {10, 20}},
        {ImageOrientation(0, false), NormPoint(0.45, 0.4), {160, 120}},
        {ImageOrientation(1, false), topLeft, {310, 20}}, // a quarter turn: top right
        {ImageOrientation(0, true), topLeft, {310, 20}},  // mirrored: top right too
        {ImageOrientation(0, true), topRight, {10, 20}},  // and its top right at the top left
    };
    for (const Case& c : cases) {
        host.recipe_.crop.orientation = c.orientation;
        const PointF got = overlay.toPane(c.image);
        EXPECT_NEAR(got.x, c.pane.x, 1e-9) << c.orientation.quarterTurns() << c.orientation.mirrored();
        EXPECT_NEAR(got.y, c.pane.y, 1e-9) << c.orientation.quarterTurns() << c.orientation.mirrored();
    }
    // While cropping the crop is the whole image.
    host.recipe_.crop.orientation = ImageOrientation();
    host.tools_.cropping = true;
    const PointF corner = overlay.toPane(NormPoint(0, 0));
    EXPECT_NEAR(corner.x, 10, 1e-9);
    EXPECT_NEAR(corner.y, 20, 1e-9);
}

TEST_F(MaskOverlayMappingTest, EmptyCropOrRectangleFallBackToTheMiddle) {
    overlay.setImageRect(RectF{10, 20, 300, 200});
    host.recipe_.crop.rect = NormRect(0.2, 0.1, 0, 0.6);
    const PointF c = overlay.toPane(NormPoint(0.3, 0.3));
    EXPECT_EQ(c.x, 160);
    EXPECT_EQ(c.y, 120);
    overlay.setImageRect(RectF{10, 20, 0, 200});
    EXPECT_EQ(overlay.toFull({50, 50}), NormPoint(0.5, 0.5));
}

TEST_F(MaskOverlayMappingTest, HandlesSitOnTheDrawnMaskAndDegenerateOnesAreLeftOut) {
    overlay.setImageRect(RectF{0, 0, 400, 300});
    host.baseAspect_ = 4.0 / 3.0;
    host.recipe_.crop.straightenDegrees = 7;
    host.recipe_.crop.orientation = ImageOrientation(1, true);
    RadialMask m;
    m.center = NormPoint(0.4, 0.6);
    m.radiusX = 0.2;
    m.radiusY = 0.1;
    m.rotationDegrees = 20;
    host.spec = m;
    // The resize corner is the outline's bounding corner: it lies on the tangent lines,
    // so check the outline passes through the ellipse's axis ends instead.
    const auto outline = overlay.radialOutline(m);
    ASSERT_EQ(outline.size(), 64u);
    const auto axisEnd = RadialMaskOverlayGeometry::perimeter(m.center, 0.2, 0.1, 20, 4.0 / 3.0, 4);
    const PointF end = overlay.toPane((*axisEnd)[0]);
    EXPECT_NEAR(outline[0].x, end.x, 1e-9);
    EXPECT_NEAR(outline[16].x, overlay.toPane((*axisEnd)[1]).x, 1e-9);
    const auto handles = overlay.handles();
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles[0].at, overlay.toPane(m.center));

    // A zero radius: no outline; the resize corner still exists (on the axis).
    m.radiusY = 0;
    host.spec = m;
    EXPECT_TRUE(overlay.radialOutline(m).empty());
    EXPECT_EQ(overlay.handles().size(), 3u);
    // Non-finite geometry: nothing is placed at a made-up point.
    m.radiusX = std::numeric_limits<double>::infinity();
    host.spec = m;
    EXPECT_TRUE(overlay.radialOutline(m).empty());
    const auto left = overlay.handles(); // no resize corner; the rotation handle needs only radiusY
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].handle, MaskEditOverlay::Handle::radialRotation);

    // Painting any of them draws without trouble, also with an empty rectangle.
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    LinearMask l;
    l.start = NormPoint(0.3, 0.3);
    l.end = NormPoint(0.3, 0.3); // coincident: no guides
    for (MaskSpec spec : {MaskSpec(m), MaskSpec(l), MaskSpec(BrushMask{})}) {
        host.spec = spec;
        QPainter p(&image);
        overlay.paint(p);
    }
    overlay.setImageRect(RectF{});
    QPainter p(&image);
    overlay.paint(p);
}

TEST_F(MaskOverlayMappingTest, DrawsTheRadialOutlineAndTheLinearGuides) {
    overlay.setImageRect(RectF{0, 0, 400, 300});
    host.baseAspect_ = 4.0 / 3.0;
    RadialMask m;
    m.center = NormPoint(0.5, 0.5);
    m.radiusX = 0.25;
    m.radiusY = 0.25;
    host.spec = m;
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        overlay.paint(p);
    }
    // The outline's right end at x = 0.75 · 400 on the centre line; inside stays dark.
    EXPECT_GT(qGray(image.pixel(300, 150)), 150);
    EXPECT_LT(qGray(image.pixel(250, 120)), 20);
    // The rotation handle 26 points above the top of the ellipse (hollow: dark inside,
    // its outline drawn), the stem between them white.
    EXPECT_GT(qGray(image.pixel(200, 75 - 10)), 50);

    LinearMask l;
    l.start = NormPoint(0.5, 0.2);
    l.end = NormPoint(0.5, 0.6);
    host.spec = l;
    image.fill(Qt::black);
    {
        QPainter p(&image);
        overlay.paint(p);
    }
    // The start guide runs across the whole width at y = 60, solid.
    EXPECT_GT(qGray(image.pixel(20, 60)), 60);
    EXPECT_GT(qGray(image.pixel(380, 60)), 60);
    // The centre guide at y = 120 is dashed: some gaps along it.
    int lit = 0;
    for (int x = 20; x < 160; ++x) lit += qGray(image.pixel(x, 120)) > 40 ? 1 : 0;
    EXPECT_GT(lit, 20);
    EXPECT_LT(lit, 120);
}

} // namespace
} // namespace vesk
