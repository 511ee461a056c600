// The chrome bar's presets menu: the built-in and the user's presets under their
// headings, applying the chosen one, and saving through the library.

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

Preset builtIn(const std::string& name, double exposure) {
    EditRecipe r;
    r.global.exposureEV = exposure;
    return Preset(PresetStore::stableID(name), name, std::string("Intent of " + name), r);
}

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
        bar.reset();
        models = std::make_unique<EditorModels>(*editor);
        bar = std::make_unique<EditorChromeBar>(models->chrome(), models->exports(), callbacks());
        bar->buildOverflowMenu(overflow);
        for (QAction* a : overflow.actions())
            if (a->menu() && a->text() == "Presets") return a->menu();
        return nullptr;
    }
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
    EditorPrompts prompts(chrome, {{}, [] { return std::optional<std::string>("  Mine "); }});
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.3; });
    prompts.promptSavePreset();
    ASSERT_EQ(library->userPresets().size(), 1u);
    EXPECT_EQ(library->userPresets()[0].name, "Mine");

    QMenu overflow;
    QMenu* presets = presetsSubmenu(overflow);
    ASSERT_TRUE(presets);
    std::vector<std::string> titles;
    for (QAction* a : presets->actions())
        if (!a->isSeparator()) titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Built-in", "Bright", "Dim", "Black && White", "My Presets", "Mine",
                                                "Save Current as Preset\u2026"}));
    QAction* dim = presets->actions()[2];
    EXPECT_EQ(dim->toolTip(), "Intent of Dim");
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
    dir.write("Presets/big.json", "{\"id\": \"" + std::string(20u << 20, 'x') + "\"}");
    ChromeModel chrome(*editor);
    EditorPrompts prompts(chrome, {{}, [] { return std::optional<std::string>("Mine"); }});
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.3; });
    prompts.promptSavePreset();
    ASSERT_EQ(library->userPresets().size(), 1u);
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
    EXPECT_FALSE(note->isEnabled());

    // Once the file is mended and the folder read again, the line goes.
    std::filesystem::remove(dir / "Presets/big.json");
    library->refresh();
    EXPECT_EQ(library->unreadableUserPresetCount(), 0u);
}

TEST(PresetMenuSections, TheUsersSectionCountsUnreadableFiles) {
    const std::vector<std::pair<std::size_t, std::optional<std::string>>> cases = {
        {0, std::nullopt}, {1, "1 preset could not be read"}, {3, "3 presets could not be read"}};
    for (const auto& [count, note] : cases) {
        const auto sections = presetMenuSections({builtIn("A", 0)}, {}, count);
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_FALSE(sections[0].note);
        EXPECT_EQ(sections[1].note, note);
    }
}

TEST(PresetMenuSections, BuiltInFirstThenTheUsersOwn) {
    const auto sections = presetMenuSections({builtIn("A", 0)}, {});
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "Built-in");
    EXPECT_EQ(sections[0].presets.size(), 1u);
    EXPECT_EQ(sections[1].title, "My Presets");
    EXPECT_TRUE(sections[1].presets.empty());
}

} // namespace
} // namespace vesk::test
