// The look clipboard's items in the Edit menu and the chrome bar's settings menu, with
// the real clipboard service: a paste waits for a copied look.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "App/EditorView/EditorChromeMenus.h"
#include "App/EditorView/EditorCommandMenus.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

class LookClipboardMenus : public EditorFixture {
protected:
    void SetUp() override {
        editor = composeEditor(main, makeServices());
        models = std::make_unique<EditorModels>(*editor);
        keymap = std::make_unique<KeymapResolver>(dir / "keymap.json");
        menus = std::make_unique<EditorCommandMenus>(
            models->commands(), *window.menuBar()->addMenu("&Edit"), *window.menuBar()->addMenu("&View"),
            [] { return nullptr; }, *keymap);
        openFolder(makeFolder("shoot", 3));
        ASSERT_TRUE(editor->selectedImageIsEditable());
    }
    void TearDown() override {
        menus.reset();
        models.reset();
    }

    // Each item's enablement: the Edit menu's, then the settings menu's.
    std::vector<bool> editMenu() const {
        return {menus->action(CommandID::copyLook)->isEnabled(), menus->action(CommandID::pasteLook)->isEnabled(),
                menus->action(CommandID::pasteLookToAll)->isEnabled()};
    }
    std::vector<bool> settingsMenu() const {
        std::vector<bool> out;
        for (const ChromeMenuEntry& e : settingsMenuEntries(ChromeMenuInputs::read(models->chrome(), models->exports())))
            if (e.item != ChromeMenuItem::syncSettings) out.push_back(e.enabled);
        return out;
    }

    bool application = (qtApplication<QApplication>(), true); // before any widget
    QMainWindow window;
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<KeymapResolver> keymap;
    std::unique_ptr<EditorCommandMenus> menus;
};

TEST_F(LookClipboardMenus, PasteWaitsForACopiedLookInBothMenus) {
    const std::vector<bool> copyOnly = {true, false, false};
    const std::vector<bool> all = {true, true, true};
    // An unedited photo: the Edit menu copies its neutral look, the settings menu
    // offers nothing until the photo is edited.
    ASSERT_TRUE(editor->session().recipe().isIdentity());
    EXPECT_EQ(editMenu(), copyOnly);
    EXPECT_EQ(settingsMenu(), (std::vector<bool>{false, false, false}));
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    settle();
    EXPECT_EQ(editMenu(), copyOnly);
    EXPECT_EQ(settingsMenu(), copyOnly);

    // A copy from elsewhere (the chrome bar's menu) opens both pastes at once, without
    // waiting for the Edit menu to be shown.
    editor->lookClipboardService().copy();
    ASSERT_TRUE(editor->lookClipboardService().hasCopiedLook());
    EXPECT_EQ(editMenu(), all);
    EXPECT_EQ(settingsMenu(), all);

    editor->selectNext();
    settle();
    menus->action(CommandID::pasteLook)->trigger();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    EXPECT_EQ(editor->statusLine().statusMessage(), "Pasted develop settings");
}

} // namespace
} // namespace vesk::test
