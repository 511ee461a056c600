// Drag frames: after a full-size frame that missed its budget, the frames of a drag are
// developed from the base at half size, and the drag always ends on a full-size frame.
// Time is the manual main queue's: a frame is slow when the clock moves between its
// build and its adoption.

#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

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
    static constexpr double kSlow = 2 * PreviewRenderCoordinator::dragFrameBudgetSeconds;
    static constexpr double kQuiet = PreviewRenderCoordinator::fullFrameQuietSeconds;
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
