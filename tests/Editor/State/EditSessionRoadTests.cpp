// The one road of an edit: a slider value, a mask operand and an agent's write all go
// through the edit session, which commits, opens the undo step, lets the editor follow
// (the preview renders), announces the change once and only then schedules the save.
// The router's HSL band and curve channel outlive leaving the editor.

#include <functional>
#include <string>
#include <vector>

#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

class EditSessionRoad : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->preview().base().has_value());
    }
    fs::path folder;
};

// What was true at each step of one edit, as the steps were observed.
struct RoadTrace {
    int commits = 0;       // the recipe changed
    int announcements = 0; // the session's announcement
    bool baselineAtAnnouncement = false;
    std::size_t rendersAtCommit = 0, rendersAtAnnouncement = 0, rendersAtSave = 0;
    bool savePendingAtAnnouncement = true;
    bool saveScheduled = false;
};

TEST_F(EditSessionRoad, EveryKindOfEditTakesTheStepsInOneOrder) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"slider value", [] {},
         [this] { editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, 0.5); }},
        {"mask operand", [this] { editor->maskLifecycleService().addMask(AddMaskKind::radial); },
         [this] { ASSERT_TRUE(editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::subtract)); }},
        {"agent write", [] {},
         [this] {
             editor->performMCPRecipeWrite(
                 photo(folder, 1),
                 [this] { editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentScalar::contrast, 0.3); },
                 {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        advance(1); // the previous undo step closed, its save written
        RoadTrace trace;
        const std::size_t rendersBefore = renders();
        const auto undoDepth = editor->session().editor().undoStack().size();

        EditSession& session = editor->session();
        QObject guard;
        QObject::connect(&editor->session().editor(), &RecipeEditor::recipeChanged, &guard, [&] {
            ++trace.commits;
            trace.rendersAtCommit = renders();
        });
        QObject::connect(&session, &EditSession::committed, &guard, [&](const EditRecipe&, const EditRecipe& after) {
            ++trace.announcements;
            EXPECT_EQ(after, editor->session().recipe());
            trace.baselineAtAnnouncement = editor->session().editor().undoBaseline().has_value();
            trace.rendersAtAnnouncement = renders();
            trace.savePendingAtAnnouncement = editor->session().persistence().pending().has_value();
        });
        QObject::connect(&session.persistence(), &RecipePersistence::pendingChanged, &guard, [&] {
            if (!session.persistence().pending() || trace.saveScheduled) return;
            trace.saveScheduled = true;
            trace.rendersAtSave = renders();
        });

        c.edit();

        EXPECT_EQ(trace.commits, 1);
        EXPECT_EQ(trace.announcements, 1) << "announced once";
        EXPECT_EQ(trace.rendersAtCommit, rendersBefore) << "the commit comes first";
        EXPECT_TRUE(trace.baselineAtAnnouncement) << "the undo step is open before the editor follows";
        EXPECT_EQ(trace.rendersAtAnnouncement, rendersBefore + 1) << "the preview rendered once, before the save";
        EXPECT_FALSE(trace.savePendingAtAnnouncement);
        EXPECT_TRUE(trace.saveScheduled);
        EXPECT_EQ(trace.rendersAtSave, rendersBefore + 1);
        settle();
        advance(1);
        EXPECT_EQ(editor->session().editor().undoStack().size(), undoDepth + 1) << "one undo step";
    }
}

// The decoder's noise reduction follows the global amounts on a RAW photo, in the same
// undo step, whichever control set them; a JPEG has no decoder stage to follow.
TEST_F(EditSessionRoad, TheRawDecodeFollowsTheGlobalNoiseReductionOnlyOnARawPhoto) {
    struct Case {
        const char* extension;
        bool raw;
    };
    for (const Case c : {Case{"dng", true}, Case{"jpg", false}}) {
        SCOPED_TRACE(c.extension);
        openFolder(makeFolder(std::string("denoise-") + c.extension, 1, c.extension));
        advance(1);
        const EditRecipe before = editor->session().recipe();
        editor->setDenoiseAmount(0.4);
        const EditRecipe& after = editor->session().recipe();
        EXPECT_EQ(after.global.denoiseLuminance, 0.4);
        EXPECT_EQ(after.rawParams.luminanceNR, c.raw ? 0.4 : before.rawParams.luminanceNR);
        EXPECT_EQ(after.rawParams.colorNR, c.raw ? 0.4 : before.rawParams.colorNR);
        EXPECT_EQ(after.rawParams.sharpness, c.raw ? 0.4 : before.rawParams.sharpness);
        advance(1); // the step closes
        editor->session().updateRecipeWithRawDenoise([](EditRecipe& r) { r.global.denoiseColor = 0.7; });
        EXPECT_EQ(editor->session().recipe().rawParams.colorNR, c.raw ? 0.7 : before.rawParams.colorNR);
        advance(1);
        editor->session().undo();
        editor->session().undo();
        EXPECT_EQ(editor->session().recipe(), before) << "each edit is one undo step, the decoder's part included";
    }
}

TEST_F(EditSessionRoad, AnEditThatChangesNothingTakesNoStepAtAll) {
    advance(1);
    int announcements = 0;
    QObject guard;
    QObject::connect(&editor->session(), &EditSession::committed, &guard, [&] { ++announcements; });
    const std::size_t rendersBefore = renders();
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, 0);
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(renders(), rendersBefore);
    EXPECT_FALSE(editor->session().persistence().pending());
    EXPECT_FALSE(editor->session().canUndo());
}

TEST_F(EditSessionRoad, SavesGoToTheMountedPhotoOnly) {
    const fs::path a = photo(folder, 1);
    EXPECT_EQ(editor->session().mountedURL(), a);
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, 0.25);
    advance(1);
    const auto saved = sidecarOf(a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.exposureEV, 0.25);

    editor->closeFolder(); // nothing mounted: an edit now is never saved anywhere
    EXPECT_FALSE(editor->session().mountedURL());
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.75; });
    advance(1);
    EXPECT_FALSE(editor->session().persistence().pending());
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.25);
}

TEST_F(EditSessionRoad, TheRoutersBandAndChannelOutliveLeavingTheEditor) {
    ActiveAdjustmentService& router = editor->activeAdjustmentService();
    router.setSelectedHSLBand(HSLAdjustments::Band::blue);
    router.setSelectedCurveChannel(ToneCurveAdjustments::Channel::green);

    editor->closeFolder(); // the editor stage gives way to the open screen
    openFolder(folder);    // and comes back

    EXPECT_EQ(router.selectedHSLBand(), HSLAdjustments::Band::blue);
    EXPECT_EQ(router.selectedCurveChannel(), ToneCurveAdjustments::Channel::green);
    router.setHSLValue(ColorComponent::saturation, 0.4);
    EXPECT_EQ(editor->session().recipe().global.hsl[HSLAdjustments::Band::blue].saturation, 0.4);
}

} // namespace
} // namespace vesk::test
