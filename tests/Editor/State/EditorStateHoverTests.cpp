// Vision masks on demand and the hover highlight, with a fake vision provider and the
// test's manual vision and overlay queues.

#include <thread>

#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::test {
namespace {

// Tests how the editor asks a fake vision provider for subject masks and how the hover highlight
// is built and shown. Vision requests and overlay builds wait in queues that the test holds with
// holdVision and holdOverlay, so each test can count pending work before letting it run. The tests
// step time with advance and let queued work finish with settle. Masks added with addLocal go
// through the mask lifecycle service, and shown reads the highlight bitmap that the preview
// publishes. The tests check that each route key is evaluated once, that late results for a
// switched photo or an ended hover are dropped, and that rasterizing happens off the main thread.
class EditorStateHover : public VisionEditorFixture {
protected:
    // Appends a local adjustment with a fresh identifier and returns that id, so a
    // HoverTarget::mask can name it.
    std::string addLocal(const MaskSpec& spec) {
        LocalAdjustment l(makeUuidString(), "L", spec);
        l.adjustment.exposureEV = 0.5;
        editor->maskLifecycleService().appendMask(l);
        return l.id;
    }
    // The highlight held by the preview's render output; the tests read it as true once a
    // highlight has been published.
    const PreviewBitmap& shown() { return editor->preview().renderOutput().hoverHighlight(); }
};

TEST_F(EditorStateHover, ARouteIsEvaluatedOnceForTwoRendersAndAFailureIsNotRetried) {
    const VisionMaskRoute route = VisionMaskRoute::subject(NormPoint(0.3, 0.4));
    holdVision = true;
    // With the vision queue held, this first request stays pending, so the second call for the
    // same route finds it in flight and queues nothing.
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {route});
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {route});
    EXPECT_EQ(visionQueue->pendingCount(), 1u);
    holdVision = false;
    settle();
    // After the held job runs, the provider has evaluated once and the jobs' generation has moved
    // to 1.
    EXPECT_EQ(provider->evaluations.load(), 1);
    EXPECT_EQ(editor->visionMaskJobs().generation(), 1);
    EXPECT_TRUE(editor->visionMaskJobs().catalog().resolvedMasks().contains(route));

    // Exact focus values make different requests, however close.
    const VisionMaskRoute near = VisionMaskRoute::subject(NormPoint(0.3, 0.4000000000000001));
    // This point differs from 0.4 only in its last bit, yet it makes a separate key; the fake
    // answers unavailable for it alone.
    provider->answers[near] = FakeSubjectMaskProvider::Answer::unavailable;
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {route, near});
    settle();
    // Only the near route is new, so the count goes from 1 to 2.
    EXPECT_EQ(provider->evaluations.load(), 2);
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {route, near});
    settle();
    // The failed route is kept as resolved, so asking for both routes again evaluates nothing.
    EXPECT_EQ(provider->evaluations.load(), 2);
    EXPECT_TRUE(editor->visionMaskJobs().catalog().isResolved(near, url));
    EXPECT_FALSE(editor->visionMaskJobs().catalog().resolvedMasks().contains(near)); // stored, not served
}

TEST_F(EditorStateHover, AResultArrivingAfterAPhotoSwitchIsDropped) {
    holdVision = true;
    // The face request is held while the editor moves to the next photo, and it is released only
    // after the switch.
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {VisionMaskRoute::face()});
    editor->selectNext();
    settle();
    const long long generation = editor->visionMaskJobs().generation();
    holdVision = false;
    settle();
    EXPECT_FALSE(editor->visionMaskJobs().catalog().isResolved(VisionMaskRoute::face(), url));
    // The generation is only checked not to fall below the value read before the release.
    EXPECT_GE(editor->visionMaskJobs().generation(), generation);
    // The key is free again: the same route is asked for the old photo anew.
    const int before = provider->evaluations.load();
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {VisionMaskRoute::face()});
    settle();
    // Exactly one more evaluation shows that the dropped request freed its key rather than leaving
    // it marked as in flight.
    EXPECT_EQ(provider->evaluations.load(), before + 1);
}

TEST_F(EditorStateHover, OnlyTheChipThePointerStopsOnIsBuilt) {
    const std::string a = addLocal(RadialMask{});
    const std::string b = addLocal(LinearMask{});
    settle();
    // From here on, only builds caused by the hovers below are counted.
    overlayJobs = 0;
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    advance(0.05);
    editor->toolState().setHoverHighlight(HoverTarget::mask(b));
    // 0.11 s after the hover moved to b nothing is built, and 0.02 s later one build has run, so
    // the wait ends between 0.11 and 0.13 s and the build for a never started.
    advance(0.11);
    EXPECT_EQ(overlayJobs, 0u);
    advance(0.02);
    EXPECT_EQ(overlayJobs, 1u);
    EXPECT_TRUE(shown());

    // Leaving takes it down at once, without the wait.
    editor->toolState().setHoverHighlight(std::nullopt);
    EXPECT_FALSE(shown());
}

TEST_F(EditorStateHover, ABuildThatFinishesAfterTheHoverEndedPublishesNothing) {
    const std::string a = addLocal(RadialMask{});
    settle();
    holdOverlay = true;
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    // 0.13 s passes the hover wait, so the build is queued but held.
    advance(0.13);
    EXPECT_EQ(overlayQueue->pendingCount(), 1u);
    editor->toolState().setHoverHighlight(std::nullopt);
    // The held build runs only after the hover has ended, so its result must not reach the
    // preview.
    overlayQueue->runAll();
    settle();
    EXPECT_FALSE(shown());
}

TEST_F(EditorStateHover, NoPixelIsRenderedOnTheMainThread) {
    const std::string a = addLocal(RadialMask{});
    settle();
    holdOverlay = true;
    const int before = engine->rasterizeCalls();
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    advance(0.13);
    EXPECT_EQ(engine->rasterizeCalls(), before); // the main thread only took the snapshot
    EXPECT_FALSE(shown());
    // Runs the queued build on a thread of its own and records that thread's id, so the engine's
    // set of rasterizing threads can be checked against it.
    std::thread::id workerID;
    std::thread worker([&] {
        workerID = std::this_thread::get_id();
        overlayQueue->runAll();
    });
    worker.join();
    EXPECT_EQ(engine->rasterizeCalls(), before + 1);
    EXPECT_TRUE(engine->rasterizeThreads().count(workerID));
    // The finished build is published only once the main loop settles.
    settle();
    EXPECT_TRUE(shown());
}

TEST_F(EditorStateHover, MissingVisionMasksAreAskedOnceAndTheHighlightComesWithThem) {
    SubjectMask subject;
    subject.focusPoint = NormPoint(0.5, 0.5);
    holdVision = true;
    // With vision held, the subject mask's request stays queued, so the hover has nothing to show
    // yet.
    const std::string a = addLocal(subject);
    settle();
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    advance(0.13);
    EXPECT_FALSE(shown());
    EXPECT_EQ(visionQueue->pendingCount(), 1u);
    // Hovering again while the request runs asks nothing more.
    editor->toolState().setHoverHighlight(std::nullopt);
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    advance(0.13);
    EXPECT_EQ(visionQueue->pendingCount(), 1u);
    holdVision = false;
    // Releasing vision and passing the wait again lets the mask resolve and the highlight appear,
    // with the provider asked only once in all.
    advance(0.13);
    EXPECT_EQ(provider->evaluations.load(), 1);
    EXPECT_TRUE(shown());
}

TEST_F(EditorStateHover, AnUnavailableSubjectIsNotRetriedAndCropModeHidesTheHighlight) {
    // The fake answers unavailable to every request in this test.
    provider->answer = FakeSubjectMaskProvider::Answer::unavailable;
    editor->toolState().setHoverHighlight(HoverTarget::foregroundSubject());
    advance(0.13);
    advance(0.13);
    // Two waits give a single evaluation, because the failure is kept and not asked for again.
    EXPECT_EQ(provider->evaluations.load(), 1);
    EXPECT_FALSE(shown());
    editor->toolState().setHoverHighlight(std::nullopt);
    editor->toolState().setHoverHighlight(HoverTarget::foregroundSubject());
    advance(0.13);
    // Leaving and hovering again also asks nothing.
    EXPECT_EQ(provider->evaluations.load(), 1);

    const std::string a = addLocal(RadialMask{});
    editor->toolState().setHoverHighlight(HoverTarget::mask(a));
    advance(0.13);
    ASSERT_TRUE(shown());
    // Entering crop mode takes the highlight down at once, without any time passing.
    editor->toggleCrop();
    EXPECT_FALSE(shown());
}

} // namespace
} // namespace vesk::test
