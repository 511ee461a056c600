// Base decode, re-decode and reset: which results are adopted, what state and status
// they leave, and the follow-up render.

#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

class BaseDecodeTest : public PreviewFixture {
protected:
    void select(const FileURL& url) {
        host->selected = url;
        coordinator.decodeBase(url, false);
    }
};

// The recipe's exposure is set before selecting because the adopted base records the RAW
// parameters that were current when the decode was asked for. The expected size 36×24 and the lens
// text are what the test engine reports for this file. A first adoption gives generation 1, and
// adoption triggers exactly one spot-input render.
TEST_F(BaseDecodeTest, ADecodeIsAdoptedWithItsSizeLensAndStateAndRendersOnce) {
    host->recipeValue.rawParams.exposureEV = 0.5;
    select("/photos/a.dng");
    // Right after the request the decode is only queued, so the state already reads decoding for
    // this URL. It turns ready only once settle() has run the decode job and its hand-back.
    EXPECT_TRUE(coordinator.isDecoding());
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::decoding("/photos/a.dng"));
    settle();

    EXPECT_FALSE(coordinator.isDecoding());
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready("/photos/a.dng"));
    ASSERT_TRUE(coordinator.base());
    EXPECT_EQ(coordinator.baseURL(), FileURL("/photos/a.dng"));
    EXPECT_EQ(coordinator.baseParams().exposureEV, 0.5);
    EXPECT_EQ(coordinator.fullResPixelSize(), (PixelSize{36, 24}));
    ASSERT_TRUE(coordinator.lensInfo());
    EXPECT_EQ(coordinator.lensInfo()->lensModel, "lens of a.dng");
    EXPECT_EQ(coordinator.adoptedBaseGeneration(), 1);
    EXPECT_EQ(engine->spotInputCalls.size(), 1u) << "exactly one follow-up render";
    EXPECT_TRUE(coordinator.renderOutput().preview());
}

// Both requests are made before any queue runs. B's request supersedes A's queued job, so the
// engine is never asked to decode A. Only one adoption happens, so the generation is 1, not 2.
TEST_F(BaseDecodeTest, SelectingBWhileAIsDecodingAdoptsOnlyB) {
    select("/photos/a.dng");
    select("/photos/b.dng");
    settle();
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready("/photos/b.dng"));
    EXPECT_EQ(coordinator.baseURL(), FileURL("/photos/b.dng"));
    EXPECT_EQ(coordinator.adoptedBaseGeneration(), 1);
    EXPECT_EQ(engine->decodeCalls, std::vector<FileURL>{"/photos/b.dng"}) << "A was superseded before it started";
}

// The host's selection is changed directly, without a decodeBase call. A's result carries the
// current generation but no longer matches the selected URL, so it is dropped. The decode stays
// marked as running, and no render is triggered.
TEST_F(BaseDecodeTest, AResultForAPhotoNoLongerSelectedIsDroppedEvenWhenItsGenerationIsCurrent) {
    select("/photos/a.dng");
    host->selected = FileURL("/photos/b.dng"); // the editor moved on but has not asked for B yet
    settle();
    EXPECT_FALSE(coordinator.base());
    EXPECT_TRUE(coordinator.isDecoding()) << "a newer decode or a reset settles it";
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::decoding("/photos/a.dng"));
    EXPECT_TRUE(engine->spotInputCalls.empty());
}

// The first select adopts generation 1. The first re-decode's job runs, but its hand-back to the
// main thread has not run yet when the second re-decode is asked for. That stale result is
// therefore discarded, and only the second adopts, giving generation 2 with exposure 2.
TEST_F(BaseDecodeTest, TwoRedecodesInQuickSuccessionAdoptOnlyTheSecond) {
    select("/photos/a.dng");
    settle();
    host->recipeValue.rawParams.exposureEV = 1;
    coordinator.decodeBase("/photos/a.dng", true);
    // runOne runs only the queued decode job; its result waits on the main queue until settle().
    ASSERT_TRUE(decodeQueue->runOne()); // the first re-decode finishes...
    host->recipeValue.rawParams.exposureEV = 2;
    coordinator.decodeBase("/photos/a.dng", true); // ...but a second one was asked for meanwhile
    settle();
    EXPECT_EQ(coordinator.baseParams().exposureEV, 2);
    EXPECT_EQ(coordinator.adoptedBaseGeneration(), 2);
    EXPECT_FALSE(coordinator.isDecoding());
}

// A failure marks the URL as failed and leaves the state failed. baseURL still names the file and
// lens information stays available. The status text uses only the file name and has no expiry, so
// it stays until withdrawn. The generation stays 0, and the follow-up render is skipped because
// there is no base.
TEST_F(BaseDecodeTest, AFailedDecodePostsItsTextAndKeepsTheLensInformation) {
    engine->undecodable.insert("/photos/bad.dng");
    select("/photos/bad.dng");
    settle();
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::failed("/photos/bad.dng"));
    EXPECT_EQ(coordinator.decodeFailedURLs(), std::set<FileURL>{"/photos/bad.dng"});
    EXPECT_FALSE(coordinator.base());
    EXPECT_EQ(coordinator.baseURL(), FileURL("/photos/bad.dng"));
    EXPECT_TRUE(coordinator.lensInfo());
    EXPECT_EQ(host->status.statusMessage(), "Couldn't decode bad.dng");
    EXPECT_FALSE(host->status.hasPendingExpiry());
    EXPECT_EQ(coordinator.adoptedBaseGeneration(), 0) << "a failure adopts no base";
    EXPECT_TRUE(engine->spotInputCalls.empty()) << "the follow-up render finds no base";
}

// A failure while warming up after the decode is treated like an undecodable file: the state
// becomes failed, not ready.
TEST_F(BaseDecodeTest, AFailedWarmUpCountsAsAFailedDecode) {
    engine->failWarm = true;
    select("/photos/a.dng");
    settle();
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::failed("/photos/a.dng"));
}

// One case for the withdrawal test; name becomes the test's suffix through the generator in
// INSTANTIATE_TEST_SUITE_P.
struct WithdrawCase {
    const char* name;
    std::optional<std::string> shownMeanwhile; // what the status line shows when the user moves on
    // The status text expected after the user selects a good photo; nullopt means the line was
    // cleared.
    std::optional<std::string> expectedAfter;
};

class FailureWithdrawalTest : public BaseDecodeTest, public ::testing::WithParamInterface<WithdrawCase> {};

// The failure text is cleared on the next selection only if it is still what the status line
// shows. In the stillShown case it is cleared to nullopt; in the replaced case the newer message
// survives. Either way the coordinator forgets that it posted the failure.
TEST_P(FailureWithdrawalTest, TheFailureTextIsWithdrawnOnlyWhileItIsStillShown) {
    engine->undecodable.insert("/photos/bad.dng");
    select("/photos/bad.dng");
    settle();
    // When the case supplies a message, it replaces the failure text, as another part of the
    // editor would.
    if (GetParam().shownMeanwhile) host->status.setStatusMessage(GetParam().shownMeanwhile);
    select("/photos/good.dng");
    EXPECT_EQ(host->status.statusMessage(), GetParam().expectedAfter);
    EXPECT_FALSE(coordinator.postedDecodeFailureStatus());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureWithdrawalTest,
                         ::testing::Values(WithdrawCase{"stillShown", std::nullopt, std::nullopt},
                                           WithdrawCase{"replaced", std::string("Exported 3 photos"),
                                                        std::string("Exported 3 photos")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Retrying the same URL after the engine can decode it removes the URL from the failed set and
// reaches ready.
TEST_F(BaseDecodeTest, AGoodDecodeOfAFileThatFailedBeforeClearsItsMark) {
    engine->undecodable.insert("/photos/a.dng");
    select("/photos/a.dng");
    settle();
    engine->undecodable.clear();
    select("/photos/a.dng");
    settle();
    EXPECT_TRUE(coordinator.decodeFailedURLs().empty());
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready("/photos/a.dng"));
}

// Copies of the base, preview and parameters are taken before the failing re-decode so they can be
// compared afterwards.
TEST_F(BaseDecodeTest, AFailedRedecodeKeepsEverythingAndPostsItsOwnText) {
    select("/photos/a.dng");
    settle();
    const image::Image base = *coordinator.base();
    const PreviewBitmap preview = coordinator.renderOutput().preview();
    const RAWParams params = coordinator.baseParams();

    engine->undecodable.insert("/photos/a.dng");
    host->recipeValue.rawParams.exposureEV = 1;
    coordinator.decodeBase("/photos/a.dng", true);
    // While the re-decode is pending, the current preview stays shown rather than being cleared.
    EXPECT_EQ(coordinator.renderOutput().preview(), preview) << "a re-decode keeps the preview meanwhile";
    settle();

    // The old base stays in place with its old parameters, and the state remains ready. Unlike a
    // first decode, the failure text is never marked for withdrawal.
    EXPECT_TRUE(coordinator.base()->isSameAs(base));
    EXPECT_EQ(coordinator.baseParams(), params);
    EXPECT_TRUE(coordinator.renderOutput().preview()) << "the follow-up render develops the old base";
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready("/photos/a.dng"));
    EXPECT_EQ(host->status.statusMessage(), "Couldn't re-decode a.dng");
    EXPECT_FALSE(coordinator.postedDecodeFailureStatus()) << "a re-decode failure is never withdrawn";
}

// A reset while A is still queued ends the decoding flag at once. The later result is dropped, so
// there is no base and the state returns to none.
TEST_F(BaseDecodeTest, AResultArrivingAfterAResetIsDropped) {
    select("/photos/a.dng");
    coordinator.resetBaseAndPreview();
    EXPECT_FALSE(coordinator.isDecoding());
    settle();
    EXPECT_FALSE(coordinator.base());
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::none());
}

// Adoption gave generation 1 and the reset raised it to 2, so a reset also advances the
// generation, which is what makes in-flight results stale. The developed preview goes, but the
// plain previewImage stays.
TEST_F(BaseDecodeTest, ResetClearsThePreviewButKeepsThePlainImage) {
    select("/photos/a.dng");
    settle();
    const PreviewBitmap plain = coordinator.renderOutput().previewImage();
    coordinator.resetBaseAndPreview();
    EXPECT_FALSE(coordinator.renderOutput().preview());
    EXPECT_EQ(coordinator.renderOutput().previewImage(), plain);
    EXPECT_FALSE(coordinator.baseURL());
    EXPECT_EQ(coordinator.adoptedBaseGeneration(), 2);
}

// With no host attached, decodeBase neither marks a decode nor enqueues any job.
TEST_F(BaseDecodeTest, NoHostMeansNoDecode) {
    host.reset();
    coordinator.decodeBase("/photos/a.dng", false);
    EXPECT_FALSE(coordinator.isDecoding());
    EXPECT_EQ(decodeQueue->pendingCount(), 0u);
}

// The quiet time is 0.25 s and restarts on each schedule. The second change at t=0.2 moves the
// deadline to 0.45. At 0.4 nothing has started; at 0.45 one decode starts, with exposure 1.5. A
// schedule with unchanged parameters does nothing, and so does one whose photo is no longer
// selected when the timer fires.
TEST_F(BaseDecodeTest, RedecodeWaitsForAQuarterSecondOfQuietAndOnlyForChangedParameters) {
    select("/photos/a.dng");
    settle();
    engine->decodeCalls.clear();

    host->recipeValue.rawParams.exposureEV = 1;
    coordinator.scheduleRedecode();
    main.advanceSeconds(0.2);
    host->recipeValue.rawParams.exposureEV = 1.5;
    coordinator.scheduleRedecode();
    main.advanceSeconds(0.2);
    EXPECT_FALSE(coordinator.isDecoding()) << "still within the quiet time of the second change";
    main.advanceSeconds(0.05);
    EXPECT_TRUE(coordinator.isDecoding());
    settle();
    EXPECT_EQ(engine->decodeCalls.size(), 1u);
    EXPECT_EQ(coordinator.baseParams().exposureEV, 1.5);

    coordinator.scheduleRedecode(); // parameters equal the base's now: nothing to do
    main.advanceSeconds(1);
    EXPECT_FALSE(coordinator.isDecoding());

    host->recipeValue.rawParams.exposureEV = 2;
    coordinator.scheduleRedecode();
    host->selected = FileURL("/photos/b.dng"); // another photo by the time it fires
    main.advanceSeconds(1);
    EXPECT_FALSE(coordinator.isDecoding());
}

// Resetting with nothing to reset emits nothing. A select emits two decodeStateChanged signals
// (flag on, state decoding), and settling emits two more (state ready, flag off), so the total is
// 4.
TEST_F(BaseDecodeTest, SignalsFireOnlyOnRealChanges) {
    int baseSignals = 0, stateSignals = 0;
    QObject::connect(&coordinator, &PreviewRenderCoordinator::baseChanged, [&] { ++baseSignals; });
    QObject::connect(&coordinator, &PreviewRenderCoordinator::decodeStateChanged, [&] { ++stateSignals; });
    coordinator.resetBaseAndPreview(); // nothing to reset
    EXPECT_EQ(baseSignals, 0);
    EXPECT_EQ(stateSignals, 0);
    select("/photos/a.dng");
    EXPECT_EQ(stateSignals, 2); // decoding on, state decoding
    settle();
    EXPECT_GT(baseSignals, 0);
    EXPECT_EQ(stateSignals, 4); // state ready, decoding off
}

// The decode lanes as the application has them: a second lane beside the first.
class TwoLaneDecodeTest : public BaseDecodeTest {
protected:
    // The second lane is a separate manual queue, so the test controls when each lane runs.
    std::shared_ptr<ManualSerialQueue> secondLane = std::make_shared<ManualSerialQueue>("app.zavon.vesk.decode2");
    // This coordinator is separate from the fixture's own one. It gets the fixture's render and
    // decode queues plus the second lane, and it needs its own attach() to see the host.
    PreviewRenderCoordinator twoLanes{main, engine, {renderQueue, decodeQueue, secondLane}};

    TwoLaneDecodeTest() { twoLanes.attach(host); }
    void selectOnTwoLanes(const FileURL& url) {
        host->selected = url;
        twoLanes.decodeBase(url, false);
    }
};

// duringDecode runs inside A's decode job, so B is requested while A is running. B goes to the
// idle second lane instead of queuing behind A, and A is asked to stop. A stopped decode posts
// nothing to the main queue. B then decodes unstopped and is adopted.
TEST_F(TwoLaneDecodeTest, ANewerDecodeStopsTheRunningOneAndStartsBesideIt) {
    // While A decodes, the user moves on to B.
    engine->duringDecode = [&](const FileURL& url) {
        if (url != FileURL("/photos/a.dng")) return;
        selectOnTwoLanes("/photos/b.dng");
        EXPECT_EQ(secondLane->pendingCount(), 1u) << "B does not queue behind the running A";
        EXPECT_EQ(decodeQueue->pendingCount(), 0u);
    };
    selectOnTwoLanes("/photos/a.dng");
    // Runs A's job on the first lane; the hook inside it selects B.
    ASSERT_TRUE(decodeQueue->runOne()); // A runs; B is requested meanwhile
    ASSERT_EQ(engine->decodeStopped.size(), 1u);
    EXPECT_TRUE(engine->decodeStopped[0]) << "A was asked to stop";
    EXPECT_EQ(main.runReady(), 0u) << "a stopped decode hands nothing back";

    ASSERT_TRUE(secondLane->runOne());
    main.runReady();
    // decodeStopped holds one entry per engine decode, in order: A stopped, B ran to the end.
    EXPECT_EQ(engine->decodeStopped, (std::vector<bool>{true, false}));
    EXPECT_EQ(twoLanes.baseURL(), FileURL("/photos/b.dng"));
    EXPECT_EQ(twoLanes.selectedImageDecodeState(), SelectedImageDecodeState::ready("/photos/b.dng"));
}

// Inside A's job, B is queued on the free second lane, and then C is requested. The pending count
// of 2 is B and C, so C did not start a third decode. When B's lane runs, B is found superseded
// and skipped without calling the engine, so only A and C reach decodeCalls.
TEST_F(TwoLaneDecodeTest, WithBothLanesBusyTheNewestWaitsAndSupersededQueuedDecodesAreSkipped) {
    // A running on lane 1 and B on lane 2 are both superseded by C, which must wait
    // for a lane: never a third decode in memory.
    selectOnTwoLanes("/photos/a.dng");
    engine->duringDecode = [&](const FileURL& url) {
        if (url == FileURL("/photos/a.dng")) {
            selectOnTwoLanes("/photos/b.dng");
            EXPECT_EQ(secondLane->pendingCount(), 1u);
            selectOnTwoLanes("/photos/c.dng");
            EXPECT_EQ(decodeQueue->pendingCount() + secondLane->pendingCount(), 2u) << "C waits for a lane";
        }
    };
    ASSERT_TRUE(decodeQueue->runOne());
    // The hook is cleared so that the later decodes of C do not request photos again.
    engine->duringDecode = nullptr;
    while (decodeQueue->runOne() || secondLane->runOne()) main.runReady();
    main.runReady();
    EXPECT_EQ(engine->decodeCalls, (std::vector<FileURL>{"/photos/a.dng", "/photos/c.dng"}))
        << "B, superseded before it started, was skipped";
    EXPECT_EQ(twoLanes.baseURL(), FileURL("/photos/c.dng"));
}

// A reset issued from inside the running decode stops it. Nothing is adopted, and the decoding
// flag is off once the main queue has run.
TEST_F(TwoLaneDecodeTest, AResetStopsTheRunningDecode) {
    engine->duringDecode = [&](const FileURL&) { twoLanes.resetBaseAndPreview(); };
    selectOnTwoLanes("/photos/a.dng");
    ASSERT_TRUE(decodeQueue->runOne());
    EXPECT_EQ(engine->decodeStopped, std::vector<bool>{true});
    main.runReady();
    EXPECT_FALSE(twoLanes.base());
    EXPECT_FALSE(twoLanes.isDecoding());
}

} // namespace
} // namespace vesk::test
