// The tone-curve card: the three curve edits as plain functions, the canvas's pointer
// handling on a real editor (clicks, drags, handles, the context menu), the channel
// picker and reset, what the canvas draws, and its visibility report.

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "App/Inspector/InspectorTestSupport.h"
#include "App/Inspector/ToneCurveEditor.h"
#include "App/Inspector/ToneCurveSection.h"
#include "Engine/Color/ToneCurveProcessor.h"

namespace vesk::test {
namespace {

// Flattens a channel's points into (x, y) pairs, so they can be compared with literal lists.
std::vector<std::pair<double, double>> xy(const ToneCurveChannel& c) {
    std::vector<std::pair<double, double>> out;
    for (const auto& p : c.points) out.emplace_back(p.x, p.y);
    return out;
}

// Two end points and one inner point at (midX, 0.6).
ToneCurveChannel threePoints(double midX = 0.5) {
    return ToneCurveChannel({CurvePoint(0, 0), CurvePoint(midX, 0.6), CurvePoint(1, 1)});
}

// A default channel holds two points, so a refused add leaves two and an accepted one gives three.
TEST(CurveEdits, AClickAddsAPointUnlessOneIsWithin002InX) {
    const double side = 200;
    struct Case {
        const char* name;
        double x;
        double y;
        bool added;
    };
    const Case cases[] = {
        {"middle", 0.5, 0.7, true},
        {"near the left end", 0.019, 0.5, false},
        {"near the right end", 0.981, 0.5, false},
        {"at 0.02 from the left end", 0.021, 0.2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneCurveChannel channel;
        // Canvas y grows downward, so curve height y sits at (1 - y) * side.
        EXPECT_EQ(addCurvePoint(channel, QPointF(c.x * side, (1 - c.y) * side), side, side), c.added);
        EXPECT_EQ(channel.points.size(), c.added ? 3u : 2u);
    }

    // A click at x = 0.5 on the identity gives three ordered points once normalised.
    ToneCurveChannel identity;
    // On a 200 square, (100, 60) maps to x = 100 / 200 = 0.5 and y = 1 - 60 / 200 = 0.7.
    ASSERT_TRUE(addCurvePoint(identity, QPointF(100, 60), side, side));
    identity.normalize();
    EXPECT_EQ(xy(identity), (std::vector<std::pair<double, double>>{{0, 0}, {0.5, 0.7}, {1, 1}}));

    // Straight above or below an existing point, at any height: refused.
    for (double y : {0.0, 0.3, 1.0}) {
        ToneCurveChannel c = identity;
        // At x 0.51 the point would be 0.01 from the inner point at 0.5, which is inside the 0.02
        // gap. The add is refused and the channel stays unchanged.
        EXPECT_FALSE(addCurvePoint(c, QPointF(0.51 * side, (1 - y) * side), side, side));
        EXPECT_EQ(c, identity);
    }
}

TEST(CurveEdits, MovesKeepInnerPointsFromTheirNeighboursAndEndsOnTheirEdge) {
    const double side = 100;
    struct Case {
        const char* name;
        int index;
        CurvePoint to;
        double x;
        double y;
    };
    // Inner points stop 0.01 short of their neighbours: moving to 1 lands at 0.99, and moving to 0
    // lands at 0.01. End points keep their x and take only the new y.
    const Case cases[] = {
        {"inner far right", 1, CurvePoint(1, 0.4), 0.99, 0.4}, {"inner far left", 1, CurvePoint(0, 0.4), 0.01, 0.4},
        {"inner within", 1, CurvePoint(0.3, 0.2), 0.3, 0.2},   {"first point", 0, CurvePoint(0.4, 0.3), 0, 0.3},
        {"last point", 2, CurvePoint(0.6, 0.8), 1, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneCurveChannel channel = threePoints();
        channel.points[std::size_t(c.index)].decodeLossCount = 3;
        EXPECT_TRUE(moveCurvePoint(channel, c.index, c.to, side, side));
        EXPECT_DOUBLE_EQ(channel.points[std::size_t(c.index)].x, c.x);
        EXPECT_DOUBLE_EQ(channel.points[std::size_t(c.index)].y, c.y);
        // Any move clears the point's decode-loss count.
        EXPECT_EQ(channel.points[std::size_t(c.index)].decodeLossCount, 0);
    }
    // Neighbours closer than 0.02 (a recipe from a file): 0.01 right of the left one.
    ToneCurveChannel tight(
        {CurvePoint(0, 0), CurvePoint(0.5, 0.5), CurvePoint(0.51, 0.55), CurvePoint(0.515, 0.6), CurvePoint(1, 1)});
    // The right limit (0.515 - 0.01 = 0.505) lies below the left one (0.5 + 0.01 = 0.51), and the
    // left limit wins.
    EXPECT_TRUE(moveCurvePoint(tight, 2, CurvePoint(0.9, 0.7), side, side));
    EXPECT_DOUBLE_EQ(tight.points[2].x, 0.51);
    // Out of range.
    ToneCurveChannel channel = threePoints();
    // With three points, -1 and 3 are both outside the valid indices.
    EXPECT_FALSE(moveCurvePoint(channel, -1, CurvePoint(0.5, 0.5), side, side));
    EXPECT_FALSE(moveCurvePoint(channel, 3, CurvePoint(0.5, 0.5), side, side));
    // The pointer past the square's bottom or top gives 0 or 1.
    EXPECT_EQ(curvePointAt(QPointF(50, 150), side, side).y, 0);
    EXPECT_EQ(curvePointAt(QPointF(50, -20), side, side).y, 1);
}

TEST(CurveEdits, DeleteNeedsThreePointsAndAZeroSizeCanvasDoesNothing) {
    ToneCurveChannel channel = threePoints();
    // Index 3 does not exist among three points.
    EXPECT_FALSE(deleteCurvePoint(channel, 3));
    EXPECT_TRUE(deleteCurvePoint(channel, 1));
    EXPECT_EQ(xy(channel), (std::vector<std::pair<double, double>>{{0, 0}, {1, 1}}));
    // A channel must keep its two end points, so a delete from two points is refused.
    EXPECT_FALSE(deleteCurvePoint(channel, 0));
    EXPECT_EQ(channel.points.size(), 2u);

    ToneCurveChannel identity;
    // A canvas with no width or no height refuses edits.
    EXPECT_FALSE(addCurvePoint(identity, QPointF(0.5, 0.5), 0, 0));
    ToneCurveChannel three = threePoints();
    // A zero width alone is enough to refuse the move, and the channel stays as it was.
    EXPECT_FALSE(moveCurvePoint(three, 1, CurvePoint(0.3, 0.3), 0, 200));
    EXPECT_EQ(three, threePoints());
    // The mapping itself divides by 1 rather than by nothing.
    EXPECT_EQ(curvePointAt(QPointF(0.25, 0.5), 0, 0).x, 0.25);
    // No histogram is drawn on a canvas without area (nothing to crash on).
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A canvas with no area and an empty histogram must draw without failing.
    paintCurveCanvas(p, 0, 0, identity, CurveChannel::master, &image::HistogramData::empty(), false);
}

TEST(CurveEdits, OverlappingHandlesPickTheHigherIndex) {
    // On a 200 canvas, point 0 sits at (0, 200) and point 1 at (6, 194). Both are about 4.2 from
    // (3, 197), and the tie goes to the higher index.
    const std::vector<CurvePoint> points{CurvePoint(0, 0), CurvePoint(0.03, 0.03), CurvePoint(1, 1)};
    // 200-point canvas: points 0 and 1 are 8.5 points apart, both hit circles hold (3, 197).
    EXPECT_EQ(curveHandleAt(points, QPointF(3, 197), 200, 200), 1);
    // Even exactly on point 0, point 1 lies within reach and takes the hit.
    EXPECT_EQ(curveHandleAt(points, QPointF(0, 200), 200, 200), 1);
    EXPECT_EQ(curveHandleAt(points, QPointF(100, 100), 200, 200), -1);
    // (190, 0) is 10 from the last point, inside the hit radius. (188, 0) is 12 away, outside it.
    EXPECT_EQ(curveHandleAt(points, QPointF(200 - 10, 0), 200, 200), 2); // within 11 points
    EXPECT_EQ(curveHandleAt(points, QPointF(200 - 12, 0), 200, 200), -1);
}

class CurveCard : public InspectorFixture {
protected:
    // Events are processed so the panel is laid out, and the canvas is scrolled into view so
    // clicks land on it.
    void SetUp() override {
        InspectorFixture::SetUp();
        QApplication::processEvents();
        section = panel->toneCurveSection();
        ASSERT_NE(section, nullptr);
        canvas = section->curveEditor();
        panel->scrollArea()->ensureWidgetVisible(canvas);
        QApplication::processEvents();
    }
    const ToneCurveChannel& master() const { return global().toneCurve.master; }
    // Turns normalised curve coordinates into canvas pixels, the same way the canvas maps them.
    QPoint at(double x, double y) const {
        return curveCanvasPosition(x, y, canvas->width(), canvas->height()).toPoint();
    }

    ToneCurveSection* section = nullptr;
    ToneCurveEditor* canvas = nullptr;
};

TEST_F(CurveCard, ACanvasClickAddsAPointAndAPressThatDragsAddsNone) {
    ASSERT_GT(canvas->width(), 100);
    EXPECT_EQ(canvas->width(), canvas->height());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.5, 0.8));
    ASSERT_EQ(master().points.size(), 3u);
    EXPECT_NEAR(master().points[1].x, 0.5, 0.01);

    // A press on empty canvas that then drags adds no point. Only a click does.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.25, 0.5));
    QTest::mouseMove(canvas, at(0.3, 0.3));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.3, 0.3));
    EXPECT_EQ(master().points.size(), 3u);
}

TEST_F(CurveCard, AHandlePressMovesThePointAtOnceAndItsMenuRemovesIt) {
    editor->session().updateRecipe([](EditRecipe& r) { r.global.toneCurve.master = threePoints(); });
    const QPoint handle = at(0.5, 0.6);
    // Pressing 5 pixels right of and below the handle moves the point to the pointer at once. x
    // grows by 5/width and y falls by 5/height, since the y axis is flipped; the tolerance is one
    // pixel.
    QTest::mousePress(canvas, Qt::LeftButton, {}, handle + QPoint(5, 5));
    EXPECT_NEAR(master().points[1].y, 0.6 - 5.0 / canvas->height(), 1.0 / canvas->height());
    EXPECT_NEAR(master().points[1].x, 0.5 + 5.0 / canvas->width(), 1.0 / canvas->width());
    QTest::mouseMove(canvas, at(0.7, 0.9));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.7, 0.9));
    ASSERT_EQ(master().points.size(), 3u); // the drag added nothing
    EXPECT_NEAR(master().points[1].x, 0.7, 0.01);
    EXPECT_NEAR(master().points[1].y, 0.9, 0.01);

    // The end points' menus are empty. Only an inner point offers removal.
    EXPECT_TRUE(canvas->handleMenu(0)->actions().isEmpty());
    EXPECT_TRUE(canvas->handleMenu(2)->actions().isEmpty());
    auto menu = canvas->handleMenu(1);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Remove point"));
    menu->actions().front()->trigger();
    EXPECT_EQ(xy(master()), (std::vector<std::pair<double, double>>{{0, 0}, {1, 1}}));
}

TEST_F(CurveCard, TheChannelPickerSwitchesWhatIsEditedAndTheResetKeepsIt) {
    section->channelButton(CurveChannel::red)->click();
    EXPECT_EQ(canvas->selectedChannel(), CurveChannel::red);
    EXPECT_TRUE(section->channelButton(CurveChannel::red)->isChecked());
    // Choosing a channel writes nothing to the recipe.
    EXPECT_TRUE(global().toneCurve.isNeutral()); // switching writes nothing
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.5, 0.8));
    EXPECT_EQ(global().toneCurve.red.points.size(), 3u);
    EXPECT_TRUE(master().isNeutral());

    // The already selected segment: nothing is written, no one is told.
    int told = 0;
    // Counts change notifications, so the test can show that re-clicking the checked segment sends
    // none.
    QObject::connect(&section->selection(), &CurveChannelSelection::channelChanged, [&told] { ++told; });
    section->channelButton(CurveChannel::red)->click();
    EXPECT_EQ(told, 0);

    // With a mask selected the reset clears the mask's curves only.
    const std::string id = addAndSelectRadial();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.4, 0.8));
    EXPECT_EQ(local().adjustment.toneCurve.red.points.size(), 3u);
    // With a mask selected, the reset clears only the mask's curves. The global red curve and the
    // chosen channel stay.
    section->resetButton()->click();
    EXPECT_TRUE(local().adjustment.toneCurve.isNeutral());
    EXPECT_EQ(global().toneCurve.red.points.size(), 3u);
    EXPECT_EQ(canvas->selectedChannel(), CurveChannel::red);
    selectMask(std::nullopt);
    // With no mask selected, the same button clears the global curve.
    section->resetButton()->click();
    EXPECT_TRUE(global().toneCurve.isNeutral());
}

TEST_F(CurveCard, TheDrawnCurveIsTheEnginesSamplingOverTheBackdrop) {
    editor->session().updateRecipe([](EditRecipe& r) { r.global.toneCurve.master = threePoints(0.4); });
    image::HistogramData h = image::HistogramData::empty();
    // The luma histogram is a ramp from 0 to 255.
    for (std::size_t i = 0; i < 256; ++i) h.luma[i] = std::int64_t(i);
    editor->preview().curveBackdrop().setHistogram(h);
    (void)canvas->grab();
    // The canvas must use the backdrop's own histogram object.
    EXPECT_EQ(canvas->backdropHistogram(), &*editor->preview().curveBackdrop().histogram());
    // The curve is sampled over 96 segments, which gives 97 points. Point k sits at x = width * k
    // / 96 and y = height * (1 - sample k).
    const auto samples = ToneCurveProcessor::sampledCurve(master(), 96);
    const QPolygonF& drawn = canvas->lastDrawnCurve();
    ASSERT_EQ(drawn.size(), 97);
    for (int k = 0; k <= 96; ++k) {
        EXPECT_DOUBLE_EQ(drawn[k].x(), canvas->width() * double(k) / 96);
        EXPECT_DOUBLE_EQ(drawn[k].y(), canvas->height() * (1 - samples[std::size_t(k)]));
    }
}

TEST_F(CurveCard, ScrollingTheCanvasOutOfViewReportsItOffScreen) {
    panel->resize(300, 400);
    QApplication::processEvents();
    QScrollArea* scroll = panel->scrollArea();
    scroll->ensureWidgetVisible(canvas);
    QApplication::processEvents();
    EXPECT_TRUE(canvas->backdropVisible());
    EXPECT_TRUE(editor->curveBackdropOnScreen());

    // Scroll so that the canvas lies wholly above the visible region, or below it.
    const int top = canvas->mapTo(scroll->widget(), QPoint(0, 0)).y();
    QScrollBar* bar = scroll->verticalScrollBar();
    // Scroll past the canvas's bottom plus 5 if the scroll range allows it. Otherwise the canvas
    // must start below the viewport, and scrolling to the top hides it.
    if (top + canvas->height() + 5 <= bar->maximum()) {
        bar->setValue(top + canvas->height() + 5);
    } else {
        ASSERT_GT(top, scroll->viewport()->height());
        bar->setValue(0);
    }
    EXPECT_FALSE(canvas->backdropVisible());
    EXPECT_FALSE(editor->curveBackdropOnScreen());

    // No events are processed here, so the visibility report has to follow the scroll at once.
    scroll->ensureWidgetVisible(canvas);
    EXPECT_TRUE(canvas->backdropVisible());
    EXPECT_TRUE(editor->curveBackdropOnScreen());

    // Hiding the whole panel also counts as off screen.
    panel->hide();
    EXPECT_FALSE(editor->curveBackdropOnScreen());
}

} // namespace
} // namespace vesk::test
