// The chrome bar's presets menu: the built-in and the user's presets under their
// headings, applying the chosen one, and saving through the library.

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMenu>

#include "App/EditorView/EditorChromeBar.h"
#include "Editor/Models/EditorModels.h"
#include "App/EditorView/EditorChromeMenus.h"
#include "App/EditorView/EditorPrompts.h"
#include "Editor/Presets/BlendingPresetStrengthService.h"
#include "Editor/Presets/BuiltInPresets.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

// This builds a preset whose ID comes from its name, whose description reads "Intent of" and the
// name, and whose recipe sets only exposure. The section test also uses it to make user presets.
Preset builtIn(const std::string& name, double exposure) {
    EditRecipe r;
    r.global.exposureEV = exposure;
    return Preset(PresetStore::stableID(name), name, std::string("Intent of " + name), r);
}

// This replaces the fixture's editor with one built around a preset library: three fixed
// built-ins, user presets listed from the temp folder's Presets directory, and saves written
// there, with a failed save mapped to its error's description. The folder is opened after the
// editor is replaced so that the new editor holds it.
class PresetsMenu : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        library = std::make_shared<StoredPresetLibraryService>(
            [] {
                return std::vector<Preset>{builtIn("Bright", 1), builtIn("Dim", -1), builtIn("Black & White", 0)};
            },
            StoredPresetLibraryService::LoadUserPresets([this] { return PresetStore::listUserPresets(dir / "Presets"); }),
            [this](const Preset& p) -> Expected<void, std::string> {
                if (auto saved = PresetStore::save(p, dir / "Presets"); !saved)
                    return unexpected(saved.error().description());
                return {};
            });
        auto s = makeServices();
        s.presetLibrary = library;
        s.presetStrength = std::make_shared<BlendingPresetStrengthService>();
        editor = composeEditor(main, std::move(s));
        openFolder(makeFolder("shoot", 1));
    }

    QMenu* presetsSubmenu(QMenu& overflow) {
        // The old bar goes before the models it was built from are replaced. Each call builds the
        // menu from the library as it is now.
        bar.reset();
        models = std::make_unique<EditorModels>(*editor);
        bar = std::make_unique<EditorChromeBar>(models->chrome(), models->exports(), callbacks());
        bar->buildOverflowMenu(overflow);
        // The Presets submenu is found by its text; null means the overflow menu has none.
        for (QAction* a : overflow.actions())
            if (a->menu() && a->text() == "Presets") return a->menu();
        return nullptr;
    }
    // The menu's items as they read, separators left out.
    static std::vector<std::string> itemTitles(const QMenu& menu) {
        std::vector<std::string> titles;
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) titles.push_back(a->text().toStdString());
        return titles;
    }
    // Visibility is kept in the fixture, and save requests are only counted, so no prompt opens
    // from the menu.
    EditorChromeBar::Callbacks callbacks() {
        EditorChromeBar::Callbacks c;
        c.visibility = [this] { return visibility; };
        c.setVisibility = [this](EditorChromeVisibility v) { visibility = v; };
        c.onSavePreset = [this] { ++saveRequests; };
        return c;
    }

    std::shared_ptr<StoredPresetLibraryService> library;
    EditorChromeVisibility visibility;
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<EditorChromeBar> bar;
    int saveRequests = 0;
};

TEST_F(PresetsMenu, ListsBothListsAppliesTheChosenPresetAndSaves) {
    ChromeModel chrome(*editor);
    // The prompt returns the name with spaces around it, and the saved preset has them trimmed.
    EditorPrompts prompts(chrome, {{}, [] { return std::optional<std::string>("  Mine "); }});
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.3; });
    prompts.promptSavePreset();
    ASSERT_EQ(library->userPresets().size(), 1u);
    EXPECT_EQ(library->userPresets()[0].name, "Mine");

    QMenu overflow;
    QMenu* presets = presetsSubmenu(overflow);
    ASSERT_TRUE(presets);
    // The doubled ampersand is how Qt action text shows a literal "&".
    EXPECT_EQ(itemTitles(*presets), (std::vector<std::string>{"Built-in", "Bright", "Dim", "Black && White",
                                                              "My Presets", "Mine", "Save Current as Preset\u2026"}));
    // No separator comes before the built-in items, so index 2 is Dim, right after the heading and
    // Bright.
    QAction* dim = presets->actions()[2];
    EXPECT_EQ(dim->toolTip(), "Intent of Dim");
    // Applying Dim sets its exposure of -1 and records Dim as the preset whose strength can be
    // blended.
    dim->trigger();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, -1);
    ASSERT_TRUE(editor->presetStrengthService().activePresetStrength());
    EXPECT_EQ(editor->presetStrengthService().activePresetStrength()->presetName, "Dim");
    QAction* save = presets->actions().back();
    EXPECT_TRUE(save->isEnabled());
    save->trigger();
    EXPECT_EQ(saveRequests, 1);
}

// A preset file that cannot be read (here one of 20 MB) does not vanish without a
// word: "My Presets" counts it in a line that cannot be chosen.
TEST_F(PresetsMenu, CountsUserPresetsThatCouldNotBeRead) {
    // The file holds 20 << 20 = 20,971,520 characters of padding inside a JSON string.
    dir.write("Presets/big.json", "{\"id\": \"" + std::string(20u << 20, 'x') + "\"}");
    ChromeModel chrome(*editor);
    EditorPrompts prompts(chrome, {{}, [] { return std::optional<std::string>("Mine"); }});
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.3; });
    prompts.promptSavePreset();
    ASSERT_EQ(library->userPresets().size(), 1u);
    // One preset was read (the saved one) and one file was counted as unreadable.
    EXPECT_EQ(library->unreadableUserPresetCount(), 1u);

    QMenu overflow;
    QMenu* presets = presetsSubmenu(overflow);
    ASSERT_TRUE(presets);
    std::vector<std::string> titles;
    QAction* note = nullptr;
    for (QAction* a : presets->actions()) {
        if (a->isSeparator()) continue;
        titles.push_back(a->text().toStdString());
        if (titles.back() == "1 preset could not be read") note = a;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Built-in", "Bright", "Dim", "Black && White", "My Presets", "Mine",
                                                "1 preset could not be read", "Save Current as Preset\u2026"}));
    ASSERT_TRUE(note);
    // The count appears as a disabled item between the user presets and the save item.
    EXPECT_FALSE(note->isEnabled());

    // Once the file is mended and the folder read again, the line goes.
    std::filesystem::remove(dir / "Presets/big.json");
    // Refreshing reads the folder again; without this the old count would stay.
    library->refresh();
    EXPECT_EQ(library->unreadableUserPresetCount(), 0u);
}

// Built-in first, then the user's own; a heading only over presets, except that the
// count of unreadable files keeps "My Presets" (it is all the user has there).
TEST(PresetMenuSections, EachHeadingOnlyOverItsPresetsOrTheUnreadableCount) {
    struct Case {
        const char* name;
        std::size_t builtIns, users, unreadable;
        std::vector<std::string> expected; // each section: its title, its preset count and its note
    };
    const Case cases[] = {
        {"both lists", 2, 1, 0, {"Built-in 2", "My Presets 1"}},
        {"no user presets", 1, 0, 0, {"Built-in 1"}},
        {"no built-ins", 0, 2, 0, {"My Presets 2"}},
        {"nothing", 0, 0, 0, {}},
        {"one unreadable, none read", 1, 0, 1, {"Built-in 1", "My Presets 0 (1 preset could not be read)"}},
        {"three unreadable beside one read", 1, 1, 3, {"Built-in 1", "My Presets 1 (3 presets could not be read)"}},
    };
    // Each case builds the sections from plain counts and writes every section as its title, its
    // preset count and any note in parentheses. Note the plural: "1 preset" but "3 presets".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Preset> builtIns, users;
        for (std::size_t i = 0; i < c.builtIns; ++i) builtIns.push_back(builtIn("B" + std::to_string(i), 0));
        for (std::size_t i = 0; i < c.users; ++i) users.push_back(builtIn("U" + std::to_string(i), 0));
        std::vector<std::string> made;
        for (const auto& s : presetMenuSections(builtIns, users, c.unreadable))
            made.push_back(s.title + " " + std::to_string(s.presets.size()) + (s.note ? " (" + *s.note + ")" : ""));
        EXPECT_EQ(made, c.expected);
    }
}

// The menu itself: without user presets it shows the built-in heading alone.
TEST_F(PresetsMenu, WithoutUserPresetsNoEmptyHeadingIsShown) {
    // The fixture saves nothing, so only built-ins exist here.
    ASSERT_TRUE(library->userPresets().empty());
    QMenu overflow;
    QMenu* presets = presetsSubmenu(overflow);
    ASSERT_TRUE(presets);
    EXPECT_EQ(itemTitles(*presets), (std::vector<std::string>{"Built-in", "Bright", "Dim", "Black && White",
                                                              "Save Current as Preset\u2026"}));
}

} // namespace
} // namespace vesk::test
