// Chords as the toolkit's keys, the shortcut help sheet and the shortcut editor with its
// recorder, each over a resolver of its own in a temporary folder.

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "App/Commands/ChordKeys.h"
#include "App/Commands/KeyboardShortcutsView.h"
#include "App/Commands/ShortcutSettingsView.h"
#include "Editor/Commands/KeymapResolver.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using C = CommandChord;

struct Keymap {
    explicit Keymap(const std::string& fileText = {}) {
        // Widgets need an application object; making it here means any test that builds a Keymap
        // has one.
        test::qtApplication<QApplication>();
        if (!fileText.empty()) dir.write("keymap.json", fileText);
        resolver = std::make_unique<KeymapResolver>(dir / "keymap.json");
    }
    std::string text() const {
        return fs::exists(dir / "keymap.json") ? test::readFile(dir / "keymap.json") : std::string("<none>");
    }
    // Declared before the resolver, so the resolver is destroyed first.
    test::TempDir dir;
    std::unique_ptr<KeymapResolver> resolver;
};

// The toolkit's Control maps to command, Alt to option and Meta to control. Return, keypad Enter,
// F5, Escape and a bare Shift give no chord. Backtab with Shift comes out as Shift+Tab, and an
// accented character becomes a letter chord.
TEST(ChordKeys, StrokesFromKeyPresses) {
    test::qtApplication<QApplication>();
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<CommandChord> chord; // what the press records; nothing for no key
    };
    const std::vector<Row> rows = {
        {Qt::Key_Right, Qt::NoModifier, C::right()},
        // The keypad bit an arrow may carry never reaches a stroke.
        {Qt::Key_Left, Qt::KeypadModifier, C::left()},
        {Qt::Key_Up, Qt::KeypadModifier | Qt::GroupSwitchModifier, C::up()},
        {Qt::Key_Tab, Qt::NoModifier, C::tab()},
        {Qt::Key_Backtab, Qt::ShiftModifier, CommandChord(C::Key::tab(), C::shift)},
        {Qt::Key_Space, Qt::NoModifier, C::space()},
        {Qt::Key_H, Qt::ShiftModifier, C::letter("h", C::shift)},
        {Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, C::letter("k", {C::command, C::option})},
        {Qt::Key_K, Qt::MetaModifier, C::letter("k", C::control)},
        {Qt::Key_Slash, Qt::ControlModifier, C::letter("/", C::command)},
        {0xE9, Qt::NoModifier, C::letter("\u00e9")},
        {Qt::Key_Return, Qt::NoModifier, std::nullopt},
        {Qt::Key_Enter, Qt::KeypadModifier, std::nullopt},
        {Qt::Key_F5, Qt::NoModifier, std::nullopt},
        {Qt::Key_Escape, Qt::NoModifier, std::nullopt},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers);
        // Only the end of both steps is checked, so a nullopt row holds whichever step drops the
        // key.
        EXPECT_EQ(chordFromStroke(strokeFromKeyEvent(event)), row.chord);
    }
    // A line feed or carriage return glyph never becomes a chord.
    EXPECT_EQ(chordFromStroke({C::Key::glyph("\r"), {}}), std::nullopt);
    EXPECT_EQ(chordFromStroke({C::Key::glyph("\n"), C::command}), std::nullopt);
}

TEST(ChordKeys, KeySequencesAsMenusShowThem) {
    test::qtApplication<QApplication>();
    const std::vector<std::pair<CommandChord, QString>> rows = {
        {C::letter("a", C::command), "Ctrl+A"},
        {C::letter("z", {C::command, C::shift}), "Ctrl+Shift+Z"},
        {C::letter("v", {C::command, C::option}), "Ctrl+Alt+V"},
        {C::letter("/", C::command), "Ctrl+/"},
        {C::letter(",", C::command), "Ctrl+,"},
        {C::letter("b"), "B"},
        {C::space(), "Space"},
        {CommandChord(C::Key::tab(), C::shift), "Shift+Tab"},
        // The toolkit names arrow keys in words in its menus.
        {C::right(), "Right"},
    };
    for (const auto& [chord, text] : rows) {
        // The chord goes through keySequence and back to native text, so command shows as Ctrl.
        EXPECT_EQ(nativeText(keySequence(chord)), text) << chord.token();
        // What the menus show is what the help list shows.
        if (chord.key.kind() != C::Key::Case::right) EXPECT_EQ(text.toStdString(), chord.displayKeys());
    }
}

TEST(ChordKeys, TextControlsKeepTheirKeys) {
    test::qtApplication<QApplication>();
    QLineEdit line;
    QSpinBox spin;
    QComboBox editable, plainCombo;
    editable.setEditable(true);
    QTextEdit writable, readOnly;
    readOnly.setReadOnly(true);
    QPlainTextEdit plainWritable, plainReadOnly;
    plainReadOnly.setReadOnly(true);
    QPushButton button;
    // Only controls that take typed text keep keys: editable ones return true, while read-only
    // text edits, a combo that can't be edited, a button and null return false.
    EXPECT_TRUE(textKeepsKeys(&line));
    EXPECT_TRUE(textKeepsKeys(&spin));
    EXPECT_TRUE(textKeepsKeys(&editable));
    EXPECT_FALSE(textKeepsKeys(&plainCombo));
    EXPECT_TRUE(textKeepsKeys(&writable));
    EXPECT_FALSE(textKeepsKeys(&readOnly));
    EXPECT_TRUE(textKeepsKeys(&plainWritable));
    EXPECT_FALSE(textKeepsKeys(&plainReadOnly));
    EXPECT_FALSE(textKeepsKeys(&button));
    EXPECT_FALSE(textKeepsKeys(nullptr));
}

// --- the help sheet ---------------------------------------------------------------------

TEST(KeyboardShortcutsView, CardsFollowTheResolver) {
    Keymap k;
    int customize = 0;
    KeyboardShortcutsView sheet(*k.resolver, [&] { ++customize; });
    EXPECT_EQ(sheet.size(), QSize(720, 540));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    // The five cards hold 4, 5, 4, 3 and 3 entries; the editor below has four sections and no App
    // card.
    ASSERT_EQ(sheet.cardCount(), 5);
    std::vector<std::pair<std::string, std::size_t>> cards;
    for (const ShortcutGroup& g : sheet.shownGroups()) cards.emplace_back(g.title, g.entries.size());
    EXPECT_EQ(cards, (std::vector<std::pair<std::string, std::size_t>>{
                         {"Navigation", 4}, {"View", 5}, {"Develop", 4}, {"Copy a look", 3}, {"App", 3}}));
    QLabel* slider = sheet.keysLabel("Nudge the focused develop slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->text(), QString::fromUtf8("\u2190 / \u2192 (Shift = coarse)"));
    EXPECT_EQ(slider->width(), ShortcutHelpLayout::keyColumnWidth);
    EXPECT_EQ(sheet.keysLabel("Show this list")->text(), "Ctrl+/");

    // A rebinding shows at once; the help-only rows keep their chords.
    ASSERT_EQ(k.resolver->setOverride(CommandID::showBefore, C::letter("k", C::command)), KeymapAssignment::applied());
    // The label changes with no call on the sheet, so the sheet follows the resolver's changes
    // itself; the catalog's own letter for before/after stays B.
    EXPECT_EQ(sheet.keysLabel("Show the image before your edits")->text(), "Ctrl+K");
    EXPECT_EQ(ShortcutCatalog::beforeAfterLetter(), "B");
    // resetAll drops the override, and the label goes back to B.
    k.resolver->resetAll();
    EXPECT_EQ(sheet.keysLabel("Show the image before your edits")->text(), "B");
    // Nothing here clicked Customize, so its callback never ran.
    EXPECT_EQ(customize, 0);
}

// Escape, Done and Customize each hide the sheet; only Customize runs the callback, so the count
// ends at 1. The braces end the sheet before the Keymap it reads.
TEST(KeyboardShortcutsView, DoneEscapeAndCustomizeClose) {
    Keymap k;
    int customize = 0;
    {
        KeyboardShortcutsView sheet(*k.resolver, [&] { ++customize; });
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        sheet.show();
        sheet.doneButton()->click();
        EXPECT_FALSE(sheet.isVisible());
        sheet.show();
        sheet.customizeButton()->click();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(customize, 1);
    }
}

// --- the shortcut editor ------------------------------------------------------------

class ShortcutEditor : public ::testing::Test {
protected:
    void SetUp() override { open(std::make_unique<Keymap>()); }
    // The old view is destroyed before the old keymap is replaced, since the view was built on
    // that keymap's resolver.
    void open(std::unique_ptr<Keymap> keymap) {
        view.reset();
        k = std::move(keymap);
        view = std::make_unique<ShortcutSettingsView>(*k->resolver);
        view->show();
        QApplication::setActiveWindow(view.get());
    }
    // Clicking the field starts recording; the reference stays valid until open replaces the view,
    // and later calls for the same command return the same field.
    ShortcutRecorderField& record(CommandID id) {
        ShortcutRecorderField* field = view->recorder(id);
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_TRUE(field->isRecording());
        return *field;
    }
    std::unique_ptr<Keymap> k;
    std::unique_ptr<ShortcutSettingsView> view;
};

TEST_F(ShortcutEditor, TwentyRowsInFourSections) {
    EXPECT_EQ(view->rowCount(), 20);
    EXPECT_EQ(view->sectionTitles(), (QStringList{"Navigation", "View", "Develop", "Copy a look"}));
    // No overrides at start, so no reset button is enabled, and each recorder shows its resolved
    // chord as the help shows it.
    EXPECT_FALSE(view->resetAllButton()->isEnabled());
    for (CommandID id : allCommandIDs()) {
        EXPECT_FALSE(view->resetButton(id)->isEnabled());
        EXPECT_EQ(view->recorder(id)->displayedChord().toStdString(), k->resolver->resolvedChord(id).displayKeys());
    }
    EXPECT_EQ(view->recorder(CommandID::autoTone)->size(), QSize(120, 22));
}

TEST_F(ShortcutEditor, RecordingStoresAChordAndEscapeChangesNothing) {
    ShortcutRecorderField& field = record(CommandID::autoTone);
    EXPECT_EQ(field.shownText(), "Type a shortcut");
    // Escape ends recording and shows autoTone's default Ctrl+Shift+A again; the file is never
    // created.
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_FALSE(field.isRecording());
    EXPECT_EQ(field.shownText(), "Ctrl+Shift+A");
    EXPECT_EQ(k->text(), "<none>");
    EXPECT_TRUE(view->message(CommandID::autoTone).isEmpty());

    // Ctrl and Alt go down first as presses of their own: recording goes on.
    record(CommandID::autoTone);
    QTest::keyClick(&field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(field.isRecording());
    EXPECT_EQ(field.shownText(), "Ctrl+Alt+K");
    EXPECT_TRUE(view->resetButton(CommandID::autoTone)->isEnabled());
    EXPECT_TRUE(view->resetAllButton()->isEnabled());
    // Ctrl and Alt are stored as cmd and option; only the changed command is written.
    EXPECT_EQ(k->text(), "{\n  \"autoTone\": \"cmd+option+k\"\n}\n");

    // Its own default chord again clears the override.
    record(CommandID::autoTone);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(view->resetButton(CommandID::autoTone)->isEnabled());
    EXPECT_FALSE(k->resolver->hasAnyOverride());
}

// Each refusal ends recording, shows its reason under the row and puts the shown chord back to
// Ctrl+Shift+A: B belongs to another command, Ctrl+Q is reserved, Ctrl+O and Tab are taken by the
// uses named in their messages, and Return can't be a shortcut.
TEST_F(ShortcutEditor, RefusalsAreShownUnderTheRowAndNothingIsStored) {
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::string message;
    };
    const std::vector<Row> rows = {
        {Qt::Key_B, Qt::NoModifier, "Already used by \u201cShow the image before your edits\u201d"},
        {Qt::Key_Q, Qt::ControlModifier, "Reserved by the desktop"},
        {Qt::Key_O, Qt::ControlModifier, "Used by \u201cOpen Folder\u2026\u201d"},
        {Qt::Key_Tab, Qt::NoModifier, "Used by \u201cCycle mask chips while a chip has focus\u201d"},
        {Qt::Key_Return, Qt::NoModifier, "This key can\u2019t be used as a shortcut"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        ShortcutRecorderField& field = record(CommandID::autoTone);
        // Clicking the recorder again clears the earlier message.
        EXPECT_TRUE(view->message(CommandID::autoTone).isEmpty());
        QTest::keyClick(&field, Qt::Key(row.key), row.modifiers);
        EXPECT_FALSE(field.isRecording());
        EXPECT_EQ(view->message(CommandID::autoTone).toStdString(), row.message);
        EXPECT_EQ(field.shownText(), "Ctrl+Shift+A");
    }
    // No refusal wrote anything, so the file was never made.
    EXPECT_EQ(k->text(), "<none>");
    // The message stays until the row is reset.
    view->resetButton(CommandID::autoTone)->setEnabled(true);
    view->resetButton(CommandID::autoTone)->click();
    EXPECT_TRUE(view->message(CommandID::autoTone).isEmpty());
}

TEST_F(ShortcutEditor, HeldKeysAndModifiersAloneKeepRecording) {
    ShortcutRecorderField& field = record(CommandID::showBefore);
    QTest::keyClick(&field, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(field.isRecording());
    // The last argument marks an auto-repeat; a held key's repeat must not bind.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k", true);
    QApplication::sendEvent(&field, &repeat);
    EXPECT_TRUE(field.isRecording());
    EXPECT_FALSE(k->resolver->hasAnyOverride());
    // A fresh K press binds plain k, with no modifier, and ends recording.
    QTest::keyClick(&field, Qt::Key_K);
    EXPECT_EQ(k->resolver->resolvedChord(CommandID::showBefore), C::letter("k"));
    EXPECT_FALSE(field.isRecording());
}

// A failed save keeps the chord for this run but must not pass for a stored one.
TEST_F(ShortcutEditor, AFailedSaveIsShownUnderTheRow) {
    auto blocked = std::make_unique<Keymap>();
    // A file named blocker stands where the keymap's folder must be, so writing keymap.json under
    // it fails.
    blocked->dir.write("blocker", "a file where the folder should be");
    // The resolver made by Keymap() is replaced before open, so the view is built on the blocked
    // one.
    blocked->resolver = std::make_unique<KeymapResolver>(blocked->dir / "blocker" / "keymap.json");
    open(std::move(blocked));
    ShortcutRecorderField& field = record(CommandID::autoTone);
    QTest::keyClick(&field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // The chord is in force and shown even though saving failed.
    EXPECT_EQ(field.shownText(), "Ctrl+Alt+K");
    EXPECT_TRUE(view->message(CommandID::autoTone).startsWith(QString::fromUtf8("Couldn\u2019t save your shortcuts: ")))
        << view->message(CommandID::autoTone).toStdString();
}

// "Reset All" whose save fails puts the defaults in force for this run only: the file
// keeps the overrides, so the window says so. A later change that saves nothing (a
// default chord on a command without an override) shows no old failure under its row,
// and the first save that works takes the header's message away.
TEST_F(ShortcutEditor, SaveFailuresBelongToTheChangeThatSaved) {
    auto blocked = std::make_unique<Keymap>();
    const fs::path blocker = blocked->dir.write("blocker", "a file where the folder should be");
    blocked->resolver = std::make_unique<KeymapResolver>(blocker / "keymap.json");
    open(std::move(blocked));
    const QString failure = QString::fromUtf8("Couldn\u2019t save your shortcuts: ");

    // Step 1: the save fails, and the failure shows under autoTone's row only.
    ShortcutRecorderField& autoTone = record(CommandID::autoTone);
    QTest::keyClick(&autoTone, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(view->message(CommandID::autoTone).startsWith(failure));
    EXPECT_TRUE(view->headerMessage().isEmpty());

    ShortcutRecorderField& before = record(CommandID::showBefore);
    // Step 2: B is showBefore's default and it has no override, so nothing is saved and no message
    // appears.
    QTest::keyClick(&before, Qt::Key_B);
    EXPECT_FALSE(k->resolver->hasOverride(CommandID::showBefore));
    EXPECT_TRUE(view->message(CommandID::showBefore).isEmpty()) << view->message(CommandID::showBefore).toStdString();

    ASSERT_TRUE(view->resetAllButton()->isEnabled());
    // Step 3: Reset All clears every override in memory; the failed save is reported in the
    // header, and the row's earlier message goes.
    view->resetAllButton()->click();
    EXPECT_FALSE(k->resolver->hasAnyOverride());
    EXPECT_TRUE(view->message(CommandID::autoTone).isEmpty());
    EXPECT_TRUE(view->headerMessage().startsWith(failure)) << view->headerMessage().toStdString();

    // The folder can be made now: the next save writes every chord in force.
    fs::remove(blocker);
    fs::create_directories(blocker);
    record(CommandID::autoTone);
    // record returned the same field, so the autoTone reference from step 1 still receives the
    // keys.
    QTest::keyClick(&autoTone, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(view->message(CommandID::autoTone).isEmpty());
    EXPECT_TRUE(view->headerMessage().isEmpty());
    // The file holds only autoTone, the one override in force after Reset All.
    EXPECT_EQ(test::readFile(blocker / "keymap.json"), "{\n  \"autoTone\": \"cmd+option+j\"\n}\n");
}

// A reset the resolver refuses (another command sits on the default) changes nothing
// and says why, instead of looking done.
TEST_F(ShortcutEditor, ARefusedResetIsShownUnderTheRow) {
    ASSERT_EQ(k->resolver->setOverride(CommandID::showBefore, C::letter("k", C::command)), KeymapAssignment::applied());
    // B is free once showBefore moved to Ctrl+K, so toggleHistogram can take it.
    ASSERT_EQ(k->resolver->setOverride(CommandID::toggleHistogram, C::letter("b")), KeymapAssignment::applied());
    // Resetting showBefore would put it back on B, which toggleHistogram now holds, so the
    // resolver refuses with the occupied message.
    view->resetButton(CommandID::showBefore)->click();
    EXPECT_EQ(view->message(CommandID::showBefore).toStdString(),
              KeymapConflict::occupied(CommandID::toggleHistogram).message());
    EXPECT_EQ(view->recorder(CommandID::showBefore)->displayedChord(), "Ctrl+K");
    // Refused, the row keeps Ctrl+K and its reset stays enabled for another try.
    EXPECT_TRUE(view->resetButton(CommandID::showBefore)->isEnabled());

    // Reset All clears both overrides together, so no command sits on B and showBefore returns to
    // it.
    view->resetAllButton()->click();
    EXPECT_TRUE(view->message(CommandID::showBefore).isEmpty());
    EXPECT_FALSE(view->resetAllButton()->isEnabled());
    EXPECT_EQ(view->recorder(CommandID::showBefore)->displayedChord(), "B");
}

} // namespace
} // namespace vesk
