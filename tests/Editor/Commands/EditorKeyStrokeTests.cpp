/*
 * Checks how a key press maps to a monitor command. A helper reduces
 * EditorCommandMap::monitorCommand to the matched id. Table rows require an exact key and modifier
 * match, with the first hit in table order winning; menu commands and keyless presses never match.
 * A rebinding chord source and a KeymapResolver on a temporary keymap file show that matching
 * follows the chords in force.
 */
#include <gtest/gtest.h>

#include "CommandsTestSupport.h"
#include "Editor/Commands/EditorKeyStroke.h"
#include "Editor/Commands/KeymapResolver.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using test::C;

// With the default, empty ChordSource, the rows below expect the table's default chords.
std::optional<CommandID> matched(const EditorKeyStroke& stroke, const ChordSource& chordFor = {}) {
    auto found = EditorCommandMap::monitorCommand(stroke, chordFor);
    return found ? std::optional<CommandID>(found->id) : std::nullopt;
}

TEST(MonitorMatching, FindsTheFirstMonitorCommandWithExactlyThatChord) {
    struct Row {
        EditorKeyStroke stroke;
        std::optional<CommandID> command;
    };
    // Shift+Right matches nothing because the modifiers must equal the chord's exactly. Cmd+B is
    // refused the same way, although plain B is showBefore.
    const std::vector<Row> rows = {
        {{C::Key::right(), {}}, CommandID::nextImage},
        {{C::Key::left(), {}}, CommandID::previousImage},
        {{C::Key::up(), {}}, CommandID::panLoupeUp},
        {{C::Key::right(), C::shift}, std::nullopt},
        {{C::Key::glyph("h"), C::shift}, CommandID::toggleClipping},
        {{C::Key::glyph("h"), {}}, CommandID::toggleHistogram},
        {{C::Key::space(), {}}, CommandID::cycleLoupeSpace},
        {{C::Key::glyph("z"), {}}, CommandID::cycleLoupe},
        {{C::Key::glyph("b"), C::command}, std::nullopt},
        // Menu commands are never found here.
        {{C::Key::glyph("a"), C::command}, std::nullopt},
        // Return and presses without a character have no key and match nothing.
        {{std::nullopt, {}}, std::nullopt},
    };
    // The streamed matches() result only shows up in a failure message.
    for (const Row& row : rows) EXPECT_EQ(matched(row.stroke), row.command) << row.stroke.matches(C::right());
}

TEST(MonitorMatching, FollowsTheChordSourceAndTakesTheFirstOfTwo) {
    // Both loupe-cycling commands on Z: the first in table order wins.
    const ChordSource twoOnZ = [](CommandID id) {
        // Moves cycleLoupeSpace onto Z beside cycleLoupe (table index 7 after 6). Z therefore
        // finds cycleLoupe, and Space, now bound to nothing, finds nothing.
        if (id == CommandID::cycleLoupeSpace) return C::letter("z");
        return EditorCommandMap::command(id).chord;
    };
    auto found = EditorCommandMap::monitorCommand({C::Key::glyph("z"), {}}, twoOnZ);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, CommandID::cycleLoupe);
    EXPECT_EQ(matched({C::Key::space(), {}}, twoOnZ), std::nullopt);

    // The resolver matches the chords in force.
    test::TempDir dir;
    KeymapResolver resolver(dir / "keymap.json");
    // After the override applies, Cmd+K resolves to showBefore carrying the new chord, and plain B
    // no longer matches.
    ASSERT_EQ(resolver.setOverride(CommandID::showBefore, C::letter("k", C::command)), KeymapAssignment::applied());
    auto rebound = resolver.monitorCommand({C::Key::glyph("k"), C::command});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->id, CommandID::showBefore);
    EXPECT_EQ(rebound->chord, C::letter("k", C::command));
    EXPECT_FALSE(resolver.monitorCommand({C::Key::glyph("b"), {}}));
}

} // namespace
} // namespace vesk
