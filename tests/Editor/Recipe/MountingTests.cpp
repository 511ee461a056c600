#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "Editor/Recipe/RecipeHarness.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using test::EditorHarness;
namespace fs = std::filesystem;

RecipeUndoEntry step(double ev) {
    EditRecipe r;
    r.global.exposureEV = ev;
    return RecipeUndoEntry(r, std::nullopt);
}

TEST(ParkedImageUndoHistory, MatchingReturnRestoresAndChangedRecipeDrops) {
    ParkedImageUndoHistory parked;
    EditRecipe bound;
    bound.global.contrast = 10;
    parked.park("/p/a.raf", bound, {step(1), step(2)}, {step(3)});
    EXPECT_GT(parked.residentBytes(), 0);
    EditRecipe changed = bound;
    changed.global.contrast = 11;
    EXPECT_FALSE(parked.takeIfMatching("/p/a.raf", changed)); // and the entry is gone
    EXPECT_EQ(parked.residentBytes(), 0);
    EXPECT_FALSE(parked.takeIfMatching("/p/a.raf", bound));

    parked.park("/p/a.raf", bound, {step(1)}, {});
    auto back = parked.takeIfMatching("/p/a.raf", bound);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->undoStack.size(), 1u);
    // Empty stacks park nothing and drop an older entry.
    parked.park("/p/b.raf", bound, {step(1)}, {});
    parked.park("/p/b.raf", bound, {}, {});
    EXPECT_TRUE(parked.recency().empty());
}

TEST(ParkedImageUndoHistory, EvictsLeastRecentlyParkedAndKeepsTheLastOne) {
    const std::int64_t one = EditRecipe().compactEncodedByteCount() + step(1).encodedBytes();
    ParkedImageUndoHistory parked(one * 2);
    parked.park("/p/a", EditRecipe(), {step(1)}, {});
    parked.park("/p/b", EditRecipe(), {step(1)}, {});
    parked.park("/p/a", EditRecipe(), {step(1)}, {}); // re-parking moves a to the end
    ASSERT_EQ(parked.recency().size(), 2u);
    EXPECT_EQ(parked.recency().front(), fs::path("/p/b"));
    parked.park("/p/c", EditRecipe(), {step(1)}, {});
    EXPECT_EQ(std::vector<fs::path>(parked.recency().begin(), parked.recency().end()),
              (std::vector<fs::path>{"/p/a", "/p/c"}));
    // One entry larger than the whole budget stays, alone.
    std::vector<RecipeUndoEntry> many(10, step(1));
    parked.park("/p/d", EditRecipe(), many, {});
    EXPECT_EQ(parked.recency().size(), 1u);
    EXPECT_GT(parked.residentBytes(), parked.maxResidentBytes());
    parked.removeAll();
    EXPECT_EQ(parked.residentBytes(), 0);
}

struct MountHarness : EditorHarness {
    test::TempDir dir;
    fs::path a = dir / "a.raf";
    fs::path b = dir / "b.raf";

    MountHarness() : EditorHarness(RecipePersistence::defaultSidecarWriter()) {}

    void select(const fs::path& photo, const std::optional<fs::path>& leaving) {
        persistence.flushAsync();
        host->selected = photo;
        lastOutcome = editor.mount(photo, leaving);
        settle();
    }
    RecipeEditor::MountOutcome lastOutcome;
};

TEST(RecipeEditorMount, ReturningToAnUnchangedPhotoRestoresItsHistory) {
    MountHarness h;
    h.select(h.a, std::nullopt);
    for (int i = 1; i <= 3; ++i) {
        h.setExposure(i);
        h.advance(0.6);
    }
    h.undo();
    h.select(h.b, h.a);
    EXPECT_FALSE(h.editor.canUndo());
    h.setExposure(9);
    h.select(h.a, h.b); // a's sidecar holds what was left
    EXPECT_EQ(h.editor.undoStack().size(), 2u);
    EXPECT_EQ(h.editor.redoStack().size(), 1u);
    EXPECT_TRUE(h.editor.parkedHistory().entry(h.b)); // b's burst was closed and parked

    // Another program rewrites a's sidecar while it is parked: the history is dropped.
    h.select(h.b, h.a);
    EditRecipe foreign;
    foreign.global.contrast = 33;
    ASSERT_TRUE(foreign.save(h.a));
    h.select(h.a, h.b);
    EXPECT_EQ(h.editor.recipe(), foreign);
    EXPECT_TRUE(h.editor.undoStack().empty());
    EXPECT_TRUE(h.editor.redoStack().empty());
}

TEST(RecipeEditorMount, SameOrNoPreviousPhotoResets) {
    MountHarness h;
    h.select(h.a, std::nullopt);
    h.setExposure(1);
    h.advance(0.6);
    h.select(h.b, h.a);
    h.setExposure(2); // an open burst
    h.select(h.b, h.b);
    EXPECT_FALSE(h.editor.undoBaseline());
    EXPECT_TRUE(h.editor.undoStack().empty());
    EXPECT_TRUE(h.editor.parkedHistory().entry(h.a)); // other photos' histories stay
    h.select(h.a, std::nullopt);
    EXPECT_TRUE(h.editor.parkedHistory().recency().empty());
}

TEST(RecipeEditorMount, UnsavedEditsWinOverTheSidecar) {
    MountHarness h;
    EditRecipe onDisk;
    onDisk.global.contrast = 5;
    ASSERT_TRUE(onDisk.save(h.a));
    h.select(h.a, std::nullopt);
    h.setExposure(3);
    // Switch before the debounce fired: the edit is queued, not yet on disk.
    h.persistence.flushAsync();
    h.host->selected = h.b;
    h.editor.mount(h.b, h.a);
    h.host->selected = h.a;
    h.editor.mount(h.a, h.b);
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 3.0);
    EXPECT_EQ(h.editor.undoStack().size(), 1u); // and the history matches it
}

TEST(RecipeEditorMount, UnreadableSidecarIsMovedAside) {
    MountHarness h;
    h.dir.write("a.raf.vesk.json", "{ not json");
    h.select(h.a, std::nullopt);
    EXPECT_EQ(h.lastOutcome.kind, RecipeEditor::MountOutcome::Kind::unreadableSidecarPreserved);
    EXPECT_EQ(h.lastOutcome.photo, "a.raf");
    EXPECT_TRUE(fs::exists(h.dir / h.lastOutcome.backup));
    EXPECT_FALSE(fs::exists(h.dir / "a.raf.vesk.json"));
    EXPECT_EQ(h.editor.recipe(), EditRecipe());
    EXPECT_FALSE(h.editor.recipeSaveFailed());
    h.setExposure(1);
    h.advance(0.4);
    EXPECT_TRUE(fs::exists(h.dir / "a.raf.vesk.json"));
}

// When the unreadable sidecar cannot be moved aside (every backup name is taken) it stays
// where it is; saving that photo is blocked, and the editor says so.
TEST(RecipeEditorMount, UnreadableSidecarThatCannotBeMovedBlocksSaving) {
    MountHarness h;
    const std::string broken = "{ not json";
    const fs::path sidecar = h.dir.write("a.raf.vesk.json", broken);
    // Take every backup name for the next minute of timestamps.
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 60; ++s) {
        std::time_t t = now + s;
        std::tm local{};
        ::localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int n = 0; n <= 9; ++n) {
            h.dir.write(n == 0 ? fmt::format("a.raf.vesk.json.{}.bak", stamp)
                               : fmt::format("a.raf.vesk.json.{}-{}.bak", stamp, n),
                        "taken");
        }
    }
    h.select(h.a, std::nullopt);
    EXPECT_EQ(h.lastOutcome.kind, RecipeEditor::MountOutcome::Kind::unreadableSidecar);
    EXPECT_FALSE(h.lastOutcome.detail.empty());
    EXPECT_TRUE(h.editor.isSidecarSaveBlocked(h.a));
    EXPECT_TRUE(h.editor.recipeSaveFailed());
    auto detail = h.editor.recipeSaveFailureDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->rfind("Edits can't be saved — a.raf: ", 0), 0u) << *detail;

    h.setExposure(1);
    h.advance(0.4);
    h.persistence.flush();
    EXPECT_EQ(test::readFile(sidecar), broken);    // never overwritten
    EXPECT_TRUE(h.persistence.unsavedRecipe(h.a)); // the edit is kept in memory
    // Leaving and coming back keeps the block and the edit.
    h.select(h.b, h.a);
    EXPECT_FALSE(h.editor.recipeSaveFailed());
    h.select(h.a, h.b);
    EXPECT_TRUE(h.editor.recipeSaveFailed());
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 1.0);
}

TEST(RecipeEditorMount, ReadOnlyFolderIsNotedAtMount) {
    MountHarness h;
    h.editor.setFolderWritableProbe([](const fs::path&) { return false; });
    h.select(h.a, std::nullopt);
    EXPECT_EQ(h.persistence.failureDetail(),
              std::optional<std::string>("Edits can't be saved — a.raf: the folder is read-only"));
    EXPECT_TRUE(h.editor.recipeSaveFailed());
    EXPECT_EQ(h.lastOutcome.kind, RecipeEditor::MountOutcome::Kind::loaded);
    // The real probe on a folder we may write into.
    EXPECT_TRUE(RecipeEditor::isFolderWritable(h.dir.path()));
}

TEST(RecipeEditorMount, BatchChangeQueuedForAParkedPhotoIsAppliedAndDropsItsHistory) {
    MountHarness h;
    h.select(h.a, std::nullopt);
    h.setExposure(1);
    h.advance(0.6);
    h.select(h.b, h.a);
    int completions = 0;
    std::pair<int, int> counts;
    h.persistence.enqueueBatch(
        {h.a}, [](EditRecipe& r) { r.global.contrast = 40; },
        [&](int applied, int failed) {
            ++completions;
            counts = {applied, failed};
        });
    h.host->selected = h.a;
    h.editor.mount(h.a, h.b); // before the worker ran
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.contrast, 40.0);
    EXPECT_TRUE(h.editor.undoStack().empty()); // the parked history no longer matched
    EXPECT_TRUE(h.persistence.pending());      // a normal save was scheduled
    h.advance(0.4);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(counts, std::make_pair(1, 0)); // claimed by the editor counts as applied
    auto onDisk = EditRecipe::load(h.a);
    ASSERT_TRUE(onDisk && *onDisk);
    EXPECT_DOUBLE_EQ((*onDisk)->global.contrast, 40.0);
    EXPECT_DOUBLE_EQ((*onDisk)->global.exposureEV, 1.0);
}

} // namespace
} // namespace vesk
