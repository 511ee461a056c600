// The look services wired into a real editor over a folder of JPEG and DNG files: paste
// to all shown writes the other photos' sidecars in the background, and the easy look
// selection reads the edited photo.

#include <gtest/gtest.h>

#include "Editor/Looks/EasyLookSelection.h"
#include "Editor/Looks/StarterLookQuickFinishService.h"
#include "Editor/State/MixedShootFixture.h"

namespace vesk::test {
namespace {

class LookServicesRoad : public MixedShootFixture {
protected:
    void SetUp() override {
        writeShoot();
        auto s = makeServices();
        s.quickFinish = quickFinish;
        editor = composeEditor(main, std::move(s));
        ASSERT_NO_FATAL_FAILURE(openShoot());
    }

    std::shared_ptr<StarterLookQuickFinishService> quickFinish =
        std::make_shared<StarterLookQuickFinishService>(EditorSurface::quickFinish, nullptr);
};

TEST_F(LookServicesRoad, PasteToAllShownGivesRawPhotosTheRawSettings) {
    editSource();
    editor->lookClipboardService().copy();
    EXPECT_TRUE(editor->lookClipboardService().hasCopiedLook());
    editor->select(url(2));
    settle();
    editor->lookClipboardService().pasteToAllShown();
    settle();
    EXPECT_EQ(editor->statusLine().statusMessage(), "Applied the look to 4 photos");
    EXPECT_TRUE(editor->session().canUndo()) << "the open photo's paste is one undo step";
    EXPECT_EQ(editor->session().recipe().rawParams.exposureEV, 1.5);
    auto jpeg = sidecarOf(url(3));
    auto raw = sidecarOf(url(4));
    ASSERT_TRUE(jpeg && raw);
    EXPECT_EQ(jpeg->rawParams, RAWParams());
    EXPECT_EQ(raw->rawParams.exposureEV, 1.5);
    EXPECT_EQ(raw->global.saturation, 0.4);
    EXPECT_EQ(raw->crop, CropSpec()) << "a paste keeps the photo's crop";
}

TEST_F(LookServicesRoad, TheEasyLookSelectionReadsTheEditedPhoto) {
    EXPECT_EQ(EasyLookSelection::current(*editor), EasyLookSelection::original());
    editor->quickFinishService().apply(StarterLook::clear);
    EXPECT_EQ(EasyLookSelection::current(*editor), EasyLookSelection::starter(StarterLook::clear));
    EXPECT_TRUE(editor->session().canUndo());
    editor->session().updateRecipe([](EditRecipe& r) { r.strengthSessionEnded = true; });
    // Without its host the service sees no starter look; the ended flag decides.
    quickFinish->attach({});
    EXPECT_EQ(EasyLookSelection::current(*editor), EasyLookSelection::endedPreset());
}

} // namespace
} // namespace vesk::test
