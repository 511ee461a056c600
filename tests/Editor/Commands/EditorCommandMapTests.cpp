/*
 * Pins down the static command table and the help catalog built from it. The tests read
 * EditorCommandMap for the twenty commands, their default chord tokens, their split into monitor
 * and menu surfaces, and their gates. They then check the token sets the catalog draws on and that
 * raw names round-trip exactly. Catalog tests flatten ShortcutCatalog groups into rows and compare
 * keys, bindings and actions row by row, with a chord-source lambda supplying rebound chords. A
 * scoped string table shows that names are looked up on each call.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/ShortcutCatalog.h"

#include "CommandsTestSupport.h"

namespace vesk {
namespace {

using test::C;

// Returns pointers into the groups' entries, so the groups vector must outlive the rows; callers
// keep it in a named variable for that reason.
std::vector<const ShortcutEntry*> flatten(const std::vector<ShortcutGroup>& groups) {
    std::vector<const ShortcutEntry*> rows;
    for (const ShortcutGroup& group : groups)
        for (const ShortcutEntry& entry : group.entries) rows.push_back(&entry);
    return rows;
}

TEST(EditorCommandMap, HoldsOneEntryPerCommandInOrder) {
    const auto& commands = EditorCommandMap::commands();
    // The table has 20 entries in the same order as allCommandIDs(), and command(id) must return
    // the identical entry for each id.
    ASSERT_EQ(commands.size(), 20u);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandID id = allCommandIDs()[i];
        EXPECT_EQ(commands[i].id, id);
        EXPECT_EQ(EditorCommandMap::command(id), commands[i]);
    }
    // Tokens are lowercase names joined by '+' with modifiers first. For example, index 12 is
    // toggleFilmstrip on "cmd+shift+l": 0–3 are the arrows, 4–5 cmd+a and cmd+d, 6–11 the single
    // letters and space.
    const std::vector<std::string> expectedTokens = {"left",
                                                     "right",
                                                     "up",
                                                     "down",
                                                     "cmd+a",
                                                     "cmd+d",
                                                     "z",
                                                     "space",
                                                     "b",
                                                     "h",
                                                     "shift+h",
                                                     "o",
                                                     "cmd+shift+l",
                                                     "cmd+shift+i",
                                                     "cmd+shift+a",
                                                     "cmd+shift+r",
                                                     "cmd+shift+c",
                                                     "cmd+shift+v",
                                                     "cmd+option+v",
                                                     "cmd+option+s"};
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].chord.token(), expectedTokens[i]);

    // Each surface list keeps table order. The monitor commands are indices 0–3 and 6–11, and the
    // menu commands are 4–5 and 12–19, so the two lists of ten split the twenty between them.
    std::vector<std::string> monitor, menu;
    for (const EditorCommand& c : EditorCommandMap::monitorCommands()) monitor.emplace_back(rawValue(c.id));
    for (const EditorCommand& c : EditorCommandMap::menuCommands()) menu.emplace_back(rawValue(c.id));
    EXPECT_EQ(monitor, (std::vector<std::string>{"previousImage", "nextImage", "panLoupeUp", "panLoupeDown",
                                                 "cycleLoupe", "cycleLoupeSpace", "showBefore", "toggleHistogram",
                                                 "toggleClipping", "toggleMaskOverlay"}));
    EXPECT_EQ(menu,
              (std::vector<std::string>{"selectAllShown", "deselect", "toggleFilmstrip", "toggleInspector", "autoTone",
                                        "resetRecipe", "copyLook", "pasteLook", "pasteLookToAll", "syncSettings"}));
    EXPECT_EQ(EditorCommandMap::command(CommandID::syncSettings).gate, CommandGate::selectedEditableCanSync);
    EXPECT_EQ(EditorCommandMap::command(CommandID::previousImage).gate, CommandGate::arrowsYieldToSlider);
}

TEST(EditorCommandMap, CollectsTokenSets) {
    // There are 20 distinct tokens, one per command. The catalog-only set adds 9, but left and
    // right already appear in the table, so the union of bindings is 20 + 9 − 2 = 27.
    EXPECT_EQ(EditorCommandMap::tableTokens().size(), 20u);
    EXPECT_EQ(EditorCommandMap::catalogOnlyTokens(),
              (std::set<std::string>{"tab", "shift+tab", "left", "right", "cmd+z", "cmd+shift+z", "cmd+o", "cmd+e",
                                     "cmd+/"}));
    EXPECT_EQ(EditorCommandMap::catalogBindings().size(), 27u);
    // The declared bindings must equal the set the command map derives, so a catalog binding
    // missing from that set, or extra to it, fails here.
    EXPECT_EQ(ShortcutCatalog::declaredBindings(), EditorCommandMap::catalogBindings());
    EXPECT_TRUE(ShortcutCatalog::declaredBindings().count("cmd+/"));
    EXPECT_TRUE(ShortcutCatalog::declaredBindings().count("shift+tab"));
}

TEST(EditorCommandMap, RawValuesReadBackExactly) {
    // Raw names round-trip for every command, catalog row and group. Parsing is exact, so case
    // changes, a trailing space, empty text and near misses all give an empty optional.
    for (CommandID id : allCommandIDs()) EXPECT_EQ(commandIDFromRawValue(rawValue(id)), id);
    for (CatalogRowID row : allCatalogRows()) EXPECT_EQ(catalogRowFromRawValue(rawValue(row)), row);
    for (CatalogGroup group : allCatalogGroups()) EXPECT_EQ(catalogGroupFromRawValue(rawValue(group)), group);
    EXPECT_EQ(commandGateFromRawValue("loupeActive"), CommandGate::loupeActive);
    EXPECT_EQ(commandSurfaceFromRawValue("menu"), CommandSurface::menu);
    // A raw name need not match the enumerator: "export" reads as exportPhotos.
    EXPECT_EQ(catalogRowFromRawValue("export"), CatalogRowID::exportPhotos);
    for (const char* text : {"previousimage", "PreviousImage", "previousImage ", "", "export2", "Menu"}) {
        EXPECT_FALSE(commandIDFromRawValue(text)) << text;
        EXPECT_FALSE(commandSurfaceFromRawValue(text)) << text;
    }
}

// The default catalog has five groups in fixed order with 4, 5, 4, 3 and 3 rows, 19 in all,
// matching the 19 expected rows below.
TEST(EditorCommandMap, BuildsTheDefaultCatalog) {
    const auto groups = ShortcutCatalog::groups();
    std::vector<std::string> titles;
    std::vector<std::size_t> sizes;
    for (const ShortcutGroup& group : groups) {
        titles.push_back(group.title);
        sizes.push_back(group.entries.size());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Navigation", "View", "Develop", "Copy a look", "App"}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 5, 4, 3, 3}));

    struct Row {
        std::string keys;
        std::vector<std::string> bindings;
    };
    // Keys show cmd as Ctrl and option as Alt, and pairs are joined by " / ". Each row's bindings
    // list the tokens in the same order as its keys. The slider row repeats left and right with a
    // note.
    const std::vector<Row> expected = {
        {"\u2190 / \u2192", {"left", "right"}},
        {"\u2191 / \u2193", {"up", "down"}},
        {"Ctrl+A / Ctrl+D", {"cmd+a", "cmd+d"}},
        {"Tab / Shift+Tab", {"tab", "shift+tab"}},
        {"Z / Space", {"z", "space"}},
        {"B", {"b"}},
        {"H / Shift+H", {"h", "shift+h"}},
        {"O", {"o"}},
        {"Ctrl+Shift+L / Ctrl+Shift+I", {"cmd+shift+l", "cmd+shift+i"}},
        {"\u2190 / \u2192 (Shift = coarse)", {"left", "right"}},
        {"Ctrl+Shift+A", {"cmd+shift+a"}},
        {"Ctrl+Shift+R", {"cmd+shift+r"}},
        {"Ctrl+Z / Ctrl+Shift+Z", {"cmd+z", "cmd+shift+z"}},
        {"Ctrl+Shift+C / Ctrl+Shift+V", {"cmd+shift+c", "cmd+shift+v"}},
        {"Ctrl+Alt+V", {"cmd+option+v"}},
        {"Ctrl+Alt+S", {"cmd+option+s"}},
        {"Ctrl+O", {"cmd+o"}},
        {"Ctrl+E", {"cmd+e"}},
        {"Ctrl+/", {"cmd+/"}},
    };
    const auto rows = flatten(groups);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->keys, expected[i].keys);
        EXPECT_EQ(rows[i]->bindings, expected[i].bindings);
        // Row i corresponds to allCatalogRows()[i], so the catalog row list and the rendered rows
        // share one order.
        EXPECT_EQ(rows[i]->action, action(allCatalogRows()[i]));
    }
    // Index 16 is the open-folder row. Its id() joins the keys, a 0x1f separator character and the
    // action text.
    EXPECT_EQ(rows[16]->action, "Open Folder\u2026");
    EXPECT_EQ(rows[16]->id(), std::string("Ctrl+O\x1f") + "Open Folder\u2026");
    EXPECT_EQ(rows[18]->action, "Show this list");
}

TEST(EditorCommandMap, CatalogFollowsTheChordSource) {
    std::vector<CommandID> asked;
    // The source is asked once per command in table order, and only showBefore is moved to Ctrl+K.
    // Every other row must equal the default catalog entry field for field.
    const auto groups = EditorCommandMap::catalogGroups([&asked](CommandID id) {
        asked.push_back(id);
        return id == CommandID::showBefore ? C::letter("k", C::command) : EditorCommandMap::command(id).chord;
    });
    EXPECT_EQ(asked, std::vector<CommandID>(allCommandIDs().begin(), allCommandIDs().end()));
    const auto rows = flatten(groups);
    // Kept in a variable so the pointers flatten returns stay valid through the loop.
    const auto defaultGroups = ShortcutCatalog::groups();
    const auto defaults = flatten(defaultGroups);
    ASSERT_EQ(rows.size(), defaults.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The beforeAfter row is the one that displays showBefore's chord, so it alone changes.
        if (allCatalogRows()[i] == CatalogRowID::beforeAfter) {
            EXPECT_EQ(rows[i]->keys, "Ctrl+K");
            EXPECT_EQ(rows[i]->bindings, std::vector<std::string>{"cmd+k"});
        } else {
            EXPECT_EQ(*rows[i], *defaults[i]);
        }
    }
    // The fixed letters stay the defaults whatever the user binds.
    EXPECT_EQ(ShortcutCatalog::beforeAfterLetter(), "B");
    EXPECT_EQ(ShortcutCatalog::histogramLetter(), "H");
}

TEST(EditorCommandMap, CatalogListsASharedChordTwice) {
    const CommandChord shared = C::letter("n", C::command);
    // Both navigation commands get the same chord. The first row lists it twice, previous then
    // next, and does not merge the duplicates.
    const auto groups = EditorCommandMap::catalogGroups([&](CommandID id) {
        return id == CommandID::previousImage || id == CommandID::nextImage ? shared
                                                                            : EditorCommandMap::command(id).chord;
    });
    const ShortcutEntry& row = groups.front().entries.front();
    EXPECT_EQ(row.keys, "Ctrl+N / Ctrl+N");
    EXPECT_EQ(row.bindings, (std::vector<std::string>{"cmd+n", "cmd+n"}));
}

TEST(EditorCommandMap, NamesAreLookedUpEachTime) {
    // Without a table the source text comes back. Once the guard installs a table, both command
    // names and group titles come out translated, so neither was cached earlier.
    EXPECT_EQ(localizedName(CommandID::toggleFilmstrip), "Filmstrip");
    test::ScopedStringTable table({{"Filmstrip", "Filmstreifen"}, {"Navigation", "Navigieren"}});
    EXPECT_EQ(localizedName(CommandID::toggleFilmstrip), "Filmstreifen");
    EXPECT_EQ(ShortcutCatalog::groups().front().title, "Navigieren");
}

} // namespace
} // namespace vesk
