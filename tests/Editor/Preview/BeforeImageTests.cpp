// The before image of split compare: when it is requested, published and dropped.

#include <algorithm>

#include "Editor/Preview/BeforeRecipe.h"
#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

// Each test starts with split compare on and a base already installed, so edits render at once
// without a decode.
class BeforeImageTest : public PreviewFixture {
protected:
    BeforeImageTest() {
        host->showSplitCompareValue = true;
        host->recipeValue = recipeWithExposure(1);
        installBase("/photos/a.dng");
    }
    // The editor's render after an edit: the host holds the recipe it hands over.
    void edit(EditRecipe recipe) {
        host->recipeValue = recipe;
        RenderRequest request = requestFor(std::move(recipe));
        request.showSplitCompare = host->showSplitCompareValue;
        coordinator.render(request);
    }
    // Before renders are the spot inputs built with no subject masks from a default look.
    int beforeBuilds() const {
        int n = 0;
        for (const auto& call : engine->spotInputCalls)
            if (call.recipe.global == GlobalAdjustments() && call.recipe.locals.empty()) ++n;
        return n;
    }
};

// Exposure changes do not change the before image's key. The single before render is therefore
// reused for every later edit, and the published bitmap stays the same object.
TEST_F(BeforeImageTest, IsRequestedOnceAndKeptWhileSlidersMove) {
    edit(recipeWithExposure(1));
    EXPECT_TRUE(coordinator.hasBeforeRequestInFlight());
    settle();
    ASSERT_TRUE(coordinator.renderOutput().beforeImage());
    EXPECT_TRUE(coordinator.hasBeforeCacheKey());
    const PreviewBitmap before = coordinator.renderOutput().beforeImage();

    for (double ev : {1.5, 2.0, 2.5}) {
        edit(recipeWithExposure(ev));
        settle();
    }
    EXPECT_EQ(beforeBuilds(), 1);
    EXPECT_EQ(coordinator.renderOutput().beforeImage(), before);
}

// makeBeforeRecipe keeps the live crop and RAW parameters and resets the global adjustments to
// their defaults. Exactly one developed tail used that recipe.
TEST_F(BeforeImageTest, DevelopsTheBeforeRecipeWithTheLiveCropAndRawParameters) {
    EditRecipe live = recipeWithExposure(2);
    live.crop.straightenDegrees = 5;
    live.rawParams.exposureEV = 0.8;
    live.rawParams.colorNR = 0.5;
    edit(live);
    settle();
    const auto tails = engine->tailRecipes();
    const EditRecipe expected = makeBeforeRecipe(live);
    EXPECT_EQ(std::count(tails.begin(), tails.end(), expected), 1);
    EXPECT_EQ(expected.crop, live.crop);
    EXPECT_EQ(expected.rawParams, live.rawParams);
    EXPECT_EQ(expected.global, GlobalAdjustments());
}

// A straighten change changes the key. The old before image disappears immediately, before the new
// one is ready, and the settle publishes a second build.
TEST_F(BeforeImageTest, ACropChangeDropsTheShownImageAtOnceAndRendersTheNewKey) {
    edit(recipeWithExposure(1));
    settle();
    ASSERT_TRUE(coordinator.renderOutput().beforeImage());

    EditRecipe straightened = recipeWithExposure(1);
    straightened.crop.straightenDegrees = 2;
    edit(straightened);
    EXPECT_FALSE(coordinator.renderOutput().beforeImage()) << "a before image of another key is never shown";
    settle();
    EXPECT_TRUE(coordinator.renderOutput().beforeImage());
    EXPECT_EQ(beforeBuilds(), 2);
}

// The first edit's develop job is still queued when the second crop arrives. The request
// generation rises by one, cancelling the first request, so the published image is the one for 2
// degrees.
TEST_F(BeforeImageTest, OfTwoQuickCropChangesOnlyTheSecondIsPublished) {
    EditRecipe first = recipeWithExposure(1);
    first.crop.straightenDegrees = 1;
    edit(first);
    // The develop job is still queued, so only the first before render was asked for.
    EditRecipe second = recipeWithExposure(1);
    second.crop.straightenDegrees = 2;
    const long long genBefore = coordinator.beforeRequestGeneration();
    edit(second);
    EXPECT_EQ(coordinator.beforeRequestGeneration(), genBefore + 1) << "the first request was cancelled";
    settle();
    ASSERT_TRUE(coordinator.renderOutput().beforeImage());
    // The engine's record maps a published bitmap back to the recipe it was rendered from.
    const auto recipe = engine->recipeOf(coordinator.renderOutput().beforeImage());
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->crop.straightenDegrees, 2);
}

// Turning split compare off and invalidating empties the output. Any result that arrives later is
// dropped, with no request or cache key left.
TEST_F(BeforeImageTest, TurningSplitCompareOffEmptiesTheOutputAndDropsALateResult) {
    edit(recipeWithExposure(1));
    host->showSplitCompareValue = false;
    coordinator.invalidateBeforeImage();
    edit(recipeWithExposure(1));
    settle();
    EXPECT_FALSE(coordinator.renderOutput().beforeImage());
    EXPECT_FALSE(coordinator.hasBeforeRequestInFlight());
    EXPECT_FALSE(coordinator.hasBeforeCacheKey());
}

// A failed rasterise publishes nothing and clears the in-flight request. The next edit, even with
// an unchanged key, asks again and succeeds.
TEST_F(BeforeImageTest, AFailedRenderLetsTheNextBuildAskAgain) {
    engine->failRasterize = true;
    edit(recipeWithExposure(1));
    settle();
    EXPECT_FALSE(coordinator.renderOutput().beforeImage());
    EXPECT_FALSE(coordinator.hasBeforeRequestInFlight());

    engine->failRasterize = false;
    edit(recipeWithExposure(1.5));
    settle();
    EXPECT_TRUE(coordinator.renderOutput().beforeImage());
}

// Adopting a re-decoded base invalidates the before image and renders it once more, giving two
// builds in all.
TEST_F(BeforeImageTest, ANewBaseInvalidatesAndRerendersIt) {
    edit(recipeWithExposure(1));
    settle();
    coordinator.decodeBase("/photos/a.dng", true);
    settle();
    EXPECT_TRUE(coordinator.renderOutput().beforeImage());
    EXPECT_EQ(beforeBuilds(), 2);
}

// RAW slider moves are not rendered against the old base on the before side. The shown image
// stays, and no before request is made while the edits continue. Only when the re-decoded base is
// adopted is there one new before render, using the last RAW value 0.9 and the live crop.
TEST_F(BeforeImageTest, ARawEditKeepsTheShownImageUntilItsNewBaseIsAdoptedThenRendersOnce) {
    edit(recipeWithExposure(1));
    settle();
    const PreviewBitmap shown = coordinator.renderOutput().beforeImage();
    ASSERT_TRUE(shown);

    // RAW slider moves: the develop side follows, the before side stays as it is.
    EditRecipe raw = recipeWithExposure(1);
    for (double ev : {0.3, 0.6, 0.9}) {
        raw.rawParams.exposureEV = ev;
        edit(raw);
        EXPECT_EQ(coordinator.renderOutput().beforeImage(), shown);
        EXPECT_FALSE(coordinator.hasBeforeRequestInFlight());
        settle();
    }
    EXPECT_EQ(coordinator.renderOutput().beforeImage(), shown);
    EXPECT_EQ(beforeBuilds(), 1);

    // The re-decoded base is adopted: one before render, with the new RAW parameters.
    coordinator.decodeBase("/photos/a.dng", true);
    settle();
    EXPECT_EQ(beforeBuilds(), 2);
    const PreviewBitmap renewed = coordinator.renderOutput().beforeImage();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, shown);
    const auto recipe = engine->recipeOf(renewed);
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->rawParams.exposureEV, 0.9);
    EXPECT_EQ(recipe->crop, raw.crop);
}

// showBefore alone does not produce a before image when split compare is off, but the develop
// preview is still produced.
TEST_F(BeforeImageTest, ShowBeforeWithoutSplitCompareHasNoBeforeImage) {
    host->showSplitCompareValue = false;
    RenderRequest request = requestFor(recipeWithExposure(1));
    request.showBefore = true;
    coordinator.render(request);
    settle();
    EXPECT_FALSE(coordinator.renderOutput().beforeImage());
    EXPECT_TRUE(coordinator.renderOutput().preview());
}

} // namespace
} // namespace vesk::test
