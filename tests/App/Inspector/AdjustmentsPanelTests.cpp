// The adjustments panel as a whole: its modes, the Sharpen Object row, the HSL mixer,
// the target banner, the masks launcher, the auto buttons, drags reported to the
// editor and the spoken descriptions.

#include <functional>

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/AutoToneButton.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "App/Inspector/EnhanceSection.h"
#include "App/Inspector/GlobalSlidersSection.h"
#include "App/Inspector/HSLSection.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Editor/Models/InspectorModel.h"
#include "App/Inspector/MasksLauncher.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "Localization/L10n.h"
#include "TestSupport/ShippedStringTable.h"

namespace vesk::test {
namespace {

using Band = HSLAdjustments::Band;

class Panel : public InspectorFixture {};

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

QString accessibleText(QWidget* w, QAccessible::Text t) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(t) : QString();
}

TEST_F(Panel, ADragSetsAdjustingForItsLengthAlsoWhenCutShort) {
    DevelopSlider* slider = panel->globalSliders()->row("contrast")->slider();
    const double y = slider->height() / 2.0;
    sendMouse(slider, QEvent::MouseButtonPress, {20, y}, Qt::LeftButton);
    sendMouse(slider, QEvent::MouseMove, {80, y}, Qt::LeftButton);
    EXPECT_TRUE(editor->isAdjustingSlider());
    sendMouse(slider, QEvent::MouseButtonRelease, {80, y}, Qt::NoButton);
    EXPECT_FALSE(editor->isAdjustingSlider());
    EXPECT_NE(global().contrast, 0);

    // Cancelled: the row vanishes under the pointer (a mask gets selected mid-drag).
    DevelopSlider* temperature = panel->globalSliders()->row("temperature")->slider();
    sendMouse(temperature, QEvent::MouseButtonPress, {20, y}, Qt::LeftButton);
    EXPECT_TRUE(editor->isAdjustingSlider());
    panel->hide();
    EXPECT_FALSE(editor->isAdjustingSlider());
    panel->show();

    // Cancelled: the panel goes away mid-drag.
    sendMouse(slider, QEvent::MouseButtonPress, {20, y}, Qt::LeftButton);
    EXPECT_TRUE(editor->isAdjustingSlider());
    panel.reset();
    EXPECT_FALSE(editor->isAdjustingSlider());
}

// A wheel turn of `notches` (positive: towards the user, down the page) over the middle
// of `w`, as the window system delivers it: spontaneous, so it travels up the parents
// until one takes it (sendEvent would clear the mark, so the application is asked
// directly, as the test library does for its own input).
void turnWheelOver(QWidget* w, int notches) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(w, &event);
}

// Every develop slider leaves the wheel to the panel unless it has keyboard focus: the
// develop sliders and the plain ones of the Enhance card alike.
TEST_F(Panel, TheWheelScrollsThePanelUnlessTheSliderHasFocus) {
    QApplication::setActiveWindow(panel.get());
    QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    struct Case {
        const char* name;
        QWidget* slider;
        std::function<double()> value;
    };
    const Case cases[] = {
        {"Exposure", panel->globalSliders()->row("exposureEV")->slider(), [this] { return global().exposureEV; }},
        {"Deblur", panel->enhanceSection()->deblurSlider(),
         [this] { return editor->session().recipe().deblur.strength; }},
        {"Reduce Noise", panel->enhanceSection()->noiseSlider(), [this] { return global().denoiseLuminance; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Up the page, the way that would raise the value (at its lowest a platform
        // slider lets the other way through anyway).
        panel->setFocus();
        ASSERT_FALSE(c.slider->hasFocus());
        bar->setValue(bar->maximum());
        const double start = c.value();
        turnWheelOver(c.slider, -1);
        EXPECT_LT(bar->value(), bar->maximum());
        EXPECT_EQ(c.value(), start);

        c.slider->setFocus();
        ASSERT_TRUE(c.slider->hasFocus());
        const int scrolled = bar->value();
        turnWheelOver(c.slider, -1);
        EXPECT_GT(c.value(), start);
        EXPECT_EQ(bar->value(), scrolled);
    }
}

TEST_F(Panel, WithoutAPhotoTheWholePanelIsDisabledButLaidOut) {
    editor->closeFolder();
    settle();
    EXPECT_FALSE(panel->content()->isEnabled());
    EXPECT_FALSE(panel->banner()->isHidden());
    EXPECT_FALSE(panel->globalSliders()->isHidden());
    openFolder(folder);
    EXPECT_TRUE(panel->content()->isEnabled());
}

TEST_F(Panel, SharpenObjectShowsForSubjectMasksAndClampsAndResetsTo055) {
    selectMask(addLocal(LocalAdjustment::sharpenObject(std::nullopt)));
    ASSERT_FALSE(panel->sharpenObjectSection()->isHidden());
    EXPECT_EQ(panel->sharpenObjectSection()->resetButton(), nullptr);
    EXPECT_EQ(panel->sharpenObjectSection()->titleLabel()->text(), QStringLiteral("SHARPEN OBJECT"));
    EXPECT_EQ(panel->sharpenObjectRow()->value(), local().adjustment.sharpness);

    struct Case {
        double written;
        double sharpness;
    };
    for (const Case c : {Case{1.5, 1.0}, Case{-0.2, 0.0}, Case{0.33, 0.33}}) {
        SCOPED_TRACE(c.written);
        emit panel->sharpenObjectRow()->slider()->valueWritten(c.written);
        EXPECT_EQ(local().adjustment.sharpness, c.sharpness);
        EXPECT_DOUBLE_EQ(local().adjustment.clarity, c.sharpness * 4.0 / 11.0);
    }
    QTest::mouseDClick(panel->sharpenObjectRow()->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(local().adjustment.sharpness, 0.55);
    EXPECT_DOUBLE_EQ(local().adjustment.clarity, 0.2);
    EXPECT_EQ(panel->sharpenObjectRow()->valueWidget()->text(), QStringLiteral("0.55"));
    EXPECT_EQ(global().sharpness, 0);

    selectMask(std::nullopt);
    EXPECT_TRUE(panel->sharpenObjectSection()->isHidden());
}

TEST_F(Panel, LaterSectionsHaveTheirPlacesAndHideInMaskMode) {
    auto* lens = new QLabel(QStringLiteral("lens"));
    auto* curve = new QLabel(QStringLiteral("curve"));
    panel->setSection(InspectorSlot::lens, lens);
    panel->setSection(InspectorSlot::toneCurve, curve);
    EXPECT_FALSE(panel->slotContainer(InspectorSlot::lens)->isHidden());
    EXPECT_FALSE(panel->slotContainer(InspectorSlot::toneCurve)->isHidden());
    EXPECT_TRUE(panel->slotContainer(InspectorSlot::crop)->isHidden()); // empty places take no room
    addAndSelectRadial();
    EXPECT_TRUE(panel->slotContainer(InspectorSlot::lens)->isHidden());
    EXPECT_FALSE(panel->slotContainer(InspectorSlot::toneCurve)->isHidden());
}

TEST_F(Panel, HSLEditsTheSelectedBandOfTheTarget) {
    HSLSection& hsl = *panel->hslSection();
    EXPECT_TRUE(hsl.swatch(Band::red)->isSelectedBand());
    EXPECT_EQ(hsl.selectedBandLine()->text(), QStringLiteral("Editing: Red"));

    hsl.swatch(Band::blue)->click();
    EXPECT_EQ(panel->inspector().selectedHSLBand(), Band::blue);
    EXPECT_EQ(hsl.selectedBandLine()->text(), QStringLiteral("Editing: Blue"));
    emit hsl.hueRow()->slider()->valueWritten(0.4);
    EXPECT_EQ(global().hsl[Band::blue].hue, 0.4);
    EXPECT_EQ(global().hsl[Band::red].hue, 0);

    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.hsl[Band::blue].saturation = 0.5;
        r.global.hsl[Band::blue].luminance = 0.3;
        r.global.hsl[Band::green].saturation = 0.6;
        r.global.hsl.monochrome = 0.7;
    });
    EXPECT_EQ(hsl.saturationRow()->value(), 0.5);
    QTest::mouseDClick(hsl.saturationRow()->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().hsl[Band::blue].saturation, 0);
    EXPECT_EQ(global().hsl[Band::blue].luminance, 0.3);
    EXPECT_EQ(global().hsl[Band::blue].hue, 0.4);
    EXPECT_EQ(global().hsl[Band::green].saturation, 0.6);
    QTest::mouseDClick(hsl.monochromeRow()->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().hsl.monochrome, 0);
    EXPECT_EQ(global().hsl[Band::green].saturation, 0.6);

    // With a mask selected the mask's bands change and the global ones stay.
    addAndSelectRadial();
    EXPECT_EQ(hsl.hueRow()->value(), 0);
    emit hsl.hueRow()->slider()->valueWritten(-0.3);
    EXPECT_EQ(local().adjustment.hsl[Band::blue].hue, -0.3);
    EXPECT_EQ(global().hsl[Band::blue].hue, 0.4);
}

TEST_F(Panel, EverySwatchAnnouncesItsBandAndExactlyOneIsSelected) {
    panel->hslSection()->swatch(Band::aqua)->click();
    int selected = 0;
    for (auto band : HSLAdjustments::allBands) {
        QWidget* swatch = panel->hslSection()->swatch(band);
        EXPECT_EQ(accessibleText(swatch, QAccessible::Name).toStdString(), std::string(HSLAdjustments::label(band)));
        const QString value = accessibleText(swatch, QAccessible::Value);
        if (value == QStringLiteral("Selected"))
            ++selected;
        else
            EXPECT_EQ(value, QStringLiteral("Not selected"));
    }
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(panel->hslSection()->swatch(Band::aqua))->state().selected);
}

TEST_F(Panel, TheBannerNamesTheTargetAndReturnsToTheWholeImage) {
    AdjustmentTargetBanner& banner = *panel->banner();
    EXPECT_EQ(banner.kicker()->text(), QStringLiteral("These sliders apply to"));
    EXPECT_EQ(banner.title()->text(), QStringLiteral("the whole image"));
    EXPECT_FALSE(banner.footnote()->isHidden());
    EXPECT_TRUE(banner.returnButton()->isHidden());
    EXPECT_EQ(accessibleText(&banner, QAccessible::Name), QStringLiteral("Adjustments apply to the whole image"));
    EXPECT_EQ(accessibleText(&banner, QAccessible::Value), QStringLiteral("the whole image"));

    addAndSelectRadial();
    EXPECT_EQ(banner.kicker()->text(), QStringLiteral("These sliders apply only to"));
    EXPECT_EQ(banner.title()->text(), QStringLiteral("Radial"));
    EXPECT_TRUE(banner.footnote()->isHidden());
    EXPECT_FALSE(banner.returnButton()->isHidden());
    EXPECT_EQ(accessibleText(&banner, QAccessible::Name), QStringLiteral("Adjustments apply to the selected mask"));
    EXPECT_EQ(accessibleText(&banner, QAccessible::Value), QStringLiteral("Radial"));

    banner.returnButton()->click();
    EXPECT_FALSE(editor->toolState().selectedMaskID().has_value());
    EXPECT_EQ(banner.title()->text(), QStringLiteral("the whole image"));
    EXPECT_FALSE(banner.footnote()->isHidden());
}

TEST_F(Panel, MaskLabelsNameTheKindAndAnOwnName) {
    struct Case {
        LocalAdjustment local;
        const char* label;
    };
    LocalAdjustment sky = LocalAdjustment::newBrush();
    sky.name = "Sky with a name long enough to be cut at the end of the banner line";
    LocalAdjustment brushNamedRadial = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.1, 0.1);
    brushNamedRadial.name = "Brush";
    const std::vector<Case> cases{
        {LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.1, 0.1), "Radial"},
        {LocalAdjustment::newLinear(NormPoint(0, 0), NormPoint(1, 1)), "Linear gradient (Linear)"},
        {LocalAdjustment::sharpenObject(std::nullopt), "Sharpen Object (Subject)"},
        {sky, "Sky with a name long enough to be cut at the end of the banner line (Brush)"},
        {brushNamedRadial, "Brush (Radial)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MaskPresentation::label(c.local), c.label);
    }
    selectMask(addLocal(sky));
    EXPECT_NE(panel->banner()->title()->shownText(), panel->banner()->title()->text()); // one line, cut
    EXPECT_TRUE(panel->banner()->title()->shownText().endsWith(QChar(0x2026)));
}

TEST_F(Panel, AMissingSelectedMaskIsTheWholeImage) {
    selectMask(std::string("NOT-A-MASK"));
    EXPECT_FALSE(panel->banner()->isMaskMode());
    EXPECT_EQ(launcherDetail(MasksLauncherSnapshot{0, true, std::nullopt}), "Open the floating mask studio");
    EXPECT_EQ(panel->masksLauncher()->detailLabel()->text(), QStringLiteral("Open the floating mask studio"));
}

TEST_F(Panel, TheLauncherCountsLayersNamesTheTargetAndFlipsTheStudio) {
    struct Case {
        MasksLauncherSnapshot snapshot;
        const char* detail;
    };
    const std::vector<Case> cases{
        {{0, true, std::nullopt}, "Open the floating mask studio"},
        {{1, true, std::nullopt}, "1 layer"},
        {{3, false, std::nullopt}, "3 layers"},
        {{3, false, std::string("Radial")}, "Sliders edit Radial"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcherDetail(c.snapshot), c.detail);

    MasksLauncher& launcher = *panel->masksLauncher();
    addLocal(LocalAdjustment::newBrush());
    EXPECT_EQ(launcher.detailLabel()->text(), QStringLiteral("1 layer"));
    EXPECT_EQ(accessibleText(&launcher, QAccessible::Name), QStringLiteral("Masks"));
    EXPECT_EQ(accessibleText(&launcher, QAccessible::Value), QStringLiteral("1 layer"));
    addAndSelectRadial();
    EXPECT_EQ(launcher.detailLabel()->text(), QStringLiteral("Sliders edit Radial"));
    EXPECT_EQ(launcher.detailLabel()->colour(), Theme::accent());

    const bool start = editor->maskStripCollapsed();
    EXPECT_EQ(launcher.chevron()->property("symbol").toString(),
              start ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    QTest::mouseClick(&launcher, Qt::LeftButton, {}, QPoint(launcher.width() - 60, launcher.height() / 2));
    EXPECT_EQ(editor->maskStripCollapsed(), !start);
    EXPECT_EQ(launcher.chevron()->property("symbol").toString(),
              !start ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    // The press reads the live flag, even when something else changed it meanwhile.
    editor->setMaskStripCollapsed(start);
    launcher.click();
    EXPECT_EQ(editor->maskStripCollapsed(), !start);
    launcher.click();
    EXPECT_EQ(editor->maskStripCollapsed(), start);
}

// The count's singular and plural are each language's own: one mask reads "1 layer",
// not "1 layers"; no mask reads the empty launcher's text, not a count of 0.
TEST_F(Panel, TheLauncherCountIsSingularForOneInEachLanguage) {
    struct Case {
        const char* language;
        long long count;
        const char* detail; // nothing: the empty launcher's text
    };
    const Case cases[] = {
        {"en", 0, nullptr}, {"en", 1, "1 layer"},  {"en", 2, "2 layers"},
        {"de", 0, nullptr}, {"de", 1, "1 Ebene"}, {"de", 2, "2 Ebenen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        ShippedStringTable texts(c.language);
        const std::string empty = L10n::tr("Open the floating mask studio", "Masks launcher empty");
        EXPECT_EQ(launcherDetail(MasksLauncherSnapshot{c.count, true, std::nullopt}), c.detail ? c.detail : empty);
    }
    // On the card, as the panel shows it.
    ShippedStringTable german("de");
    addLocal(LocalAdjustment::newBrush());
    EXPECT_EQ(panel->masksLauncher()->detailLabel()->text(), QStringLiteral("1 Ebene"));
    addLocal(LocalAdjustment::newBrush());
    EXPECT_EQ(panel->masksLauncher()->detailLabel()->text(), QStringLiteral("2 Ebenen"));
}

TEST_F(Panel, TheAutoButtonsTintWithTheLastAutomaticAdjustment) {
    AutoToneButton& tone = *panel->autoToneButton();
    AutoLevelsButton& levels = *panel->autoLevelsButton();
    EXPECT_EQ(tone.text(), QStringLiteral("Auto"));
    EXPECT_EQ(levels.text(), QStringLiteral("Auto Levels"));
    EXPECT_EQ(tone.tint(), Theme::white(0.82));
    // The application's assists: the buttons are on.
    EXPECT_TRUE(tone.isEnabled());
    EXPECT_TRUE(levels.isEnabled());

    editor->toolState().setActiveAutoKind(AppliedAutoAdjust::tone);
    EXPECT_EQ(tone.tint(), Theme::accent());
    EXPECT_EQ(levels.tint(), Theme::white(0.82));
    editor->toolState().setActiveAutoKind(AppliedAutoAdjust::levels);
    EXPECT_EQ(tone.tint(), Theme::white(0.82));
    EXPECT_EQ(levels.tint(), Theme::accent());
    // A global edit clears the marker, and the tint goes with it.
    emit panel->globalSliders()->row("contrast")->slider()->valueWritten(0.2);
    EXPECT_EQ(levels.tint(), Theme::white(0.82));
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

class RecordingEnhanceActions final : public AIEnhanceActions {
public:
    void attach(std::weak_ptr<AIEnhanceActionsHost>) override {}
    void autoTone() override { calls.push_back("tone"); }
    void autoLevels() override { calls.push_back("levels"); }
    void sampleWhiteBalance(const NormPoint&) override {}
    void addSharpenObject(const std::optional<NormPoint>&) override {}
    void autoEnhanceEyes() override {}
    void cleanBackground() override {}
    std::vector<std::string> calls;
};

class RealAssists : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        auto s = makeServices();
        s.aiEnhanceActions = actions;
        editor = composeEditor(main, std::move(s));
    }
    std::shared_ptr<RecordingEnhanceActions> actions = std::make_shared<RecordingEnhanceActions>();
};

// A click reaches the assists.
TEST_F(RealAssists, TheAutoButtonsRunTheAssists) {
    InspectorModel inspector(*editor);
    AutoToneButton tone(inspector);
    AutoLevelsButton levels(inspector);
    EXPECT_TRUE(tone.isEnabled());
    EXPECT_TRUE(levels.isEnabled());
    tone.click();
    levels.click();
    EXPECT_EQ(actions->calls, (std::vector<std::string>{"tone", "levels"}));
}

TEST(InspectorSymbols, EverySymbolTheInspectorDrawsIsInTheIconTable) {
    for (const char* name :
         {"arrow.counterclockwise", "eyedropper", "arrow.uturn.backward", "chart.bar.xaxis", "wand.and.stars",
          "square.dashed.inset.filled", "photo", "square.3.layers.3d", "chevron.up", "chevron.down"})
        EXPECT_FALSE(symbolPath(name).isEmpty()) << name;
}

} // namespace
} // namespace vesk::test
