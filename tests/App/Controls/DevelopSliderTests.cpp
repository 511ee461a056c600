/*
 * Tests DevelopSlider in two layers. Its static helpers (layout, valueAtTrackX, keyboardStepped)
 * are checked directly against tables of worked cases. A fixture window holding a slider and a
 * line edit then checks the widget's keys, wheel, pointer, hiding, focus publication,
 * accessibility and painting. Slider press, move and release signals are recorded as strings in
 * interactions_. QSignalSpy on valueWritten counts every value the slider writes, including writes
 * that leave the value unchanged.
 */
#include "App/Controls/DevelopSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <vector>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Theme.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {

// Short alias for the knob size, which offsets the usable track at both ends.
constexpr double knob = DevelopSlider::knob;

TEST(DevelopSliderLayout, Geometry) {
    struct Case {
        const char* name;
        double value, lower, upper, width;
        bool detent;
        double anchor, valueX, fillStart, fillEnd;
        bool below;
    };
    // Track width 214: usable 200, so a value's x is 7 + fraction × 200.
    const Case cases[] = {
        {"zero centred", 0, -100, 100, 214, true, 0, 107, 107, 107, false},
        {"positive fills right", 50, -100, 100, 214, true, 0, 157, 107, 157, false},
        {"negative fills left", -50, -100, 100, 214, true, 0, 57, 57, 107, true},
        {"no detent from zero", 25, 0, 100, 214, false, 0, 57, 7, 57, false},
        {"range below zero anchors low", -0.5, -1, 0, 214, false, -1, 107, 7, 107, false},
        {"above upper stops at the end", 150, -100, 100, 214, true, 0, 207, 107, 207, false},
        {"below lower keeps its colour", -5, 0, 100, 214, false, 0, 7, 7, 7, true},
        {"empty range sits at the start", 3, 3, 3, 214, false, 3, 7, 7, 7, false},
        {"narrow track uses one point", 1, 0, 1, 15, false, 0, 8, 7, 8, false},
        {"narrower still", 1, 0, 1, 4, false, 0, 8, 7, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Example, "positive fills right": 50 in [-100, 100] is fraction 0.75, so x = 7 + 150 =
        // 157, and the fill runs from the anchor at 107 to 157. "range below zero anchors low": in
        // [-1, 0] the anchor is the lower bound -1, so the fill runs from 7 to the value at 107.
        // Out-of-range values clamp to an end, yet "below lower" still reports belowAnchor. At
        // widths 15 and 4 the usable width is one point, so value 1 sits at 7 + 1 = 8.
        const auto l = DevelopSlider::layout(c.value, c.lower, c.upper, c.width);
        EXPECT_EQ(l.hasDetent, c.detent);
        EXPECT_DOUBLE_EQ(l.anchor, c.anchor);
        EXPECT_NEAR(l.valueX, c.valueX, 1e-9);
        EXPECT_NEAR(l.fillStart, c.fillStart, 1e-9);
        EXPECT_NEAR(l.fillEnd, c.fillEnd, 1e-9);
        EXPECT_EQ(l.belowAnchor, c.below);
    }
}

TEST(DevelopSliderLayout, PointerAndKeyboardValues) {
    // The knob centre follows the pointer; outside the track the value stays at a bound.
    EXPECT_DOUBLE_EQ(DevelopSlider::valueAtTrackX(0, -100, 100, 214), -100);
    EXPECT_DOUBLE_EQ(DevelopSlider::valueAtTrackX(214 - knob / 2, -100, 100, 214), 100);
    EXPECT_DOUBLE_EQ(DevelopSlider::valueAtTrackX(107, -100, 100, 214), 0);
    EXPECT_DOUBLE_EQ(DevelopSlider::valueAtTrackX(9000, -100, 100, 214), 100);
    // An empty range always yields its single value, wherever the pointer is.
    EXPECT_DOUBLE_EQ(DevelopSlider::valueAtTrackX(50, 4, 4, 214), 4);

    struct Case {
        double value;
        int direction;
        double lower, upper;
        bool coarse;
        double expected;
    };
    // A fine step is 1% of the range and a coarse step 10%: 2 and 20 on [-100, 100], 0.01 on [0,
    // 1] (0.5 becomes 0.51). The result is clamped, so 95 plus 20 gives 100, and an out-of-range
    // start such as 150 stepping down lands on the bound 100, not 148.
    const Case cases[] = {
        {0, 1, -100, 100, false, 2},
        {0, 1, -100, 100, true, 20},
        {95, 1, -100, 100, true, 100},
        {-100, -1, -100, 100, false, -100},
        {0, -1, 0, 1, false, 0},
        {0.5, 1, 0, 1, false, 0.51},
        {7, 1, 7, 7, true, 7},
        {150, -1, -100, 100, false, 100},
        {-150, 1, -100, 100, false, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " dir " << c.direction << " coarse " << c.coarse);
        EXPECT_NEAR(DevelopSlider::keyboardStepped(c.value, c.direction, c.lower, c.upper, c.coarse), c.expected,
                    1e-12);
    }
}

// Builds a real shown window so focus, key, wheel and mouse events reach the slider the way they
// do in the app.
class DevelopSliderWidget : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication<QApplication>();
        AccessibilitySettings::shared().attach(Preferences::inMemory());
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        slider_ = new DevelopSlider(0, -100, 100, QStringLiteral("Exposure"));
        other_ = new QLineEdit;
        layout->addWidget(slider_);
        layout->addWidget(other_);
        // Recorded as a QAbstractSlider's owner would hear them.
        QObject::connect(slider_, &DevelopSlider::sliderPressed, [this] { interactions_.push_back("pressed"); });
        QObject::connect(slider_, &DevelopSlider::sliderMoved,
                         [this](double v) { interactions_.push_back("moved " + std::to_string(int(std::lround(v)))); });
        QObject::connect(slider_, &DevelopSlider::sliderReleased, [this] { interactions_.push_back("released"); });
        window_->resize(260, 80);
        window_->show();
        window_->activateWindow();
        // Waits until the window is active; without this, setFocus and the simulated keys may not
        // reach the slider.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // A point on the slider at track x.
    QPoint atTrack(double x) const {
        // Converts a track-relative x into widget coordinates on the track's vertical centre line.
        return QPoint(int(slider_->trackFrame().left() + x), int(slider_->trackFrame().center().y()));
    }

    // Declared first so it outlives the window, whose deletion hides the slider.
    std::vector<std::string> interactions_;
    std::unique_ptr<QWidget> window_;
    DevelopSlider* slider_ = nullptr;
    QLineEdit* other_ = nullptr;
};

TEST_F(DevelopSliderWidget, ArrowKeysStepTheRangeAndWriteEveryTime) {
    slider_->setFocus();
    QSignalSpy written(slider_, &DevelopSlider::valueWritten);
    // Each key click is one step, and the value is written even when clamping leaves it unchanged.
    QTest::keyClick(slider_, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(slider_->value(), 2);
    // setValue writes nothing: four setValue calls and five clicks below add up to five writes.
    slider_->setValue(0);
    QTest::keyClick(slider_, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(slider_->value(), 20);
    slider_->setValue(95);
    QTest::keyClick(slider_, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(slider_->value(), 100);
    slider_->setValue(-100);
    QTest::keyClick(slider_, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(slider_->value(), -100);
    // Other modifiers are ignored; the keypad flag too.
    slider_->setValue(0);
    // Alt and the keypad flag are ignored, so this still takes the fine step of -2 rather than the
    // Shift step.
    QTest::keyClick(slider_, Qt::Key_Left, Qt::AltModifier | Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(slider_->value(), -2);

    // One write per key click; index 3 is the Left press at -100, which stays -100.
    ASSERT_EQ(written.count(), 5);
    EXPECT_DOUBLE_EQ(written.at(3).at(0).toDouble(), -100); // written again though unchanged
    EXPECT_TRUE(interactions_.empty());                     // keys never report a drag
}

// The wheel edits the slider only while it has keyboard focus, a step of the arrow keys
// per notch; finer wheels add up to a notch. Without focus it is left to the parents.
TEST_F(DevelopSliderWidget, TheWheelStepsOnlyWhileFocused) {
    // Each turn sends its angle deltas as separate wheel events, with the given modifiers and
    // inverted flag.
    struct Turn {
        const char* name;
        std::vector<QPoint> angles; // one event each
        Qt::KeyboardModifiers modifiers;
        bool inverted;
        double value;
    };
    const Turn turns[] = {
        {"one notch up", {{0, 120}}, Qt::NoModifier, false, 2},
        {"two notches down", {{0, -240}}, Qt::NoModifier, false, -4},
        {"with Shift", {{0, 120}}, Qt::ShiftModifier, false, 20},
        {"natural scrolling", {{0, 120}}, Qt::NoModifier, true, -2},
        {"sideways to the right", {{-120, 0}}, Qt::NoModifier, false, 2},
        {"half notches", {{0, 60}, {0, 30}, {0, 30}}, Qt::NoModifier, false, 2},
        {"less than a notch", {{0, 60}}, Qt::NoModifier, false, 0},
    };
    // Reports whether every event was accepted, so one rejected event makes the whole turn
    // unaccepted.
    const auto turn = [this](const Turn& t) {
        bool accepted = true;
        for (const QPoint& angle : t.angles) {
            QWheelEvent event(QPointF(10, 10), slider_->mapToGlobal(QPointF(10, 10)), QPoint(), angle, Qt::NoButton,
                              t.modifiers, Qt::NoScrollPhase, t.inverted);
            QApplication::sendEvent(slider_, &event);
            accepted = accepted && event.isAccepted();
        }
        return accepted;
    };
    // Each turn is tried first with focus elsewhere, where the events must be ignored and the
    // value kept, and then with the slider focused.
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.name);
        other_->setFocus();
        slider_->setValue(0);
        EXPECT_FALSE(turn(t));
        EXPECT_DOUBLE_EQ(slider_->value(), 0);

        slider_->setFocus();
        EXPECT_TRUE(turn(t));
        // 120 angle units make one notch; 60 + 30 + 30 add up to one step, while a lone 60 moves
        // nothing.
        EXPECT_DOUBLE_EQ(slider_->value(), t.value);
    }
    EXPECT_TRUE(interactions_.empty()); // no drag either
}

TEST_F(DevelopSliderWidget, ArrowKeysWinOverShortcutsWhileFocused) {
    int triggered = 0;
    // A window-wide shortcut on the same Right key, which the focused slider must take first.
    auto* next = new QAction(window_.get());
    next->setShortcut(Qt::Key_Right);
    next->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(next);
    QObject::connect(next, &QAction::triggered, [&] { ++triggered; });

    slider_->setFocus();
    // The slider consumes Right, so the shortcut does not fire.
    QTest::keyClick(slider_, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(slider_->value(), 2);
    EXPECT_EQ(triggered, 0);
    // Any other key is not the slider's.
    QSignalSpy written(slider_, &DevelopSlider::valueWritten);
    // Up is not handled, so nothing is written.
    QTest::keyClick(slider_, Qt::Key_Up);
    EXPECT_EQ(written.count(), 0);
}

TEST_F(DevelopSliderWidget, APressWithoutMovementSetsTheValue) {
    // Clicks at track x 0, at the last knob centre and at the widget's far right edge.
    const double w = slider_->trackFrame().width();
    QTest::mouseClick(slider_, Qt::LeftButton, {}, atTrack(0));
    EXPECT_DOUBLE_EQ(slider_->value(), -100);
    // The pointer lands on whole pixels, so the value is only near 100.
    QTest::mouseClick(slider_, Qt::LeftButton, {}, atTrack(w - knob / 2));
    EXPECT_NEAR(slider_->value(), 100, 1.0); // whole-pixel pointer positions
    // A point past the track still clamps to the upper bound.
    QTest::mouseClick(slider_, Qt::LeftButton, {}, QPoint(slider_->width() - 1, 1));
    EXPECT_DOUBLE_EQ(slider_->value(), 100);
    // A click without movement gives only pressed and released, never moved.
    EXPECT_EQ(interactions_,
              (std::vector<std::string>{"pressed", "released", "pressed", "released", "pressed", "released"}));
    EXPECT_FALSE(slider_->isSliderDown());
}

TEST_F(DevelopSliderWidget, DragSignalsPressEveryMoveAndRelease) {
    const double w = slider_->trackFrame().width();
    QSignalSpy written(slider_, &DevelopSlider::valueWritten);
    // Pressing mid-track starts a drag and writes the value under the pointer.
    QTest::mousePress(slider_, Qt::LeftButton, {}, atTrack(w / 2));
    EXPECT_TRUE(slider_->isSliderDown());
    QTest::mouseMove(slider_, atTrack(w * 0.75));
    // Past the end the value clamps at 100, and each move is still reported and written.
    QTest::mouseMove(slider_, atTrack(w + 40)); // past the end
    EXPECT_DOUBLE_EQ(slider_->value(), 100);
    QTest::mouseMove(slider_, atTrack(w + 60));
    EXPECT_DOUBLE_EQ(slider_->value(), 100);
    QTest::mouseRelease(slider_, Qt::LeftButton, {}, atTrack(w + 60));
    EXPECT_FALSE(slider_->isSliderDown());
    ASSERT_EQ(interactions_.size(), 5u);
    EXPECT_EQ(interactions_[0], "pressed");
    EXPECT_TRUE(interactions_[1].starts_with("moved "));
    EXPECT_EQ(interactions_[2], "moved 100");
    EXPECT_EQ(interactions_[3], "moved 100");
    EXPECT_EQ(interactions_[4], "released");
    // The press plus three moves make four writes; the release writes nothing.
    EXPECT_EQ(written.count(), 4); // the press and each move write
}

TEST_F(DevelopSliderWidget, HidingEndsAnyDrag) {
    // The recorded press is cleared so only what hiding emits remains.
    QTest::mousePress(slider_, Qt::LeftButton, {}, atTrack(30));
    interactions_.clear();
    // Hiding the parent window during a drag emits released and leaves the slider up.
    window_->hide();
    EXPECT_EQ(interactions_, (std::vector<std::string>{"released"}));
    EXPECT_FALSE(slider_->isSliderDown());
    // Without a drag there is nothing to end.
    window_->show();
    interactions_.clear();
    // Hiding with no drag in progress emits nothing.
    slider_->hide();
    EXPECT_TRUE(interactions_.empty());
}

TEST_F(DevelopSliderWidget, PublishesFocusOnlyWhileFocused) {
    other_->setFocus();
    // Without a focused slider the query returns an empty optional, not false.
    EXPECT_FALSE(developSliderFocused().has_value());
    slider_->setFocus();
    EXPECT_EQ(developSliderFocused(), std::optional<bool>(true));
    // Asked about the window that contains the focused slider, the answer is still true.
    EXPECT_EQ(developSliderFocused(window_.get()), std::optional<bool>(true));
    QWidget elsewhere;
    // An unrelated widget gets an empty result even while the slider has focus.
    EXPECT_FALSE(developSliderFocused(&elsewhere).has_value());
    other_->setFocus();
    EXPECT_FALSE(developSliderFocused().has_value());
}

TEST_F(DevelopSliderWidget, AccessibleAsAValueSliderWithItsLabel) {
    // A fractional value checks that the accessible text keeps the decimal.
    slider_->setValue(12.5);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Exposure"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("12.5"));
    QAccessibleValueInterface* v = a->valueInterface();
    ASSERT_NE(v, nullptr);
    EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(v->minimumValue().toDouble(), -100);
    EXPECT_DOUBLE_EQ(v->maximumValue().toDouble(), 100);
    QSignalSpy written(slider_, &DevelopSlider::valueWritten);
    // An out-of-range accessible write clamps to the maximum, writes once and reports no drag.
    v->setCurrentValue(250.0);
    EXPECT_DOUBLE_EQ(slider_->value(), 100);
    EXPECT_EQ(written.count(), 1);
    EXPECT_TRUE(interactions_.empty());
}

// The widget painted on its own over transparency, without any window background.
QImage paintSliderAlone(QWidget& widget) {
    // Same offscreen render as in the controls tests, so only the slider's own painting appears.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Colour of the pixel at track x on the track's centre line.
QColor trackPixel(const QImage& image, const DevelopSlider& slider, double x) {
    // Truncates to whole pixels on the track's centre line.
    const QRectF frame = slider.trackFrame();
    return image.pixelColor(int(frame.left() + x), int(frame.center().y()));
}

// Per-channel comparison within a tolerance; alpha is not compared.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(DevelopSliderWidget, FillsInTheColourOfItsSideOfTheAnchor) {
    const double w = slider_->trackFrame().width();
    // Track x of the value 0, halfway along the usable width w - knob.
    const double centre = knob / 2 + (w - knob) / 2;
    const double quarter = (w - knob) / 8; // a quarter of the way from the centre to an end

    slider_->setValue(50);
    QImage own = paintSliderAlone(*slider_);
    // At 50 the fill runs right of the centre in the accent colour.
    EXPECT_TRUE(near(trackPixel(own, *slider_, centre + quarter), Theme::accent()));
    slider_->setValue(-50);
    own = paintSliderAlone(*slider_);
    // At -50 the fill runs left of the centre in accentNeg.
    EXPECT_TRUE(near(trackPixel(own, *slider_, centre - quarter), Theme::accentNeg()));
    // The knob is white.
    EXPECT_TRUE(near(trackPixel(own, *slider_, knob / 2 + (w - knob) / 4), Qt::white, 3));
}

TEST_F(DevelopSliderWidget, FocusRingFollowsFocusAndContrast) {
    // Samples the top row a third of the way across, where only the focus ring can paint.
    const auto ringAlpha = [&] {
        const QImage image = paintSliderAlone(*slider_);
        // Middle of the top edge: only the ring is drawn there.
        return image.pixelColor(slider_->width() / 3, 0).alphaF();
    };
    other_->setFocus();
    // Without focus no ring is drawn, so the sampled pixel is fully transparent.
    EXPECT_EQ(ringAlpha(), 0.0);
    slider_->setFocus();
    const double standard = ringAlpha();
    EXPECT_GT(standard, 0.3);
    ASSERT_TRUE(AccessibilitySettings::shared().setIncreaseContrast(true));
    const double increased = ringAlpha();
    // Increased contrast makes the ring more opaque than the standard one.
    EXPECT_GT(increased, standard);
    // Clears the flag again so the shared setting ends the test in its standard state.
    ASSERT_TRUE(AccessibilitySettings::shared().setIncreaseContrast(false));
}

} // namespace
} // namespace vesk
