// Sync Settings wired into a real editor over a folder of JPEG and DNG files: a sync
// writes the chosen sections into the other selected photos' sidecars in the
// background, and a photo opened before its write runs takes the change itself, once.

#include <gtest/gtest.h>

#include "Editor/State/MixedShootFixture.h"
#include "Engine/Sync/RecipeSync.h"

namespace vesk::test {
namespace {

using S = RecipeSyncSections;

class SyncSettingsRoad : public MixedShootFixture {
protected:
    void SetUp() override {
        writeShoot();
        build();
        ASSERT_NO_FATAL_FAILURE(openShoot());
    }
};

TEST_F(SyncSettingsRoad, SyncWritesOnlyTheChosenSectionsOfTheOtherSelectedPhotos) {
    editor->selectAllShown();
    ASSERT_EQ(editor->syncSettingsService().targets(), (std::vector<fs::path>{url(2), url(3), url(4)}));
    editSource();
    const EditRecipe source = editor->session().recipe();
    editor->syncSettingsService().sync(S::tone | S::rawParams);
    EXPECT_TRUE(editor->syncSettingsService().syncing());
    EXPECT_EQ(editor->statusLine().statusMessage(), "Syncing settings to 3 photos\u2026");
    settle();
    EXPECT_FALSE(editor->syncSettingsService().syncing());
    EXPECT_EQ(editor->statusLine().statusMessage(), "Synced settings to 3 photos");
    for (int i : {2, 3, 4}) {
        SCOPED_TRACE(url(i).filename().string());
        auto written = sidecarOf(url(i));
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, RecipeSync::merge(EditRecipe(), source, S::tone, false))
            << "tone only: no crop, no saturation, no RAW settings from a JPEG";
        EXPECT_EQ(written->global.exposureEV, 0.5);
    }
    // The open photo is not a target of its own sync.
    advance(1);
    EXPECT_EQ(sidecarOf(url(1)), source);
}

TEST_F(SyncSettingsRoad, APhotoOpenedBeforeItsWriteTakesTheChangeOnce) {
    editor->selectAllShown();
    editSource();
    const EditRecipe source = editor->session().recipe();
    editor->syncSettingsService().sync(S::tone);
    // The user opens a target before the writer reaches it.
    editor->select(url(3));
    EXPECT_EQ(editor->session().recipe(), RecipeSync::merge(EditRecipe(), source, S::tone, false));
    EXPECT_FALSE(editor->session().canUndo()) << "a pending change is part of the mounted state";
    settle();
    EXPECT_EQ(editor->statusLine().statusMessage(), "Synced settings to 3 photos") << "the photo counts as applied";
    advance(4);
    EXPECT_EQ(editor->statusLine().statusMessage(), std::nullopt) << "the success text expired";
    EXPECT_EQ(sidecarOf(url(3)), RecipeSync::merge(EditRecipe(), source, S::tone, false));
    EXPECT_EQ(sidecarOf(url(2)), RecipeSync::merge(EditRecipe(), source, S::tone, false));
    EXPECT_FALSE(editor->syncSettingsService().syncing());
}

} // namespace
} // namespace vesk::test
