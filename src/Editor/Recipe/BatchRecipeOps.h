#pragma once
// Batch recipe changes of photos that are not open in the editor.
//
// BatchRecipeOps settles who applies each pending change of a batch: every photo of a
// batch gets an entry holding the change; the writer's worker takes its entry just
// before it loads and writes the photo, and the editor, when it mounts a photo, claims
// every pending change for it and applies them itself. BatchProgress counts the
// outcomes of one batch.
//
// Both are safe from any thread. Each has one mutex, held only for the few map and
// list operations of one call: never while an operation runs, a file is read or
// written, or another lock is held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Engine/Library/PathKeys.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// A change of a recipe in place. It may run on the save queue or on the main thread,
// must not touch shared mutable state, and is applied to every photo of its batch.
using RecipeOperation = std::function<void(EditRecipe&)>;

class BatchRecipeOps {
public:
    BatchRecipeOps() = default;
    BatchRecipeOps(const BatchRecipeOps&) = delete;
    BatchRecipeOps& operator=(const BatchRecipeOps&) = delete;

    // Registers `op` for every URL in order (a URL listed twice gets two entries) and
    // returns the new batch number, counting up from 1. An empty list registers nothing
    // but still uses up a number.
    std::int64_t registerBatch(const std::vector<std::filesystem::path>& urls, RecipeOperation op);
    // The first entry of `batch` for `url`, marked as being processed; nothing when the
    // editor claimed it (or it never existed). The entry stays registered.
    std::optional<RecipeOperation> takeForWorker(std::int64_t batch, const std::filesystem::path& url);
    // Removes every entry of `batch` for `url`.
    void finishWorker(std::int64_t batch, const std::filesystem::path& url);
    // Every pending change of `url`, oldest first. Entries no worker has taken leave the
    // registry; entries being processed stay until their worker finishes.
    std::vector<RecipeOperation> claimForEditor(const std::filesystem::path& url);

    // Inspection for tests: number of entries registered for `url`.
    std::size_t entryCount(const std::filesystem::path& url) const;

private:
    struct Entry {
        std::int64_t batchID = 0;
        RecipeOperation op;
        bool processing = false;
    };
    mutable std::mutex mutex_;
    PathMap<std::vector<Entry>> entries_;
    std::int64_t nextBatchID_ = 0;
};

class BatchProgress {
public:
    void recordApplied();
    void recordFailed();
    // (applied, failed), read together.
    std::pair<int, int> snapshot() const;

private:
    mutable std::mutex mutex_;
    int applied_ = 0;
    int failed_ = 0;
};

} // namespace vesk
