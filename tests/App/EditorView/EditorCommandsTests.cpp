// The editor's keyboard commands in a window: the key monitor's decisions, the Edit and
// View menu items and the menu probe of the built program.

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextEdit>

#include "App/Controls/DevelopSlider.h"
#include "App/EditorView/EditorCommandMenus.h"
#include "App/EditorView/EditorCommandMonitor.h"
#include "App/EditorView/EditorView.h"
#include "App/Sync/SyncSettingsSheet.h"
#include "Editor/Commands/EditorCommandGates.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Models/CommandsModel.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

using C = CommandChord;

// Counts the key presses that reach the widget it watches.
class PressCounter : public QObject {
public:
    // Number of KeyPress events seen while installed; zero after a press means the event was
    // consumed before it reached the target's filters.
    int presses = 0;
    // Counts only KeyPress events and always returns false, so the widget still receives every
    // event and counting never changes what the test observes.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
};

// A plain focusable window holding a slider, a line edit and a read-only text edit, with a key
// monitor on it driven by a commands model and a keymap read from the fixture's directory. The
// window is active and a three-photo folder is open, so an arrow has somewhere to step.
class KeyMonitorTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        EditorFixture::SetUp();
        // The keymap file lives in the fixture's temporary directory, so the overrides set by
        // tests start from the defaults each time.
        keymap = std::make_unique<KeymapResolver>(dir / "keymap.json");
        // Without StrongFocus, window.setFocus() could not give the window itself the focus, and
        // the rows' reset relies on that to drop the previous row's focused child.
        window.setFocusPolicy(Qt::StrongFocus);
        window.resize(400, 300);
        // A child slider, so a row can focus it and check that arrows yield to it.
        slider = new DevelopSlider(0, -1, 1, "Exposure", &window);
        line = new QLineEdit(&window);
        readOnly = new QTextEdit(&window);
        // Read-only, so one row can show that a text widget which cannot be typed into does not
        // keep the arrows the way the line edit does.
        readOnly->setReadOnly(true);
        commands = std::make_unique<CommandsModel>(*editor);
        monitor = new EditorCommandMonitor(*commands, &window, *keymap);
        // Turned on so the O rows can toggle the overlay. The gate test shows toggleMaskOverlay
        // shut when the context says no overlay is available.
        monitor->maskOverlayAvailable = true;
        window.show();
        // The monitor declines presses when another window is active, as one row shows, so this
        // window must be the active one.
        QApplication::setActiveWindow(&window);
        // Three photos, so a press from the first one can step twice and still land on a photo.
        openFolder(makeFolder("shoot", 3));
    }

    // Presses the key on whichever widget has the focus; true when the monitor took it
    // (the widget never saw it).
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
        // When nothing has the focus, the press goes to the window, which is where the monitor
        // listens.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        PressCounter counter;
        // The counter is installed for this one press only and removed before returning, so a
        // stack object never stays on the widget's filter list.
        target->installEventFilter(&counter);
        // The text stays empty, so matching has to go by key code and modifiers. autoRepeat lets a
        // test imitate a held key.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
        target->removeEventFilter(&counter);
        return counter.presses == 0;
    }

    // Gives the loupe a viewport and metrics before cycling it, so the cycle leaves fit. The
    // assertion stops only this helper, but the failure is still recorded, and rows that expect
    // panning then fail visibly.
    void zoom() {
        editor->loupe().updateZoomViewport({800, 600}, {1000, 700});
        editor->loupe().updateLoupeMetrics(2, 4);
        editor->cycleLoupe(std::nullopt);
        ASSERT_GT(editor->loupe().zoomScale(), 1.0);
    }

    std::unique_ptr<KeymapResolver> keymap;
    std::unique_ptr<CommandsModel> commands;
    // Members are built in declaration order, so this comma expression runs before window is
    // constructed. The bool itself is never read.
    bool application = (qtApplication<QApplication>(), true); // before any widget
    // Declared after keymap and commands, so it is destroyed before them, and its children go
    // before the objects they were built from.
    QWidget window;
    DevelopSlider* slider = nullptr;
    QLineEdit* line = nullptr;
    QTextEdit* readOnly = nullptr;
    EditorCommandMonitor* monitor = nullptr;
};

// Each row sets up a state, presses one chord and states whether the monitor took the press and
// which single effect, if any, followed.
TEST_F(KeyMonitorTest, DecidesEachPressByWindowFocusChordAndGate) {
    QWidget other;
    // Each check after the press compares one observed change with the row's effect, so a row
    // fails both on a missing effect and on any extra one. For example, an unexpected zoom change
    // fails a stepped row.
    enum class Effect { none, stepped, panned, zoomed, before, histogram, clipping, overlay };
    struct Row {
        const char* name;
        std::function<void()> prepare;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        Effect effect;
    };
    // Rows with no setup run straight from the reset state.
    const auto nothing = [] {};
    const std::vector<Row> rows = {
        {"right steps", nothing, Qt::Key_Right, Qt::NoModifier, true, Effect::stepped},
        {"a focused slider takes the arrows", [&] { slider->setFocus(); }, Qt::Key_Right, Qt::NoModifier, false,
         Effect::none},
        {"shift+right matches nothing", nothing, Qt::Key_Right, Qt::ShiftModifier, false, Effect::none},
        {"arrows from the keypad block match", nothing, Qt::Key_Right, Qt::KeypadModifier, true, Effect::stepped},
        {"zoomed: right pans", [&] { zoom(); }, Qt::Key_Right, Qt::NoModifier, true, Effect::panned},
        {"zoomed: up pans", [&] { zoom(); }, Qt::Key_Up, Qt::NoModifier, true, Effect::panned},
        {"zoomed with a focused slider: up still pans",
         [&] {
             zoom();
             slider->setFocus();
         },
         Qt::Key_Up, Qt::NoModifier, true, Effect::panned},
        {"at fit: up passes", nothing, Qt::Key_Up, Qt::NoModifier, false, Effect::none},
        {"click mode: right steps even zoomed",
         [&] {
             zoom();
             editor->toolState().setCropping(true);
         },
         Qt::Key_Right, Qt::NoModifier, true, Effect::stepped},
        {"click mode: Z passes", [&] { editor->toolState().setCropping(true); }, Qt::Key_Z, Qt::NoModifier, false,
         Effect::none},
        {"click mode: Space passes", [&] { editor->toolState().setCropping(true); }, Qt::Key_Space, Qt::NoModifier,
         false, Effect::none},
        {"Z zooms", nothing, Qt::Key_Z, Qt::NoModifier, true, Effect::zoomed},
        {"B shows the original", nothing, Qt::Key_B, Qt::NoModifier, true, Effect::before},
        {"H shows the histogram", nothing, Qt::Key_H, Qt::NoModifier, true, Effect::histogram},
        {"shift+H without the histogram is swallowed and does nothing", nothing, Qt::Key_H, Qt::ShiftModifier, true,
         Effect::none},
        {"shift+H with the histogram flips clipping", [&] { editor->setShowHistogram(true); }, Qt::Key_H,
         Qt::ShiftModifier, true, Effect::clipping},
        {"O without a mask passes", nothing, Qt::Key_O, Qt::NoModifier, false, Effect::none},
        {"O with a mask toggles the overlay",
         [&] { ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial)); }, Qt::Key_O, Qt::NoModifier,
         true, Effect::overlay},
        {"O with a mask in the before view passes",
         [&] {
             ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial));
             editor->setShowBefore(true);
         },
         Qt::Key_O, Qt::NoModifier, false, Effect::none},
        {"a line edit keeps its keys", [&] { line->setFocus(); }, Qt::Key_Right, Qt::NoModifier, false, Effect::none},
        {"a read-only text edit does not", [&] { readOnly->setFocus(); }, Qt::Key_Right, Qt::NoModifier, true,
         Effect::stepped},
        {"another active window blocks", [&] { monitor->activeWindowForTesting = [&] { return &other; }; },
         Qt::Key_Right, Qt::NoModifier, false, Effect::none},
        {"Return never matches", nothing, Qt::Key_Return, Qt::NoModifier, false, Effect::none},
        {"Enter never matches", nothing, Qt::Key_Enter, Qt::KeypadModifier, false, Effect::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh start: first photo, fit, no tool, nothing shown, the window's own focus.
        monitor->activeWindowForTesting = nullptr;
        editor->toolState().setCropping(false);
        editor->loupe().resetZoom();
        editor->setShowBefore(false);
        editor->setShowHistogram(false);
        // Masks added by earlier O rows are removed here, so each O row starts without a mask
        // unless its own setup adds one.
        if (!editor->session().recipe().locals.empty()) editor->resetRecipe();
        editor->toolState().setShowMaskOverlay(false);
        // Back to the first photo, so a Right press has a next photo and the index change can be
        // seen.
        editor->select(std::int64_t(0));
        settle();
        // Takes the focus from whatever child the previous row focused, such as the slider or the
        // line edit.
        window.setFocus();
        ASSERT_TRUE(editor->selectedImageIsEditable());
        row.prepare();
        // The state is read after the row's setup and before the press, so only the press's own
        // changes count.
        const auto index = editor->sessionLibrary().selectionIndex();
        const auto center = editor->loupe().zoomCenter();
        const double scale = editor->loupe().zoomScale();
        const bool overlay = editor->toolState().showMaskOverlay();
        const bool clipping = editor->showClipping();
        const bool histogram = editor->showHistogram();
        const bool before = editor->showBefore();

        // press() returns true when the widget never saw the key. "handled" therefore means the
        // monitor consumed it.
        EXPECT_EQ(press(row.key, row.modifiers), row.handled);
        settle();
        EXPECT_EQ(editor->sessionLibrary().selectionIndex() != index, row.effect == Effect::stepped);
        // The pan check is exact equality on the zoom center. Any move at all, on either axis,
        // counts as a pan.
        EXPECT_EQ(!(editor->loupe().zoomCenter() == center), row.effect == Effect::panned);
        // Another photo starts at fit.
        if (row.effect != Effect::stepped) {
            // Skipped for stepped rows because stepping may change the scale. The "click mode:
            // right steps even zoomed" row starts zoomed and then lands on a new photo.
            EXPECT_EQ(editor->loupe().zoomScale() != scale, row.effect == Effect::zoomed);
        }
        EXPECT_EQ(editor->showBefore() != before, row.effect == Effect::before);
        EXPECT_EQ(editor->showHistogram() != histogram, row.effect == Effect::histogram);
        EXPECT_EQ(editor->showClipping() != clipping, row.effect == Effect::clipping);
        EXPECT_EQ(editor->toolState().showMaskOverlay() != overlay, row.effect == Effect::overlay);
    }
}

TEST_F(KeyMonitorTest, RebindingsRepeatsPopupsAndSharedChords) {
    // The window's focus, so no child widget keeps the arrows.
    window.setFocus();
    // A held arrow keeps stepping.
    EXPECT_TRUE(press(Qt::Key_Right));
    // The auto-repeated press is taken too. Two steps from the first photo give index 2.
    EXPECT_TRUE(press(Qt::Key_Right, Qt::NoModifier, true));
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), 2);
    settle();

    // A rebound command follows its chord; the old chord does nothing any more.
    ASSERT_EQ(keymap->setOverride(CommandID::showBefore, C::letter("k", C::command)), KeymapAssignment::applied());
    // False means B now reaches the widget, and the before view stays off.
    EXPECT_FALSE(press(Qt::Key_B));
    EXPECT_FALSE(editor->showBefore());
    EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier));
    EXPECT_TRUE(editor->showBefore());

    // An open menu keeps its arrows.
    QMenu menu(&window);
    menu.addAction("One");
    menu.addAction("Two");
    // A real popup, so that QApplication::activePopupWidget() is set while the arrow is sent.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    const auto index = editor->sessionLibrary().selectionIndex();
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // Sent straight to the menu rather than through press(). The unchanged index below shows the
    // monitor left the arrow to the open popup.
    QApplication::sendEvent(&menu, &left);
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), index);
    menu.close();
    // So does the menu bar while it is walked with the keyboard.
    auto* bar = new QMenuBar(&window);
    bar->addMenu("&Edit");
    bar->show();
    bar->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), bar);
    // False: the bar received Left, and the photo did not change.
    EXPECT_FALSE(press(Qt::Key_Left));
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), index);
    window.setFocus();
    // Once the focus is back on the window, the same Left is taken and steps to another photo.
    EXPECT_TRUE(press(Qt::Key_Left));
    EXPECT_NE(editor->sessionLibrary().selectionIndex(), index);

    // Two monitor commands on one chord (the resolver never lets a file do this, the
    // matching rule holds anyway): the first in table order is the one found.
    const auto first = EditorCommandMap::monitorCommand({C::Key::glyph("j"), {}}, [](CommandID id) {
        return id == CommandID::toggleHistogram || id == CommandID::toggleClipping
                   ? C::letter("j")
                   : EditorCommandMap::command(id).chord;
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, CommandID::toggleHistogram);
}

TEST_F(KeyMonitorTest, GatesOpenOnlyInTheirStates) {
    using G = CommandGate;
    struct Row {
        const char* name;
        std::function<void()> prepare;
        bool sliderFocused;
        // Lists only the gates checked in this row. A gate missing from the map is not asserted
        // either way.
        std::map<G, bool> open;
    };
    const std::vector<Row> rows = {
        {"editable, fit",
         [] {},
         false,
         {{G::always, true},
          {G::selectedEditable, true},
          {G::selectedEditableNotClickMode, true},
          {G::selectedEditableHasMaskNotBefore, false},
          {G::selectedEditableCanSync, false},
          {G::loupeActive, false},
          {G::arrowsYieldToSlider, true}}},
        {"a slider has the keys", [] {}, true, {{G::arrowsYieldToSlider, false}, {G::selectedEditable, true}}},
        {"another photo selected too",
         [&] { editor->commandClick(photo(dir / "shoot", 2)); },
         false,
         {{G::selectedEditableCanSync, true}}},
        {"zoomed", [&] { zoom(); }, false, {{G::loupeActive, true}}},
        {"zoomed with a click tool",
         [&] {
             zoom();
             editor->toolState().setCropping(true);
         },
         false,
         {{G::loupeActive, false}, {G::selectedEditableNotClickMode, false}, {G::selectedEditable, true}}},
        {"a mask",
         [&] { ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial)); },
         false,
         {{G::selectedEditableHasMaskNotBefore, true}}},
        {"nothing selected",
         [&] { openFolder(makeFolder("empty", 0)); },
         false,
         {{G::always, true}, {G::selectedEditable, false}, {G::selectedEditableCanSync, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reopening the folder undoes the "nothing selected" row, and the steps below clear the
        // tool, the zoom, the masks and any extra selection left by the other rows.
        openFolder(dir / "shoot");
        editor->toolState().setCropping(false);
        editor->loupe().resetZoom();
        if (!editor->session().recipe().locals.empty()) editor->resetRecipe();
        editor->clearMultiSelection();
        settle();
        row.prepare();
        settle();
        // The fields are the editor, whether a slider has the focus, and whether an overlay is on
        // screen. This loop always says an overlay is shown.
        const EditorCommandContext context{*editor, row.sliderFocused, true};
        // rawValue names the failing gate in the message, since one row checks several gates.
        for (const auto& [gate, open] : row.open) EXPECT_EQ(isEnabled(gate, context), open) << rawValue(gate);
    }
    // Beyond its gate a paste waits for a copied look; the assists' command follows its
    // gate alone.
    openFolder(dir / "shoot");
    const EditorCommandContext context{*editor, false, true};
    ASSERT_TRUE(isEnabled(CommandGate::selectedEditable, context));
    // selectedEditable is open, yet the paste stays shut because nothing has been copied yet.
    EXPECT_FALSE(isEnabled(EditorCommandMap::command(CommandID::pasteLook), context));
    EXPECT_TRUE(isEnabled(EditorCommandMap::command(CommandID::autoTone), context));
    // The exposure is changed before copying, so the clipboard holds a look.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    editor->lookClipboardService().copy();
    EXPECT_TRUE(isEnabled(EditorCommandMap::command(CommandID::pasteLook), context));
    EXPECT_TRUE(isEnabled(EditorCommandMap::command(CommandID::resetRecipe), context));
    // Without an overlay on screen the overlay toggle is shut too.
    ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial));
    EXPECT_TRUE(isEnabled(EditorCommandMap::command(CommandID::toggleMaskOverlay), context));
    // The same editor state with no overlay on screen shuts the toggle. Only the third context
    // field differs from the call above.
    EXPECT_FALSE(isEnabled(EditorCommandMap::command(CommandID::toggleMaskOverlay), {*editor, false, false}));
}

// A window shortcut (or a menu mnemonic) on a monitor command's keys does not take the
// press while the command can run; once its gate closes the shortcut gets it again.
TEST_F(KeyMonitorTest, ClaimsItsPressesBeforeWindowShortcuts) {
    window.setFocus();
    // A window shortcut on B, the same chord as the showBefore command.
    QAction other(&window);
    other.setShortcut(QKeySequence(Qt::Key_B));
    window.addAction(&other);
    int triggered = 0;
    QObject::connect(&other, &QAction::triggered, [&] { ++triggered; });
    // keyClick sends press and release through Qt's shortcut handling, unlike press(). The monitor
    // gets B first, and the action never fires.
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_TRUE(editor->showBefore());
    EXPECT_EQ(triggered, 0);

    // An empty folder leaves nothing editable selected. With the gate shut, the monitor lets B go
    // and the shortcut fires once.
    openFolder(makeFolder("empty", 0));
    ASSERT_FALSE(editor->selectedImageIsEditable());
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_EQ(triggered, 1);
}

// The commands' model hands the gates the editor and what the view knows, runs the
// monitor's actions and the editor's menu commands, and says `changed` for what the
// menu items read.
TEST_F(KeyMonitorTest, CommandsModelAsksTheGatesAndRunsTheCommands) {
    const auto& next = EditorCommandMap::command(CommandID::nextImage);
    EXPECT_TRUE(commands->isEnabled(next));
    // The context is {slider focused, overlay shown}, so a focused slider shuts the arrow command
    // here.
    EXPECT_FALSE(commands->isEnabled(next, {true, false})) << "a focused slider keeps the arrows";
    commands->performMonitorAction(next);
    settle();
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), 1);
    commands->performMonitorAction(EditorCommandMap::command(CommandID::toggleHistogram));
    EXPECT_TRUE(editor->showHistogram());
    // A menu command does nothing as a monitor action.
    commands->performMonitorAction(EditorCommandMap::command(CommandID::selectAllShown));
    // At most one: the current photo may count as the selection, but nothing was selected all at
    // once.
    EXPECT_LE(editor->sessionLibrary().multiSelection().size(), 1u);

    ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial));
    const auto& overlay = EditorCommandMap::command(CommandID::toggleMaskOverlay);
    // The default context says no overlay is on screen, so the toggle stays shut even with a mask
    // present.
    EXPECT_FALSE(commands->isEnabled(overlay)) << "no overlay on screen";
    EXPECT_TRUE(commands->isEnabled(overlay, {false, true}));

    int changes = 0;
    // Counts every changed signal from here on. The checks below reset it to zero where they need
    // a clean count.
    QObject::connect(commands.get(), &CommandsModel::changed, [&changes] { ++changes; });
    const auto& paste = EditorCommandMap::command(CommandID::pasteLook);
    EXPECT_FALSE(commands->isEnabled(paste));
    // Copying changes the paste items' state, so changed must fire.
    commands->copyLook();
    EXPECT_GT(changes, 0) << "the copied look opens the pastes";
    EXPECT_TRUE(commands->isEnabled(paste));

    changes = 0;
    editor->setShowBefore(true);
    editor->setShowBefore(false);
    // Toggling the before view twice must not emit changed, since no menu item reads it.
    EXPECT_EQ(changes, 0) << "the before view is no menu item's business";

    commands->selectAllShown();
    settle();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(editor->sessionLibrary().multiSelection().size(), 3u);
    // Three photos are selected, and the current one is not a target: 3 − 1 = 2.
    EXPECT_EQ(commands->syncTargetCount(), 2u);
    commands->clearMultiSelection();
    settle();
    EXPECT_LE(editor->sessionLibrary().multiSelection().size(), 1u);
    EXPECT_EQ(commands->syncTargetCount(), 0u);

    // The look of the second photo (its mask and its exposure) onto the others.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    commands->copyLook();
    commands->pasteLookToAllShown();
    settle();
    // All three shown photos are counted, the source included.
    EXPECT_EQ(editor->statusLine().statusMessage(), "Applied the look to 3 photos");
    editor->select(std::int64_t(0));
    settle();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    // Spoils the first photo's exposure, so the paste below has to restore 0.5 from the clipboard.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = -1; });
    commands->pasteLook();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    EXPECT_EQ(editor->statusLine().statusMessage(), "Pasted develop settings");

    // The assist starts its analysis of the selected photo.
    EXPECT_FALSE(editor->toolState().activeAutoKind());
    // Set before autoTone. The test expects the analysis to be still running right after the call.
    holdVision = true;
    commands->autoTone();
    EXPECT_EQ(editor->toolState().activeAutoKind(), AppliedAutoAdjust::tone);
    EXPECT_TRUE(editor->toolState().analyzingAuto());
}

// --- the Edit and View menus ---------------------------------------------------------

class CommandMenusTest : public EditorFixture {
protected:
    // A main window with Edit and View menus and an EditorView as its central widget. The menus
    // are built from the commands model, those two menus, a lambda returning shownView, and the
    // keymap.
    void SetUp() override {
        qtApplication<QApplication>();
        EditorFixture::SetUp();
        keymap = std::make_unique<KeymapResolver>(dir / "keymap.json");
        edit = window.menuBar()->addMenu("&Edit");
        viewMenu = window.menuBar()->addMenu("&View");
        view = new EditorView(*editor, &window);
        window.setCentralWidget(view);
        commands = std::make_unique<CommandsModel>(*editor);
        menus = std::make_unique<EditorCommandMenus>(
            *commands, *edit, *viewMenu, [this] { return shownView; }, *keymap);
        window.resize(1000, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    void TearDown() override {
        // The menus are released before EditorFixture::TearDown runs, not at member destruction
        // afterwards.
        menus.reset();
        EditorFixture::TearDown();
    }
    QAction* item(CommandID id) { return menus->action(id); }

    std::unique_ptr<KeymapResolver> keymap;
    std::unique_ptr<CommandsModel> commands;
    // Runs before window is constructed, since members are built in declaration order.
    bool application = (qtApplication<QApplication>(), true); // before any widget
    QMainWindow window;
    QMenu* edit = nullptr;
    QMenu* viewMenu = nullptr;
    EditorView* view = nullptr;
    EditorView* shownView = nullptr;
    std::unique_ptr<EditorCommandMenus> menus;
};

TEST_F(CommandMenusTest, ItemsCarryTheChordsInForce) {
    openFolder(makeFolder("shoot", 3));
    editor->clearMultiSelection();
    QAction* selectAll = item(CommandID::selectAllShown);
    EXPECT_EQ(selectAll->text(), "Select All Shown");
    EXPECT_EQ(selectAll->shortcut().toString(QKeySequence::NativeText), "Ctrl+A");
    // Goes through the window's shortcut handling, so the item's Ctrl+A runs Select All Shown on
    // all three photos.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor->sessionLibrary().multiSelection().size(), 3u);

    editor->clearMultiSelection();
    ASSERT_EQ(keymap->setOverride(CommandID::selectAllShown, C::letter("k", C::command)), KeymapAssignment::applied());
    // The item's shortcut follows the override at once, with no refresh call.
    EXPECT_EQ(selectAll->shortcut().toString(QKeySequence::NativeText), "Ctrl+K");
    // The old chord no longer selects anything.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_LE(editor->sessionLibrary().multiSelection().size(), 1u);
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(editor->sessionLibrary().multiSelection().size(), 3u);

    // Removing the override returns the item to its default chord.
    EXPECT_EQ(keymap->reset(CommandID::selectAllShown), KeymapReset::removed());
    EXPECT_EQ(selectAll->shortcut().toString(QKeySequence::NativeText), "Ctrl+A");

    // A line edit keeps Ctrl+A for its own text.
    editor->clearMultiSelection();
    auto* field = new QLineEdit("text", view);
    field->show();
    field->setFocus();
    // A focused line edit takes Ctrl+A to select its own text, and the photos' multi-selection is
    // left as it was.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_LE(editor->sessionLibrary().multiSelection().size(), 1u);
    EXPECT_EQ(field->selectedText(), "text");
}

TEST_F(CommandMenusTest, EnablementFollowsGatesAndTheShownView) {
    // Nothing open, no view: the always-open pair only; the toggles show as on.
    for (CommandID id : {CommandID::selectAllShown, CommandID::deselect}) EXPECT_TRUE(item(id)->isEnabled());
    for (CommandID id : {CommandID::resetRecipe, CommandID::syncSettings, CommandID::toggleFilmstrip,
                         CommandID::toggleInspector, CommandID::pasteLook})
        EXPECT_FALSE(item(id)->isEnabled()) << rawValue(id);
    EXPECT_TRUE(item(CommandID::toggleFilmstrip)->isChecked());
    // The count in the title is zero while nothing is selected besides the current photo.
    EXPECT_EQ(item(CommandID::syncSettings)->text(), QString::fromUtf8("Sync Settings to Selection (0)\u2026"));

    shownView = view;
    // refresh() re-reads shownView, which now returns the view, so the view items open.
    menus->refresh();
    EXPECT_TRUE(item(CommandID::toggleFilmstrip)->isEnabled());
    EXPECT_FALSE(item(CommandID::resetRecipe)->isEnabled()) << "not editable";
    openFolder(makeFolder("shoot", 3));
    // The item follows the opened folder without a refresh call.
    EXPECT_TRUE(item(CommandID::resetRecipe)->isEnabled());

    // Hiding the filmstrip keeps the inspector as it is.
    EditorChromeVisibility hidden = view->chromeVisibility();
    hidden.showsInspector = false;
    view->setChromeVisibility(hidden);
    // The inspector was hidden first. Toggling the filmstrip afterwards must leave the inspector
    // hidden too.
    item(CommandID::toggleFilmstrip)->trigger();
    EXPECT_FALSE(view->chromeVisibility().showsFilmstrip);
    EXPECT_FALSE(view->chromeVisibility().showsInspector);

    // The sync count and the item follow the selection (the fixture's sync service is
    // the application's; SyncMenuTest opens its sheet).
    EXPECT_FALSE(item(CommandID::syncSettings)->isEnabled()) << "nothing but the current photo is selected";
    // The command-click adds the third photo to the selection, which makes one sync target.
    editor->commandClick(photo(dir / "shoot", 2));
    advance(1);
    menus->refresh();
    EXPECT_EQ(item(CommandID::syncSettings)->text(), QString::fromUtf8("Sync Settings to Selection (1)\u2026"));
    EXPECT_TRUE(item(CommandID::syncSettings)->isEnabled());

    // A stale item does not run a closed gate: the slot asks again.
    shownView = nullptr;
    const auto before = view->chromeVisibility();
    item(CommandID::toggleFilmstrip)->trigger();
    EXPECT_EQ(view->chromeVisibility().showsFilmstrip, before.showsFilmstrip);
    EXPECT_FALSE(item(CommandID::toggleFilmstrip)->isEnabled());
}

// The item opens the shown view's sheet, from the menu and from its chord.
class SyncMenuTest : public CommandMenusTest {
protected:
    // Collects visible sheets among the window's descendants. A rejected sheet may still exist
    // hidden and is left out.
    std::vector<SyncSettingsSheet*> shownSheets() {
        std::vector<SyncSettingsSheet*> out;
        for (SyncSettingsSheet* sheet : window.findChildren<SyncSettingsSheet*>())
            if (sheet->isVisible()) out.push_back(sheet);
        return out;
    }
};

TEST_F(SyncMenuTest, TheItemOpensTheSyncSheet) {
    shownView = view;
    openFolder(makeFolder("shoot", 3));
    advance(1); // the photo's recipe is mounted and its preview decoded
    ASSERT_TRUE(editor->selectedImageIsEditable());
    menus->refresh();
    QAction* sync = item(CommandID::syncSettings);
    // Only the current photo is selected, so there is no sync target yet.
    EXPECT_FALSE(sync->isEnabled()) << "nothing but the current photo is selected";

    editor->commandClick(photo(dir / "shoot", 2)); // opens the clicked photo too
    advance(1);
    menus->refresh();
    EXPECT_EQ(sync->text(), QString::fromUtf8("Sync Settings to Selection (1)\u2026"));
    ASSERT_TRUE(sync->isEnabled());
    // The default chord of the sync command, as shown by the item.
    EXPECT_EQ(sync->shortcut().toString(QKeySequence::NativeText), "Ctrl+Alt+S");

    // Triggering the item opens exactly one modal sheet, and rejecting it hides the sheet again.
    sync->trigger();
    auto sheets = shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0]->isModal());
    sheets[0]->reject();
    EXPECT_TRUE(shownSheets().empty());

    // The chord goes through the window's shortcut and opens one sheet again.
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shownSheets().size(), 1u);
}

// --- the probe of the built program --------------------------------------------------------

std::vector<std::string> probeLines(const std::string& environment = "QT_QPA_PLATFORM=offscreen") {
    // VESK_PROGRAM is pasted into the quoted command as a string literal. VESK_PRINT_MENUS=1 asks
    // the program to print its menus, and stderr is dropped so only the printed lines are parsed.
    const CommandOutput run = runCommand("env " + environment + " VESK_PRINT_MENUS=1 \"" VESK_PROGRAM "\" 2>/dev/null");
    // The environment is part of the failure message, since each test runs the program under
    // several.
    EXPECT_EQ(run.exitCode, 0) << environment;
    return fullLines(run.out);
}

// Exact whole-line match, so a line with extra fields does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MenuProbe, PrintsEveryItemWithTheChordsInForce) {
    // Kept for the whole test: the second run reads the keymap written beneath it.
    TempDir dir;
    auto lines = probeLines();
    EXPECT_TRUE(contains(lines, "Edit\tSelect All Shown\tCtrl+A\tenabled"));
    EXPECT_TRUE(contains(lines, "Help\tKeyboard Shortcuts\u2026\tCtrl+/\tenabled"));
    EXPECT_TRUE(contains(lines, "File\tQuit\tCtrl+Q\tenabled"));
    EXPECT_TRUE(contains(lines, "View\tFilmstrip\tCtrl+Shift+L\tdisabled"));
    // Exactly three tabs, so every line has four fields: menu, item, chord and enabled state.
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;

    // A user keymap written under the directory's home. "cmd+k" is printed as Ctrl+K.
    dir.write("home/.config/Vesk/keymap.json", R"({"selectAllShown": "cmd+k"})");
    lines = probeLines();
    EXPECT_TRUE(contains(lines, "Edit\tSelect All Shown\tCtrl+K\tenabled"));
    // The old chord must be gone from every item, not just from Select All Shown.
    for (const auto& line : lines) EXPECT_EQ(line.find("\tCtrl+A\t"), std::string::npos) << line;
}

// Like the other packaging probes, the menus are printed without a display (and without
// a session bus), the platform left unnamed: the same lines as on the offscreen platform.
TEST(MenuProbe, AnswersWithoutADisplay) {
    TempDir dir;
    // Points the session bus at a path that does not exist, so the run has no bus.
    const std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";
    // env -u removes DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, so no platform is named.
    const auto lines = probeLines("-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + noBus);
    EXPECT_TRUE(contains(lines, "File\tQuit\tCtrl+Q\tenabled"));
    // The output must match the offscreen run line for line and in the same order.
    EXPECT_EQ(lines, probeLines("QT_QPA_PLATFORM=offscreen " + noBus));
}

} // namespace
} // namespace vesk::test
