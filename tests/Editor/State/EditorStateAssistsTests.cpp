// The one-click assists through the editor itself: what they write is saved and undone
// in one step, and a subject they found is not looked for again.

#include "Editor/Vision/AIEnhanceActions.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"

namespace vesk::test {
namespace {

// Rebuilds the editor with vision assists backed by a FakeSubjectMaskProvider, so subject
// detection runs in-process and its evaluations can be counted.
class EditorStateAssists : public EditorFixture {
protected:
    void SetUp() override {
        vision = provider;
        EditorStateServices s = makeServices();
        // The application's assists without the OpenCV eye finder.
        s.aiEnhanceActions = VisionAIEnhanceActions::make(main, {provider, nullptr});
        // composeEditor replaces the editor from EditorFixture::SetUp, which is not called here.
        editor = composeEditor(main, std::move(s));
    }

    std::shared_ptr<FakeSubjectMaskProvider> provider = std::make_shared<FakeSubjectMaskProvider>();
};

TEST_F(EditorStateAssists, AutoToneOnRawIsOneSavedStepWithTheDecodersNoiseReduction) {
    const fs::path folder = makeFolder("shoot", 1); // RAW files
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.denoiseLuminance = 0.5;
        r.rawParams.luminanceNR = 0.5;
        r.rawParams.colorNR = 0.5;
    });
    // Closing and reopening brings the noise reduction back with an empty undo history, as the
    // canUndo check confirms.
    editor->closeFolder();
    openFolder(folder);
    ASSERT_TRUE(editor->preview().base().has_value());
    EXPECT_FALSE(editor->session().canUndo());

    // The analysing flag stays up until settle runs the analysis and applies its result.
    editor->aiEnhanceActions().autoTone();
    EXPECT_TRUE(editor->toolState().analyzingAuto());
    settle();
    EXPECT_FALSE(editor->toolState().analyzingAuto());
    EXPECT_EQ(editor->toolState().activeAutoKind(), AppliedAutoAdjust::tone);
    const EditRecipe& r = editor->session().recipe();
    // Auto tone zeroes the global denoise and the decoder's noise reduction together, and a single
    // undo restores all of them to 0.5.
    EXPECT_EQ(r.global.denoiseLuminance, 0);
    EXPECT_EQ(r.rawParams.luminanceNR, 0);
    EXPECT_EQ(r.rawParams.colorNR, 0);
    EXPECT_EQ(editor->statusLine().statusMessage(), std::optional<std::string>("Auto tone applied"));

    // After 1.6 s the status text has expired and the step has been saved.
    advance(1.6);
    EXPECT_EQ(editor->statusLine().statusMessage(), std::nullopt);
    const auto saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->rawParams.luminanceNR, 0);

    editor->session().undo();
    EXPECT_FALSE(editor->session().canUndo()); // one step
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0.5);
    EXPECT_EQ(editor->session().recipe().global.denoiseLuminance, 0.5);
}

TEST_F(EditorStateAssists, ASubjectFoundByCleanBackgroundIsNotLookedForAgain) {
    openFolder(makeFolder("shoot", 1));
    ASSERT_TRUE(editor->preview().base().has_value());
    // Counts evaluations so the test can show that the mask's own renders do not detect the
    // subject again: there is exactly one more after the renders.
    const int before = provider->evaluations.load();
    editor->aiEnhanceActions().cleanBackground();
    EXPECT_TRUE(editor->toolState().detectingSubject());
    settle();
    EXPECT_FALSE(editor->toolState().detectingSubject());
    ASSERT_EQ(editor->session().recipe().locals.size(), 1u);
    EXPECT_EQ(editor->session().recipe().locals[0].name, "Clean Background");
    EXPECT_EQ(editor->toolState().selectedMaskID(), editor->session().recipe().locals[0].id);
    advance(0.5); // the renders of the new mask
    EXPECT_EQ(provider->evaluations.load(), before + 1);
}

TEST_F(EditorStateAssists, ResettingWhiteBalanceWithNoPhotoOnlyTurnsThePickerOff) {
    // No folder is open, so there is no photo whose white balance could be reset.
    editor->toggleWBPicker();
    ASSERT_TRUE(editor->toolState().samplingWB());
    editor->resetWhiteBalanceToAsShot();
    EXPECT_FALSE(editor->toolState().samplingWB());
    EXPECT_EQ(editor->statusLine().statusMessage(), std::nullopt);
}

} // namespace
} // namespace vesk::test
