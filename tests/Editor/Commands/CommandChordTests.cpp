/*
 * Keyboard chords are tested as keymap text and as values. KeymapStore::parseToken reads a token,
 * token() writes one in a fixed modifier order, and each command table chord must survive that
 * round trip. displayKeys() is checked against hand-written rows and against Qt's native menu
 * text, built through toolkitSequence. Equality and hashing treat canonically equal glyphs as one
 * key but keep case apart, and lower-casing must not follow the process locale. The modifier set
 * is checked as four bits, and chordtext::isVisibleKey decides which keys count as visible.
 */
#include <clocale>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <QLocale>

#include "Editor/Commands/CommandChord.h"
#include "Platform/Foundation/Error.h"
#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Commands/KeymapStore.h"
#include "TestSupport/QtApplication.h"

#include "CommandsTestSupport.h"

namespace vesk {
namespace {

using test::C;
using test::named;

// Surrounding white space is trimmed, and case and modifier order are free. Refused are: spaces
// around "+", empty segments, a repeated modifier, a modifier after the key, a token with no key,
// unknown names such as "f1" and "esc", and the desktop's own modifier words.
TEST(CommandChordParser, ReadsTheTokenTable) {
    const CommandChord cmdShiftC = C::letter("c", {C::command, C::shift});
    struct Row {
        std::string text;
        std::optional<CommandChord> expected;
    };
    const std::vector<Row> rows = {
        {"cmd+shift+c", cmdShiftC},
        {"CMD+Shift+C", cmdShiftC},
        {"shift+cmd+c", cmdShiftC},
        {"  \tcmd+shift+c\n", cmdShiftC},
        {"Z", C::letter("z")},
        {"cmd+Space", named(C::Key::space(), C::command)},
        {"shift+TAB", named(C::Key::tab(), C::shift)},
        {"cmd + c", std::nullopt},
        {"cmd+c+", std::nullopt},
        {"+c", std::nullopt},
        {"cmd++c", std::nullopt},
        {"cmd+cmd+c", std::nullopt},
        {"c+cmd", std::nullopt},
        {"cmd+shift", std::nullopt},
        {"ctrl+c", std::nullopt},
        {"cmd+f1", std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"+", std::nullopt},
        // The desktop's words for the modifiers are not the file's words.
        {"alt+c", std::nullopt},
        {"meta+c", std::nullopt},
        {"command+c", std::nullopt},
        {"esc", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(KeymapStore::parseToken(row.text), row.expected);
    }
}

// Every chord in the command table must parse back from its own token to an equal chord, so a
// table entry that writes an unreadable token fails here.
TEST(CommandChordParser, ReadsEveryTableChordBackFromItsToken) {
    for (const EditorCommand& entry : EditorCommandMap::commands()) {
        SCOPED_TRACE(entry.chord.token());
        EXPECT_EQ(KeymapStore::parseToken(entry.chord.token()), entry.chord);
    }
    // Chords beyond the table: all four modifiers, an accented letter, a digit, a punctuation key
    // and a named arrow key.
    for (const CommandChord& chord :
         {C::letter("k", {C::command, C::shift, C::option, C::control}), C::letter("\xc3\xa9", C::option),
          C::letter("7"), C::letter("/", C::command), named(C::Key::down(), C::control)}) {
        SCOPED_TRACE(chord.token());
        EXPECT_EQ(KeymapStore::parseToken(chord.token()), chord);
    }
}

// One key means one grapheme: a base letter with a combining mark is read in its composed form, a
// two-code-point flag is accepted, and two plain letters are refused.
TEST(CommandChordParser, AcceptsOneGraphemeNotOneCodePoint) {
    // e + combining acute is one grapheme, read as the composed glyph.
    EXPECT_EQ(KeymapStore::parseToken("cmd+e\xcc\x81"), C::letter("\xc3\xa9", C::command));
    // A flag is two code points and one grapheme.
    EXPECT_TRUE(KeymapStore::parseToken("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa").has_value());
    EXPECT_FALSE(KeymapStore::parseToken("ab").has_value());
}

// A key must type something visible that stands alone: control, format, combining and
// space characters are refused (the keymap then skips that one member).
TEST(CommandChordParser, RefusesKeysThatTypeNothingVisible) {
    // std::string with an explicit length keeps the NUL byte, which a plain C string literal would
    // cut off.
    const std::vector<std::pair<std::string, std::optional<CommandChord>>> rows = {
        {std::string("cmd+\0", 5), std::nullopt},
        {std::string("\0", 1), std::nullopt},
        {"cmd+\x07", std::nullopt},                      // BEL
        {"cmd+\x7f", std::nullopt},                      // DEL
        {"cmd+\x1b", std::nullopt},                      // ESC
        {"cmd+\xc2\x85", std::nullopt},                  // NEXT LINE, a C1 control
        {"cmd+\xe2\x80\x8b", std::nullopt},              // ZERO WIDTH SPACE
        {"cmd+\xe2\x80\x8d", std::nullopt},              // ZERO WIDTH JOINER
        {"cmd+\xe2\x80\xae", std::nullopt},              // RIGHT-TO-LEFT OVERRIDE
        {"cmd+\xef\xbb\xbf", std::nullopt},              // BYTE ORDER MARK
        {"cmd+\xe2\x80\xa8", std::nullopt},              // LINE SEPARATOR
        {"cmd+\xc2\xa0", std::nullopt},                  // NO-BREAK SPACE
        {"cmd+\xe3\x80\x80", std::nullopt},              // IDEOGRAPHIC SPACE
        {"cmd+\xcc\x81", std::nullopt},                  // a lone COMBINING ACUTE ACCENT
        {"cmd+q\xcc\x87", std::nullopt},                 // q with a COMBINING DOT ABOVE: no composed form
        {"cmd+x\xcc\xa3\xcc\x87", std::nullopt},         // two marks
        {"cmd+1\xef\xb8\x8f\xe2\x83\xa3", std::nullopt}, // a keycap sequence
        // What composes is its letter; visible symbols stay keys.
        {"cmd+a\xcc\x87", C::letter("\xc8\xa7", C::command)}, // a with a dot above
        {"cmd+\xc3\xa9", C::letter("\xc3\xa9", C::command)},
        {"cmd+\\", C::letter("\\", C::command)},
        {"cmd+\xc3\x9f", C::letter("\xc3\x9f", C::command)},
        {"\xe2\x82\xac", C::letter("\xe2\x82\xac")},
    };
    for (const auto& [text, expected] : rows) {
        // escapedText keeps the trace readable when the row holds control or invisible bytes.
        SCOPED_TRACE(escapedText(text));
        EXPECT_EQ(KeymapStore::parseToken(text), expected);
    }
}

// Tokens always list cmd, shift, option, control in that order, whatever order the chord was built
// with, and write the key in lower case.
TEST(CommandChordToken, FollowsTheFixedModifierOrderAndLowerCases) {
    EXPECT_EQ(C::letter("c", {C::shift, C::command}).token(), "cmd+shift+c");
    EXPECT_EQ(C::letter("c", {C::command, C::shift}).token(), "cmd+shift+c");
    EXPECT_EQ(C::letter("k", {C::control, C::option, C::shift, C::command}).token(), "cmd+shift+option+control+k");
    EXPECT_EQ(C::letter("v", {C::command, C::option}).token(), "cmd+option+v");
    EXPECT_EQ(C::letter("h", C::shift).token(), "shift+h");
    EXPECT_EQ(C::letter("/", C::command).token(), "cmd+/");
    EXPECT_EQ(C::space().token(), "space");
    EXPECT_EQ(C::left().token(), "left");

    // Upper case writes lower case and reads back as a different chord.
    const CommandChord upper = C::letter("A");
    // Equality is case-sensitive, so "a" parses to the lower-case chord, which differs from the
    // upper-case "A" it came from.
    EXPECT_EQ(upper.token(), "a");
    EXPECT_NE(KeymapStore::parseToken(upper.token()), upper);
    // "+" and white space write tokens the parser refuses.
    EXPECT_EQ(C::letter("+", C::command).token(), "cmd++");
    EXPECT_FALSE(KeymapStore::parseToken(C::letter("+", C::command).token()));
    EXPECT_FALSE(KeymapStore::parseToken(C::letter(" ", C::command).token()));
}

// Display uses a different order from tokens: Meta, Ctrl, Alt, Shift. Command shows as Ctrl,
// option as Alt and control as Meta. Letters are upper-cased, and arrow keys show as arrow
// symbols.
TEST(CommandChordDisplay, ShowsChordsTheDesktopWay) {
    struct Row {
        CommandChord chord;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {C::letter("c", {C::command, C::shift}), "Ctrl+Shift+C"},
        {C::letter("v", {C::command, C::option}), "Ctrl+Alt+V"},
        {C::letter("k", {C::command, C::shift, C::option, C::control}), "Meta+Ctrl+Alt+Shift+K"},
        {named(C::Key::left(), C::shift), "Shift+\u2190"},
        {C::letter("h", C::shift), "Shift+H"},
        {C::letter("/", C::command), "Ctrl+/"},
        {C::space(), "Space"},
        {C::tab(), "Tab"},
        {C::left(), "\u2190"},
        {C::right(), "\u2192"},
        {C::up(), "\u2191"},
        {C::down(), "\u2193"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.chord.displayKeys(), row.shown) << row.chord.token();
}

// The scoped table gives Space and Tab translated names; modifier names stay as they are.
TEST(CommandChordDisplay, LocalisesSpaceAndTab) {
    test::ScopedStringTable table({{"Space", "Leertaste"}, {"Tab", "Tabulator"}});
    EXPECT_EQ(named(C::Key::space(), C::command).displayKeys(), "Ctrl+Leertaste");
    EXPECT_EQ(named(C::Key::tab(), C::shift).displayKeys(), "Shift+Tabulator");
}

// Rebuilds a chord as the toolkit's own key sequence: command maps to Ctrl, shift to Shift, option
// to Alt and control to Meta, matching the display rows above. Arrow keys have no case here and
// fail the test.
QKeySequence toolkitSequence(const CommandChord& chord) {
    Qt::KeyboardModifiers mods;
    if (chord.modifiers.contains(C::command)) mods |= Qt::ControlModifier;
    if (chord.modifiers.contains(C::shift)) mods |= Qt::ShiftModifier;
    if (chord.modifiers.contains(C::option)) mods |= Qt::AltModifier;
    if (chord.modifiers.contains(C::control)) mods |= Qt::MetaModifier;
    Qt::Key key = Qt::Key_unknown;
    switch (chord.key.kind()) {
    case C::Key::Case::space:
        key = Qt::Key_Space;
        break;
    case C::Key::Case::tab:
        key = Qt::Key_Tab;
        break;
    case C::Key::Case::glyph: {
        const QString upper = QString::fromStdString(chord.key.character()).toUpper();
        // The first UTF-16 unit of the upper-cased glyph is used as the key code; Qt's codes for
        // Latin letters equal their upper-case code points.
        key = static_cast<Qt::Key>(upper.at(0).unicode());
        break;
    }
    default:
        ADD_FAILURE() << "arrows are shown as arrows, not as the toolkit's words";
    }
    return QKeySequence(QKeyCombination(mods, key));
}

TEST(CommandChordDisplay, MatchesTheToolkitsMenuText) {
    test::qtApplication<QGuiApplication>();
    std::vector<CommandChord> chords;
    for (const EditorCommand& entry : EditorCommandMap::commands()) chords.push_back(entry.chord);
    for (const CatalogOnlyBinding& binding : EditorCommandMap::catalogOnlyBindings())
        chords.insert(chords.end(), binding.chords.begin(), binding.chords.end());
    const auto& reserved = KeymapResolver::systemReservedChords();
    chords.insert(chords.end(), reserved.begin(), reserved.end());
    chords.push_back(C::letter("k", {C::command, C::shift, C::option, C::control}));

    int compared = 0;
    for (const CommandChord& chord : chords) {
        const auto kind = chord.key.kind();
        // Only glyph, space and tab chords are compared, so the arrow branch of toolkitSequence is
        // never reached from here.
        if (kind != C::Key::Case::glyph && kind != C::Key::Case::space && kind != C::Key::Case::tab) continue;
        EXPECT_EQ(chord.displayKeys(), toolkitSequence(chord).toString(QKeySequence::NativeText).toStdString())
            << chord.token();
        ++compared;
    }
    // The count must match exactly, so adding a glyph, space or tab chord to the command table,
    // the catalog-only bindings or the reserved chords requires changing this sum.
    EXPECT_EQ(compared, 16 + 7 + 10 + 1);
}

// Composed and decomposed forms are equal and hash alike, so an unordered_set built from one finds
// the other. Case and modifiers still matter, but the order modifiers were given in does not.
TEST(CommandChordEquality, GlyphsCompareCanonicallyAndCaseSensitively) {
    const CommandChord composed = C::letter("\xc3\xa9", C::command);    // U+00E9
    const CommandChord decomposed = C::letter("e\xcc\x81", C::command); // e + U+0301
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<CommandChord>{}(composed), std::hash<CommandChord>{}(decomposed));
    std::unordered_set<CommandChord> set{composed};
    EXPECT_TRUE(set.count(decomposed));

    EXPECT_NE(C::letter("A"), C::letter("a"));
    EXPECT_NE(C::letter("a", C::command), C::letter("a"));
    EXPECT_NE(C::space(), C::tab());
    EXPECT_EQ(C::letter("a", {C::shift, C::command}), C::letter("a", {C::command, C::shift}));
}

TEST(CommandChordEquality, LowerCasingIgnoresTheLocale) {
    const QLocale savedDefault;
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    std::setlocale(LC_ALL, "tr_TR.UTF-8"); // best effort: the locale may not be installed
    EXPECT_EQ(KeymapStore::parseToken("cmd+I"), C::letter("i", C::command));
    EXPECT_EQ(C::letter("I").token(), "i");
    EXPECT_EQ(C::letter("i").displayKeys(), "I");
    std::setlocale(LC_ALL, savedC.c_str());
    QLocale::setDefault(savedDefault);
}

// The raw values fix the bits: command 1 and shift 2 give 3, adding option gives 7 so option is 4,
// and shift xor control leaving 9 puts control at 8. fromRawValue(0xff) keeps only those four
// bits, giving 15.
TEST(CommandChordModifiers, BehaveAsASetOverFourBits) {
    using M = C::Modifiers;
    const M cs{C::command, C::shift};
    EXPECT_EQ(cs.rawValue(), 3);
    EXPECT_EQ(M{}.rawValue(), 0);
    EXPECT_TRUE(M{}.isEmpty());
    EXPECT_EQ((cs | M(C::option)).rawValue(), 7);
    EXPECT_EQ((cs & M{C::shift, C::control}).rawValue(), 2);
    EXPECT_EQ((cs ^ M{C::shift, C::control}).rawValue(), 9);
    EXPECT_EQ((cs - M(C::shift)).rawValue(), 1);
    EXPECT_TRUE(M(C::shift).isSubset(cs));
    EXPECT_TRUE(cs.isSuperset(M(C::command)));
    EXPECT_FALSE(cs.contains(C::control));
    EXPECT_EQ(M::fromRawValue(0xff).rawValue(), 15);
    M m;
    m.insert(C::control);
    m.remove(C::control);
    EXPECT_TRUE(m.isEmpty());
}

// Keys beyond the basic plane arrive as surrogate pairs; each must be judged as the one
// character it is, whichever order a compiler reads a call's arguments in.
TEST(CommandChordText, KeysBeyondTheBasicPlaneAreJudgedAsTheirOwnCharacter) {
    const struct {
        const char* name;
        std::string key;
        bool visible;
    } rows[] = {
        {"grinning face", "\xF0\x9F\x98\x80", true},
        {"mathematical bold A", "\xF0\x9D\x90\x80", true},
        {"tag letter A (a format character)", "\xF3\xA0\x81\x81", false},
        {"combining tremolo (a non-spacing mark)", "\xF0\x9D\x85\xA7", false},
    };
    // Two of the rows are visible and two are not, so a judge that looked at one surrogate half
    // alone would get at least one row wrong.
    for (const auto& row : rows) EXPECT_EQ(chordtext::isVisibleKey(row.key), row.visible) << row.name;
}

} // namespace
} // namespace vesk
