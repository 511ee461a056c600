// The develop pump: newest request wins, stale results are dropped, failures never
// stall it, and the request is shaped as the toggles say.

#include <thread>

#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

class RenderPumpTest : public PreviewFixture {};

// A new coordinator shows no bitmap or tile, has no backdrop histogram, no decode state and no
// job.
TEST_F(RenderPumpTest, StartsEmpty) {
    EXPECT_FALSE(coordinator.renderOutput().preview());
    EXPECT_FALSE(coordinator.renderOutput().previewImage());
    EXPECT_FALSE(coordinator.renderOutput().beforeImage());
    EXPECT_FALSE(coordinator.renderOutput().zoomTile());
    EXPECT_FALSE(coordinator.renderOutput().cropTile());
    EXPECT_FALSE(coordinator.curveBackdrop().histogram());
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::none());
    EXPECT_FALSE(coordinator.isRendering());
}

// Job 0 is built and queued at once. The ten renders during it only replace the one waiting
// request, so job 0's hand-back builds exactly one more job, from exposure 10, and exposures 1 to
// 9 are never developed.
TEST_F(RenderPumpTest, TenRendersDuringARunningJobLeadToOneMoreJobBuiltFromTheTenth) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(recipeWithExposure(0)));
    ASSERT_TRUE(coordinator.isRendering());
    for (int i = 1; i <= 10; ++i) coordinator.render(requestFor(recipeWithExposure(i)));

    EXPECT_EQ(engine->spotInputCalls.size(), 1u) << "nothing is built while a job runs";
    EXPECT_EQ(renderQueue->pendingCount(), 1u);
    EXPECT_TRUE(coordinator.hasUnbuiltRequest());

    finishOneRenderJob();
    ASSERT_EQ(engine->spotInputCalls.size(), 2u);
    EXPECT_EQ(engine->spotInputCalls[1].recipe.global.exposureEV, 10);
    settle();

    const auto tails = engine->tailRecipes();
    ASSERT_EQ(tails.size(), 2u);
    EXPECT_EQ(tails[0].global.exposureEV, 0);
    EXPECT_EQ(tails[1].global.exposureEV, 10);
    EXPECT_EQ(publishedExposure(), 10);
    EXPECT_FALSE(coordinator.isRendering());
    EXPECT_FALSE(coordinator.hasUnbuiltRequest());
}

// A request equal to the one whose picture is shown develops nothing (a slider
// released without a change); anything that threw the shown picture away, or a job
// still in flight, lets it through.
TEST_F(RenderPumpTest, ARequestEqualToTheShownOneIsDroppedUntilThePictureIsThrownAway) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    ASSERT_EQ(engine->spotInputCalls.size(), 1u);

    coordinator.render(requestFor(recipeWithExposure(1)));
    EXPECT_FALSE(coordinator.isRendering());
    EXPECT_EQ(engine->spotInputCalls.size(), 1u) << "the same picture is not developed again";

    coordinator.render(requestFor(recipeWithExposure(2))); // in flight
    coordinator.render(requestFor(recipeWithExposure(1))); // back while it runs: must win
    settle();
    EXPECT_EQ(publishedExposure(), 1);
    // Counts the develops so far, so the checks below can see each later render add exactly one.
    const std::size_t built = engine->spotInputCalls.size();

    // Installing the same url again still counts as a new base, so the equal recipe is developed
    // once more.
    installBase("/photos/a.dng"); // a new base: the shown picture is of the old one
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_EQ(engine->spotInputCalls.size(), built + 1);

    coordinator.splitCompareDidChange(true); // throws the crop tile away
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_EQ(engine->spotInputCalls.size(), built + 2);
}

// The same rule with the job really running on the render thread, held at a gate.
TEST(RenderPumpThreadTest, RequestsDuringAJobHeldOnTheRenderThreadCoalesce) {
    ManualMainQueue main;
    auto renderQueue = std::make_shared<SerialQueue>("app.zavon.vesk.render", QualityOfService::userInteractive);
    auto decodeQueue = std::make_shared<ManualSerialQueue>("decode");
    auto engine = std::make_shared<FakePreviewEngine>();
    auto host = std::make_shared<FakePreviewHost>(main);
    PreviewRenderCoordinator coordinator(main, engine, {renderQueue, decodeQueue});
    coordinator.attach(host);
    host->selected = FileURL("/photos/a.dng");
    // Unlike installBase, no pixel size is given here.
    coordinator.setBaseForTesting(makeImage(36, 24, "base"), "/photos/a.dng", {}, std::nullopt);

    // Closing the gate makes job 0 wait inside rasterize(). waitForArrivals proves the job is
    // running, with no sleep, before the ten renders arrive.
    engine->rasterizeGate.close();
    coordinator.render(requestFor(recipeWithExposure(0)));
    engine->rasterizeGate.waitForArrivals(1); // the job is inside rasterize() now
    for (int i = 1; i <= 10; ++i) coordinator.render(requestFor(recipeWithExposure(i)));
    engine->rasterizeGate.open();

    // Two rounds are needed. The first waits for job 0 and runs its hand-back, which submits job
    // 10. The second waits for job 10 and publishes it.
    for (int round = 0; round < 2; ++round) {
        renderQueue->sync([] {}); // a barrier: the job and its hand-back post are done
        main.runReady();
    }
    EXPECT_EQ(engine->rasterizeCalls(), 2);
    const auto tails = engine->tailRecipes();
    ASSERT_EQ(tails.size(), 2u);
    EXPECT_EQ(tails[1].global.exposureEV, 10);
    const auto published = engine->recipeOf(coordinator.renderOutput().preview());
    ASSERT_TRUE(published);
    EXPECT_EQ(published->global.exposureEV, 10);
    EXPECT_EQ(engine->rasterizeThreads().count(std::this_thread::get_id()), 0u) << "the main thread never rasterises";
}

// Switching to B leaves renderGen unchanged, so the generation alone cannot tell A's result from
// B's. The test still expects it dropped, with nothing published and the pump idle.
TEST_F(RenderPumpTest, AResultForPhotoAIsDroppedAfterSwitchingToBEvenWithEqualGenerations) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(recipeWithExposure(1)));
    const long long genOfA = coordinator.renderGen();

    installBase("/photos/b.dng"); // B's base arrives; no render was built for it yet
    ASSERT_EQ(coordinator.renderGen(), genOfA);
    finishOneRenderJob();

    EXPECT_FALSE(coordinator.renderOutput().preview());
    EXPECT_FALSE(coordinator.renderOutput().previewImage());
    EXPECT_FALSE(coordinator.isRendering());
}

// Without a base, render() builds and queues nothing, and that earlier request (exposure 1) is not
// kept. decodeBase runs on the decode queue, and the render that follows it develops exposure 3.
TEST_F(RenderPumpTest, RenderBeforeAnyBasePublishesNothingAndTheBaseRendersFromTheHost) {
    host->selected = FileURL("/photos/a.dng");
    host->recipeValue = recipeWithExposure(3);
    coordinator.render(requestFor(recipeWithExposure(1)));
    EXPECT_TRUE(engine->spotInputCalls.empty());
    EXPECT_EQ(renderQueue->pendingCount(), 0u);

    coordinator.decodeBase("/photos/a.dng", false);
    settle();
    ASSERT_EQ(engine->spotInputCalls.size(), 1u);
    EXPECT_EQ(engine->spotInputCalls[0].recipe.global.exposureEV, 3) << "the follow-up render reads the host";
    EXPECT_EQ(publishedExposure(), 3);
}

// Three ways a job can end without a bitmap: rasterize returns null, rasterize throws, or tail
// throws.
enum class Failure { rasterizeReturnsNothing, rasterizeThrows, tailThrows };

class FailedRasterisationTest : public PreviewFixture, public ::testing::WithParamInterface<Failure> {};

// Exposure 2 goes into the running job and fails, while exposure 3 waits. After the failed
// hand-back the old bitmap is still shown and 3 has been submitted. Clearing the flags before
// settle lets 3 publish.
TEST_P(FailedRasterisationTest, PublishesNothingButBuildsTheWaitingRequest) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    const PreviewBitmap shown = coordinator.renderOutput().preview();
    ASSERT_TRUE(shown);

    switch (GetParam()) {
    case Failure::rasterizeReturnsNothing:
        engine->failRasterize = true;
        break;
    case Failure::rasterizeThrows:
        engine->throwInRasterize = true;
        break;
    case Failure::tailThrows:
        engine->throwInTail = true;
        break;
    }
    coordinator.render(requestFor(recipeWithExposure(2)));
    coordinator.render(requestFor(recipeWithExposure(3)));
    finishOneRenderJob();

    EXPECT_EQ(coordinator.renderOutput().preview(), shown) << "the previous preview stays";
    EXPECT_TRUE(coordinator.isRendering()) << "the waiting request was built and submitted";
    ASSERT_EQ(engine->spotInputCalls.back().recipe.global.exposureEV, 3);

    // Cleared before the waiting job runs, since the engine reads these flags at call time.
    engine->failRasterize = engine->throwInRasterize = engine->throwInTail = false;
    settle();
    EXPECT_EQ(publishedExposure(), 3);
    EXPECT_FALSE(coordinator.isRendering());
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRasterisationTest,
                         ::testing::Values(Failure::rasterizeReturnsNothing, Failure::rasterizeThrows,
                                           Failure::tailThrows));

// The centre moves the radial's mask, and exposure changes only the global adjustment. The local
// is always active at 0.5 and keeps one id, so FakeMaskStore keys it the same across builds.
EditRecipe recipeWithRadial(double centreX, double exposure = 0) {
    EditRecipe r = recipeWithExposure(exposure);
    LocalAdjustment local = LocalAdjustment::newRadial(NormPoint(centreX, 0.5), 0.2, 0.2);
    local.id = "RADIAL-1";
    local.adjustment.exposureEV = 0.5; // active
    r.locals.push_back(local);
    return r;
}

// Precompute throws. The test expects the throw to cost neither the published picture (2) nor the
// waiting request (3).
TEST_F(RenderPumpTest, AFailedMaskRasterisationDoesNotStallThePump) {
    installBase("/photos/a.dng");
    // The coordinator has already made its store, so lastStore is the one it uses.
    engine->lastStore->failPrecompute = true;
    coordinator.render(requestFor(recipeWithRadial(0.5, 1))); // first miss
    settle();
    coordinator.render(requestFor(recipeWithRadial(0.5, 2))); // second miss: rasterise after the job
    coordinator.render(requestFor(recipeWithRadial(0.5, 3))); // waits
    finishOneRenderJob();
    EXPECT_EQ(engine->lastStore->precomputeCalls, 1);
    EXPECT_EQ(publishedExposure(), 2);
    EXPECT_TRUE(coordinator.isRendering());
    settle();
    EXPECT_EQ(publishedExposure(), 3);
    EXPECT_FALSE(coordinator.isRendering());
}

// FakeMaskStore hits only when both id and mask match. Each drag step moves the mask, so every
// build is a first miss and nothing is queued. At x 0.55, exposure 0 then 0.1 gives the same mask
// twice, the second miss, which precomputes once. The next build then passes one precomputed
// raster to renderSpotInput.
TEST_F(RenderPumpTest, ADraggedMaskIsNeverQueuedAndASteadyOneIsCachedOnTheSecondMiss) {
    installBase("/photos/a.dng");
    for (double x : {0.40, 0.45, 0.50, 0.55}) { // dragging: the mask changes every build
        coordinator.render(requestFor(recipeWithRadial(x)));
        settle();
    }
    EXPECT_EQ(engine->lastStore->precomputeCalls, 0);

    // The mask unchanged while a slider moves: second miss, queued.
    coordinator.render(requestFor(recipeWithRadial(0.55, 0.1)));
    settle();
    EXPECT_EQ(engine->lastStore->precomputeCalls, 1);
    EXPECT_EQ(engine->lastStore->size(), 1u);

    coordinator.render(requestFor(recipeWithRadial(0.55, 0.2))); // found in the cache now
    settle();
    EXPECT_EQ(engine->spotInputCalls.back().precomputedCount, 1u);
    EXPECT_EQ(engine->lastStore->precomputeCalls, 1);
}

// Show-before keeps only crop and raw params from the live recipe. The radial, global exposure and
// deblur are dropped, so the developed recipe equals a default one with those two copied in.
// Overlay and backdrop requests have no effect.
TEST_F(RenderPumpTest, ShowBeforeDevelopsTheDefaultRecipeWithTheLiveCropAndRawParameters) {
    installBase("/photos/a.dng");
    EditRecipe live = recipeWithRadial(0.5, 2);
    live.crop.rect = NormRect(0.1, 0.1, 0.5, 0.5);
    live.crop.straightenDegrees = 3;
    live.rawParams.exposureEV = 0.7;
    live.rawParams.luminanceNR = 0.4;
    live.deblur.strength = 0.5;
    RenderRequest request = requestFor(live);
    request.showBefore = true;
    request.showMaskOverlay = true;
    request.selectedMaskIndex = 0;
    request.curveBackdropOnScreen = true;
    // Set first, so the test can see that show-before leaves the flag untouched.
    coordinator.setCurveBackdropStale(true);

    coordinator.render(request);
    settle();
    ASSERT_EQ(engine->spotInputCalls.size(), 1u);
    const auto& call = engine->spotInputCalls[0];
    EditRecipe expected;
    expected.crop = live.crop;
    expected.rawParams = live.rawParams;
    EXPECT_EQ(call.recipe, expected);
    EXPECT_FALSE(call.hadTaps) << "no overlay and no backdrop";
    EXPECT_FALSE(engine->isTinted(coordinator.renderOutput().preview()));
    EXPECT_FALSE(coordinator.curveBackdrop().histogram());
    EXPECT_TRUE(coordinator.curveBackdropStale()) << "unchanged while the curve editor is on screen";
}

// Checked without settle: render() itself clears the crop tile and builds at once. The developed
// crop keeps straighten and orientation but widens the rect to the whole frame.
TEST_F(RenderPumpTest, CroppingShowsTheWholeStraightenedFrameAndClearsACropTile) {
    installBase("/photos/a.dng");
    coordinator.renderOutput().setCropTile(std::make_shared<image::Rgba8Bitmap>(), NormRect(0, 0, 0.5, 0.5));
    EditRecipe live;
    live.crop.rect = NormRect(0.2, 0.2, 0.5, 0.5);
    live.crop.straightenDegrees = 4;
    live.crop.orientation = ImageOrientation(1, false);
    RenderRequest request = requestFor(live);
    request.cropping = true;
    coordinator.render(request);
    EXPECT_FALSE(coordinator.renderOutput().cropTile());
    EXPECT_FALSE(coordinator.renderOutput().cropTileRect());
    const CropSpec crop = engine->spotInputCalls.at(0).recipe.crop;
    EXPECT_EQ(crop.rect, NormRect::full());
    EXPECT_EQ(crop.straightenDegrees, 4);
    EXPECT_EQ(crop.orientation, ImageOrientation(1, false));
}

// histogramMark matches the luma bin FakePreviewEngine sets: 0 in globalHistogram, 1 in
// maskedHistogram.
struct BackdropCase {
    const char* name;
    bool onScreen;
    std::optional<std::ptrdiff_t> selected;
    bool staleAfter;
    int histogramMark; // -1 none, 0 global, 1 masked
};

class BackdropTest : public PreviewFixture, public ::testing::WithParamInterface<BackdropCase> {};

TEST_P(BackdropTest, ChoosesTheHistogramAndTheStaleFlag) {
    const BackdropCase& c = GetParam();
    installBase("/photos/a.dng");
    RenderRequest request = requestFor(recipeWithRadial(0.5, 1));
    request.curveBackdropOnScreen = c.onScreen;
    request.selectedMaskIndex = c.selected;
    coordinator.render(request);
    settle();
    EXPECT_EQ(coordinator.curveBackdropStale(), c.staleAfter);
    const auto& h = coordinator.curveBackdrop().histogram();
    if (c.histogramMark < 0) {
        EXPECT_FALSE(h);
    } else {
        ASSERT_TRUE(h);
        EXPECT_EQ(h->luma[static_cast<std::size_t>(c.histogramMark)], 1);
    }
}

// hidden: off screen, no histogram, marked stale. global: on screen with no mask selected.
// insideSelectedRadial: index 0 is the radial, so the masked histogram is used. indexOutOfRange:
// index 7 with one local falls back to the global histogram.
INSTANTIATE_TEST_SUITE_P(Cases, BackdropTest,
                         ::testing::Values(BackdropCase{"hidden", false, std::nullopt, true, -1},
                                           BackdropCase{"global", true, std::nullopt, false, 0},
                                           BackdropCase{"insideSelectedRadial", true, 0, false, 1},
                                           BackdropCase{"indexOutOfRange", true, 7, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the overlay on and the radial selected, preview holds the tinted bitmap and previewImage
// the plain one.
TEST_F(RenderPumpTest, OverlayTintsThePreviewButNotThePlainImage) {
    installBase("/photos/a.dng");
    RenderRequest request = requestFor(recipeWithRadial(0.5, 1));
    request.showMaskOverlay = true;
    request.selectedMaskIndex = 0;
    coordinator.render(request);
    settle();
    EXPECT_TRUE(engine->isTinted(coordinator.renderOutput().preview()));
    EXPECT_FALSE(engine->isTinted(coordinator.renderOutput().previewImage()));

    engine->failTint = true; // an overlay that cannot be drawn falls back to the plain image
    // Changed so that the request differs from the shown one and is developed rather than dropped.
    request.recipe.global.exposureEV = 0.1;
    coordinator.render(request);
    settle();
    EXPECT_EQ(coordinator.renderOutput().preview(), coordinator.renderOutput().previewImage());
}

// A render dropped after a photo switch, its tinted picture and the one without the
// tint, goes to the output's taker (the view's worker) rather than being freed here; a
// render that is shown does not.
TEST_F(RenderPumpTest, ARenderDroppedAfterAPhotoSwitchIsHandedToTheOutputsTaker) {
    std::vector<PreviewBitmap> taken;
    // Keeps each bitmap the output lets go of, so the checks below can inspect it.
    coordinator.renderOutput().setLetGo([&](PreviewBitmap bitmap) { taken.push_back(std::move(bitmap)); });
    installBase("/photos/a.dng");
    RenderRequest request = requestFor(recipeWithRadial(0.5, 1));
    request.showMaskOverlay = true;
    request.selectedMaskIndex = 0;
    coordinator.render(request);
    installBase("/photos/b.dng");
    finishOneRenderJob();
    ASSERT_FALSE(coordinator.renderOutput().preview());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(engine->isTinted(taken[0]));
    EXPECT_FALSE(engine->isTinted(taken[1]));
    // The plain bitmap of A's request, rendered at exposure 1.
    EXPECT_EQ(engine->recipeOf(taken[1])->global.exposureEV, 1);

    // On B the same request is developed and shown, and the taker receives nothing more.
    coordinator.render(request);
    settle();
    EXPECT_TRUE(coordinator.renderOutput().preview());
    EXPECT_EQ(taken.size(), 2u);
}

// The request's masks belong to b.dng while the base is a.dng, so the build gets no subject masks
// and the host is asked for a.dng's subject route. Once the masks' URL is a.dng, the next build
// uses the one mask.
TEST_F(RenderPumpTest, SubjectMasksOfAnotherPhotoAreIgnoredButTheBasePhotosRoutesAreAsked) {
    installBase("/photos/a.dng");
    EditRecipe recipe;
    LocalAdjustment subject = LocalAdjustment::newSubject();
    subject.adjustment.exposureEV = 1;
    recipe.locals.push_back(subject);
    RenderRequest request = requestFor(recipe);
    request.subjectMasks = SubjectMasks({{VisionMaskRoute::subject(), makeImage(2, 2, "mask of b")}});
    request.subjectMasksURL = FileURL("/photos/b.dng");
    coordinator.render(request);
    ASSERT_EQ(engine->spotInputCalls.size(), 1u);
    EXPECT_EQ(engine->spotInputCalls[0].subjectMaskCount, 0u);
    ASSERT_EQ(host->maskAsks.size(), 1u);
    EXPECT_EQ(host->maskAsks[0].url, FileURL("/photos/a.dng"));
    EXPECT_EQ(host->maskAsks[0].foci, std::vector<VisionMaskRoute>{VisionMaskRoute::subject()});

    request.subjectMasksURL = FileURL("/photos/a.dng");
    coordinator.render(request);
    settle();
    EXPECT_EQ(engine->spotInputCalls.back().subjectMaskCount, 1u);
}

// File, route and generation are joined by '|', and the subject route is written as "all".
TEST_F(RenderPumpTest, SubjectMaskKeyNamesFileRouteAndGeneration) {
    EXPECT_EQ(PreviewRenderCoordinator::subjectMaskKey("/p/a.dng", VisionMaskRoute::face(), 3), "/p/a.dng|face|3");
    EXPECT_EQ(PreviewRenderCoordinator::subjectMaskKey("/p/a.dng", VisionMaskRoute::subject(), 0), "/p/a.dng|all|0");
}

// c shares the fixture's queues and engine. After c is destroyed its queued job still reaches
// rasterize, its hand-back is drained from the main queue, and the fixture's coordinator publishes
// nothing.
TEST_F(RenderPumpTest, AJobFinishingAfterTheCoordinatorIsGoneDoesNothing) {
    auto c = std::make_unique<PreviewRenderCoordinator>(main, engine,
                                                        PreviewRenderCoordinator::Queues{renderQueue, decodeQueue});
    c->attach(host);
    c->setBaseForTesting(makeImage(4, 4, "b"), "/photos/a.dng", {}, std::nullopt);
    c->render(requestFor(recipeWithExposure(1)));
    c.reset();
    ASSERT_EQ(renderQueue->pendingCount(), 1u);
    settle();
    EXPECT_EQ(engine->rasterizeCalls(), 1) << "the job ran to its end";
    EXPECT_EQ(main.pendingCount(), 0u) << "its hand-back ran and found no coordinator";
    EXPECT_FALSE(coordinator.renderOutput().preview()) << "nothing reached another coordinator";
}

} // namespace
} // namespace vesk::test
