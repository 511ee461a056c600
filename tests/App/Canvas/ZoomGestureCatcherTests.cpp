/*
 * Checks how ZoomGestureCatcher turns wheel, pinch and smart-zoom input into a zoom, a pan, a
 * smart-zoom toggle or nothing. The pure part is tested first: snapshot reduces a QWheelEvent to a
 * ZoomGestureEvent, and decide maps that event, plus whether panning is possible, to a
 * ZoomGestureDecision. The fixture then builds a real PreviewCanvas over a FakeCanvasHost, with a
 * scroll area lying over its right side. It sends Qt events through the application and reads what
 * reached the host's zooms, pans and toggles, so each canvas test relies on the preview set in
 * SetUp.
 */
#include "App/Canvas/ZoomGestureCatcher.h"

#include <cmath>

#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "App/Canvas/FakeCanvasHost.h"
#include "App/Canvas/PreviewCanvas.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

using Kind = ZoomGestureEvent::Kind;
using Call = ZoomGestureDecision::Call;

TEST(ZoomGestureCatcher, DecisionTable) {
    struct Case {
        const char* name;
        ZoomGestureEvent event;
        bool canPan;
        ZoomGestureDecision expected;
    };
    // Factors are compared with EXPECT_EQ, so a step out must come out bit-for-bit equal to this
    // division.
    const double wheelOut = 1 / 1.12;
    const Case cases[] = {
        {"pinch of 0", {Kind::magnify, 0}, true, {Call::none, 1, {}, true}},
        {"pinch", {Kind::magnify, 0.25}, false, {Call::zoom, 1.25, {}, true}},
        {"pinch out", {Kind::magnify, -0.1}, false, {Call::zoom, 0.9, {}, true}},
        {"smart zoom", {Kind::smartMagnify}, false, {Call::smartZoom, 1, {}, true}},
        {"trackpad pan", {Kind::scrollWheel, 0, 3, -7, true}, true, {Call::pan, 1, {3, -7}, true}},
        {"pan not possible", {Kind::scrollWheel, 0, 3, -7, true}, false, {}},
        {"pan of nothing", {Kind::scrollWheel, 0, 0, 0, true}, true, {}},
        {"pan, natural", {Kind::scrollWheel, 0, 3, -7, true, false, true}, true, {Call::pan, 1, {3, -7}, true}},
        {"ctrl scroll", {Kind::scrollWheel, 0, 5, 10, true, true}, true, {Call::zoom, std::pow(1.0015, 10), {}, true}},
        {"ctrl scroll natural",
         {Kind::scrollWheel, 0, 0, 10, true, true, true},
         true,
         {Call::zoom, std::pow(1.0015, -10), {}, true}},
        {"ctrl scroll sideways", {Kind::scrollWheel, 0, 9, 0, true, true}, true, {}},
        {"wheel up", {Kind::scrollWheel, 0, 0, 15, false}, false, {Call::zoom, 1.12, {}, true}},
        {"wheel down small", {Kind::scrollWheel, 0, 0, -0.1, false}, false, {Call::zoom, wheelOut, {}, true}},
        {"wheel up natural",
         {Kind::scrollWheel, 0, 0, 15, false, false, true},
         false,
         {Call::zoom, wheelOut, {}, true}},
        {"wheel with ctrl", {Kind::scrollWheel, 0, 0, 15, false, true}, false, {Call::zoom, 1.12, {}, true}},
        {"wheel sideways", {Kind::scrollWheel, 0, 15, 0, false}, true, {}},
        {"other", {Kind::other}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomGestureDecision d = ZoomGestureCatcher::decide(c.event, c.canPan);
        EXPECT_EQ(d.call, c.expected.call);
        EXPECT_EQ(d.handled, c.expected.handled);
        EXPECT_EQ(d.factor, c.expected.factor);
        EXPECT_EQ(d.panDelta, c.expected.panDelta);
    }
    // Pins the precise-scroll rate: 100 units of Ctrl scroll zoom in by about 16%.
    EXPECT_NEAR(std::pow(1.0015, 100), 1.1617, 1e-4);
}

// Builds a wheel event at a point local to the widget on; without one the global point equals the
// local one. The angle is in Qt's eighths of a degree, so 120 is one notch of 15 degrees.
QWheelEvent wheel(QPointF at, QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods = {}, bool inverted = false,
                  QWidget* on = nullptr) {
    QPointF global = on ? QPointF(on->mapToGlobal(at)) : at;
    return QWheelEvent(at, global, pixel, angle, Qt::NoButton, mods, Qt::NoScrollPhase, inverted);
}

// The 2 is the finger count; the global position also serves as the scene position.
QNativeGestureEvent gesture(Qt::NativeGestureType type, QWidget* on, QPointF at, double value) {
    QPointF global = on->mapToGlobal(at);
    return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, at, global, global, value, {0, 0});
}

TEST(ZoomGestureCatcher, SnapshotFallsBackToTheAngleDelta) {
    test::app();
    // No pixel delta: the angle delta is divided by 8, so 120 gives deltaY 15, and the event is
    // not precise.
    auto e = wheel({1, 1}, {0, 0}, {0, 120});
    ZoomGestureEvent s = ZoomGestureCatcher::snapshot(e);
    EXPECT_FALSE(s.precise);
    EXPECT_EQ(s.deltaY, 15);
    // A smooth device that reports only fine angle steps scrolls precisely.
    auto fine = wheel({1, 1}, {0, 0}, {-24, 16});
    s = ZoomGestureCatcher::snapshot(fine);
    EXPECT_TRUE(s.precise);
    EXPECT_EQ(s.deltaX, -3);
    EXPECT_EQ(s.deltaY, 2);
    // Once a pixel delta is present it wins over the angle: deltaY is -6, not 15, and Ctrl and the
    // inverted flag carry over as command and inverted.
    auto pixel = wheel({1, 1}, {4, -6}, {0, 120}, Qt::ControlModifier, true);
    s = ZoomGestureCatcher::snapshot(pixel);
    EXPECT_TRUE(s.precise);
    EXPECT_TRUE(s.command);
    EXPECT_TRUE(s.inverted);
    EXPECT_EQ(s.deltaY, -6);
}

// The window is 600 by 400 with the canvas filling it and the rail covering x 400 to 600; the
// rail's 2000-pixel-tall label gives it room to scroll.
class CatcherOnCanvasTest : public testing::Test {
protected:
    void SetUp() override {
        test::app();
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        canvas = new PreviewCanvas(
            host, output,
            std::make_unique<PreviewHistogramModel>(main, PreviewHistogramModel::Analysis{},
                                                    std::make_shared<ManualSerialQueue>("vesk.histogram")),
            window.get());
        canvas->setGeometry(0, 0, 600, 400);
        // A scrolling rail lying over the canvas's right part.
        rail = new QScrollArea(window.get());
        auto* content = new QLabel("rail");
        content->setMinimumSize(200, 2000);
        rail->setWidget(content);
        rail->setGeometry(400, 0, 200, 400);
        window->show();
        // A 300 by 200 preview gives the canvas something to zoom; the last test clears it to show
        // that zooming stops.
        auto b = test::solidBitmap(300, 200, qRgb(200, 0, 0));
        output.setPreview(b);
        output.setPreviewImage(b);
    }
    // sendEvent delivers at once, so the checks right after a send see its effect.
    void send(QWidget* target, QEvent& e) { QApplication::sendEvent(target, &e); }

    ManualMainQueue main;
    test::FakeCanvasHost host;
    RenderOutputModel output;
    std::unique_ptr<QWidget> window;
    PreviewCanvas* canvas = nullptr;
    QScrollArea* rail = nullptr;
};

TEST_F(CatcherOnCanvasTest, WheelZoomsAboutThePointer) {
    auto up = wheel({100, 100}, {0, 0}, {0, 120}, {}, false, canvas);
    send(canvas, up);
    ASSERT_EQ(host.zooms.size(), 1u);
    EXPECT_EQ(host.zooms[0], 1.12);
    EXPECT_TRUE(up.isAccepted());
    // A pixel delta of 20 with Ctrl is a precise Ctrl scroll, so the factor is 1.0015^20 rather
    // than a wheel step.
    auto ctrl = wheel({100, 100}, {0, 20}, {0, 0}, Qt::ControlModifier, false, canvas);
    send(canvas, ctrl);
    ASSERT_EQ(host.zooms.size(), 2u);
    EXPECT_EQ(host.zooms[1], std::pow(1.0015, 20));
    // Zoomed: a trackpad scroll pans by the reported deltas.
    ASSERT_TRUE(host.loupe().isZoomed());
    auto pan = wheel({100, 100}, {5, -3}, {0, 0}, {}, false, canvas);
    send(canvas, pan);
    ASSERT_EQ(host.pans.size(), 1u);
    EXPECT_EQ(host.pans[0], (SizeF{5, -3}));
}

// At fit nothing is zoomed, so panning is not possible and the trackpad scroll reaches no pan, as
// in the table's "pan not possible" row.
TEST_F(CatcherOnCanvasTest, TrackpadScrollAtFitPasses) {
    auto pan = wheel({100, 100}, {5, -3}, {0, 0}, {}, false, canvas);
    send(canvas, pan);
    EXPECT_TRUE(host.pans.empty());
}

TEST_F(CatcherOnCanvasTest, EventsOverARailPassToIt) {
    QWidget* viewport = rail->viewport();
    auto e = wheel({50, 50}, {0, 0}, {0, -120}, {}, false, viewport);
    int before = rail->verticalScrollBar()->value();
    send(viewport, e);
    EXPECT_TRUE(host.zooms.empty());
    // An angle of -120 scrolls the rail's content down, raising the scroll bar value, so the wheel
    // went to the rail and not to the zoom.
    EXPECT_GT(rail->verticalScrollBar()->value(), before);
    // A pinch over the rail passes too.
    auto pinch = gesture(Qt::ZoomNativeGesture, viewport, {50, 50}, 0.2);
    send(viewport, pinch);
    EXPECT_TRUE(host.zooms.empty());
}

// Same screen position, different top-level window: the catcher must tell windows apart, not only
// points.
TEST_F(CatcherOnCanvasTest, EventsInAnotherWindowPass) {
    // Another window lying exactly where the canvas is.
    QWidget other;
    other.setGeometry(window->geometry());
    other.show();
    auto e = wheel({100, 100}, {0, 0}, {0, 120}, {}, false, &other);
    send(&other, e);
    EXPECT_TRUE(host.zooms.empty());
}

TEST_F(CatcherOnCanvasTest, PinchSmartZoomAndIneligibleStates) {
    auto pinch = gesture(Qt::ZoomNativeGesture, canvas, {100, 100}, 0.5);
    send(canvas, pinch);
    ASSERT_EQ(host.zooms.size(), 1u);
    EXPECT_EQ(host.zooms[0], 1.5);
    auto smart = gesture(Qt::SmartZoomNativeGesture, canvas, {100, 100}, 0);
    send(canvas, smart);
    // Smart zoom counts as a toggle, not a zoom, so zooms stays at 1 through the rest of the test.
    EXPECT_EQ(host.toggles, 1);

    // A click tool or split compare takes the catcher away.
    host.setTools({.placingEye = true});
    auto e = wheel({100, 100}, {0, 0}, {0, 120}, {}, false, canvas);
    send(canvas, e);
    EXPECT_EQ(host.zooms.size(), 1u);
    host.setTools({});
    host.split_ = true;
    send(canvas, e);
    EXPECT_EQ(host.zooms.size(), 1u);
    host.split_ = false;
    // The far edge is outside.
    auto edge = wheel({600, 100}, {0, 0}, {0, 120}, {}, false, canvas);
    send(canvas, edge);
    EXPECT_EQ(host.zooms.size(), 1u);
    // No preview: nothing to zoom.
    output.setPreview(nullptr);
    send(canvas, e);
    EXPECT_EQ(host.zooms.size(), 1u);
}

} // namespace
} // namespace vesk
