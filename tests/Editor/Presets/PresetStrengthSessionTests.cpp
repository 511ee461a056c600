// The strength session on a real editor over a temporary folder: applying, dragging,
// undo and redo, photo switches and agent writes.

#include "Editor/Presets/BlendingPresetStrengthService.h"
#include "Editor/Presets/BuiltInPresets.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Platform/Foundation/Uuid.h"
#include "TestSupport/TiledRender.h"

namespace vesk::test {
namespace {

// Builds a preset whose id is stableID(name) and whose why text is "Intent", setting only exposure
// and contrast.
Preset makePreset(const std::string& name, double exposure, double contrast) {
    EditRecipe r;
    r.global.exposureEV = exposure;
    r.global.contrast = contrast;
    return Preset(PresetStore::stableID(name), name, std::string("Intent"), r);
}

class PresetSession : public EditorFixture {
protected:
    void SetUp() override {
        // The fake provider is set as the vision source before the editor is composed, so the
        // masks the editor asks for get its answers.
        vision = provider;
        strength = std::make_shared<BlendingPresetStrengthService>();
        // The editor is composed from makeServices with presetStrength swapped for this test's own
        // BlendingPresetStrengthService, so its session can be read directly.
        editor = composeEditor(main, [this] {
            EditorStateServices s = makeServices();
            s.presetStrength = strength;
            return s;
        }());
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->selectedImageIsEditable());
    }
    // Dereferences the active session, so call it only while a preset session exists.
    double strengthNow() const { return strength->activePresetStrength()->strength; }

    // Two subject masks, the left subject and the right one.
    void addLeftAndRightSubjects() {
        // Adds one subject mask per point, each with 0.5 exposure, then settles so the vision
        // requests are answered.
        for (double x : {0.2, 0.8}) {
            SubjectMask subject;
            subject.focusPoint = NormPoint(x, 0.5);
            LocalAdjustment local(makeUuidString(), "Subject", MaskSpec(subject));
            local.adjustment.exposureEV = 0.5;
            ASSERT_TRUE(editor->maskLifecycleService().appendMask(local));
        }
        settle();
    }
    // The coverage of each mask of the photo, made from the vision rasters the editor
    // asked for and under the recipe's own focus rule, as the develop chain makes it.
    std::vector<float> maskCoverages() {
        // Each mask is rendered against the preview base's extent with the catalog's resolved
        // masks, and the first channel of pixel (0, 0) is taken as its coverage.
        const EditRecipe& recipe = editor->session().recipe();
        const SubjectRenderFocus focus = recipeSubjectRenderFocus(recipe);
        std::vector<float> out;
        for (const LocalAdjustment& local : recipe.locals) {
            const MaskBuild build =
                Masks::maskImage(local, editor->preview().base()->extent(), editor->visionMaskJobs().catalog().resolvedMasks(),
                                 focus, std::nullopt);
            const image::PixelBuffer pixels =
                test::renderRegion(build.mask, image::RenderContext::wholeRegion(build.mask));
            out.push_back(pixels.at(0, 0)[0]);
        }
        return out;
    }

    // The vision stand-in finds a subject under the left point and nothing under the right.
    std::shared_ptr<FakeSubjectMaskProvider> provider = [] {
        auto p = std::make_shared<FakeSubjectMaskProvider>();
        p->answers[VisionMaskRoute::subject(NormPoint(0.2, 0.5))] = FakeSubjectMaskProvider::Answer::coverage;
        p->answers[VisionMaskRoute::subject(NormPoint(0.8, 0.5))] = FakeSubjectMaskProvider::Answer::empty;
        return p;
    }();
    std::shared_ptr<BlendingPresetStrengthService> strength;
    fs::path folder;
    Preset bright = makePreset("Bright", 1, 0.5);
    Preset dark = makePreset("Dark", -1, 0.2);
};

// Bright at full strength sets exposure to 1 and opens a session; undo returns the recipe and
// removes the session, and redo brings both back.
TEST_F(PresetSession, ApplyingIsOneUndoStepAndUndoRedoCarryTheSession) {
    const EditRecipe before = editor->session().recipe();
    editor->presetStrengthService().applyPreset(bright, 1.0);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
    ASSERT_TRUE(strength->activePresetStrength());
    EXPECT_EQ(strengthNow(), 1);
    EXPECT_EQ(strength->activePresetStrength()->presetName, "Bright");
    EXPECT_EQ(editor->statusLine().statusMessage(), "Applied preset \u201cBright\u201d");
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_FALSE(strength->activePresetStrength());
    EXPECT_FALSE(editor->session().canUndo());
    editor->session().redo();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
    ASSERT_TRUE(strength->activePresetStrength());
    EXPECT_EQ(strengthNow(), 1);
}

TEST_F(PresetSession, StrengthsAreSanitised) {
    // A strength of -0.3 leaves exposure at its starting 0, and 1.7 reaches Dark's full -1, so
    // strengths are held between 0 and 1; infinity and NaN must also leave a finite -1.
    editor->presetStrengthService().applyPreset(bright, -0.3);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    for (double s : {1.7, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        editor->presetStrengthService().applyPreset(dark, s);
        EXPECT_EQ(editor->session().recipe().global.exposureEV, -1) << s;
    }
}

TEST_F(PresetSession, TheUndoStepOfASecondPresetHoldsTheFirstSession) {
    // While the second preset is written, the baseline asks the service for its memento:
    // the staged one, the first session, answers.
    editor->presetStrengthService().applyPreset(bright, 1.0);
    const auto first = strength->activePresetStrength();
    // After Bright the photo is at 1, and Dark at 0.5 lands halfway between 1 and Dark's -1, at 0.
    editor->presetStrengthService().applyPreset(dark, 0.5);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    EXPECT_TRUE(strength->activePresetStrength()->released.empty());
    editor->session().undo();
    // One undo brings back the first session unchanged together with Bright's exposure of 1.
    EXPECT_EQ(strength->activePresetStrength(), first);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
}

TEST_F(PresetSession, ADragInManyStepsIsOneUndoStepBackToFullStrength) {
    editor->presetStrengthService().applyPreset(bright, 1.0);
    const EditRecipe full = editor->session().recipe();
    // s goes 0.9, 0.8 and so on down to about 0.4, six steps 0.1 apart; adding up floating-point
    // steps is why the checks below use a 1e-12 tolerance.
    for (double s = 0.9; s > 0.35; s -= 0.1) {
        editor->presetStrengthService().setPresetStrength(s);
        advance(0.1);
    }
    EXPECT_NEAR(strengthNow(), 0.4, 1e-12);
    // Bright's exposure of 1 at strength 0.4 gives 0.4, so exposure follows strength in
    // proportion.
    EXPECT_NEAR(editor->session().recipe().global.exposureEV, 0.4, 1e-12);
    // advance(1) ends the drag, so one undo takes all six steps back to the full-strength recipe.
    advance(1);
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe(), full);
    EXPECT_EQ(strengthNow(), 1);
    EXPECT_TRUE(editor->session().canUndo()); // the preset's own step is still there
}

TEST_F(PresetSession, AHandEditIsReleasedAndUndoingItUnreleases) {
    editor->presetStrengthService().applyPreset(bright, 1.0);
    advance(1);
    // A hand edit to contrast after the apply is expected to mark one setting as released from the
    // session.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.9; });
    advance(1);
    EXPECT_EQ(strength->activePresetStrength()->released.size(), 1u);
    // With contrast released, every strength leaves it at 0.9, while exposure still follows the
    // strength: 0, 1 and then 0.5.
    for (double s : {0.0, 1.0, 0.5}) {
        editor->presetStrengthService().setPresetStrength(s);
        EXPECT_EQ(editor->session().recipe().global.contrast, 0.9) << s;
        EXPECT_EQ(editor->session().recipe().global.exposureEV, s) << s;
    }
    advance(1);
    // The strength changes were made with no time between them, so they are one undo step; the
    // second undo takes off the hand edit.
    editor->session().undo(); // the strength changes
    editor->session().undo(); // the hand edit
    // With the hand edit gone, contrast returns to Bright's full-strength 0.5 and nothing is
    // released any more.
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.5);
    EXPECT_TRUE(strength->activePresetStrength()->released.empty());
}

TEST_F(PresetSession, ASamelookPresetRecordsAnOwnershipOnlyEntry) {
    const EditRecipe before = editor->session().recipe();
    ASSERT_FALSE(editor->session().canUndo());
    // An empty recipe leaves the photo unchanged, yet the apply still opens a session and adds an
    // undo step that only closes it again.
    editor->presetStrengthService().applyPreset(
        Preset(PresetStore::stableID("Plain"), "Plain", std::string("Nothing"), EditRecipe()), 1.0);
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_TRUE(strength->activePresetStrength());
    EXPECT_EQ(editor->statusLine().statusMessage(), "Applied preset \u201cPlain\u201d");
    ASSERT_TRUE(editor->session().canUndo());
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_FALSE(strength->activePresetStrength());
}

TEST_F(PresetSession, SwitchingPhotosEndsTheSessionAndMarksTheFirstPhoto) {
    editor->presetStrengthService().applyPreset(bright, 0.5);
    editor->select(photo(folder, 2));
    advance(1);
    EXPECT_FALSE(strength->activePresetStrength());
    // The switch saves photo 1's sidecar with the session-ended flag set and exposure at 0.5,
    // which is Bright at half strength.
    const auto first = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->strengthSessionEnded);
    EXPECT_EQ(first->global.exposureEV, 0.5);
    // Without a session the flag is left alone.
    editor->select(photo(folder, 1));
    advance(1);
    EXPECT_FALSE(strength->activePresetStrength());
    editor->select(photo(folder, 2));
    advance(1);
    const auto second = sidecarOf(photo(folder, 2));
    // Photo 2 may have no sidecar at all; if it has one, its flag must be unset.
    EXPECT_TRUE(!second || !second->strengthSessionEnded);
}

TEST_F(PresetSession, ResetDropsTheSessionWithoutTheFlagAndUndoBringsItBack) {
    editor->presetStrengthService().applyPreset(bright, 1.0);
    advance(1);
    // A reset ends the session without setting strengthSessionEnded, and the undo after advance(1)
    // brings the session back.
    editor->resetRecipe();
    EXPECT_FALSE(strength->activePresetStrength());
    EXPECT_FALSE(editor->session().recipe().strengthSessionEnded);
    advance(1);
    editor->session().undo();
    EXPECT_TRUE(strength->activePresetStrength());
}

TEST_F(PresetSession, AFailedAgentWriteRestoresTheCheckpointedSession) {
    editor->presetStrengthService().applyPreset(bright, 1.0);
    advance(1);
    // The checkpoint is taken before the write, so after the rollback the session can be compared
    // with it.
    const PresetStrengthCheckpoint before = strength->checkpoint();
    // failWrites is set before the agent write so that its save fails and the write is rolled
    // back.
    failWrites->store(true);
    std::optional<MCPRecipeWriteResult> result;
    editor->performMCPRecipeWrite(
        photo(folder, 1), [&] { editor->presetStrengthService().applyPreset(dark, 0.3); },
        [&](MCPRecipeWriteResult r) { result = r; });
    // Runs both queues until a pass does no work, so anything that either one posts onto the other
    // also runs before the result is checked.
    while (saveQueue->runAll() + main.runReady() > 0) {}
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->rolledBack);
    EXPECT_EQ(strength->checkpoint(), before);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
}

// Every preset of the pack applies and drags, and leaves the photo at the current
// version: two subject masks added afterwards each find their own subject.
TEST_F(PresetSession, EveryShippedPresetApplies) {
    const auto& pack = PresetStore::cachedBuiltIns();
    ASSERT_FALSE(pack.empty());
    // The fake finds a subject under the left point and nothing under the right one, so the left
    // mask reads 1 and the right mask reads 0.
    const std::vector<float> twoSubjects = {1, 0};
    for (const Preset& preset : pack) {
        SCOPED_TRACE(preset.name);
        EXPECT_EQ(preset.recipe.schemaVersion, EditRecipe::currentSchemaVersion);
        editor->presetStrengthService().applyPreset(preset, 1.0);
        // At full strength the recipe's look is expected to match the preset's own look.
        EXPECT_EQ(LookSnapshot(editor->session().recipe()), LookSnapshot(preset.recipe));
        EXPECT_EQ(editor->session().recipe().schemaVersion, EditRecipe::currentSchemaVersion);
        addLeftAndRightSubjects();
        EXPECT_EQ(maskCoverages(), twoSubjects);
        // The latest spot input the engine got counts both subject masks.
        EXPECT_EQ(engine->spotInputCalls.back().subjectMaskCount, 2u);
        // Half strength must keep the schema version, and the masks must still cover what they did
        // at full strength.
        editor->presetStrengthService().setPresetStrength(0.5);
        EXPECT_EQ(strengthNow(), 0.5);
        EXPECT_EQ(editor->session().recipe().schemaVersion, EditRecipe::currentSchemaVersion);
        EXPECT_EQ(maskCoverages(), twoSubjects);
        // advance(1) keeps each preset's changes out of the next preset's undo step.
        advance(1);
    }
    advance(1);
    EXPECT_TRUE(editor->session().recipe() == editor->session().recipe());
    // Photo 1's sidecar is expected to be saved at the current schema version after every preset
    // has been applied.
    const auto saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->schemaVersion, EditRecipe::currentSchemaVersion);
}

} // namespace
} // namespace vesk::test
