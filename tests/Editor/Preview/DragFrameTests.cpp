// Drag frames: after a full-size frame that missed its budget, the frames of a drag are
// developed from the base at half size, and the drag always ends on a full-size frame.
// Time is the manual main queue's: a frame is slow when the clock moves between its
// build and its adoption.

#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

// A recipe with one active radial mask that stays put, told apart by its exposure.
EditRecipe dragRecipeWithSteadyMask(double ev) {
    EditRecipe r = recipeWithExposure(ev);
    LocalAdjustment local = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
    local.id = "STEADY";
    local.adjustment.exposureEV = 0.5;
    r.locals.push_back(local);
    return r;
}

class DragFrameTest : public PreviewFixture {
protected:
    // The published preview's width: the base's (36) or half of it (18).
    int shownWidth() {
        const auto& preview = coordinator.renderOutput().preview();
        return preview ? preview->width : 0;
    }
    // Runs the job in flight after `seconds` on the clock, so its frame took that long.
    void finishTaking(double seconds) {
        main.advanceSeconds(seconds);
        finishOneRenderJob();
    }
    // The photo shown after one full-size frame of `seconds`.
    void startWithFrameTaking(double seconds) {
        installBase("/photos/a.dng");
        coordinator.render(requestFor(recipeWithExposure(0)));
        finishTaking(seconds);
        ASSERT_EQ(shownWidth(), 36);
    }
    // Asks for `next` while the full-size frame of `ev` renders, `gap` seconds after it,
    // then runs that frame's job.
    void changeWhileFullFrameRenders(double ev, double next, double gap) {
        coordinator.render(requestFor(recipeWithExposure(ev)));
        ASSERT_TRUE(coordinator.isRendering());
        main.advanceSeconds(gap);
        coordinator.render(requestFor(recipeWithExposure(next)));
        finishOneRenderJob();
    }
    static constexpr double kSlow = 2 * PreviewRenderCoordinator::dragFrameBudgetSeconds;
    static constexpr double kQuiet = PreviewRenderCoordinator::fullFrameQuietSeconds;
    static constexpr double kPointerFrame = 1.0 / 60; // a pointer moves once a display frame
};

TEST_F(DragFrameTest, AfterASlowFrameADragShowsHalfSizeFramesAndEndsOnTheFullOne) {
    startWithFrameTaking(kSlow);
    for (int ev = 1; ev <= 3; ++ev) {
        coordinator.render(requestFor(recipeWithExposure(ev)));
        settle();
        EXPECT_EQ(shownWidth(), 18) << "drag frame " << ev;
        EXPECT_EQ(publishedExposure(), ev);
        EXPECT_TRUE(coordinator.showsHalfSizeFrame());
    }
    // Subject masks are kept for the photo: they are always found on the full base.
    ASSERT_FALSE(host->maskAskWidths.empty());
    for (const double width : host->maskAskWidths) EXPECT_EQ(width, 36);
    const std::size_t built = engine->spotInputCalls.size();
    coordinator.render(requestFor(recipeWithExposure(3))); // the same value again, mid-drag
    EXPECT_EQ(engine->spotInputCalls.size(), built) << "the full frame is already on its way";

    main.advanceSeconds(kQuiet / 2);
    settle();
    EXPECT_EQ(shownWidth(), 18) << "still within the drag's quiet time";
    main.advanceSeconds(kQuiet);
    settle();
    EXPECT_EQ(shownWidth(), 36);
    EXPECT_EQ(publishedExposure(), 3);
    EXPECT_FALSE(coordinator.showsHalfSizeFrame());
    EXPECT_EQ(engine->spotInputCalls.size(), built + 1);
}

TEST_F(DragFrameTest, AHalfSizeFrameInFlightWhenTheDragGoesQuietIsFollowedByTheFullOne) {
    startWithFrameTaking(kSlow);
    coordinator.render(requestFor(recipeWithExposure(1)));
    ASSERT_TRUE(coordinator.isRendering());
    main.advanceSeconds(2 * kQuiet); // quiet while the half-size frame is still rendering
    finishOneRenderJob();
    EXPECT_EQ(shownWidth(), 18);
    EXPECT_TRUE(coordinator.isRendering()) << "the full frame is built as soon as the half one is adopted";
    settle();
    EXPECT_EQ(shownWidth(), 36);
    EXPECT_EQ(publishedExposure(), 1);
}

TEST_F(DragFrameTest, TheFullFrameFollowsThreePointerFramesWithoutAMove) {
    startWithFrameTaking(kSlow);
    for (int ev = 1; ev <= 3; ++ev) {
        main.advanceSeconds(kPointerFrame);
        coordinator.render(requestFor(recipeWithExposure(ev)));
        settle();
        ASSERT_EQ(shownWidth(), 18) << "drag frame " << ev;
    }
    main.advanceSeconds(2 * kPointerFrame);
    settle();
    EXPECT_EQ(shownWidth(), 18) << "two frames without a move are a hesitation";
    main.advanceSeconds(kPointerFrame + 0.001);
    settle();
    EXPECT_EQ(shownWidth(), 36) << "three frames without a move: the pointer stopped";
    EXPECT_EQ(publishedExposure(), 3);
}

TEST_F(DragFrameTest, AFullFrameStillRenderingWhenTheDragMovesOnIsAbandoned) {
    startWithFrameTaking(kSlow);
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    ASSERT_EQ(shownWidth(), 18);
    main.advanceSeconds(2 * kQuiet); // a pause: the full frame of 1 is on its way
    ASSERT_TRUE(coordinator.isRendering());
    coordinator.render(requestFor(recipeWithExposure(2))); // ... and the drag goes on
    finishOneRenderJob();
    ASSERT_FALSE(engine->rasterizeStopped().empty());
    EXPECT_TRUE(engine->rasterizeStopped().back()) << "the full frame was asked to stop";
    EXPECT_EQ(shownWidth(), 18) << "an abandoned frame publishes nothing";
    EXPECT_EQ(publishedExposure(), 1);
    EXPECT_EQ(coordinator.abandonedFullFrames(), 1);

    finishOneRenderJob(); // the drag's next frame comes at once
    EXPECT_EQ(shownWidth(), 18);
    EXPECT_EQ(publishedExposure(), 2);
    main.advanceSeconds(2 * kQuiet);
    settle();
    EXPECT_EQ(shownWidth(), 36) << "the drag still ends on a full-size frame";
    EXPECT_EQ(publishedExposure(), 2);
    EXPECT_FALSE(engine->rasterizeStopped().back());
}

// The stop is checked once more after the picture is made: a stop that lands after the
// last tile still keeps the frame off the screen.
TEST_F(DragFrameTest, AFrameAskedToStopAfterItsLastTileIsNotShown) {
    startWithFrameTaking(kSlow);
    engine->rasterizeIgnoresStop = true;
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    main.advanceSeconds(2 * kQuiet);
    ASSERT_TRUE(coordinator.isRendering());
    coordinator.render(requestFor(recipeWithExposure(2)));
    finishOneRenderJob();
    EXPECT_EQ(shownWidth(), 18) << "the full frame of 1 came back made, but abandoned";
    EXPECT_EQ(publishedExposure(), 1);
    EXPECT_EQ(coordinator.abandonedFullFrames(), 1);
}

// A frame already past its last check when the drag moves on is shown as it is, keeps
// its mask rasters and is not counted as abandoned.
TEST_F(DragFrameTest, AFrameFinishedBeforeTheDragMovesOnIsShownAndNotCountedAsAbandoned) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(dragRecipeWithSteadyMask(0))); // the mask's first miss
    finishTaking(kSlow);
    coordinator.render(requestFor(dragRecipeWithSteadyMask(1)));
    settle();
    main.advanceSeconds(2 * kQuiet); // the full frame misses the mask again: rasterise after it
    ASSERT_TRUE(renderQueue->runOne()); // done, its picture on the way to the main thread
    coordinator.render(requestFor(dragRecipeWithSteadyMask(2)));
    main.runReady();
    EXPECT_EQ(shownWidth(), 36);
    EXPECT_EQ(publishedExposure(), 1);
    EXPECT_EQ(coordinator.abandonedFullFrames(), 0);
    EXPECT_EQ(engine->lastStore->precomputeCalls, 1);
}

TEST_F(DragFrameTest, TheFirstFrameOfADragIsAbandonedForTheHalfSizeFrameOfTheSecond) {
    startWithFrameTaking(kSlow);
    main.advanceSeconds(2 * PreviewRenderCoordinator::dragWindowSeconds);
    changeWhileFullFrameRenders(1, 2, kPointerFrame); // a fresh change, then the drag's second
    EXPECT_EQ(coordinator.abandonedFullFrames(), 1);
    EXPECT_EQ(publishedExposure(), 0) << "the first frame publishes nothing";
    finishOneRenderJob();
    EXPECT_EQ(shownWidth(), 18);
    EXPECT_EQ(publishedExposure(), 2);
}

TEST_F(DragFrameTest, AnAbandonedFrameLeavesItsMaskRastersToALaterFullSizeBuild) {
    installBase("/photos/a.dng");
    coordinator.render(requestFor(dragRecipeWithSteadyMask(0))); // the mask's first miss
    finishTaking(kSlow);
    coordinator.render(requestFor(dragRecipeWithSteadyMask(1))); // half size: no mask rules
    settle();
    main.advanceSeconds(2 * kQuiet); // the full frame misses the mask again: rasterise after it
    ASSERT_TRUE(coordinator.isRendering());
    coordinator.render(requestFor(dragRecipeWithSteadyMask(2)));
    finishOneRenderJob();
    ASSERT_EQ(coordinator.abandonedFullFrames(), 1);
    EXPECT_EQ(engine->lastStore->precomputeCalls, 0) << "the drag's next frame would wait for the rasters";
    finishOneRenderJob();
    EXPECT_EQ(publishedExposure(), 2);
    main.advanceSeconds(2 * kQuiet);
    settle();
    EXPECT_EQ(shownWidth(), 36);
    EXPECT_EQ(engine->lastStore->precomputeCalls, 1) << "the drag's full frame rasterises them";
}

// A full-size frame is abandoned only for a half-size one of the same drag: otherwise a
// drag of fast frames, a change that starts no drag or a base too small to halve would
// show no picture while the changes keep coming.
TEST_F(DragFrameTest, AFullFrameIsKeptWhenNoHalfSizeFrameWouldReplaceIt) {
    {
        SCOPED_TRACE("fast full-size frames");
        startWithFrameTaking(0);
        changeWhileFullFrameRenders(1, 2, kPointerFrame);
        EXPECT_EQ(shownWidth(), 36);
        EXPECT_EQ(publishedExposure(), 1);
        settle();
    }
    {
        SCOPED_TRACE("a change after the drag window");
        startWithFrameTaking(kSlow);
        main.advanceSeconds(2 * PreviewRenderCoordinator::dragWindowSeconds);
        changeWhileFullFrameRenders(3, 4, 2 * PreviewRenderCoordinator::dragWindowSeconds);
        EXPECT_EQ(shownWidth(), 36);
        EXPECT_EQ(publishedExposure(), 3);
        settle();
    }
    {
        SCOPED_TRACE("a base one pixel high");
        main.advanceSeconds(2 * PreviewRenderCoordinator::dragWindowSeconds);
        host->selected = FileURL("/photos/thin.dng");
        coordinator.setBaseForTesting(makeImage(36, 1, "thin"), *host->selected, host->recipeValue.rawParams,
                                      PixelSize{3600, 100});
        coordinator.render(requestFor(recipeWithExposure(5)));
        finishTaking(kSlow);
        changeWhileFullFrameRenders(6, 7, kPointerFrame);
        EXPECT_EQ(shownWidth(), 36);
        EXPECT_EQ(publishedExposure(), 6);
        settle();
    }
    {
        SCOPED_TRACE("a half-size frame rendering");
        main.advanceSeconds(2 * PreviewRenderCoordinator::dragWindowSeconds);
        installBase("/photos/a.dng");
        coordinator.render(requestFor(recipeWithExposure(8)));
        finishTaking(kSlow);
        ASSERT_EQ(shownWidth(), 36);
        main.advanceSeconds(kPointerFrame);
        coordinator.render(requestFor(recipeWithExposure(9)));
        ASSERT_TRUE(coordinator.isRendering());
        main.advanceSeconds(kPointerFrame);
        coordinator.render(requestFor(recipeWithExposure(10)));
        finishOneRenderJob();
        EXPECT_EQ(shownWidth(), 18);
        EXPECT_EQ(publishedExposure(), 9);
        settle();
    }
    EXPECT_EQ(coordinator.abandonedFullFrames(), 0);
    for (const bool stopped : engine->rasterizeStopped()) EXPECT_FALSE(stopped);
}

TEST_F(DragFrameTest, AFastFrameKeepsTheDragAtFullSizeWithNothingDevelopedTwice) {
    startWithFrameTaking(0);
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_EQ(shownWidth(), 36);
    const std::size_t built = engine->spotInputCalls.size();
    main.advanceSeconds(2 * kQuiet);
    settle();
    EXPECT_EQ(engine->spotInputCalls.size(), built) << "the full frame is shown already";
}

TEST_F(DragFrameTest, AChangeAfterADragHasEndedIsDevelopedAtFullSize) {
    startWithFrameTaking(kSlow);
    main.advanceSeconds(2 * PreviewRenderCoordinator::dragWindowSeconds);
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_EQ(shownWidth(), 36) << "one change alone is not a drag";
    EXPECT_FALSE(coordinator.showsHalfSizeFrame());
}

TEST_F(DragFrameTest, TheFirstPictureOfAnotherPhotoIsDevelopedAtFullSize) {
    startWithFrameTaking(kSlow);
    installBase("/photos/b.dng");
    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_EQ(shownWidth(), 36) << "a photo switch in the middle of quick changes is not a drag";
}

} // namespace
} // namespace vesk::test
