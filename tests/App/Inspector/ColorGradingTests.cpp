// The colour wheel's pointer mapping and knob, its cached disc, and the grading card on
// a real editor: wheel writes routed to the edit target, two commits per drag step,
// the Blending and Balance rows and the section reset.

#include <cmath>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/Inspector/ColorGradingSection.h"
#include "App/Inspector/ColorWheel.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "App/Inspector/SectionBuilders.h"

namespace vesk::test {
namespace {

TEST(ColorWheelMapping, PointerToHueAndSaturationAndBack) {
    const QSizeF size(100, 100); // centre (50, 50), radius 48
    struct Case {
        const char* name;
        QPointF p;
        double hue;
        double saturation;
    };
    const Case cases[] = {
        {"centre", {50, 50}, 0, 0},
        {"straight up", {50, 26}, 90, 0.5},
        {"straight down", {50, 74}, 270, 0.5},
        {"straight left", {2, 50}, 180, 1},
        {"straight right", {98, 50}, 0, 1},
        {"far outside the rim", {50 - 400, 50}, 180, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WheelValue v = wheelValueAt(c.p, size);
        EXPECT_NEAR(v.hue, c.hue, 1e-9);
        EXPECT_NEAR(v.saturation, c.saturation, 1e-9);
    }
    // Just below three o'clock: just under 360, never negative.
    const WheelValue below = wheelValueAt({90, 50.5}, size);
    EXPECT_GT(below.hue, 359);
    EXPECT_LT(below.hue, 360);
    // A knob at saturation 0.5 and hue 180 sits halfway to the left rim.
    const QPointF knob = wheelKnobCentre(180, 0.5, size);
    EXPECT_NEAR(knob.x(), 50 - 24, 1e-9);
    EXPECT_NEAR(knob.y(), 50, 1e-9);
    EXPECT_NEAR(wheelKnobCentre(90, 1, size).y(), 2, 1e-9);
    // A tiny square still has a radius of 1.
    EXPECT_EQ(wheelRadius(QSizeF(2, 2)), 1);
    EXPECT_EQ(wheelValueAt({5, 1}, QSizeF(2, 2)).saturation, 1);
}

TEST(ColorWheelDiscPicture, TheWedgesRunCounterClockwiseFromRedAtThreeOClock) {
    qtApplication<QApplication>(); // pictures need the application
    const QImage disc = renderWheelDisc(QSizeF(100, 100), 1, false).toImage();
    const auto hueAt = [&disc](double hue) {
        const QPointF p = wheelKnobCentre(hue, 0.95, QSizeF(100, 100));
        return disc.pixelColor(p.toPoint()).hsvHueF() * 360;
    };
    EXPECT_NEAR(hueAt(2.5), 2.5, 6);
    EXPECT_NEAR(hueAt(122.5), 122.5, 6);                  // green up and to the left
    EXPECT_NEAR(hueAt(242.5), 242.5, 6);                  // blue down and to the left
    EXPECT_GT(disc.pixelColor(50, 50).saturationF(), -1); // the white centre exists
    EXPECT_LT(disc.pixelColor(50, 50).hsvSaturationF(), 0.1);
}

struct Recorded {
    double hue = 0, saturation = 0, luminance = 0.3;
    std::vector<std::string> writes;
};

class Wheel : public ::testing::Test {
protected:
    Wheel() {
        qtApplication<QApplication>();
        wheel = std::make_unique<ColorWheel>(
            QStringLiteral("Midtones"),
            WheelBinding{[this] { return r.hue; }, [this](double v) { r.hue = v, r.writes.push_back("hue"); }},
            WheelBinding{[this] { return r.saturation; },
                         [this](double v) { r.saturation = v, r.writes.push_back("saturation"); }},
            WheelBinding{[this] { return r.luminance; },
                         [this](double v) { r.luminance = v, r.writes.push_back("luminance"); }});
        wheel->resize(100, 140);
        wheel->show();
        QApplication::processEvents();
    }
    Recorded r;
    std::unique_ptr<ColorWheel> wheel;
};

TEST_F(Wheel, ADragStepWritesHueThenSaturationAndTheDiscIsNotRedrawn) {
    ColorWheelDisc* disc = wheel->disc();
    (void)disc->grab();
    const int renders = disc->discRenders();
    EXPECT_EQ(renders, 1);
    const QPoint c(disc->width() / 2, disc->height() / 2);
    QTest::mousePress(disc, Qt::LeftButton, {}, c + QPoint(0, -10));
    EXPECT_EQ(r.writes, (std::vector<std::string>{"hue", "saturation"}));
    EXPECT_NEAR(r.hue, 90, 1e-9);
    QTest::mouseMove(disc, c + QPoint(-10, 0));
    QTest::mouseRelease(disc, Qt::LeftButton, {}, c + QPoint(-10, 0));
    EXPECT_EQ(r.writes.size(), 4u);
    EXPECT_NEAR(r.hue, 180, 1e-9);
    (void)disc->grab();
    EXPECT_EQ(disc->discRenders(), renders); // the knob moved, the disc stayed

    // A double click returns hue and saturation to 0 and leaves luminance alone.
    QTest::mouseDClick(disc, Qt::LeftButton, {}, c + QPoint(5, 5));
    EXPECT_EQ(r.hue, 0);
    EXPECT_EQ(r.saturation, 0);
    EXPECT_EQ(r.luminance, 0.3);

    // A double click on the slider resets luminance only.
    r.hue = 40;
    QTest::mouseDClick(wheel->luminanceSlider(), Qt::LeftButton);
    EXPECT_EQ(r.luminance, 0);
    EXPECT_EQ(r.hue, 40);

    // A new size or contrast draws the disc again.
    wheel->resize(120, 170);
    QApplication::processEvents();
    (void)disc->grab();
    EXPECT_EQ(disc->discRenders(), renders + 1);
    auto& settings = AccessibilitySettings::shared();
    ASSERT_TRUE(settings.setIncreaseContrast(true).hasValue());
    (void)disc->grab();
    EXPECT_EQ(disc->discRenders(), renders + 2);
    ASSERT_TRUE(settings.setIncreaseContrast(false).hasValue());
}

class Grading : public InspectorFixture {
protected:
    ColorGradingSection& section() { return *panel->colorGradingSection(); }
};

TEST_F(Grading, AWheelDragStepIsTwoCommitsOnTheEditTarget) {
    QApplication::processEvents();
    ColorWheelDisc* disc = section().wheel(ColorGradingAdjustments::Zone::midtones)->disc();
    int commits = 0;
    QObject::connect(editor.get(), &EditorState::recipeChanged, [&commits] { ++commits; });
    const QPoint c(disc->width() / 2, disc->height() / 2);
    QTest::mousePress(disc, Qt::LeftButton, {}, c + QPoint(-10, 0));
    EXPECT_EQ(commits, 2);
    EXPECT_NEAR(global().colorGrading.midtones.hue, 180, 1e-9);
    EXPECT_GT(global().colorGrading.midtones.saturation, 0);
    EXPECT_FALSE(editor->isAdjustingSlider());
    QTest::mouseRelease(disc, Qt::LeftButton, {}, c + QPoint(-10, 0));
    // The same point again changes nothing and commits nothing.
    QTest::mousePress(disc, Qt::LeftButton, {}, c + QPoint(-10, 0));
    QTest::mouseRelease(disc, Qt::LeftButton, {}, c + QPoint(-10, 0));
    EXPECT_EQ(commits, 2);

    // With a mask selected, the mask's grading moves and the global one stays.
    const auto before = global().colorGrading;
    addAndSelectRadial();
    QTest::mousePress(disc, Qt::LeftButton, {}, c + QPoint(0, -10));
    QTest::mouseRelease(disc, Qt::LeftButton, {}, c + QPoint(0, -10));
    EXPECT_NEAR(local().adjustment.colorGrading.midtones.hue, 90, 1e-9);
    EXPECT_EQ(global().colorGrading, before);
}

TEST_F(Grading, RowsResetToTheirDefaultsAndTheSectionResetsInOneEdit) {
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.colorGrading.shadows = ColorGradeZone(200, 0.3, -0.2);
        r.global.colorGrading.highlights = ColorGradeZone(40, 0.5, 0.1);
        r.global.colorGrading.blending = 0.8;
        r.global.colorGrading.balance = -0.4;
    });
    EXPECT_EQ(section().blendingRow()->value(), 0.8);
    QTest::mouseDClick(section().blendingRow()->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().colorGrading.blending, 0.5);
    QTest::mouseDClick(section().balanceRow()->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().colorGrading.balance, 0);

    editor->session().updateRecipe([](EditRecipe& r) { r.global.colorGrading.blending = 0.9; });
    int commits = 0;
    QObject::connect(editor.get(), &EditorState::recipeChanged, [&commits] { ++commits; });
    section().card()->resetButton()->click();
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(global().colorGrading, ColorGradingAdjustments());
}

TEST_F(Grading, AnUnrelatedEditDoesNotRedrawTheSection) {
    QApplication::processEvents();
    ColorWheelDisc* disc = section().wheel(ColorGradingAdjustments::Zone::shadows)->disc();
    (void)disc->grab();
    const int renders = disc->discRenders();
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    (void)disc->grab();
    EXPECT_EQ(disc->discRenders(), renders);
    EXPECT_EQ(ColorGradingSnapshot{global().colorGrading}, ColorGradingSnapshot{ColorGradingAdjustments()});
}

} // namespace
} // namespace vesk::test
