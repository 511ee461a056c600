/*
 * Tests for RecipePersistence, driven through EditorHarness: its main queue and save queue run
 * only when a test advances time, settles, or calls runOne or runReady, and its logging writer
 * records each write or fails by photo file name. Scheduled saves get increasing versions; the
 * save queue writes them and sends reports back to the main queue, where a report older than the
 * newest version is dropped. The tests check the failure banner, the dirty and unsaved state per
 * full path, flush's single retry, ordering across photos, refusals that never reach the writer,
 * and agent writes whose completion still runs after the persistence is gone.
 */
#include <gtest/gtest.h>

#include "Editor/Recipe/RecipeHarness.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using test::EditorHarness;
namespace fs = std::filesystem;

// Only exposure differs from a default recipe, so equality checks compare exactly against what was
// scheduled.
EditRecipe withExposure(double ev) {
    EditRecipe r;
    r.global.exposureEV = ev;
    return r;
}

// With nothing scheduled, flushAsync issues no write and no version, so newestVersion stays 0 and
// a later synchronous flush has nothing to fail on.
TEST(RecipePersistence, FlushAsyncWithNothingPendingIssuesNoVersion) {
    EditorHarness h;
    h.persistence.flushAsync();
    h.settle();
    EXPECT_EQ(h.log->count(), 0u);
    EXPECT_EQ(h.persistence.newestVersion("/photos/a.raf"), 0);
    h.persistence.flush();
    EXPECT_FALSE(h.persistence.failureDetail());
}

TEST(RecipePersistence, FailureThenSuccessSetsAndClearsTheBanner) {
    EditorHarness h;
    h.log->failures["a.raf"] = "disk full";
    h.setExposure(1);
    // The test relies on 0.4 s of virtual time being enough for the debounced save to fire; settle
    // then runs the failing write and delivers its report to the main queue.
    h.advance(0.4);
    ASSERT_EQ(h.persistence.failureDetail(), std::optional<std::string>("Edits can't be saved — a.raf: disk full"));
    EXPECT_TRUE(h.editor.recipeSaveFailed());
    EXPECT_EQ(h.persistence.unsavedRecipe("/photos/a.raf"), withExposure(1));

    h.log->failures.clear();
    h.advance(0.6);
    h.setExposure(2);
    h.main.advanceSeconds(0.4);                 // the write is queued but has not run
    EXPECT_TRUE(h.persistence.failureDetail()); // the banner stays while the write is in flight
    h.settle();
    EXPECT_FALSE(h.persistence.failureDetail());
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());
    EXPECT_FALSE(h.editor.recipeSaveFailed());
}

// failOnce makes only the first write of a.raf fail, so each round has exactly one failing version
// followed by a newer one.
TEST(RecipePersistence, AnOlderFailingWriteLeavesTheNewerEntryAndBannerAlone) {
    EditorHarness h;
    const fs::path a = "/photos/a.raf";
    h.log->failures["a.raf"] = "I/O error";
    h.log->failOnce = true;
    h.persistence.schedule(withExposure(1), a);
    h.persistence.flushAsync(); // version 1, queued
    h.persistence.schedule(withExposure(2), a);
    h.persistence.flushAsync(); // version 2, queued behind it
    h.settle();                 // 1 fails, 2 succeeds
    // The failure of version 1 leaves no banner because version 2, the newest, succeeded.
    EXPECT_FALSE(h.persistence.failureDetail());
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());

    // The older write fails after the newer one was issued, while the newer is not done.
    h.log->failures["a.raf"] = "I/O error";
    // The failure is re-armed, and with failOnce still set it hits only version 3.
    h.persistence.schedule(withExposure(3), a);
    h.persistence.flushAsync();
    // runOne runs version 3's write alone; its failure report now waits on the main queue.
    h.saveQueue.runOne(); // version 3 fails
    h.persistence.schedule(withExposure(4), a);
    h.persistence.flushAsync(); // version 4 issued
    h.main.runReady();          // version 3's report: not the newest, dropped
    EXPECT_FALSE(h.persistence.failureDetail());
    // The unsaved recipe is version 4, the newest, not the one whose write failed.
    EXPECT_EQ(h.persistence.unsavedRecipe(a), withExposure(4));
    h.settle();
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());
}

TEST(RecipePersistence, FlushRetriesEachFailedPhotoOnce) {
    EditorHarness h;
    const fs::path a = "/photos/a.raf";
    h.log->failures["a.raf"] = "I/O error";
    h.log->failOnce = true; // the first write fails, the retry succeeds
    h.persistence.schedule(withExposure(1), a);
    // flush runs synchronously: the first attempt fails and is not logged, because the writer
    // returns before recording, and the one retry succeeds, hence a log count of 1.
    h.persistence.flush();
    EXPECT_FALSE(h.persistence.failureDetail());
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());
    EXPECT_EQ(h.log->count(), 1u);

    // Without failOnce the failure stays in place, so both the attempt and its single retry fail.
    h.log->failOnce = false;
    h.log->failures["a.raf"] = "still failing";
    h.persistence.schedule(withExposure(2), a);
    h.persistence.flush();
    EXPECT_EQ(h.persistence.failureDetail(), std::optional<std::string>("Edits can't be saved — a.raf: still failing"));
    EXPECT_EQ(h.persistence.uncommittedFailure({a}), h.persistence.failureDetail());
    h.log->failures.clear();
    h.persistence.flush(); // nothing pending: the dirty photo is retried and succeeds
    EXPECT_FALSE(h.persistence.failureDetail());
    EXPECT_FALSE(h.persistence.uncommittedFailure({a}));
}

// x is scheduled first, yet the banner names y.raf, whose path /a/y.raf is the lesser;
// uncommittedFailure instead names x.raf, the first of the paths passed to it.
TEST(RecipePersistence, TwoFailedPhotosNameTheFirstPath) {
    EditorHarness h;
    const fs::path x = "/b/x.raf", y = "/a/y.raf";
    h.log->failures = {{"x.raf", "no space"}, {"y.raf", "no space"}};
    h.persistence.schedule(withExposure(1), x);
    h.persistence.schedule(withExposure(2), y);
    h.persistence.flush();
    EXPECT_EQ(h.persistence.failureDetail(), std::optional<std::string>("Edits can't be saved — y.raf: no space"));
    EXPECT_EQ(h.persistence.uncommittedFailure({x, y}),
              std::optional<std::string>("Edits can't be saved — x.raf: no space"));
}

// Two photos of the same name in two folders are two photos.
TEST(RecipePersistence, SameNameInTwoFoldersFailsAndClearsSeparately) {
    // The real writer is used: `there` lies in a folder that does not exist, so only its write
    // fails, and because both photos are named same.raf, the state must be kept per full path.
    EditorHarness h(RecipePersistence::defaultSidecarWriter());
    test::TempDir dir;
    const fs::path here = dir / "same.raf";
    const fs::path there = dir / "missing" / "same.raf";
    h.persistence.schedule(withExposure(1), there);
    h.persistence.schedule(withExposure(2), here);
    h.persistence.flush();
    EXPECT_FALSE(h.persistence.knownFailure(here));
    ASSERT_TRUE(h.persistence.knownFailure(there));
    EXPECT_EQ(h.persistence.dirtyURLs(), std::vector<fs::path>{there});
    EXPECT_EQ(h.persistence.uncommittedFailure({here, there}), h.persistence.knownFailure(there));
    // Once the folder exists, the next flush retries the dirty photo, and loading the sidecar
    // proves exposure 1 reached the disk.
    fs::create_directories(dir / "missing");
    h.persistence.flush();
    EXPECT_FALSE(h.persistence.failureDetail());
    auto loaded = EditRecipe::load(there);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, withExposure(1));
}

// A waiting save of one photo must never be dropped when a save of another is scheduled.
TEST(RecipePersistence, SchedulingAnotherPhotoWritesTheWaitingOneFirst) {
    // a's save is still waiting after 0.2 s; scheduling b queues a's save instead of replacing it,
    // and both are then written in order.
    EditorHarness h;
    const fs::path a = "/photos/a.raf", b = "/photos/b.raf";
    h.persistence.schedule(withExposure(1), a);
    h.advance(0.2);
    h.persistence.schedule(withExposure(2), b);
    EXPECT_EQ(h.persistence.unsavedRecipe(a), withExposure(1)); // queued, still remembered
    h.advance(0.4);
    ASSERT_EQ(h.log->count(), 2u);
    EXPECT_EQ(h.log->writes[0].first, a);
    EXPECT_EQ(h.log->writes[0].second, withExposure(1));
    EXPECT_EQ(h.log->writes[1].first, b);
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());
}

// A recipe that was only partly decoded is refused: no banner appears, but uncommittedFailure for
// the photo carries a "partially read" text.
TEST(RecipePersistence, DecodeLossRefusalIsRememberedButNotReported) {
    EditorHarness h(RecipePersistence::defaultSidecarWriter());
    auto lossy = EditRecipe::decode(R"({"locals": 5})");
    ASSERT_TRUE(lossy && lossy->decodeLoss());
    const fs::path a = "/nonexistent-folder/a.raf";
    h.persistence.schedule(*lossy, a);
    h.persistence.flush();
    EXPECT_FALSE(h.persistence.failureDetail());
    auto text = h.persistence.uncommittedFailure({a});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("partially read"), std::string::npos) << *text;
}

// The writer checks the load limits again: whatever reaches it beyond them is kept in
// memory and reported, never written.
TEST(RecipePersistence, RefusesToWriteBeyondTheLoadLimits) {
    // One spot more than maxSpotEdits: a log count of 0 shows the refusal happens before the
    // sidecar writer is called, while the recipe stays unsaved and the banner reports it.
    EditorHarness h;
    EditRecipe big;
    big.spots.assign(EditRecipe::maxSpotEdits + 1, SpotEdit());
    h.persistence.schedule(big, "/photos/a.raf");
    h.persistence.flush();
    EXPECT_EQ(h.log->count(), 0u);
    auto detail = h.persistence.failureDetail();
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find("too many spots"), std::string::npos) << *detail;
    EXPECT_TRUE(h.persistence.unsavedRecipe("/photos/a.raf"));
}

// The persistence is destroyed in the inner scope before either queue runs; the queued write and
// its completion still run afterwards, and the shared log outlives the persistence.
TEST(RecipePersistence, WritesQueuedByAGoneWriterStillRunAndComplete) {
    auto shared = std::make_shared<test::WriteLog>();
    ManualMainQueue main;
    ManualSerialQueue queue;
    bool completed = false;
    {
        RecipePersistence persistence(queue, main, test::loggingWriter(shared));
        // The producer returns the recipe and a context value, and the completion receives the
        // outcome together with that same recipe and context.
        persistence.persistForMCP<int>(
            "/photos/a.raf", [] { return std::pair<EditRecipe, int>(withExposure(1), 42); },
            [&](RecipeSaveOutcome outcome, EditRecipe recipe, int context) {
                completed = outcome.isCommitted() && recipe == withExposure(1) && context == 42;
            });
    }
    queue.runAll();
    main.runReady();
    EXPECT_TRUE(completed);
    EXPECT_EQ(shared->count(), 1u);
}

// The producer schedules a save of b as the edit road would; persistForMCP cancels that debounced
// save and writes b itself, after queueing a's waiting save.
TEST(RecipePersistence, AgentWriteQueuesTheWaitingEditFirstAndRetainsNothing) {
    EditorHarness h;
    const fs::path a = "/photos/a.raf", b = "/photos/b.raf";
    h.persistence.schedule(withExposure(1), a);
    std::optional<RecipeSaveOutcome> outcome;
    h.log->failures["b.raf"] = "read-only file system";
    h.persistence.persistForMCP<int>(
        b,
        [&] {
            h.persistence.schedule(withExposure(2), b); // the edit road schedules a save
            return std::pair<EditRecipe, int>(withExposure(2), 0);
        },
        [&](RecipeSaveOutcome o, EditRecipe, int) { outcome = o; });
    EXPECT_FALSE(h.persistence.pending()); // the agent's debounced save was cancelled
    h.settle();
    ASSERT_TRUE(outcome);
    // The outcome carries the writer's bare text, while the banner gets the prefixed form; b's
    // failed write is not logged, so the only logged write is a's.
    EXPECT_EQ(outcome->failure, std::optional<std::string>("read-only file system"));
    ASSERT_EQ(h.log->count(), 1u);
    EXPECT_EQ(h.log->writes[0].first, a);         // the waiting edit went first
    EXPECT_FALSE(h.persistence.unsavedRecipe(b)); // nothing retained for a retry
    EXPECT_EQ(h.persistence.failureDetail(),
              std::optional<std::string>("Edits can't be saved — b.raf: read-only file system"));
}

} // namespace
} // namespace vesk
