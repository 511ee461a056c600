/*
 * Tests that check how one recipe operation is applied to many photos. The first test drives the
 * claim bookkeeping of BatchRecipeOps directly: a background worker and the editor each take
 * entries per photo and batch. It also checks the applied and failed counts of BatchProgress. The
 * other tests go through RecipePersistence::enqueueBatch with real sidecar files in a temporary
 * folder. BatchHarness starts each batch with the same operation and stores the applied and failed
 * counts from every completion callback, so a test can check how many batches completed and what
 * each one reported.
 */
#include <gtest/gtest.h>

#include "Editor/Recipe/RecipeHarness.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using test::EditorHarness;
namespace fs = std::filesystem;

// Every batch here applies this operation, so a contrast of 25 after loading shows that the batch
// reached that photo.
const RecipeOperation addContrast = [](EditRecipe& r) { r.global.contrast = 25; };

TEST(BatchRecipeOps, WorkerAndEditorClaims) {
    BatchRecipeOps ops;
    EXPECT_TRUE(ops.claimForEditor("/a").empty());
    // "/a" is listed twice, so the first batch, numbered 1, holds two entries for it.
    const auto first = ops.registerBatch({"/a", "/b", "/a"}, addContrast);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(ops.entryCount("/a"), 2u);
    ASSERT_TRUE(ops.takeForWorker(first, "/a"));
    // The entry the worker took is returned to the editor and still kept, while the other entry is
    // removed, so the count goes from 2 to 1.
    EXPECT_EQ(ops.claimForEditor("/a").size(), 2u); // both returned, the taken one stays
    EXPECT_EQ(ops.entryCount("/a"), 1u);
    EXPECT_EQ(ops.claimForEditor("/a").size(), 1u);
    const auto second = ops.registerBatch({"/b"}, addContrast);
    EXPECT_EQ(ops.claimForEditor("/b").size(), 2u); // both batches, oldest first
    // Finishing with an unknown batch number (99) removes nothing, so the taken entry is still
    // counted.
    ops.finishWorker(99, "/a");
    EXPECT_EQ(ops.entryCount("/a"), 1u);
    ops.finishWorker(first, "/a");
    EXPECT_EQ(ops.entryCount("/a"), 0u);
    // The editor claimed this entry when it took both "/b" batches, so the worker can no longer
    // take it.
    EXPECT_FALSE(ops.takeForWorker(second, "/b"));    // claimed
    // Batches 1 and 2 exist, so this empty one is numbered 3.
    EXPECT_EQ(ops.registerBatch({}, addContrast), 3); // an empty list still uses a number

    BatchProgress progress;
    progress.recordApplied();
    progress.recordFailed();
    progress.recordApplied();
    EXPECT_EQ(progress.snapshot(), std::make_pair(2, 1));
}

struct BatchHarness : EditorHarness {
    test::TempDir dir;
    std::vector<std::pair<int, int>> completions;
    BatchHarness() : EditorHarness(RecipePersistence::defaultSidecarWriter()) {}
    void run(const std::vector<fs::path>& urls) {
        persistence.enqueueBatch(urls, addContrast,
                                 [this](int applied, int failed) { completions.emplace_back(applied, failed); });
    }
};

TEST(RecipePersistenceBatch, AppliesToEveryPhotoAndCounts) {
    BatchHarness h;
    EditRecipe existing;
    existing.global.exposureEV = 1;
    ASSERT_TRUE(existing.save(h.dir / "1.raf"));
    ASSERT_TRUE(existing.save(h.dir / "3.raf"));
    // A batch counts photos with and without an existing sidecar as applied: three photos give {3,
    // 0}.
    h.run({h.dir / "1.raf", h.dir / "2.raf", h.dir / "3.raf"}); // 2 has no sidecar
    h.settle();
    ASSERT_EQ(h.completions, (std::vector<std::pair<int, int>>{{3, 0}}));
    for (const char* name : {"1.raf", "2.raf", "3.raf"}) {
        auto loaded = EditRecipe::load(h.dir / name);
        ASSERT_TRUE(loaded && *loaded) << name;
        EXPECT_DOUBLE_EQ((*loaded)->global.contrast, 25.0) << name;
    }
    EXPECT_FALSE(h.persistence.failureDetail());
}

TEST(RecipePersistenceBatch, UnreadableSidecarCountsAsFailed) {
    BatchHarness h;
    // The text is cut short so that loading the sidecar fails.
    const std::string broken = "[1, 2";
    h.dir.write("2.raf.vesk.json", broken);
    h.run({h.dir / "1.raf", h.dir / "2.raf"});
    h.settle();
    ASSERT_EQ(h.completions, (std::vector<std::pair<int, int>>{{1, 1}}));
    auto detail = h.persistence.failureDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->rfind("Edits can't be saved — 2.raf: ", 0), 0u) << *detail;
    // The failed photo's sidecar keeps its unreadable bytes.
    EXPECT_EQ(test::readFile(h.dir / "2.raf.vesk.json"), broken);
    EXPECT_TRUE(h.persistence.dirtyURLs().empty()); // a failed load leaves nothing to retry
}

TEST(RecipePersistenceBatch, BuildsOnAnUnsavedEditAndEmptyListDoesNothing) {
    BatchHarness h;
    const fs::path photo = h.dir / "1.raf";
    // An earlier edit that failed to save: a folder sits where the sidecar should go.
    fs::create_directories(h.dir / "1.raf.vesk.json");
    EditRecipe edited;
    edited.global.exposureEV = 2;
    h.persistence.schedule(edited, photo);
    h.persistence.flush();
    ASSERT_TRUE(h.persistence.failureDetail());
    // The folder is removed so that the batch can write a sidecar.
    fs::remove(h.dir / "1.raf.vesk.json");

    // The batch starts from the edit that is held in memory (exposure 2), not from an empty
    // recipe, and adding contrast keeps both values.
    h.run({photo});
    h.settle();
    ASSERT_EQ(h.completions, (std::vector<std::pair<int, int>>{{1, 0}}));
    auto loaded = EditRecipe::load(photo);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_DOUBLE_EQ((*loaded)->global.exposureEV, 2.0);
    EXPECT_DOUBLE_EQ((*loaded)->global.contrast, 25.0);
    EXPECT_TRUE(h.persistence.dirtyURLs().empty());
    EXPECT_FALSE(h.persistence.failureDetail());

    const auto versionBefore = h.persistence.newestVersion(photo);
    // An empty list gives no completion callback and no new version of the photo.
    h.run({});
    h.settle();
    EXPECT_EQ(h.completions.size(), 1u);
    EXPECT_EQ(h.persistence.newestVersion(photo), versionBefore);
}

} // namespace
} // namespace vesk
