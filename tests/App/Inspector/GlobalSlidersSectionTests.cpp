// The global sliders on a headless editor: rows bound to the descriptor table, the
// denoise path into the RAW decode, group resets in one commit, the white-balance row,
// mask mode, and which sections redraw on a change.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "App/Controls/DevelopSlider.h"
#include "App/Inspector/GlobalSlidersSection.h"
#include "App/Inspector/HSLSection.h"
#include "Platform/Foundation/PerfLog.h"
#include "App/Inspector/InspectorTestSupport.h"

namespace vesk::test {
namespace {

// Tests run on the inspector fixture's RAW photo, IMG_1.dng, unless a test selects the JPEG.
class GlobalSliders : public InspectorFixture {
protected:
    GlobalSlidersSection& section() { return *panel->globalSliders(); }
    // This dereferences the row pointer, so it is used only for names the section has. The table
    // test reads the pointer itself and asserts it first.
    AdjustmentSliderRow& row(const std::string& name) { return *section().row(name); }
    // What a user's slider movement does: the slider writes through the row.
    void move(const std::string& name, double value) { emit row(name).slider()->valueWritten(value); }
};

// Each descriptor except monochrome must have a row whose label, range, slider bounds and starting
// value come from the table.
TEST_F(GlobalSliders, RowsTakeTheirLabelsRangesAndOrderFromTheDescriptorTable) {
    for (const auto& d : AdjustmentDescriptor::all()) {
        if (d.name == "monochrome") continue; // the HSL section's row
        SCOPED_TRACE(d.name);
        AdjustmentSliderRow* r = section().row(d.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->labelWidget()->text().toStdString(), d.label);
        EXPECT_EQ(r->range(), d.range);
        EXPECT_EQ(r->slider()->lower(), d.range.lowerBound);
        EXPECT_EQ(r->slider()->upper(), d.range.upperBound);
        EXPECT_EQ(r->value(), d.defaultValue());
    }
    // Spot values: exposure spans -2 to 2, and sharpenRadius starts at 1.7, shown with two
    // decimals.
    EXPECT_EQ(row("exposureEV").range(), (AdjustmentRange{-2, 2}));
    EXPECT_EQ(row("sharpenRadius").valueWidget()->text(), QStringLiteral("1.70"));
}

// The first half goes from slider to recipe. The second half edits the recipe directly and checks
// that both the row and its slider follow.
TEST_F(GlobalSliders, AMovedSliderWritesTheRecipeAndTheRowReadsItBack) {
    move("contrast", 0.25);
    EXPECT_EQ(global().contrast, 0.25);
    EXPECT_EQ(row("contrast").valueWidget()->text(), QStringLiteral("0.25"));

    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = -1.5; });
    EXPECT_EQ(row("exposureEV").value(), -1.5);
    EXPECT_EQ(row("exposureEV").slider()->value(), -1.5);
}

// Double-clicking a row's label resets it to the descriptor's default. That is 0 for exposure but
// 1.7 for sharpenRadius.
TEST_F(GlobalSliders, DoubleClickResetsWriteTheFreshDefault) {
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.exposureEV = 1;
        r.global.sharpness = 0.5;
        r.global.sharpenRadius = 3;
    });
    QTest::mouseDClick(row("exposureEV").labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().exposureEV, 0);
    QTest::mouseDClick(row("sharpenRadius").labelWidget(), Qt::LeftButton);
    EXPECT_EQ(global().sharpenRadius, 1.7); // not 0, not the lower bound
}

// The radius row is enabled only while sharpness is above zero, and it turns off again when
// sharpness returns to 0.
TEST_F(GlobalSliders, SharpenRadiusIsEnabledOnlyWithSharpening) {
    EXPECT_FALSE(row("sharpenRadius").isEnabled());
    move("sharpness", 0.3);
    EXPECT_TRUE(row("sharpenRadius").isEnabled());
    move("sharpness", 0);
    EXPECT_FALSE(row("sharpenRadius").isEnabled());
}

// On the RAW photo, luminance 0.3 sets both luminanceNR and the decode's sharpness. Color 0.2 sets
// colorNR. Detail 0.4 stays in the global adjustments only.
TEST_F(GlobalSliders, DenoiseOnARawPhotoCarriesTheAmountsIntoTheDecode) {
    move("denoiseLuminance", 0.3);
    move("denoiseColor", 0.2);
    move("denoiseDetail", 0.4);
    const EditRecipe& r = editor->session().recipe();
    EXPECT_EQ(r.global.denoiseDetail, 0.4);
    EXPECT_EQ(r.global.denoiseLuminance, 0.3);
    EXPECT_EQ(r.rawParams.luminanceNR, 0.3);
    EXPECT_EQ(r.rawParams.colorNR, 0.2);
    EXPECT_EQ(r.rawParams.sharpness, 0.3);
    EXPECT_TRUE(row("denoiseLuminance").isEnabled());
    EXPECT_TRUE(section().denoiseCaption()->text().startsWith(QStringLiteral("Best judged at 1:1")));

    // A row reset takes the same road: the decode follows.
    QTest::mouseDClick(row("denoiseLuminance").labelWidget(), Qt::LeftButton);
    // Resetting luminance zeroes the two decode fields it drives, luminanceNR and sharpness, and
    // leaves colorNR at 0.2.
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0);
    EXPECT_EQ(editor->session().recipe().rawParams.sharpness, 0);
    EXPECT_EQ(editor->session().recipe().rawParams.colorNR, 0.2);
}

TEST_F(GlobalSliders, DenoiseGroupResetOnARawPhotoClearsTheDecodeInOneStep) {
    move("denoiseLuminance", 0.3);
    move("denoiseColor", 0.2);
    // Advancing time closes the drag's undo step, so the group reset that follows is a separate
    // step.
    advance(1);
    section().card("Denoise")->resetButton()->click();
    const EditRecipe& r = editor->session().recipe();
    EXPECT_EQ(r.global.denoiseLuminance, 0);
    EXPECT_EQ(r.global.denoiseColor, 0);
    EXPECT_EQ(r.rawParams.luminanceNR, 0);
    EXPECT_EQ(r.rawParams.colorNR, 0);
    EXPECT_EQ(r.rawParams.sharpness, 0);
    advance(1);
    // One undo brings back both the decode's 0.3 and the global color 0.2, so the reset was one
    // commit.
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0.3);
    EXPECT_EQ(editor->session().recipe().global.denoiseColor, 0.2);
}

TEST_F(GlobalSliders, WithoutRawDenoiseIsOffAndSaysWhy) {
    selectJpeg();
    // The JPEG has no RAW decode, so every denoise row is disabled.
    for (const auto& d : AdjustmentDescriptor::denoise()) EXPECT_FALSE(row(d.name).isEnabled()) << d.name;
    EXPECT_EQ(section().denoiseCaption()->text(), QStringLiteral("Only available for RAW images"));
}

// With a mask selected, the Denoise reset zeroes the mask's three denoise values. It leaves
// rawParams and the global luminance of 0.5 untouched.
TEST_F(GlobalSliders, MaskDenoiseGroupResetLeavesTheRawDecodeAlone) {
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.denoiseLuminance = 0.5;
        r.rawParams.luminanceNR = 0.5;
        r.rawParams.colorNR = 0.4;
        r.rawParams.sharpness = 0.5;
    });
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
    radial.adjustment.denoiseLuminance = 0.6;
    radial.adjustment.denoiseColor = 0.3;
    radial.adjustment.denoiseDetail = 0.2;
    selectMask(addLocal(radial));
    // This snapshot of the decode parameters is what the reset and the later masked move must
    // leave unchanged.
    const RAWParams before = editor->session().recipe().rawParams;

    section().card("Denoise")->resetButton()->click();
    EXPECT_EQ(local().adjustment.denoiseLuminance, 0);
    EXPECT_EQ(local().adjustment.denoiseColor, 0);
    EXPECT_EQ(local().adjustment.denoiseDetail, 0);
    EXPECT_EQ(editor->session().recipe().rawParams, before);
    EXPECT_EQ(global().denoiseLuminance, 0.5);

    // A masked denoise row writes the mask alone, even on a JPEG-less RAW photo.
    move("denoiseColor", 0.7);
    EXPECT_EQ(local().adjustment.denoiseColor, 0.7);
    EXPECT_EQ(editor->session().recipe().rawParams, before);
}

// Three separate moves, then a Light reset that one undo reverses in full.
TEST_F(GlobalSliders, AGroupResetIsOneUndoStep) {
    move("exposureEV", 0.5);
    move("contrast", 0.3);
    move("blacks", -0.2);
    advance(1); // the drag's undo step closes
    section().card("Light")->resetButton()->click();
    EXPECT_EQ(global().exposureEV, 0);
    EXPECT_EQ(global().contrast, 0);
    EXPECT_EQ(global().blacks, 0);
    advance(1);
    editor->session().undo();
    EXPECT_EQ(global().exposureEV, 0.5);
    EXPECT_EQ(global().contrast, 0.3);
    EXPECT_EQ(global().blacks, -0.2);
}

// The Color reset clears temperature and vibrance but keeps the RAW neutral of 5200. As Shot stays
// available until it clears the neutral itself.
TEST_F(GlobalSliders, TheColorResetLeavesTheRawNeutralAndAsShotStaysAvailable) {
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.temperature = 0.2;
        r.global.vibrance = 0.4;
        r.rawParams.neutralTemperature = 5200;
        r.rawParams.neutralTint = 3;
    });
    EXPECT_TRUE(section().asShotButton()->isEnabled());
    section().card("Color")->resetButton()->click();
    EXPECT_EQ(global().temperature, 0);
    EXPECT_EQ(global().vibrance, 0);
    EXPECT_EQ(editor->session().recipe().rawParams.neutralTemperature, 5200);
    EXPECT_TRUE(section().asShotButton()->isEnabled());

    section().asShotButton()->click();
    // As Shot empties neutralTemperature, disables its own button and posts a status message.
    EXPECT_FALSE(editor->session().recipe().rawParams.neutralTemperature.has_value());
    EXPECT_FALSE(section().asShotButton()->isEnabled());
    EXPECT_EQ(editor->statusLine().statusMessage(), std::optional<std::string>("White balance reset to As Shot"));
}

// Assists that take the sampled point.
class SamplingAssists final : public AIEnhanceActions {
public:
    // Every assist is a no-op except white-balance sampling, which records each point it is given.
    void attach(std::weak_ptr<AIEnhanceActionsHost>) override {}
    void autoTone() override {}
    void autoLevels() override {}
    void sampleWhiteBalance(const NormPoint& at) override { sampled.push_back(at); }
    void addSharpenObject(const std::optional<NormPoint>&) override {}
    void autoEnhanceEyes() override {}
    void cleanBackground() override {}
    std::vector<NormPoint> sampled;
};

class GlobalSlidersWithAssists : public GlobalSliders {
protected:
    // Builds the inspector setup again with the sampling assists placed in the services before the
    // editor is composed. No JPEG is written here.
    void SetUp() override {
        auto s = makeServices();
        s.aiEnhanceActions = assists;
        editor = composeEditor(main, std::move(s));
        folder = makeFolder("shoot", 1, "dng");
        openFolder(folder);
        advance(1);
        makeAdjustmentsPanel();
    }
    std::shared_ptr<SamplingAssists> assists = std::make_shared<SamplingAssists>();
};

// Clicking the picker arms white-balance sampling and changes its text; a second click disarms it
// and restores the text.
TEST_F(GlobalSlidersWithAssists, ThePickerButtonFollowsTheArmedPicker) {
    QPushButton* picker = section().pickerButton();
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->text(), QStringLiteral("White Balance Picker"));
    picker->click();
    EXPECT_TRUE(editor->toolState().samplingWB());
    EXPECT_EQ(picker->text(), QStringLiteral("Click a neutral point\u2026"));
    picker->click();
    EXPECT_FALSE(editor->toolState().samplingWB());
    EXPECT_EQ(picker->text(), QStringLiteral("White Balance Picker"));
}

// A radial mask on the JPEG hides the white-balance and auto rows. It enables the denoise rows,
// which were disabled for the JPEG, and changes the caption.
TEST_F(GlobalSliders, MaskModeHidesTheWholeImageControlsAndEditsTheMask) {
    EXPECT_FALSE(section().whiteBalanceRow()->isHidden());
    EXPECT_FALSE(panel->autoRow()->isHidden());
    selectJpeg();
    addAndSelectRadial();
    EXPECT_TRUE(section().whiteBalanceRow()->isHidden());
    EXPECT_TRUE(panel->autoRow()->isHidden());
    EXPECT_TRUE(panel->sharpenObjectSection()->isHidden()); // a radial mask has no subject
    for (const auto& d : AdjustmentDescriptor::denoise()) EXPECT_TRUE(row(d.name).isEnabled()) << d.name;
    EXPECT_EQ(section().denoiseCaption()->text(),
              QStringLiteral("Denoising within the selected mask only; raise Detail to keep its texture."));

    // In mask mode, a slider and the Light reset write the mask's adjustment, while the global
    // exposure stays at 0.
    move("exposureEV", 0.8);
    EXPECT_EQ(local().adjustment.exposureEV, 0.8);
    EXPECT_EQ(global().exposureEV, 0);
    section().card("Light")->resetButton()->click();
    EXPECT_EQ(local().adjustment.exposureEV, 0);

    // Clearing the selection with nullopt leaves mask mode and shows the whole-image rows again.
    selectMask(std::nullopt);
    EXPECT_FALSE(section().whiteBalanceRow()->isHidden());
    EXPECT_FALSE(panel->autoRow()->isHidden());
}

// Snapshot equality must notice each flag and nested values such as a single HSL band's hue.
TEST_F(GlobalSliders, SnapshotsDifferInAnyValueOrFlag) {
    const GlobalSlidersSnapshot base;
    GlobalSlidersSnapshot other = base;
    EXPECT_EQ(base, other);
    other.isRaw = true;
    EXPECT_NE(base, other);
    other = base;
    other.isMaskSelected = true;
    EXPECT_NE(base, other);
    other = base;
    other.isWhiteBalanceAsShot = false;
    EXPECT_NE(base, other);
    other = base;
    other.active.hsl.bands[3].hue = 0.1;
    EXPECT_NE(base, other);
}

// Each test starts with PerfLog counting enabled and zeroed, and leaves it reset and disabled.
class PanelUpdates : public GlobalSliders {
protected:
    void SetUp() override {
        GlobalSliders::SetUp();
        PerfLog::setEnabledForTesting(true);
        PerfLog::reset();
    }
    void TearDown() override {
        PerfLog::reset();
        PerfLog::setEnabledForTesting(false);
        GlobalSliders::TearDown();
    }
    // A name never recorded counts as 0.
    static std::int64_t count(const std::string& name) {
        for (const auto& [n, c] : PerfLog::snapshot().counts)
            if (n == name) return c;
        return 0;
    }
};

// Five ticks redraw the global section five times and the other sections not at all. The panel's
// own body runs at least once per tick.
TEST_F(PanelUpdates, ASliderTickRedrawsOnlyItsOwnSection) {
    for (int i = 1; i <= 5; ++i) move("contrast", 0.1 * i);
    EXPECT_EQ(count("GlobalSlidersSection.body"), 5);
    EXPECT_EQ(count("HSLSection.body"), 0);
    EXPECT_EQ(count("MasksLauncher.body"), 0);
    EXPECT_EQ(count("AdjustmentTargetBanner.body"), 0);
    EXPECT_GE(count("AdjustmentsPanel.body"), 5);
}

// Selecting a new band redraws only the HSL section. Clicking the band that is already selected
// redraws nothing.
TEST_F(PanelUpdates, TheSelectedBandRefreshesTheMixerAlone) {
    panel->hslSection()->swatch(HSLAdjustments::Band::blue)->click();
    EXPECT_EQ(count("HSLSection.body"), 1);
    EXPECT_EQ(count("GlobalSlidersSection.body"), 0);
    panel->hslSection()->swatch(HSLAdjustments::Band::blue)->click(); // already selected: nothing
    EXPECT_EQ(count("HSLSection.body"), 1);
}

// A value change, mask selection and deselection, and a photo switch all keep the same row and
// slider objects.
TEST_F(PanelUpdates, RowsAreNeverRebuilt) {
    AdjustmentSliderRow* before = section().row("contrast");
    QWidget* sliderBefore = before->slider();
    move("contrast", 0.4);
    addAndSelectRadial();
    selectMask(std::nullopt);
    selectJpeg();
    EXPECT_EQ(section().row("contrast"), before);
    EXPECT_EQ(section().row("contrast")->slider(), sliderBefore);
}

} // namespace
} // namespace vesk::test
