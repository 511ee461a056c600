// The Quick Finish panel's model over an editor built by the composition root: the look
// in force and its adjusted mark, the compare toggles, the selection count, the way to
// the detailed surface and the preset lists, each change told through its signal.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Models/QuickFinishModel.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

// Opens three JPEG photos with the first one selected, builds the model, then counts shownChanged
// and presetsChanged through connections that live as long as the model.
class QuickFinishModelTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 3, "jpg");
        openFolder(folder);
        advance(1);
        model = std::make_unique<QuickFinishModel>(*editor);
        QObject::connect(model.get(), &QuickFinishModel::shownChanged, [this] { ++shown; });
        QObject::connect(model.get(), &QuickFinishModel::presetsChanged, [this] { ++presets; });
    }
    void TearDown() override {
        model.reset();
        EditorFixture::TearDown();
    }

    fs::path folder;
    std::unique_ptr<QuickFinishModel> model;
    int shown = 0;
    int presets = 0;
};

TEST_F(QuickFinishModelTest, AStarterLookIsAppliedMarkedAdjustedAndRemovedThroughTheModel) {
    EXPECT_EQ(model->lookSelection(), EasyLookSelection::original());
    // Applying warm fires shown once, and the look counts as not adjusted until the recipe moves
    // away from it.
    model->applyStarterLook(StarterLook::warm);
    EXPECT_EQ(model->currentStarterLook(), StarterLook::warm);
    EXPECT_EQ(model->lookSelection(), EasyLookSelection::starter(StarterLook::warm));
    EXPECT_FALSE(model->isCurrentStarterLookAdjusted());
    EXPECT_EQ(shown, 1);

    // A hand edit to temperature marks the current look as adjusted and fires shown a second time.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.temperature = 0.9; });
    EXPECT_TRUE(model->isCurrentStarterLookAdjusted());
    EXPECT_EQ(shown, 2);

    // Only the look goes; the hand-made value stays.
    model->resetStarterLook();
    EXPECT_EQ(model->currentStarterLook(), std::nullopt);
    EXPECT_EQ(model->lookSelection(), EasyLookSelection::original());
    // resetStarterLook is checked to leave the hand-made temperature 0.9 in the recipe.
    EXPECT_EQ(editor->session().recipe().global.temperature, 0.9);
    EXPECT_EQ(shown, 3);
}

TEST_F(QuickFinishModelTest, CompareTogglesAreTheEditorsAndToldOnlyOnAChange) {
    model->setShowBefore(true);
    EXPECT_TRUE(model->showBefore());
    EXPECT_TRUE(editor->showBefore());
    EXPECT_EQ(shown, 1);
    // Setting showBefore to a value it already has is not a change, so shown stays at 1.
    model->setShowBefore(true);
    EXPECT_EQ(shown, 1);
    // Split compare and before exclude each other.
    model->setShowSplitCompare(true);
    EXPECT_TRUE(model->showSplitCompare());
    EXPECT_FALSE(model->showBefore());
    // The count is checked with at least, because turning split on also clears before, and the
    // test does not fix how many signals that takes.
    EXPECT_GE(shown, 2);
}

TEST_F(QuickFinishModelTest, SelectionCountAndTheDetailedSurface) {
    // Two command-clicks add photos 2 and 3 to the first, for a count of 3.
    EXPECT_EQ(model->selectionCount(), 1u);
    editor->commandClick(photo(folder, 2, "jpg"));
    editor->commandClick(photo(folder, 3, "jpg"));
    EXPECT_EQ(model->selectionCount(), 3u);
    EXPECT_GE(shown, 2);

    // The recipe is saved before the switch, to show that moving to the detailed surface changes
    // only the surface.
    const EditRecipe before = editor->session().recipe();
    ASSERT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::quickFinish);
    model->showDetailedSurface();
    EXPECT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::detailed);
    EXPECT_EQ(editor->session().recipe(), before);
}

TEST_F(QuickFinishModelTest, ASavedPresetReachesTheListsAndIsTold) {
    // named checks whether any preset in a list has exactly the given name.
    const auto named = [](const std::vector<Preset>& list, const std::string& name) {
        return std::any_of(list.begin(), list.end(), [&](const Preset& p) { return p.name == name; });
    };
    EXPECT_FALSE(named(model->userPresets(), "Mine"));
    // A preset saved through the editor's library service must raise presetsChanged and then show
    // in userPresets but never in builtInPresets.
    editor->presetLibraryService().saveCurrent("Mine");
    EXPECT_GE(presets, 1);
    EXPECT_TRUE(named(model->userPresets(), "Mine"));
    EXPECT_FALSE(named(model->builtInPresets(), "Mine"));
}

} // namespace
} // namespace vesk::test
