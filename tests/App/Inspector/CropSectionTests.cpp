// The crop card on a headless editor: the orientation actions and their table, the
// aspect presets under quarter turns, the guide picker and its preference, straighten
// and its read-out, reset, the rows that exist only while cropping, and presets
// pressed while the photo is still decoding.

#include <cmath>
#include <cstring>
#include <limits>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "App/Canvas/CropOverlayPreference.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/CropSection.h"
#include "App/Inspector/InspectorButtons.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "Editor/Models/EditorModels.h"
#include "App/MaskStudio/MasksSection.h"
#include "App/Controls/Card.h"
#include "App/Design/Chrome.h"
#include <QVBoxLayout>
#include "Platform/Foundation/PerfLog.h"
#include "TestSupport/Numbers.h"

namespace vesk::test {
namespace {

using vesk::test::kNaN;

// The values are used as indexes 0 to 5 into presetButton and CropSection::presets, so their order
// has to match the section's own preset order.
enum CropPreset { freeAspect, square, threeTwo, sixteenNine, twoThree, nineSixteen };

// Builds a CropSection over the fixture's editor with an in-memory preference store. It hands the
// section a fresh snapshot on every recipeChanged, so setCrop and button presses show in the card
// before the next check.
class CropCard : public InspectorFixture {
protected:
    void SetUp() override {
        InspectorFixture::SetUp();
        // The window's models over the fixture's editor, as the application builds them.
        models = std::make_unique<EditorModels>(*editor);
        // An in-memory store keeps guide choices out of real preferences; the guide picker test
        // opens a second CropOverlayPreference over this same store.
        store = Preferences::inMemory();
        overlay = std::make_unique<CropOverlayPreference>(store);
        section = std::make_unique<CropSection>(commands(), *overlay);
        section->resize(272, 400);
        section->show();
        // With the section as the context object, Qt drops the connection when the section is
        // destroyed, so the lambda can't run refresh() after TearDown has reset the section.
        QObject::connect(editor.get(), &EditorState::recipeChanged, section.get(), [this] { refresh(); });
    }
    // Teardown runs in reverse order of construction: the section holds references to the overlay
    // preference and to the models' commands, and the models refer to the editor that the base
    // TearDown destroys.
    void TearDown() override {
        section.reset();
        overlay.reset();
        models.reset();
        InspectorFixture::TearDown();
    }
    void refresh() { section->apply(CropSectionSnapshot{crop()}); }
    const CropSpec& crop() const { return editor->session().recipe().crop; }
    // The edit goes through the session like any other commit, so recipeChanged fires and the
    // connection made in SetUp refreshes the section.
    void setCrop(const std::function<void(CropSpec&)>& edit) {
        editor->session().updateRecipe([&](EditRecipe& r) { edit(r.crop); });
    }
    // A preset counts as selected when its button is tinted with the theme accent. Indexes come
    // out in ascending order, so a single selection compares equal to {threeTwo}, and the result
    // is empty when nothing is tinted.
    std::vector<int> selectedPresets() const {
        std::vector<int> out;
        for (int i = 0; i < 6; ++i)
            if (section->presetButton(i)->tint() == Theme::accent()) out.push_back(i);
        return out;
    }
    // A real mouse click, which goes through the button's mouse handling rather than calling
    // click() directly.
    void press(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // A radial mask selected and three spots.
    void spotFixture() {
        addAndSelectRadial();
        editor->session().updateRecipe([](EditRecipe& r) {
            // std::get throws if mask 0 isn't radial; addAndSelectRadial has just made local 0 a
            // radial mask.
            std::get<RadialMask>(r.locals[0].mask.value).rotationDegrees = 200;
            r.spots = {SpotEdit("A", {0.1, 0.1}, 0.04, {0.2, 0.2}, SpotMode::heal),
                       SpotEdit("B", {0.3, 0.3}, 0.04, {0.4, 0.4}, SpotMode::clone),
                       SpotEdit("C", {0.5, 0.5}, 0.04, {0.6, 0.6}, SpotMode::heal)};
        });
    }

    std::unique_ptr<EditorModels> models;
    // The reference points into models, so it is valid only between SetUp and TearDown.
    ToolCommandsModel& commands() const { return models->toolCommands(); }
    std::shared_ptr<Preferences> store;
    std::unique_ptr<CropOverlayPreference> overlay;
    std::unique_ptr<CropSection> section;
    // Set only by the Pictures test; its parent card owns it, not the fixture.
    MasksSection* masks = nullptr;
};

TEST_F(CropCard, OrientationTableAndNothingElseMoves) {
    struct Case {
        const char* name;
        ImageOrientation start;
        std::vector<int> buttons; // 0 rotate left, 1 rotate right, 2 flip horizontally, 3 flip vertically
        ImageOrientation expected;
    };
    // In this table a horizontal flip toggles the mirror and negates the turns modulo 4, so (1, no
    // mirror) becomes (3, mirror). A vertical flip is that plus two turns: 3 + 2 = 5, which wraps
    // to 1, so (1, no mirror) becomes (1, mirror).
    const Case cases[] = {
        {"flip H from (1, no mirror)", {1, false}, {2}, {3, true}},
        {"flip V from (1, no mirror)", {1, false}, {3}, {1, true}},
        {"four right turns", {1, true}, {1, 1, 1, 1}, {1, true}},
        {"left then right", {2, false}, {0, 1}, {2, false}},
        {"left from 0 wraps", {0, false}, {0}, {3, false}},
        {"right from 3 wraps", {3, true}, {1}, {0, true}},
        {"two flips H", {3, false}, {2, 2}, {3, false}},
        {"flip H from 0", {0, false}, {2}, {0, true}},
        {"flip V from 0", {0, false}, {3}, {2, true}},
        {"flip V from 3", {3, true}, {3}, {3, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCrop([&](CropSpec& s) {
            s.orientation = c.start;
            // These values have long binary expansions, so any arithmetic round trip through the
            // orientation would most likely show up in the low bits that memcmp compares.
            s.rect = NormRect(0.1234567891, 0.2, 0.3333333333333333, 0.45);
            s.aspect = 0.7142857142857143;
            s.straightenDegrees = -3.3000000000000003;
        });
        const CropSpec before = crop();
        for (int b : c.buttons) press(section->orientationButton(b));
        EXPECT_EQ(crop().orientation, c.expected);
        // Bit for bit: the rectangle, aspect and straighten stay in the unoriented frame.
        EXPECT_EQ(std::memcmp(&crop().rect, &before.rect, sizeof(NormRect)), 0);
        // The optional holds a value because setCrop sets it. Comparing bytes also catches changes
        // that == would miss, such as -0.0 against 0.0.
        EXPECT_EQ(std::memcmp(&*crop().aspect, &*before.aspect, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&crop().straightenDegrees, &before.straightenDegrees, sizeof(double)), 0);
    }
    // The turn count of the value itself keeps the two low bits of negative numbers.
    EXPECT_EQ(ImageOrientation(-1, false).quarterTurns(), 3);
    // Two's complement: -6 ends in binary 10, giving 2; 5 is 101, giving 1; -1 ends in 11, giving
    // 3.
    EXPECT_EQ(ImageOrientation(-6, false).quarterTurns(), 2);
    EXPECT_EQ(ImageOrientation(5, false).quarterTurns(), 1);
}

TEST_F(CropCard, TheRowsOfTheCropToolComeAndGoWithIt) {
    EXPECT_FALSE(commands().cropping());
    EXPECT_TRUE(section->croppingRows()->isHidden());
    EXPECT_EQ(section->cropButton()->text(), QStringLiteral("Crop & Straighten"));
    EXPECT_FALSE(section->orientationButton(0)->isHidden());
    // Sampling is switched on first so the check below can show that entering the crop tool
    // switches it off.
    editor->toolState().setSamplingWB(true);
    press(section->cropButton());
    EXPECT_TRUE(commands().cropping());
    EXPECT_FALSE(editor->toolState().samplingWB()); // the crop tool owns the clicks now
    EXPECT_FALSE(section->croppingRows()->isHidden());
    EXPECT_EQ(section->cropButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(section->cropButton()->tint(), Theme::accent());
    press(section->cropButton());
    EXPECT_TRUE(section->croppingRows()->isHidden());
    EXPECT_FALSE(section->orientationButton(3)->isHidden());
    // Each of these symbol names must resolve to a non-empty path.
    for (const char* symbol :
         {"crop", "rotate.left", "rotate.right", "arrow.left.and.right.righttriangle.left.righttriangle.right",
          "arrow.up.and.down.righttriangle.up.righttriangle.down"})
        EXPECT_FALSE(symbolPath(symbol).isEmpty()) << symbol;
}

TEST_F(CropCard, PresetSelectionFollowsTheDisplayedRatio) {
    struct Case {
        std::optional<double> aspect;
        int turns;
        std::vector<int> selected;
    };
    // The displayed ratio inverts under odd turns. A stored 1.5 at one turn shows as 2/3, so 2:3
    // is selected, and a stored 2/3 at one turn selects 3:2. A stored 0.5625 at three turns shows
    // as 1/0.5625 ≈ 1.778, which is 16:9. The tolerance accepts a difference of 5e-7 but not one
    // of 1e-5. No aspect selects only Free at any turn, while zero, infinity and NaN select
    // nothing.
    const Case cases[] = {
        {std::nullopt, 0, {freeAspect}},
        {std::nullopt, 1, {freeAspect}},
        {1.5, 0, {threeTwo}},
        {1.5000005, 0, {threeTwo}},
        {1.50001, 0, {}}, // and not Free either
        {1.4999995, 0, {threeTwo}},
        {1.5, 1, {twoThree}},
        {1.5, 3, {twoThree}},
        {1.5, 2, {threeTwo}},
        {2.0 / 3.0, 1, {threeTwo}},
        {0.0, 1, {}}, // compared as 0
        {std::numeric_limits<double>::infinity(), 1, {}},
        {kNaN, 1, {}},
        {1.0, 1, {square}},
        {0.5625, 3, {sixteenNine}},
    };
    for (const Case& c : cases) {
        // A missing aspect is printed as -1 in the trace.
        SCOPED_TRACE(::testing::Message() << (c.aspect ? *c.aspect : -1) << " at " << c.turns);
        CropSpec spec;
        spec.aspect = c.aspect;
        spec.orientation = ImageOrientation(c.turns, false);
        std::vector<int> got;
        // The bound of 6 is the number of CropPreset values.
        for (int i = 0; i < 6; ++i)
            if (CropSection::aspectSelected(spec, CropSection::presets[static_cast<std::size_t>(i)].ratio))
                got.push_back(i);
        EXPECT_EQ(got, c.selected);
    }
}

TEST_F(CropCard, AChosenPresetIsTheOneShownAcrossTurns) {
    press(section->cropButton());
    // A quarter turn makes the displayed frame the rotated one, so pressing 3:2 has to store the
    // inverse ratio.
    setCrop([](CropSpec& s) { s.orientation = ImageOrientation(1, false); });
    press(section->presetButton(threeTwo));
    ASSERT_TRUE(crop().aspect);
    EXPECT_NEAR(*crop().aspect, 2.0 / 3.0, 1e-15); // stored in the unoriented frame
    EXPECT_EQ(selectedPresets(), std::vector<int>{threeTwo});
    // Largest centred rectangle of 2:3 pixels on a 3:2 base.
    EXPECT_NEAR(crop().rect.w, 4.0 / 9.0, 1e-12);
    EXPECT_NEAR(crop().rect.h, 1.0, 1e-12);
    EXPECT_NEAR(crop().rect.x, 5.0 / 18.0, 1e-12);
    // At two turns the stored 2/3 is displayed as it is, so the selection moves to 2:3.
    press(section->orientationButton(1));
    EXPECT_EQ(crop().orientation.quarterTurns(), 2);
    EXPECT_EQ(selectedPresets(), std::vector<int>{twoThree});
    // Free clears only the aspect.
    const NormRect rect = crop().rect;
    press(section->presetButton(freeAspect));
    EXPECT_FALSE(crop().aspect);
    EXPECT_EQ(crop().rect, rect);
    EXPECT_EQ(selectedPresets(), std::vector<int>{freeAspect});
}

TEST_F(CropCard, PresetsWaitForTheDecodedPhotoInsteadOfClearingTheAspect) {
    press(section->cropButton());
    press(section->presetButton(threeTwo));
    ASSERT_EQ(crop().aspect, 1.5);

    // The photo decodes again (or another one is on its way): ratios wait.
    editor->preview().decodeBase(raw(), false);
    ASSERT_TRUE(editor->preview().isDecoding());
    // Only Free stays enabled while decoding; the earlier test shows it changes no rectangle.
    EXPECT_FALSE(section->presetButton(square)->isEnabled());
    EXPECT_FALSE(section->presetButton(nineSixteen)->isEnabled());
    EXPECT_TRUE(section->presetButton(freeAspect)->isEnabled());
    press(section->presetButton(square));
    // Both the mouse path and a programmatic click are tried, and neither may change or clear the
    // stored aspect.
    section->presetButton(square)->click(); // as assistive technology would
    EXPECT_EQ(crop().aspect, 1.5);          // kept, not cleared
    EXPECT_EQ(selectedPresets(), std::vector<int>{threeTwo});

    // Once the base is there the presets work again.
    advance(1);
    ASSERT_FALSE(editor->preview().isDecoding());
    EXPECT_TRUE(section->presetButton(square)->isEnabled());

    // No base at all: the same.
    editor->preview().resetBaseAndPreview();
    // The snapshot is applied by hand so the card sees the missing base before the enabled check.
    section->apply(CropSectionSnapshot{crop()});
    EXPECT_FALSE(section->presetButton(square)->isEnabled());
    section->presetButton(square)->click();
    EXPECT_EQ(crop().aspect, 1.5);

    editor->preview().decodeBase(raw(), false);
    advance(1);
    ASSERT_TRUE(editor->preview().base());
    EXPECT_TRUE(section->presetButton(square)->isEnabled());
    press(section->presetButton(square));
    // With the base decoded again, Square stores exactly 1.0.
    EXPECT_EQ(crop().aspect, 1.0);
    EXPECT_EQ(selectedPresets(), std::vector<int>{square});
}

TEST_F(CropCard, StraightenReadOutAndSlider) {
    press(section->cropButton());
    struct Case {
        double stored;
        const char* text;
        double thumb;
    };
    const Case cases[] = {
        {20, "20.0°", 20},       // another writer; drawn at the 15 end
        {-0.04, "-0.0°", -0.04}, // the sign of a negative value rounding to zero stays
        {0.05, "0.1°", 0.05},    {-14.96, "-15.0°", -14.96}, {0, "0.0°", 0},
    };
    for (const Case& c : cases) {
        setCrop([&](CropSpec& s) { s.straightenDegrees = c.stored; });
        EXPECT_EQ(section->straightenValue()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(section->straightenSlider()->value(), c.thumb);
    }
    EXPECT_EQ(formatDegrees(kNaN), "nan°");
    EXPECT_EQ(section->straightenSlider()->lower(), -15);
    EXPECT_EQ(section->straightenSlider()->upper(), 15);
    // Moving the slider writes within ±15, and never marks a slider drag.
    DevelopSlider* slider = section->straightenSlider();
    const QRectF track = slider->trackFrame();
    // Pressing 40 pixels past the end of the track clamps the written value to the slider's upper
    // bound of 15.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(track.right()) + 40, int(track.center().y())));
    EXPECT_FALSE(editor->isAdjustingSlider());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(int(track.right()) + 40, int(track.center().y())));
    EXPECT_DOUBLE_EQ(crop().straightenDegrees, 15);
    // A double click resets it to 0.
    QTest::mouseDClick(slider, Qt::LeftButton, {}, track.center().toPoint());
    EXPECT_EQ(crop().straightenDegrees, 0);
}

TEST_F(CropCard, ResetKeepsTheOrientationAndAnUntouchedResetCommitsNothing) {
    press(section->cropButton());
    setCrop([](CropSpec& s) {
        s.orientation = ImageOrientation(1, true);
        s.rect = NormRect(0.1, 0.1, 0.5, 0.5);
        s.aspect = 1.5;
        s.straightenDegrees = 4;
    });
    // Reset brings back the full rectangle and clears straighten and aspect; the quarter turn and
    // mirror stay.
    press(section->resetButton());
    EXPECT_EQ(crop().rect, NormRect::full());
    EXPECT_EQ(crop().straightenDegrees, 0);
    EXPECT_FALSE(crop().aspect);
    EXPECT_EQ(crop().orientation, ImageOrientation(1, true));
    // The pipeline is settled before counting, so the second reset, on an already reset crop, can
    // be seen to cause no render.
    settle();
    const std::size_t rendersBefore = renders();
    press(section->resetButton());
    settle();
    EXPECT_EQ(renders(), rendersBefore);
}

TEST_F(CropCard, TheGuidePickerWritesThePreferenceAtOnce) {
    press(section->cropButton());
    QComboBox* picker = section->guidePicker();
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Thirds"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Golden Ratio"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Diagonals"));
    EXPECT_EQ(picker->itemText(3), QString::fromUtf8("6×4 Grid"));
    EXPECT_EQ(picker->currentIndex(), 0);
    // A second preference over the same store stands for the canvas, which reads the choice from
    // there.
    CropOverlayPreference canvasSide(store);
    picker->setCurrentIndex(3);
    // setCurrentIndex doesn't emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand.
    emit picker->activated(3);
    EXPECT_EQ(store->stringValue("Vesk.cropOverlay", ""), "grid6x4");
    EXPECT_EQ(canvasSide.kind(), CropOverlayKind::grid6x4);
    // A choice made elsewhere shows in the picker.
    canvasSide.setKind(CropOverlayKind::diagonals);
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Guides"));
}

// A linear scan of the snapshot; a name that was never counted gives 0.
std::int64_t perfCount(const std::string& name) {
    for (const auto& [n, c] : PerfLog::snapshot().counts)
        if (n == name) return c;
    return 0;
}

TEST_F(CropCard, AnUnchangedSnapshotDoesNotRebuild) {
    // Enabled and reset so the counts start at zero in this test.
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    // Two refreshes with an unchanged crop rebuild nothing.
    refresh();
    refresh();
    EXPECT_EQ(perfCount("CropSection.body"), 0);
    setCrop([](CropSpec& s) { s.straightenDegrees = 2; });
    EXPECT_EQ(perfCount("CropSection.body"), 1);
    // The crop tool is not in the snapshot but redraws the card all the same.
    press(section->cropButton());
    EXPECT_EQ(perfCount("CropSection.body"), 2);
    // Reset and disabled again so later tests see no counts left over from this one.
    PerfLog::reset();
    PerfLog::setEnabledForTesting(false);
}

// Pictures of the crop card and the masks section as the inspector shows them, written
// to $VESK_SHOTS_DIR when it is set (for looking at them); always drawn and checked for
// the accent of the selected preset.
TEST_F(CropCard, Pictures) {
    press(section->cropButton());
    setCrop([](CropSpec& s) {
        s.orientation = ImageOrientation(1, false);
        s.straightenDegrees = -2.5;
    });
    // With one quarter turn this stores 2/3, and the card must still show 3:2 as selected.
    press(section->presetButton(threeTwo));
    spotFixture();
    QWidget ground;
    ground.setPalette(darkChromePalette(ground.palette()));
    ground.setAutoFillBackground(true);
    {
        QPalette p = ground.palette();
        p.setColor(QPalette::Window, Theme::panelBG());
        ground.setPalette(p);
    }
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(14, 14, 14, 14);
    auto* cropCard = new Card(&ground);
    // ground is declared first, so giveBack is destroyed before it and unparents the section.
    // Otherwise ground would delete a section the fixture's unique_ptr also owns.
    struct GiveBack {
        CropSection* s;
        ~GiveBack() { s->setParent(nullptr); } // the fixture owns the section
    } giveBack{section.get()};
    section->setParent(cropCard);
    cropCard->contentLayout()->addWidget(section.get());
    column->addWidget(cropCard);
    auto* masksCard = new Card(&ground);
    // Parented to its card, so it is deleted together with ground at the end of the test.
    masks = new MasksSection(commands(), masksCard);
    masksCard->contentLayout()->addWidget(masks);
    column->addWidget(masksCard);
    column->addStretch(1);
    ground.resize(300, 880);
    ground.show();
    // The masks section gets its snapshot by hand; nothing in this test connects it to edits.
    masks->apply(MasksSectionSnapshot::current(commands()));
    QApplication::processEvents();
    const QImage picture = ground.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // Reparenting the section into a card must leave the preset selection as it was.
    EXPECT_EQ(selectedPresets(), std::vector<int>{threeTwo});
    if (const QByteArray dir = qgetenv("VESK_SHOTS_DIR"); !dir.isEmpty())
        picture.save(QString::fromUtf8(dir) + QStringLiteral("/inspector-crop-and-masks.png"));
}

} // namespace
} // namespace vesk::test
