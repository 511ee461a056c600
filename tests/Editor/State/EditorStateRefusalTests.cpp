// Commands whose edit did not happen say so: a spot refused at the limit, a mask whose
// commit was refused, an agent edit the editor refused, a LUT checked after a photo
// switch (in the commands tests) and an aspect asked for before the photo is decoded.

#include <cmath>
#include <limits>

#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

// Each test starts with a two-photo folder opened and its first photo decoded, so the preview has
// a base before any tool is used; the aspect test then switches on purpose to a photo that is not
// yet decoded.
class EditorStateRefusals : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->preview().base().has_value());
    }
    fs::path folder;
};

TEST_F(EditorStateRefusals, ASpotRefusedAtTheLimitIsNotReportedAsHealed) {
    editor->session().updateRecipe([](EditRecipe& r) {
        auto& items = r.spots.mutableItems();
        // The recipe is filled straight to EditRecipe::maxSpotEdits, so the limit is reached
        // without one click per spot.
        for (std::size_t i = 0; i < EditRecipe::maxSpotEdits; ++i)
            items.emplace_back("spot-" + std::to_string(i), NormPoint(0.5, 0.5), 0.04, NormPoint(0.2, 0.2),
                               SpotMode::heal);
    });
    ASSERT_EQ(editor->session().recipe().spots.size(), EditRecipe::maxSpotEdits);
    const EditRecipe before = editor->session().recipe();

    // Spot removal takes two clicks per spot; at the limit the second click is refused, the recipe
    // stays equal to before, the pending target is dropped and the tool stays on.
    editor->toggleSpotRemoval();
    editor->placeSpot({0.2, 0.3});
    editor->placeSpot({0.6, 0.6});
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_EQ(editor->statusLine().statusMessage(), "A photo can hold at most 4096 spots");
    EXPECT_FALSE(editor->toolState().pendingSpotTarget().has_value()) << "the next click starts a new spot";
    EXPECT_TRUE(editor->toolState().placingSpot());

    // Removing one spot leaves maxSpotEdits - 1, so the same two clicks heal one spot and bring
    // the count back to exactly the limit.
    editor->removeSpot("spot-0"); // room again: the same clicks heal
    editor->placeSpot({0.2, 0.3});
    editor->placeSpot({0.6, 0.6});
    EXPECT_EQ(editor->session().recipe().spots.size(), EditRecipe::maxSpotEdits);
    EXPECT_EQ(editor->statusLine().statusMessage(), "Spot healed \u2014 click another, or click the button to finish");
}

TEST_F(EditorStateRefusals, AMaskWhoseCommitIsRefusedIsNotSelected) {
    editor->maskLifecycleService().addMask(AddMaskKind::radial);
    const auto kept = editor->toolState().selectedMaskID();
    ASSERT_TRUE(kept);

    // newLocal only builds a radial local without committing it; the NaN exposure makes the later
    // addMask refuse it and return false.
    LocalAdjustment poisoned = editor->maskLifecycleService().newLocal(StoredMaskKind::radial);
    poisoned.adjustment.exposureEV = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(editor->maskLifecycleService().addMask(poisoned));
    EXPECT_EQ(editor->session().recipe().locals.size(), 1u);
    // Only the first radial mask is in the recipe, and the selection must not move to the refused
    // one, which was never stored.
    EXPECT_EQ(editor->toolState().selectedMaskID(), kept) << "the selection stays on a mask that exists";
    EXPECT_EQ(editor->statusLine().statusMessage(), "Edit not applied: a value is not a finite number");
}

TEST_F(EditorStateRefusals, AnAgentEditTheEditorRefusesIsReportedAsRefusedOrFailed) {
    const fs::path a = photo(folder, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::optional<MCPRecipeWriteResult> result;
    // Drains both queues until a round in which neither ran anything, since a save can post
    // main-queue work and main-queue work can queue another save.
    const auto finishWrite = [&] {
        while (saveQueue->runAll() + main.runReady() > 0) {}
    };

    // Nothing applied at all.
    editor->performMCPRecipeWrite(
        a, [&] { editor->session().updateRecipe([nan](EditRecipe& r) { r.global.contrast = nan; }); },
        [&](MCPRecipeWriteResult r) { result = r; });
    finishWrite();
    ASSERT_TRUE(result);
    // When no update lands, the agent gets a refusal carrying the editor's status text.
    EXPECT_EQ(*result, MCPRecipeWriteResult::refused("Edit not applied: a value is not a finite number"));

    // Half applied: the applied half is taken back, on disk too.
    result.reset();
    editor->performMCPRecipeWrite(
        a,
        [&] {
            editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.7; });
            editor->session().updateRecipe([nan](EditRecipe& r) { r.global.contrast = nan; });
        },
        [&](MCPRecipeWriteResult r) { result = r; });
    finishWrite();
    ASSERT_TRUE(result);
    // When one update landed and a later one was refused, the result is failed rather than
    // refused, and the exposure of 0.7 from the first update is taken back to 0.
    EXPECT_EQ(*result, MCPRecipeWriteResult::failed("Edit not applied: a value is not a finite number", true));
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    // Waiting past the save quiet time lets the pending write run, so the sidecar shows that the
    // rollback reached disk as well.
    advance(1);
    const auto saved = sidecarOf(a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.exposureEV, 0);
}

TEST_F(EditorStateRefusals, AnAspectBeforeThePhotoIsDecodedKeepsTheCropAndSaysWhy) {
    editor->session().updateRecipe([](EditRecipe& r) {
        r.crop.rect = NormRect(0.1, 0.1, 0.5, 0.5);
        r.crop.aspect = 2.0;
    });
    // runReady runs only the main queue, not the decode queue, so photo 2 is selected but still
    // has no base.
    editor->select(photo(folder, 2)); // decoding: no base until the decode queue runs
    main.runReady();
    ASSERT_FALSE(editor->preview().base().has_value());
    // The crop is set again after the switch because photo 2 now has its own recipe.
    editor->session().updateRecipe([](EditRecipe& r) {
        r.crop.rect = NormRect(0.1, 0.1, 0.5, 0.5);
        r.crop.aspect = 2.0;
    });
    const EditRecipe before = editor->session().recipe();
    editor->applyAspect(1.0);
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_EQ(editor->statusLine().statusMessage(), "Aspect not applied \u2014 the photo is still being decoded");

    // Clearing the aspect is applied even without a base, unlike setting one.
    editor->applyAspect(std::nullopt); // freeing needs no proportions
    EXPECT_FALSE(editor->session().recipe().crop.aspect.has_value());
}

} // namespace
} // namespace vesk::test
