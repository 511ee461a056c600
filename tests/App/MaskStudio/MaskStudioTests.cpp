// The mask studio on a headless editor: the panel's pill and header, the add menu, the
// layer strip and its chips, the range controls and the combination section.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Theme.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "App/MaskStudio/MasksSection.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/MaskStudio/ContentRangeMaskControls.h"
#include "App/MaskStudio/MaskAlgebraSection.h"
#include "App/MaskStudio/MaskLayerStrip.h"
#include "App/MaskStudio/MaskStudioPanel.h"
#include "Editor/Models/EditorModels.h"
#include "App/MaskStudio/MaskStudioStyle.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "Platform/Foundation/PerfLog.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk::test {
namespace {

using Field = RangeMaskControlsSource::Field;

// Records the assists the menu starts.
class RecordingAssists final : public AIEnhanceActions {
public:
    // These assists do nothing; only the three below bump a counter, and those counters are what
    // AssistItemsFollowDetectionAndPlacement compares after triggering menu items.
    void attach(std::weak_ptr<AIEnhanceActionsHost>) override {}
    void autoTone() override {}
    void autoLevels() override {}
    void sampleWhiteBalance(const NormPoint&) override {}
    // Counts a call with or without a point, so a menu start and a placed click would both show as
    // one.
    void addSharpenObject(const std::optional<NormPoint>&) override { ++sharpen; }
    void autoEnhanceEyes() override { ++eyes; }
    void cleanBackground() override { ++clean; }
    // All start at zero; the assist test expects exactly one of each after triggering items 9, 11
    // and 13 once, so a double start would show as 2.
    int eyes = 0, sharpen = 0, clean = 0;
};

// Base fixture for the panel tests: the inspector fixture supplies the editor and folder, and
// every test starts with a freshly built, shown panel over that editor.
class MaskStudio : public InspectorFixture {
protected:
    void SetUp() override {
        // Assigned before InspectorFixture::SetUp; RadialFromThePillExpandsAndSelectsTheNewMask
        // later reads the strip's collapse key back from this in-memory store.
        surfacePreferences = Preferences::inMemory();
        InspectorFixture::SetUp();
        // The panel is built last, once the base fixture has made the editor it reads from.
        panelUnderTest();
    }
    void TearDown() override {
        // Panel first, then the models it was built from, both before the base fixture's own
        // teardown, the reverse of the order they were made in.
        studio.reset();
        models.reset();
        InspectorFixture::TearDown();
    }
    // Builds the editor again with recording assists, then the panel.
    void withAssists() {
        // studio and models were made over the current editor, so they are dropped before `editor`
        // is reassigned below.
        studio.reset();
        models.reset();
        panel.reset();
        // Same services the fixture would use, with only the AI assists swapped for the recording
        // ones so menu triggers reach the counters.
        EditorStateServices s = makeServices();
        s.aiEnhanceActions = assists;
        editor = composeEditor(main, std::move(s));
        // The recomposed editor is pointed at the fixture's folder again and given one unit of
        // advance before the panel is built over it.
        openFolder(folder);
        advance(1);
        // Rebuilds models and panel over the new editor, exactly as SetUp does.
        panelUnderTest();
    }
    void panelUnderTest() {
        // The window's models over the fixture's editor, as the application builds them.
        models = std::make_unique<EditorModels>(*editor);
        studio = std::make_unique<MaskStudioPanel>(models->masks(), models->toolCommands());
        studio->show();
    }
    // Sets the editor's flag directly rather than clicking the chevron, so tests start expanded
    // without going through the pill.
    void expand() { editor->setMaskStripCollapsed(false); }
    QString title() const { return studio->title()->text(); }
    // One-based, matching the menu order: item(1) is "Radial" at index 0 and item(13) is "Clean
    // Background" at index 12; numbers below 1 or above the item count are out of range.
    QAction* item(int number) const { return studio->addItems().at(std::size_t(number - 1)); }
    std::string addLinear() {
        // A diagonal linear gradient across the middle of the image; returns the new local's id.
        return addLocal(LocalAdjustment::newLinear(NormPoint(0.2, 0.2), NormPoint(0.8, 0.8)));
    }
    // Fails the test if the operand is refused (for example at the combination limit), and returns
    // the id of the last operand, which is where the new one lands.
    std::string addOperand(MaskSpec spec, MaskOp op = MaskOp::union_) {
        EXPECT_TRUE(editor->maskEditService().addMaskOperand(spec, op));
        return editor->maskEditService().selectedMaskOperands()->back().id;
    }
    ContentRangeMaskControls& range() const { return *studio->rangeControls(); }
    MaskAlgebraSection& algebra() const { return *studio->algebra(); }
    MaskLayerStrip& strip() const { return *studio->strip(); }
    // isVisibleTo(window) asks whether the widget would be visible once its top-level is, so
    // checks don't depend on the window actually being mapped on screen.
    static bool shown(const QWidget* w) { return w->isVisibleTo(w->window()); }

    // Shared so the same instance is handed to the editor's services in withAssists and read here
    // for the counts.
    std::shared_ptr<RecordingAssists> assists = std::make_shared<RecordingAssists>();
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<MaskStudioPanel> studio;
};

// --- Panel -----------------------------------------------------------------------------

TEST_F(MaskStudio, FirstStartIsThePillSummarisingTheLayers) {
    // A fresh editor starts collapsed: the title reads the plain "Masks" and the body is hidden
    // behind the pill.
    EXPECT_TRUE(editor->maskStripCollapsed());
    EXPECT_EQ(title(), "Masks");
    EXPECT_FALSE(shown(studio->body()));
    EXPECT_EQ(studio->chevron()->property("symbol").toString(), "chevron.up");
    EXPECT_EQ(studio->chevron()->toolTip(), "Expand layers strip");
    // Three radials then no selection: the collapsed title counts them, "Layers 3".
    for (int i = 0; i < 3; ++i) addAndSelectRadial();
    selectMask(std::nullopt);
    EXPECT_EQ(title(), "Layers 3");
    // Expanding with nothing selected names the whole image instead of a count.
    studio->chevron()->click();
    EXPECT_FALSE(editor->maskStripCollapsed());
    EXPECT_EQ(title(), "Whole image");
    EXPECT_EQ(studio->chevron()->toolTip(), "Collapse layers strip");
    // The panel stays compact: at most 460 px wide and its scroll area no taller than 340 px.
    EXPECT_LE(studio->sizeHint().width(), 460);
    EXPECT_LE(studio->scrollArea()->maximumHeight(), 340);
}

TEST_F(MaskStudio, RadialFromThePillExpandsAndSelectsTheNewMask) {
    // Item 1 is Radial; starting it from the collapsed pill also expands the strip.
    item(1)->trigger();
    EXPECT_FALSE(editor->maskStripCollapsed());
    // Checks presence and reads with a default of true, so false here proves the expansion was
    // actually written rather than the default being returned.
    EXPECT_TRUE(surfacePreferences->contains(EditorState::maskStripCollapsedKey));
    EXPECT_FALSE(surfacePreferences->boolValue(EditorState::maskStripCollapsedKey, true));
    ASSERT_EQ(editor->session().recipe().locals.size(), 1u);
    EXPECT_EQ(local().name, "Radial");
    EXPECT_EQ(editor->toolState().selectedMaskID(), local().id);
    EXPECT_EQ(title(), "Editing: Radial");
    // An edited mask turns the title to the accent colour, both as a property and in its palette.
    EXPECT_TRUE(studio->title()->property("accent").toBool());
    EXPECT_EQ(studio->title()->palette().color(QPalette::WindowText), Theme::accent());
    EXPECT_TRUE(shown(&strip()));
}

TEST_F(MaskStudio, MenuItemsCarryTheirTextsSymbolsAndHelp) {
    // The full add menu, top to bottom, as text and symbol pairs; item(n) numbers below follow
    // this order.
    const std::vector<std::pair<const char*, const char*>> expected{
        {"Radial", "circle.dashed"},
        {"Linear", "line.diagonal"},
        {"Luminance", "circle.lefthalf.filled"},
        {"Color", "eyedropper.halffull"},
        {"Subject", "person.and.background.dotted"},
        {"Person", "person.fill"},
        {"Face", "face.smiling"},
        {"Background", "person.crop.rectangle"},
        {"Auto Enhance Eyes", "sparkles"},
        {"Manual", "eye.circle"},
        {"Sharpen Object", "person.and.background.dotted"},
        {"Tap Object", "hand.tap"},
        {"Clean Background", "wand.and.stars.inverse"},
    };
    ASSERT_EQ(studio->addItems().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(studio->addItems()[i]->text(), expected[i].first);
        EXPECT_EQ(studio->addItems()[i]->property("symbol").toString(), expected[i].second);
    }
    // Counts separator actions in the menu itself; addItems() holds only the 13 real items.
    int separators = 0;
    for (QAction* a : studio->addMenu()->actions()) separators += a->isSeparator();
    EXPECT_EQ(separators, 2);
    // Item 8 is Background, whose tooltip explains it as inverted Person.
    EXPECT_EQ(item(8)->toolTip(),
              "Everything except people. This is Person, inverted — the same idea as inverted Subject.");
    // The application's assists are offered while none is running.
    for (int i : {9, 10, 11, 12, 13}) EXPECT_TRUE(item(i)->isEnabled()) << i;
    // Item 5 is Subject: it adds a local carrying a SubjectMask and selects it.
    item(5)->trigger();
    ASSERT_EQ(editor->session().recipe().locals.size(), 1u);
    EXPECT_NE(local().mask.get<SubjectMask>(), nullptr);
    EXPECT_EQ(title(), "Editing: Subject");
}

TEST_F(MaskStudio, ClippingToggleOnlyWhileExpandedWithTheHistogram) {
    // The histogram is on, yet the toggle is still hidden while collapsed.
    editor->setShowHistogram(true);
    EXPECT_FALSE(shown(studio->clippingToggle()));
    expand();
    EXPECT_TRUE(shown(studio->clippingToggle()));
    studio->clippingToggle()->click();
    EXPECT_TRUE(editor->showClipping());
    // Collapsing hides the toggle again but leaves clipping switched on in the editor.
    studio->chevron()->click();
    EXPECT_FALSE(shown(studio->clippingToggle()));
    EXPECT_TRUE(editor->showClipping());
    // The review tooltips name the B and H keys as fixed letters; the next test shows rebinding
    // doesn't change them.
    EXPECT_EQ(studio->beforeToggle()->toolTip(), "Show the image before your develop edits (also: the B key)");
    EXPECT_EQ(studio->histogramToggle()->toolTip(),
              "Show a live histogram of the developed preview (also: the H key)");
    studio->beforeToggle()->click();
    EXPECT_TRUE(editor->showBefore());
}

TEST_F(MaskStudio, ReviewTooltipsNameTheFixedLettersWhateverTheBindings) {
    KeymapResolver& keymap = KeymapResolver::shared(); // its store lies in the test's home
    // Rebinds both review commands to other letters with the command modifier; each must be
    // applied for the check to mean anything.
    ASSERT_EQ(keymap.setOverride(CommandID::showBefore, CommandChord::letter("k", CommandChord::command)),
              KeymapAssignment::applied());
    ASSERT_EQ(keymap.setOverride(CommandID::toggleHistogram, CommandChord::letter("j", CommandChord::command)),
              KeymapAssignment::applied());
    // A new panel is built after the overrides, so its tooltips are made with the rebound keymap
    // in place.
    panelUnderTest();
    EXPECT_EQ(studio->beforeToggle()->toolTip(), "Show the image before your develop edits (also: the B key)");
    EXPECT_EQ(studio->histogramToggle()->toolTip(),
              "Show a live histogram of the developed preview (also: the H key)");
    // The resolver is shared, so its overrides are cleared here to keep them out of later tests.
    keymap.resetAll();
}

TEST_F(MaskStudio, AssistItemsFollowDetectionAndPlacement) {
    // Recomposes the editor so the menu's assists reach the recording instance.
    withAssists();
    ToolState& tools = editor->toolState();
    for (int i : {9, 10, 11, 12, 13}) EXPECT_TRUE(item(i)->isEnabled()) << i;
    // Detecting eyes relabels and disables only item 9, Auto Enhance Eyes.
    tools.setDetectingEyes(true);
    EXPECT_EQ(item(9)->text(), "Detecting…");
    EXPECT_FALSE(item(9)->isEnabled());
    // Detecting the subject relabels items 11 and 13 "Finding…" but leaves item 12's text, while
    // all three are disabled.
    tools.setDetectingSubject(true);
    EXPECT_EQ(item(11)->text(), "Finding…");
    EXPECT_EQ(item(12)->text(), "Tap Object");
    EXPECT_EQ(item(13)->text(), "Finding…");
    for (int i : {11, 12, 13}) EXPECT_FALSE(item(i)->isEnabled()) << i;
    // Placing a sharpen object gives item 12 its own prompt, replacing the unchanged text above.
    tools.setPlacingSharpenObject(true);
    EXPECT_EQ(item(12)->text(), "Click an object…");
    // All three flags are cleared so the items below are enabled again when triggered.
    tools.setDetectingEyes(false);
    tools.setDetectingSubject(false);
    tools.setPlacingSharpenObject(false);

    // Item 10 (Manual) doesn't call an assist; it toggles placing an eye, with its text as the
    // prompt while armed.
    item(10)->trigger();
    EXPECT_TRUE(editor->toolState().placingEye());
    EXPECT_EQ(item(10)->text(), "Click the eye…");
    item(10)->trigger();
    EXPECT_FALSE(editor->toolState().placingEye());
    // One trigger each of items 9, 11 and 13 gives exactly one call per counter.
    item(9)->trigger();
    item(11)->trigger();
    item(13)->trigger();
    EXPECT_EQ(assists->eyes, 1);
    EXPECT_EQ(assists->sharpen, 1);
    EXPECT_EQ(assists->clean, 1);
    // The test never expanded the strip, yet it is open now: starting these items expanded it.
    EXPECT_FALSE(editor->maskStripCollapsed());
}

TEST_F(MaskStudio, SectionsReceiveWhatTheSelectedTermCalls) {
    // Expanded with nothing selected: no combination, range or geometry section is shown.
    expand();
    // Whole image.
    EXPECT_FALSE(shown(&algebra()));
    EXPECT_FALSE(shown(&range()));
    EXPECT_FALSE(shown(studio->masksSection()->geometryGroup()));
    // A radial term: the refinement and the radial geometry.
    addAndSelectRadial();
    EXPECT_TRUE(shown(&algebra()));
    EXPECT_EQ(range().heading()->text(), "RANGE MASK");
    EXPECT_TRUE(shown(studio->masksSection()->geometryGroup()));
    // A range term: the term's own spec.
    addOperand(MaskSpec::luminance(RangeMaskSpec::highlightsWindow()));
    EXPECT_EQ(range().heading()->text(), "Luminance");
    EXPECT_FALSE(shown(studio->masksSection()->geometryGroup()));
    EXPECT_DOUBLE_EQ(range().row(Field::luminanceLow)->value(), 0.5);
    // Any other kind: the refinement again.
    const std::string linear = addLinear();
    selectMask(linear);
    EXPECT_EQ(range().heading()->text(), "RANGE MASK");
    EXPECT_FALSE(shown(studio->masksSection()->geometryGroup()));
}

TEST_F(MaskStudio, ExpandedWithoutMasksHasNoStrip) {
    // With the strip expanded but no masks, the body shows the scroll area while the strip and its
    // divider stay hidden.
    expand();
    EXPECT_TRUE(shown(studio->body()));
    EXPECT_FALSE(shown(&strip()));
    EXPECT_FALSE(shown(studio->stripDivider()));
    EXPECT_TRUE(shown(studio->scrollArea()));
}

// --- Strip -----------------------------------------------------------------------------

class MaskStrip : public MaskStudio {
protected:
    // Expanded with three radials; each is selected as it is added, so c ends selected. The window
    // is activated because Tab and focus checks need an active window.
    void SetUp() override {
        MaskStudio::SetUp();
        expand();
        // Fills a, b and c in turn with the ids of the new masks.
        for (auto* id : {&a, &b, &c}) *id = addAndSelectRadial();
        studio->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(studio.get()));
    }
    void tab(QWidget* target, bool backward = false) {
        // Backward is Backtab with Shift, as a real Shift-Tab arrives.
        QTest::keyClick(target, backward ? Qt::Key_Backtab : Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
    std::string a, b, c;
};

TEST_F(MaskStrip, TabCyclesTheMasksAndWraps) {
    // Focus on chip b; Tab moves both selection and focus to c, then from the last chip wraps to
    // a, and Shift-Tab from a wraps back to c.
    strip().chip(b)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(strip().focusedChipID(), b);
    tab(strip().chip(b));
    EXPECT_EQ(editor->toolState().selectedMaskID(), c);
    EXPECT_EQ(focused(), strip().chip(c));
    tab(strip().chip(c));
    EXPECT_EQ(editor->toolState().selectedMaskID(), a);
    tab(strip().chip(a), true);
    EXPECT_EQ(editor->toolState().selectedMaskID(), c);
    EXPECT_EQ(focused(), strip().chip(c));
}

TEST_F(MaskStrip, TabFromTheWholeImageChipIsQtsFocusMove) {
    // With the whole image selected, its chip is no mask chip, so focusedChipID is empty and Tab
    // is left to Qt: nothing gets selected and focus moves on.
    selectMask(std::nullopt);
    strip().wholeImageChip()->button()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(strip().focusedChipID().has_value());
    tab(strip().wholeImageChip()->button());
    EXPECT_FALSE(editor->toolState().selectedMaskID().has_value()); // nothing selected by Tab
    EXPECT_NE(focused(), strip().wholeImageChip()->button());
}

TEST_F(MaskStrip, ASingleMaskSelectsItselfAndReturnsToItsPrimaryTerm) {
    // Leaves c as the only mask; its new operand puts the selected term at 1.
    editor->maskLifecycleService().removeMask(a);
    editor->maskLifecycleService().removeMask(b);
    selectMask(c);
    addOperand(MaskSpec(RadialMask{}));
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 1);
    strip().chip(c)->setFocus(Qt::TabFocusReason);
    // Tab on the only chip wraps to itself: c stays selected and focused, and the term goes back
    // to 0, the primary.
    tab(strip().chip(c));
    EXPECT_EQ(editor->toolState().selectedMaskID(), c);
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 0);
    EXPECT_EQ(focused(), strip().chip(c));
}

TEST_F(MaskStrip, ClickingTheSelectedChipReturnsToTermZero) {
    // b gains an operand, putting its term at 1; clicking the already selected chip resets to term
    // 0, while clicking another chip selects that mask.
    selectMask(b);
    addOperand(MaskSpec(LinearMask{}));
    ASSERT_EQ(editor->toolState().selectedMaskTermIndex(), 1);
    strip().chip(b)->selectButton()->click();
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 0);
    strip().chip(a)->selectButton()->click();
    EXPECT_EQ(editor->toolState().selectedMaskID(), a);
}

TEST_F(MaskStrip, BadgeFollowsTheOperandsAndChipsAreKept) {
    // The chip pointer is held across the change to prove the strip updates chips in place instead
    // of rebuilding them.
    MaskLayerChip* chip = strip().chip(c);
    EXPECT_FALSE(chip->badge()->isVisibleTo(chip));
    addOperand(MaskSpec(RadialMask{}));
    EXPECT_EQ(strip().chip(c), chip); // the same chip, updated in place
    EXPECT_TRUE(chip->badge()->isVisibleTo(chip));
    // Removing operand 0, the only one, hides the badge again; the strip still has one chip per
    // mask.
    editor->maskEditService().removeMaskOperand(0);
    EXPECT_FALSE(chip->badge()->isVisibleTo(chip));
    EXPECT_EQ(strip().chips().size(), 3u);
}

TEST_F(MaskStrip, ChipBordersFollowContrast) {
    struct Case {
        bool selected, hc;
        double width, alpha;
    };
    // Unselected: 1.5 px at alpha 0.45 in high contrast, 1 px at 0.12 otherwise; selected: 1.5 px
    // at 0.95 or 1 px at 0.55.
    for (const Case& k : {Case{false, true, 1.5, 0.45}, Case{false, false, 1, 0.12}, Case{true, true, 1.5, 0.95},
                          Case{true, false, 1, 0.55}}) {
        const ChipAppearance look = chipAppearance(k.selected, k.hc);
        EXPECT_DOUBLE_EQ(look.borderWidth, k.width);
        EXPECT_NEAR(look.border.alphaF(), k.alpha, 0.01);
    }
    // A snapshot with c selected is applied by hand; chip a's 1.5 px white border at about 0.45
    // alpha matches the unselected high-contrast row of the table above.
    auto snapshot = MaskLayerStripSnapshot::current(models->masks(), true);
    snapshot.selectedID = c;
    strip().apply(snapshot);
    EXPECT_DOUBLE_EQ(strip().chip(a)->borderWidth(), 1.5);
    EXPECT_NEAR(strip().chip(a)->borderColour().alphaF(), 0.45, 0.01);
    EXPECT_EQ(strip().chip(a)->borderColour().rgb(), QColor(Qt::white).rgb());
}

TEST_F(MaskStrip, RemovingTheSelectedMaskLeavesTheWholeImage) {
    selectMask(b);
    // Removing the selected b clears the selection: the whole-image chip takes over, the title
    // follows, and b's chip is gone.
    strip().chip(b)->removeButton()->click();
    EXPECT_EQ(editor->session().recipe().locals.size(), 2u);
    EXPECT_FALSE(editor->toolState().selectedMaskID().has_value());
    EXPECT_TRUE(strip().wholeImageChip()->isSelected());
    EXPECT_EQ(title(), "Whole image");
    EXPECT_EQ(strip().chip(b), nullptr);
    // Leaves one of the three locals.
    strip().chip(a)->removeButton()->click(); // an unselected one goes too
    EXPECT_EQ(editor->session().recipe().locals.size(), 1u);
}

TEST_F(MaskStrip, HoverOnTheChipOutlinesItsMask) {
    // Qt enter and leave events on chip a set and clear the editor's hover highlight on that mask.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(strip().chip(a), &enter);
    EXPECT_EQ(editor->toolState().hoverHighlight(), std::optional<HoverTarget>(HoverTarget::mask(a)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip().chip(a), &leave);
    EXPECT_FALSE(editor->toolState().hoverHighlight().has_value());
}

// More masks than the strip can show even with their names cut: the selected chip, the
// newest at the far end or the first, is scrolled fully into view.
TEST_F(MaskStrip, TheSelectedChipIsScrolledIntoView) {
    std::vector<std::string> ids = {a, b, c};
    // Eight masks in all, each selected as added, so the newest starts selected.
    for (int i = 0; i < 5; ++i) ids.push_back(addAndSelectRadial());
    const QWidget* viewport = strip().findChild<QScrollArea*>()->viewport();
    // Checks the newest, the first and the fifth mask, so the strip must scroll both ways.
    for (const std::string& id : {ids.back(), ids.front(), ids[4]}) {
        selectMask(id);
        // Lets any queued layout or scroll work run before the chip's position is read.
        advance(0.01);
        QCoreApplication::sendPostedEvents();
        const MaskLayerChip* chip = strip().chip(id);
        ASSERT_NE(chip, nullptr);
        // The chip's rectangle in viewport coordinates must lie wholly inside the viewport, not
        // just overlap it.
        const QRect shown(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
        EXPECT_TRUE(viewport->rect().contains(shown))
            << "chip at " << shown.left() << ".." << shown.right() << " of " << viewport->width();
    }
    // They did not all fit: the strip scrolled.
    EXPECT_GT(strip().findChild<QScrollArea*>()->widget()->width(), viewport->width());
}

// --- Range controls ----------------------------------------------------------------------

TEST_F(MaskStudio, RadialShowsTheRefinementAndAPickFillsTheSwatch) {
    expand();
    // A radial's range section is the refinement: luminance and smoothness rows plus the colour
    // picker, with no swatch or tolerance row until a colour is picked.
    addAndSelectRadial();
    EXPECT_EQ(range().heading()->text(), "RANGE MASK");
    for (Field f : {Field::luminanceLow, Field::luminanceHigh, Field::smoothness})
        EXPECT_TRUE(shown(range().row(f)));
    EXPECT_TRUE(shown(range().pickerButton()));
    EXPECT_EQ(range().pickerButton()->text(), "Colour Range");
    EXPECT_FALSE(shown(range().swatch()));
    EXPECT_FALSE(shown(range().row(Field::colorTolerance)));

    // The picker arms sampling and relabels itself; the sampled colour at the image centre then
    // disarms it after the editor advances.
    range().pickerButton()->click();
    EXPECT_TRUE(editor->toolState().samplingRangeColor());
    EXPECT_EQ(range().pickerButton()->text(), "Click a colour…");
    editor->maskEditService().applySampledMaskColor(NormPoint(0.5, 0.5));
    advance(0.1);
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    ASSERT_TRUE(local().rangeMask.colorTarget.has_value());
    EXPECT_TRUE(shown(range().swatch()));
    EXPECT_TRUE(shown(range().clearButton()));
    EXPECT_TRUE(shown(range().row(Field::colorTolerance)));
    // A newly picked target starts at a tolerance shown as 0.20.
    EXPECT_EQ(range().row(Field::colorTolerance)->valueWidget()->text(), "0.20");
    EXPECT_FALSE(shown(range().colorSmoothnessRow())); // the refinement shows one smoothness row

    // Clearing a refinement's colour disables it.
    range().clearButton()->click();
    EXPECT_FALSE(local().rangeMask.colorEnabled);
    EXPECT_FALSE(local().rangeMask.colorTarget.has_value());
    EXPECT_FALSE(shown(range().swatch()));
}

TEST_F(MaskStudio, LuminanceMinResetsByTarget) {
    expand();
    addAndSelectRadial();
    // Raised to 0.3 first so the reset has something to undo.
    editor->maskEditService().setRangeMaskValue(&RangeMaskSpec::luminanceLow, 0.3);
    // A double-click on the row label resets that value: the refinement's low end goes to 0.
    QTest::mouseDClick(range().row(Field::luminanceLow)->labelWidget(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(local().rangeMask.luminanceLow, 0);
    addOperand(MaskSpec::luminance(RangeMaskSpec{}));
    EXPECT_EQ(range().heading()->text(), "Luminance");
    EXPECT_FALSE(shown(range().pickerButton()));
    // The same gesture on a luminance term goes to 0.5 instead, so the reset value depends on
    // which spec is shown.
    QTest::mouseDClick(range().row(Field::luminanceLow)->labelWidget(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(editor->maskLifecycleService().selectedMask()->get<LuminanceRangeMask>()->range.luminanceLow, 0.5);
    EXPECT_DOUBLE_EQ(local().rangeMask.luminanceLow, 0); // the refinement is untouched
}

TEST_F(MaskStudio, LuminancePrimaryShowsItsOwnSlidersUntilAnotherKindIsSelected) {
    expand();
    const std::string id =
        addLocal(LocalAdjustment("L1", "Luminance", MaskSpec::luminance(RangeMaskSpec::highlightsWindow())));
    selectMask(id);
    EXPECT_EQ(range().heading()->text(), "Luminance");
    // Selecting a brush term, another kind, brings back the refinement heading; returning to term
    // 0 shows the luminance sliders again.
    addOperand(MaskSpec(BrushMask()));
    EXPECT_EQ(range().heading()->text(), "RANGE MASK");
    editor->maskEditService().setSelectedMaskTermIndex(0);
    EXPECT_EQ(range().heading()->text(), "Luminance");
}

TEST_F(MaskStudio, ColourTermShowsThePickerThenTheTarget) {
    expand();
    addAndSelectRadial();
    // A colour term shows only the picker, with no luminance rows, until it has a target.
    addOperand(MaskSpec::color(RangeMaskSpec::unsampledColor()));
    EXPECT_EQ(range().heading()->text(), "Color");
    EXPECT_TRUE(shown(range().pickerButton()));
    EXPECT_FALSE(shown(range().swatch()));
    EXPECT_FALSE(shown(range().row(Field::luminanceLow)));
    // Setting a target on the term shows the swatch, tolerance and, unlike the refinement, a
    // separate colour smoothness row.
    editor->maskLifecycleService().updateSelectedMaskGeometry(
        [](MaskSpec& s) { s.get<ColorRangeMask>()->range.colorTarget = NormColor(0.9, 0.1, 0.1); });
    EXPECT_TRUE(shown(range().swatch()));
    EXPECT_TRUE(shown(range().row(Field::colorTolerance)));
    EXPECT_TRUE(shown(range().colorSmoothnessRow()));
    range().clearButton()->click(); // the term keeps its colour switched on
    const std::optional<MaskSpec> mask =
        editor->maskLifecycleService().selectedMask(); // kept: the term is read from it
    ASSERT_TRUE(mask.has_value());
    const auto& term = mask->get<ColorRangeMask>()->range;
    EXPECT_FALSE(term.colorTarget.has_value());
    EXPECT_TRUE(term.colorEnabled);
}

TEST_F(MaskStudio, HeaderResetRestoresTheSourcesDefault) {
    expand();
    addAndSelectRadial();
    // The refinement's high end is moved off default, then the header reset returns the whole spec
    // to RangeMaskSpec{}.
    editor->maskEditService().setRangeMaskValue(&RangeMaskSpec::luminanceHigh, 0.4);
    range().resetButton()->click();
    EXPECT_EQ(local().rangeMask, RangeMaskSpec{});
    EXPECT_EQ(range().resetButton()->toolTip(), "Reset the range mask");
    // An inverted colour term: its reset clears the target but keeps inversion and colour enabled,
    // and the tooltip names the mask.
    addOperand(MaskSpec::color(RangeMaskSpec::unsampledColor(), true));
    editor->maskLifecycleService().updateSelectedMaskGeometry(
        [](MaskSpec& s) { s.get<ColorRangeMask>()->range.colorTarget = NormColor(0.9, 0.1, 0.1); });
    range().resetButton()->click();
    const std::optional<MaskSpec> mask =
        editor->maskLifecycleService().selectedMask(); // kept: the term is read from it
    ASSERT_TRUE(mask.has_value());
    const auto* term = mask->get<ColorRangeMask>();
    EXPECT_TRUE(term->inverted); // the inverted flag stays
    EXPECT_TRUE(term->range.colorEnabled);
    EXPECT_FALSE(term->range.colorTarget.has_value());
    EXPECT_EQ(range().resetButton()->toolTip(), "Reset this mask");
}

TEST_F(MaskStudio, ToleranceRowIsBoundedWithANeutralMinimum) {
    expand();
    addAndSelectRadial();
    // Writes the first local's colour refinement straight into the recipe, with tolerance at 0.02.
    editor->session().updateRecipe([](EditRecipe& r) {
        r.locals[0].rangeMask.colorEnabled = true;
        r.locals[0].rangeMask.colorTarget = NormColor(0.2, 0.4, 0.6);
        r.locals[0].rangeMask.colorTolerance = 0.02;
    });
    AdjustmentSliderRow* row = range().row(Field::colorTolerance);
    // The slider runs from 0.02 to 0.6; at the 0.02 minimum the value is drawn in the neutral
    // value colour.
    EXPECT_DOUBLE_EQ(row->slider()->lower(), 0.02);
    EXPECT_DOUBLE_EQ(row->slider()->upper(), 0.6);
    EXPECT_EQ(row->valueWidget()->palette().color(QPalette::WindowText), Theme::value());
    // Moving it to 0.3 marks the value in the accent colour.
    editor->maskEditService().setRangeMaskValue(&RangeMaskSpec::colorTolerance, 0.3);
    EXPECT_EQ(row->valueWidget()->palette().color(QPalette::WindowText), Theme::accent());
}

TEST_F(MaskStudio, BeforeViewDisablesTheOverlayButton) {
    expand();
    addAndSelectRadial();
    EXPECT_TRUE(range().overlayButton()->isEnabled());
    // Turning the overlay on fills its eye symbol; the before view then disables the button and
    // its tooltip says how to get the overlay back.
    range().overlayButton()->click();
    EXPECT_TRUE(editor->toolState().showMaskOverlay());
    EXPECT_EQ(range().overlayButton()->property("symbol").toString(), "eye.fill");
    editor->setShowBefore(true);
    EXPECT_FALSE(range().overlayButton()->isEnabled());
    EXPECT_EQ(range().overlayButton()->toolTip(), "Exit before/after (B) to show the mask overlay");
}

TEST_F(MaskStudio, ChangingTermOrMaskDisarmsThePicker) {
    expand();
    const std::string first = addAndSelectRadial();
    // The new colour term is selected, so the picker is armed for it.
    addOperand(MaskSpec::color(RangeMaskSpec::unsampledColor()));
    range().pickerButton()->click();
    EXPECT_TRUE(editor->toolState().samplingRangeColor());
    // Changing to term 0 disarms it, as does selecting another mask (the new linear) below.
    editor->maskEditService().setSelectedMaskTermIndex(0);
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    range().pickerButton()->click();
    ASSERT_TRUE(editor->toolState().samplingRangeColor());
    selectMask(addLinear());
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    selectMask(first);
    range().pickerButton()->click();
    range().pickerButton()->click(); // the armed button disarms
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
}

TEST_F(MaskStudio, ARangeDragUpdatesOnlyTheRangeSection) {
    expand();
    addAndSelectRadial();
    // Perf counting is switched on and cleared just around the drag, so only redraws it causes are
    // counted.
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    DevelopSlider* slider = range().row(Field::luminanceHigh)->slider();
    const QRectF track = slider->trackFrame();
    // 8 px inside the right end of the track, halfway up, then moved left 10 px at a time to 60
    // px.
    const QPoint from(int(track.right()) - 8, int(track.center().y()));
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    EXPECT_TRUE(editor->isAdjustingSlider());
    for (int dx = 10; dx <= 60; dx += 10) QTest::mouseMove(slider, from - QPoint(dx, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, from - QPoint(60, 0));
    EXPECT_FALSE(editor->isAdjustingSlider());
    // Dragging left lowers the high end below 1.
    EXPECT_LT(local().rangeMask.luminanceHigh, 1);
    std::map<std::string, std::int64_t> counts;
    // The counts are copied before the log is reset and disabled, which also keeps later tests
    // from logging.
    for (const auto& [n, c] : PerfLog::snapshot().counts) counts[n] = c;
    PerfLog::reset();
    PerfLog::setEnabledForTesting(false);
    EXPECT_GT(counts["ContentRangeMaskControls.body"], 0);
    // std::map's operator[] yields 0 for a name never logged, so these pass whether the body ran
    // zero times or was never recorded.
    EXPECT_EQ(counts["MaskLayerStrip.body"], 0);
    EXPECT_EQ(counts["MaskAlgebraSection.body"], 0);
}

// --- Combination -------------------------------------------------------------------------

TEST_F(MaskStudio, CombinationListEmptyAndAtTheLimit) {
    expand();
    EXPECT_FALSE(shown(&algebra()));
    addAndSelectRadial();
    EXPECT_TRUE(shown(&algebra()));
    EXPECT_EQ(algebra().heading()->text(), "COMBINE");
    EXPECT_TRUE(shown(algebra().emptyText()));
    EXPECT_EQ(algebra().emptyText()->text(), "No combinations yet.");
    EXPECT_TRUE(algebra().addButton()->isEnabled());
    EXPECT_FALSE(shown(algebra().limitText()));
    // Eight operands fill the limit: the add button is disabled and the limit note shows.
    for (int i = 0; i < 8; ++i) addOperand(MaskSpec(RadialMask{}));
    EXPECT_EQ(algebra().rows().size(), 8u);
    EXPECT_FALSE(shown(algebra().emptyText()));
    EXPECT_FALSE(algebra().addButton()->isEnabled());
    EXPECT_TRUE(shown(algebra().limitText()));
    EXPECT_EQ(algebra().limitText()->text(), "This mask is at the 8-combination limit.");
}

TEST_F(MaskStudio, SubtractPersonFromTheMenuSelectsTheNewTerm) {
    expand();
    addAndSelectRadial();
    addOperand(MaskSpec(RadialMask{}));
    addOperand(MaskSpec(LinearMask{}));
    QMenu* menu = algebra().addButton()->menu();
    // Three top-level entries, the third a "Subtract" submenu of eight kinds with Person at index
    // 6.
    ASSERT_EQ(menu->actions().size(), 3);
    QMenu* subtract = menu->actions()[2]->menu();
    EXPECT_EQ(menu->actions()[2]->text(), "Subtract");
    ASSERT_EQ(subtract->actions().size(), 8);
    EXPECT_EQ(subtract->actions()[6]->text(), "Person");
    subtract->actions()[6]->trigger();
    const auto operands = *editor->maskEditService().selectedMaskOperands();
    ASSERT_EQ(operands.size(), 3u);
    EXPECT_EQ(operands[2].op, MaskOp::subtract);
    EXPECT_NE(operands[2].spec.get<PersonMask>(), nullptr);
    // Operand index 2 is term 3, since term 0 is the mask's primary; its row is the selected one.
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 3);
    EXPECT_TRUE(algebra().rows()[2]->isSelected());
    EXPECT_FALSE(algebra().rows()[0]->isSelected());
    EXPECT_EQ(algebra().rows()[2]->operationPicker()->currentText(), "Subtract");
}

TEST_F(MaskStudio, RemovingAnOperandKeepsTheSelectedTerm) {
    expand();
    struct Case {
        int removed;
        int selectedAfter;
    };
    // Four operands with term 3 (operand 2) selected. Removing operand 0 shifts it to term 2;
    // removing operand 2, the selected one, falls back to 0; removing operand 3 (term 4) leaves
    // term 3.
    for (const Case& k : {Case{0, 2}, Case{2, 0}, Case{3, 3}}) {
        SCOPED_TRACE(k.removed);
        // Each case adds and selects a new radial, so every run starts from its own four operands.
        addAndSelectRadial();
        for (int i = 0; i < 4; ++i) addOperand(MaskSpec(RadialMask{}));
        editor->maskEditService().setSelectedMaskTermIndex(3);
        algebra().rows()[std::size_t(k.removed)]->removeButton()->click();
        EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), k.selectedAfter);
        EXPECT_EQ(algebra().rows().size(), 3u);
    }
}

TEST_F(MaskStudio, OperandRowsSelectInvertAndChangeOperation) {
    expand();
    addAndSelectRadial();
    addOperand(MaskSpec(LinearMask{}));
    addOperand(MaskSpec::color(RangeMaskSpec::unsampledColor()));
    range().pickerButton()->click();
    ASSERT_TRUE(editor->toolState().samplingRangeColor());
    // Row 0 is the linear operand, term 1; clicking its name selects that term and disarms the
    // picker armed on the colour term.
    algebra().rows()[0]->nameButton()->click();
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 1);
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    EXPECT_EQ(algebra().rows()[0]->nameButton()->text(), "Linear");

    MaskOperandRow* row = algebra().rows()[1];
    // The invert button's symbol follows the operand's inverted flag both ways.
    EXPECT_EQ(row->invertButton()->property("symbol").toString(), "circle");
    row->invertButton()->click();
    EXPECT_TRUE(editor->maskEditService().selectedMaskOperands()->at(1).spec.inverted());
    EXPECT_EQ(row->invertButton()->property("symbol").toString(), "circle.lefthalf.filled");
    row->invertButton()->click();
    EXPECT_EQ(row->invertButton()->property("symbol").toString(), "circle");

    // Picker index 1 writes intersect to the operand.
    row->operationPicker()->setCurrentIndex(1);
    EXPECT_EQ(editor->maskEditService().selectedMaskOperands()->at(1).op, MaskOp::intersect);
    // apply sets the picker without writing back.
    editor->maskEditService().setMaskOperandOp(1, MaskOp::subtract);
    // The service's subtract reaches the picker's text, and the operand stays subtract, so setting
    // the picker here did not write intersect back.
    EXPECT_EQ(row->operationPicker()->currentText(), "Subtract");
    EXPECT_EQ(editor->maskEditService().selectedMaskOperands()->at(1).op, MaskOp::subtract);
}

TEST_F(MaskStudio, AnEmptyPersonMaskWarnsBesideItsSubtractRow) {
    // A fake person detector that finds nobody, assigned before withAssists recomposes the editor.
    auto provider = std::make_shared<FakeSubjectMaskProvider>();
    provider->answer = FakeSubjectMaskProvider::Answer::empty;
    vision = provider;
    withAssists();
    expand();
    addAndSelectRadial();
    addOperand(MaskSpec(PersonMask{}), MaskOp::subtract);
    addOperand(MaskSpec(PersonMask{}), MaskOp::union_);
    // Runs person detection on the preview's base image, then advances time for the job to finish.
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), *editor->preview().baseURL(),
                                                         {VisionMaskRoute::person()});
    advance(0.5);
    ASSERT_EQ(algebra().rows().size(), 2u);
    MaskOperandRow* subtract = algebra().rows()[0];
    MaskOperandRow* unionRow = algebra().rows()[1];
    // Only the subtract row warns, since an empty person mask subtracts nothing; the union row
    // shows no marker or label.
    EXPECT_TRUE(shown(subtract->warningMarker()));
    EXPECT_EQ(subtract->warningLabel()->text(), "No person found — subtract has no effect");
    EXPECT_EQ(subtract->warningLabel()->palette().color(QPalette::WindowText), QColor(255, 214, 10));
    EXPECT_FALSE(shown(unionRow->warningMarker()));
    EXPECT_FALSE(shown(unionRow->warningLabel()));
}

TEST_F(MaskStudio, WarningsShowUnderTheirRowsOnly) {
    // A standalone section fed a hand-made snapshot, without the editor's own state.
    MaskAlgebraSection section(models->masks());
    MaskAlgebraSnapshot s;
    s.operands = std::vector<MaskOperand>{MaskOperand("P1", MaskSpec(PersonMask{}), MaskOp::subtract),
                                          MaskOperand("P2", MaskSpec(PersonMask{}), MaskOp::union_)};
    s.canAdd = true;
    // Warnings are keyed by operand id, so only P1's row shows one.
    s.operandWarnings["P1"] = "No person found — subtract has no effect";
    section.apply(s);
    ASSERT_EQ(section.rows().size(), 2u);
    EXPECT_TRUE(section.rows()[0]->warningMarker()->isVisibleTo(&section));
    EXPECT_EQ(section.rows()[0]->warningLabel()->text(), "No person found — subtract has no effect");
    EXPECT_FALSE(section.rows()[1]->warningMarker()->isVisibleTo(&section));
    EXPECT_FALSE(section.rows()[1]->warningLabel()->isVisibleTo(&section));
}

} // namespace
} // namespace vesk::test
