// The shared slider row and section card: value colours against the neutral reference,
// locale-free value text, double-click reset on label and track, and drag reports
// that always end.

#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

// Every test here builds widgets, so the fixture makes sure a QApplication exists first.
class SectionBuilders : public ::testing::Test {
protected:
    SectionBuilders() { qtApplication<QApplication>(); }
};

// The three colours a slider value can be drawn in.
enum class Tone { value, accent, negative };

// Maps each tone to its theme colour. The empty colour after the switch is reached only for a
// value outside the three enumerators.
QColor colourOf(Tone t) {
    switch (t) {
    case Tone::value:
        return Theme::value();
    case Tone::accent:
        return Theme::accent();
    case Tone::negative:
        return Theme::accentNeg();
    }
    return {};
}

TEST_F(SectionBuilders, ValueColourFollowsTheNeutralReference) {
    struct Case {
        AdjustmentRange range;
        double value;
        double reference;
        Tone tone;
    };
    // The neutral reference is 0 when the range starts at or spans 0, and otherwise the lower
    // bound (0.5..5 gives 0.5). Values above it read as accent and values below it as negative.
    const std::vector<Case> cases{
        {{-1, 1}, 0, 0, Tone::value},        {{-1, 1}, 0.25, 0, Tone::accent},
        {{-1, 1}, -0.25, 0, Tone::negative}, {{-2, 2}, 0.0000004, 0, Tone::value}, // within 1e-6 counts as neutral
        {{0, 1}, 0, 0, Tone::value},         {{0, 1}, 0.01, 0, Tone::accent},
        {{0, 1}, -0.1, 0, Tone::negative},  // only a value below the range reads negative
        {{0.5, 5}, 1.7, 0.5, Tone::accent}, // the lower bound, not the field's default
        {{0.5, 5}, 0.5, 0.5, Tone::value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.lowerBound << "..." << c.range.upperBound << " at " << c.value);
        EXPECT_EQ(neutralReference(c.range), c.reference);
        EXPECT_EQ(sliderValueColour(c.value, c.range), colourOf(c.tone));
    }
}

TEST_F(SectionBuilders, ValueTextIgnoresTheProcessLocale) {
    // A German locale uses a comma for decimals. It is set at every level here, so the value text
    // must still come out with a point and two decimals.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing on the machine; Qt's default still changes
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formatSliderValue(0.25), QStringLiteral("0.25"));
    EXPECT_EQ(formatSliderValue(-0.25), QStringLiteral("-0.25"));
    EXPECT_EQ(formatSliderValue(1.7), QStringLiteral("1.70"));
    EXPECT_EQ(formatSliderValue(0), QStringLiteral("0.00"));
    EXPECT_EQ(formatSliderValue(-2), QStringLiteral("-2.00"));

    // A row built while the German locale is active shows its starting value with a point as well.
    AdjustmentSliderRow row(QStringLiteral("Clarity"), {-1, 1}, 0.25, {}, {}, {});
    EXPECT_EQ(row.valueWidget()->text(), QStringLiteral("0.25"));
    // Puts back the C locale and Qt's default, so later tests in the same process are not
    // affected.
    std::setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
    QLocale::setDefault(QLocale::c());
}

// Records every write, every start and end report of an interaction, and every reset. The row sits
// behind a unique_ptr so a test can destroy it in the middle of a drag.
struct RowProbe {
    std::vector<double> writes;
    std::vector<bool> interactions;
    int resets = 0;
    std::unique_ptr<AdjustmentSliderRow> row;

    explicit RowProbe(bool withReset = true) {
        // The callbacks capture the probe. Passing an empty ResetAction builds a row without a
        // reset.
        row = std::make_unique<AdjustmentSliderRow>(
            QStringLiteral("Exposure"), AdjustmentRange{-2, 2}, 0.5, [this](double v) { writes.push_back(v); },
            withReset ? ResetAction([this] { ++resets; }) : ResetAction(),
            [this](bool on) { interactions.push_back(on); });
        // The row is sized and shown so the slider has a geometry and receives mouse events.
        row->resize(260, 40);
        row->show();
    }
};

// Sends a hand-built mouse event straight to the widget. Move events carry no triggering button
// and only the held buttons; presses and releases carry the left button.
void sendMouseTo(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST_F(SectionBuilders, DoubleClickOnTheLabelResetsExactlyOnce) {
    RowProbe probe;
    QTest::mouseDClick(probe.row->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(probe.resets, 1);
    QTest::mouseClick(probe.row->labelWidget(), Qt::LeftButton);
    // The tooltip announces the reset only when a reset is attached (see the test without one
    // below).
    EXPECT_EQ(probe.resets, 1); // a single click does nothing
    EXPECT_EQ(probe.row->labelWidget()->toolTip(), QStringLiteral("Double-click to reset"));
}

TEST_F(SectionBuilders, DoubleClickOnTheTrackResetsOnceAndTheSecondPressDoesNotWrite) {
    RowProbe probe;
    DevelopSlider* slider = probe.row->slider();
    QTest::mouseDClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, slider->height() / 2));
    EXPECT_EQ(probe.resets, 1);
    // The first press of the double click may set the value like any press; the reset
    // comes after it, so nothing moves the value away from the reset afterwards.
    EXPECT_LE(probe.writes.size(), 1u);
    // If the double click reported an interaction at all, its last report must be its end.
    if (!probe.interactions.empty()) { EXPECT_FALSE(probe.interactions.back()); }
}

TEST_F(SectionBuilders, WithoutAResetDoubleClicksOnlyReachTheSlider) {
    RowProbe probe(false);
    QTest::mouseDClick(probe.row->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(probe.resets, 0);
    // Without a reset the label gets no tooltip.
    EXPECT_TRUE(probe.row->labelWidget()->toolTip().isEmpty());
}

TEST_F(SectionBuilders, ADragStillWorksWithTheResetAttached) {
    RowProbe probe;
    DevelopSlider* slider = probe.row->slider();
    const double y = slider->height() / 2.0;
    // A press, two moves and a release. At least three writes are expected across them, with
    // exactly one end report.
    sendMouseTo(slider, QEvent::MouseButtonPress, {10, y}, Qt::LeftButton);
    sendMouseTo(slider, QEvent::MouseMove, {slider->width() / 2.0, y}, Qt::LeftButton);
    sendMouseTo(slider, QEvent::MouseMove, {slider->width() - 10.0, y}, Qt::LeftButton);
    EXPECT_TRUE(probe.row->isDragging());
    sendMouseTo(slider, QEvent::MouseButtonRelease, {slider->width() - 10.0, y}, Qt::NoButton);
    EXPECT_FALSE(probe.row->isDragging());
    EXPECT_GE(probe.writes.size(), 3u);
    EXPECT_EQ(probe.resets, 0);
    ASSERT_FALSE(probe.interactions.empty());
    EXPECT_TRUE(probe.interactions.front());
    EXPECT_FALSE(probe.interactions.back());
    EXPECT_EQ(std::count(probe.interactions.begin(), probe.interactions.end(), false), 1);
}

TEST_F(SectionBuilders, ADragCutShortStillReportsItsEnd) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "row destroyed" : "row hidden");
        RowProbe probe;
        DevelopSlider* slider = probe.row->slider();
        sendMouseTo(slider, QEvent::MouseButtonPress, {10, slider->height() / 2.0}, Qt::LeftButton);
        sendMouseTo(slider, QEvent::MouseMove, {40, slider->height() / 2.0}, Qt::LeftButton);
        ASSERT_TRUE(probe.interactions.back());
        // The reports vector belongs to the probe, not to the row, so the pointer stays valid
        // after the row is destroyed.
        std::vector<bool>* reports = &probe.interactions;
        // Destroying the row or hiding it ends the drag with no release. Either way exactly one
        // end must be reported.
        if (destroy)
            probe.row.reset();
        else
            probe.row->hide();
        EXPECT_FALSE(reports->back());
        EXPECT_EQ(std::count(reports->begin(), reports->end(), false), 1);
    }
}

TEST_F(SectionBuilders, TheRowShowsTheOwnersValueAndSnapsBackWhenAWriteIsRefused) {
    RowProbe probe;
    // setValue is how the owner pushes its value in: both the text and the slider follow it.
    probe.row->setValue(-0.25);
    EXPECT_EQ(probe.row->valueWidget()->text(), QStringLiteral("-0.25"));
    EXPECT_EQ(probe.row->slider()->value(), -0.25);
    // The probe's write never calls setValue: like an editor that refused the change.
    emit probe.row->slider()->valueWritten(1.5);
    // After a refused write the slider shows the owner's value again, though the write itself was
    // still reported.
    EXPECT_EQ(probe.row->slider()->value(), -0.25);
    EXPECT_EQ(probe.writes.back(), 1.5);
}

TEST_F(SectionBuilders, ASectionCardShowsItsTitleInCapitalsAndAResetOnlyWhenGiven) {
    int resets = 0;
    // A card gets a reset button only when it is given a callback. Without one, resetButton()
    // returns nullptr.
    AdjustmentSectionCard withReset(QStringLiteral("Sharpen Object"), [&] { ++resets; });
    AdjustmentSectionCard without(QStringLiteral("Light"), {});
    // The title is shown in capitals.
    EXPECT_EQ(withReset.titleLabel()->text(), QStringLiteral("SHARPEN OBJECT"));
    ASSERT_NE(withReset.resetButton(), nullptr);
    EXPECT_EQ(without.resetButton(), nullptr);
    EXPECT_EQ(withReset.resetButton()->toolTip(), QStringLiteral("Reset this section to defaults"));
    withReset.resetButton()->click();
    EXPECT_EQ(resets, 1);
}

} // namespace
} // namespace vesk::test
