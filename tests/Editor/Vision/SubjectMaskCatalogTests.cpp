// The per-photo catalog of vision mask results, and the editor's route jobs around it.

#include <gtest/gtest.h>

#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "Editor/Vision/SubjectMaskCatalog.h"

namespace vesk::test {
namespace {

// These paths only key the catalog; nothing here opens them.
const fs::path photoA = "/photos/a.dng";
const fs::path photoB = "/photos/b.dng";

// Both helpers build 4×4 results: black() is an empty result over the rectangle, white() is a
// coverage result from an all-white image.
VisionMaskResult black() { return VisionMaskResult::empty(image::Rect(0, 0, 4, 4)); }
VisionMaskResult white() {
    return VisionMaskResult::coverage(image::Image::constant({1, 1, 1, 1}).cropped(image::Rect(0, 0, 4, 4)));
}
// Gives distinct subject routes at x = 0.1·i, y = 0.5, so i = 1..7 makes seven keys.
VisionMaskRoute point(int i) { return VisionMaskRoute::subject(NormPoint(0.1 * i, 0.5)); }

TEST(SubjectMaskCatalog, ANewCatalogKnowsNothing) {
    const SubjectMaskCatalog catalog;
    // An empty path is asked as well, and a fresh catalog answers nothing for it either.
    for (const fs::path& url : {photoA, fs::path()}) {
        EXPECT_FALSE(catalog.isResolved(VisionMaskRoute::face(), url));
        EXPECT_FALSE(catalog.result(VisionMaskRoute::face(), url));
        EXPECT_FALSE(catalog.status(VisionMaskRoute::face(), url));
        EXPECT_FALSE(catalog.mask(VisionMaskRoute::face(), url));
    }
    EXPECT_EQ(catalog.count(), 0u);
    EXPECT_TRUE(catalog.resolvedMasks().empty());
}

TEST(SubjectMaskCatalog, AdoptingForAnotherPhotoStartsOver) {
    SubjectMaskCatalog catalog;
    catalog.setWanted({VisionMaskRoute::face()}, photoA);
    catalog.adopt(white(), VisionMaskRoute::face(), photoA);
    // This adopt names photoB while the catalog holds photoA, so photoA's face result and wanted
    // list are dropped and only person remains.
    catalog.adopt(black(), VisionMaskRoute::person(), photoB);
    EXPECT_EQ(catalog.count(), 1u);
    EXPECT_EQ(catalog.order, std::vector{VisionMaskRoute::person()});
    EXPECT_TRUE(catalog.wanted.empty());
    // Every query names a photo, so a route held for photoB reads as unknown under photoA.
    EXPECT_FALSE(catalog.result(VisionMaskRoute::person(), photoA)); // another photo's question
    EXPECT_EQ(catalog.status(VisionMaskRoute::person(), photoB), VisionMaskStatus::empty);
    EXPECT_TRUE(catalog.mask(VisionMaskRoute::person(), photoB));

    // setWanted for the current photo keeps its results; for another photo it clears them and then
    // installs the new wanted list.
    catalog.setWanted({VisionMaskRoute::face()}, photoB); // same photo: kept
    EXPECT_EQ(catalog.count(), 1u);
    catalog.setWanted({VisionMaskRoute::face()}, photoA); // another photo: cleared, wanted installed
    EXPECT_EQ(catalog.count(), 0u);
    EXPECT_EQ(catalog.wanted.size(), 1u);
}

TEST(SubjectMaskCatalog, UnavailableIsResolvedButHasNoMask) {
    SubjectMaskCatalog catalog;
    catalog.adopt(VisionMaskResult::unavailable(), VisionMaskRoute::face(), photoA);
    EXPECT_TRUE(catalog.isResolved(VisionMaskRoute::face(), photoA));
    EXPECT_EQ(catalog.status(VisionMaskRoute::face(), photoA), VisionMaskStatus::unavailable);
    EXPECT_FALSE(catalog.mask(VisionMaskRoute::face(), photoA));
    // An unavailable result counts as resolved but has no mask, so resolvedMasks leaves it out.
    EXPECT_FALSE(catalog.resolvedMasks().contains(VisionMaskRoute::face()));
}

TEST(SubjectMaskCatalog, PruningKeepsWantedRoutesAndTheSixNewestOthers) {
    struct Case {
        const char* name;
        bool wantAll;
        bool readoptFirst;
        std::vector<int> kept;
    };
    // Trace of the third case: adopting 1..6 gives order 1..6, re-adopting 1 moves it to the end
    // (2,3,4,5,6,1), and adopting 7 makes seven, so the oldest unwanted route, 2, is pruned.
    for (const Case& c : {Case{"nothing wanted", false, false, {2, 3, 4, 5, 6, 7}},
                          Case{"all wanted", true, false, {1, 2, 3, 4, 5, 6, 7}},
                          Case{"the oldest re-adopted", false, true, {3, 4, 5, 6, 1, 7}}}) {
        SubjectMaskCatalog catalog;
        std::vector<VisionMaskRoute> all;
        for (int i = 1; i <= 7; ++i) all.push_back(point(i));
        if (c.wantAll) catalog.setWanted(all, photoA);
        for (int i = 1; i <= (c.readoptFirst ? 6 : 7); ++i) catalog.adopt(white(), point(i), photoA);
        if (c.readoptFirst) {
            catalog.adopt(black(), point(1), photoA);
            catalog.adopt(white(), point(7), photoA);
        }
        std::vector<VisionMaskRoute> expected;
        for (int i : c.kept) expected.push_back(point(i));
        EXPECT_EQ(catalog.order, expected) << c.name;
        EXPECT_EQ(catalog.count(), expected.size()) << c.name;
        if (c.wantAll) {
            // Once nothing is wanted, the seven routes are pruned to the six newest, and point 1,
            // the oldest, goes.
            catalog.setWanted({}, photoA);
            EXPECT_EQ(catalog.count(), 6u);
            EXPECT_FALSE(catalog.isResolved(point(1), photoA));
        }
    }
}

// VisionEditorFixture supplies the editor, the photo url, the fake provider, the vision queue and
// the main queue used below.
class SubjectMaskJobs : public VisionEditorFixture {};

TEST_F(SubjectMaskJobs, ARouteNoLongerWantedWhenItsJobStartsIsSkipped) {
    // Held jobs wait until runAll, so all three requests are queued before any runs.
    holdVision = true;
    // A dragged pin: three points wanted one after another before the queue runs.
    for (int i = 1; i <= 3; ++i) editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {point(i)});
    visionQueue->runAll();
    // Results reach the catalog only after the main queue runs, so the vision queue must run
    // first.
    main.runReady();
    // Only point 3 reaches the provider: the jobs for points 1 and 2 find their route no longer
    // wanted and skip evaluation.
    EXPECT_EQ(provider->routes(), std::vector{point(3)});
    EXPECT_TRUE(editor->visionMaskJobs().catalog().isResolved(point(3), url));
    EXPECT_FALSE(editor->visionMaskJobs().catalog().isResolved(point(1), url));

    // A skipped route wanted again is computed then.
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {point(1)});
    visionQueue->runAll();
    main.runReady();
    EXPECT_TRUE(editor->visionMaskJobs().catalog().isResolved(point(1), url));
}

TEST_F(SubjectMaskJobs, ResultsUseTheProvidersStatus) {
    using A = FakeSubjectMaskProvider::Answer;
    // face answers empty and person answers unavailable; subject is not listed, so it gets the
    // default coverage answer.
    provider->answers[VisionMaskRoute::face()] = A::empty;
    provider->answers[VisionMaskRoute::person()] = A::unavailable;
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(
        *editor->preview().base(), url, {VisionMaskRoute::face(), VisionMaskRoute::person(), VisionMaskRoute::subject()});
    visionQueue->runAll();
    main.runReady();
    const SubjectMaskCatalog& catalog = editor->visionMaskJobs().catalog();
    EXPECT_EQ(catalog.status(VisionMaskRoute::face(), url), VisionMaskStatus::empty);
    EXPECT_EQ(catalog.status(VisionMaskRoute::person(), url), VisionMaskStatus::unavailable);
    EXPECT_EQ(catalog.status(VisionMaskRoute::subject(), url), VisionMaskStatus::coverage);
}

TEST_F(SubjectMaskJobs, ALateSubjectMaskOfAnotherPhotoLeavesTheCatalog) {
    editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {VisionMaskRoute::face()});
    visionQueue->runAll();
    main.runReady();
    ASSERT_TRUE(editor->visionMaskJobs().catalog().isResolved(VisionMaskRoute::face(), url));
    // A subject mask for another photo leaves the current photo's face result in place and is not
    // stored under its own path.
    editor->visionMaskJobs().cacheSubjectMask(white(), "/elsewhere/late.dng", std::nullopt);
    EXPECT_TRUE(editor->visionMaskJobs().catalog().isResolved(VisionMaskRoute::face(), url));
    EXPECT_FALSE(editor->visionMaskJobs().catalog().isResolved(VisionMaskRoute::subject(), "/elsewhere/late.dng"));
    // For the current photo the mask is stored under the subject route of the given point.
    editor->visionMaskJobs().cacheSubjectMask(white(), url, NormPoint(0.5, 0.5));
    EXPECT_TRUE(editor->visionMaskJobs().catalog().isResolved(VisionMaskRoute::subject(NormPoint(0.5, 0.5)), url));
}

} // namespace
} // namespace vesk::test
