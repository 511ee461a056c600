#pragma once
// The only writer of recipe sidecars.
//
// The editor hands it the recipe after every accepted change; the write starts 0.4 s
// after the last change, on the save queue, so the main thread never waits for the
// disk while editing. Every write carries a version, and only the newest version
// issued for a photo may change what the writer remembers about that photo. A write
// that fails is not forgotten: the recipe stays in memory as a dirty entry, is offered
// again when the photo is mounted, is retried by every synchronous flush(), blocks
// export of that photo and produces the banner "Edits can't be saved — <name>: <why>".
// Nothing waiting is ever dropped: scheduling a save for another photo first queues the
// write of the one that was waiting.
//
// Threads: every public member is main thread only. The version store is shared with
// the save queue under a mutex held for a few map operations at a time, never during a
// read or write of a file, never while waiting on the queue and never together with
// another lock. Nothing that runs on the save queue waits for the main thread, so the
// wait of flush() always ends. Results travel back through the main queue and reach the
// writer only while it exists; a write queued before the writer was destroyed still
// runs, updates the store and calls its completion.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "Editor/Recipe/BatchRecipeOps.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Engine/Library/PathKeys.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

// The result of one sidecar write as callers see it.
struct RecipeSaveOutcome {
    // Nothing: the sidecar holds the recipe. Otherwise the failure's description.
    std::optional<std::string> failure;

    bool isCommitted() const { return !failure; }
    static RecipeSaveOutcome committed() { return {}; }
    static RecipeSaveOutcome failed(std::string description) { return {std::move(description)}; }
    friend bool operator==(const RecipeSaveOutcome&, const RecipeSaveOutcome&) = default;
};

// Writes one recipe to the sidecar of one photo. The default is EditRecipe::save; tests
// inject failures here (never through file permissions). Called on the save queue.
using RecipeSidecarWriteFunction =
    std::function<Expected<void, RecipeSaveError>(const EditRecipe& recipe, const std::filesystem::path& photo)>;

namespace recipe_persistence_detail {
struct Shared;
}

class RecipePersistence : public QObject {
    Q_OBJECT
public:
    // The debounce of schedule(): a write starts this long after the last change.
    static constexpr double saveDelaySeconds = 0.4;

    struct Pending {
        EditRecipe recipe;
        std::filesystem::path url;
    };

    // `queue` is the serial save queue ("app.zavon.vesk.recipe-save", utility); it and
    // `mainQueue` must outlive every write this writer queues.
    RecipePersistence(SerialExecutor& queue, MainQueue& mainQueue,
                      RecipeSidecarWriteFunction writeSidecar = defaultSidecarWriter(), QObject* parent = nullptr);
    ~RecipePersistence() override;

    static RecipeSidecarWriteFunction defaultSidecarWriter();

    // --- debounced saving ---
    const std::optional<Pending>& pending() const { return pending_; }
    // Replaces the waiting recipe and restarts the 0.4 s timer. A recipe of another photo
    // that was still waiting is queued for writing first.
    void schedule(EditRecipe recipe, const std::filesystem::path& url);
    // Queues the waiting write now, if any, and returns at once.
    void flushAsync();
    // Queues the waiting write, waits until the save queue has finished everything queued
    // so far, retries every dirty photo once and waits again. When it returns, the banner
    // texts describe the result.
    void flush();

    // --- what the writer remembers ---
    // The newest recipe of the photo that is waiting, in flight or failed; nothing when
    // the sidecar is current.
    std::optional<EditRecipe> unsavedRecipe(const std::filesystem::path& url) const;
    // Sets (text) or removes (nothing) the photo's banner entry; `failure` is the reason.
    void noteOutcome(const std::optional<std::string>& failure, const std::filesystem::path& url);
    // The banner text of the failed photo whose path sorts first; nothing without failures.
    std::optional<std::string> failureDetail() const;
    // The banner text of the photo's last reported failure.
    std::optional<std::string> knownFailure(const std::filesystem::path& url) const;
    // The banner text of the first listed photo that is still dirty, whatever was reported.
    std::optional<std::string> uncommittedFailure(const std::vector<std::filesystem::path>& urls) const;
    // "Edits can't be saved — <file name>: <reason>".
    static std::string bannerText(const std::filesystem::path& url, const std::string& reason);

    // --- batch and agent writes ---
    BatchRecipeOps& batchOps() { return *batchOps_; }
    std::vector<RecipeOperation> claimBatchOps(const std::filesystem::path& url);
    // Applies `op` to each listed photo's newest recipe on the save queue and writes it;
    // `completion(applied, failed)` runs on the main queue after the last photo. An empty
    // list does nothing and never calls the completion. Callers flushAsync() first.
    void enqueueBatch(const std::vector<std::filesystem::path>& urls, RecipeOperation op,
                      std::function<void(int applied, int failed)> completion);

    // An agent's edit that must be on disk before the agent is answered: queues any
    // waiting edit, runs `mutate` (which edits through the normal edit road and returns
    // the recipe to write and the caller's context), cancels the debounced save that edit
    // scheduled, writes the recipe at once and calls `completion` on the main queue with
    // the outcome. A failed agent write leaves nothing behind to retry.
    template <class Context>
    void persistForMCP(const std::filesystem::path& rawURL, std::function<std::pair<EditRecipe, Context>()> mutate,
                       std::function<void(RecipeSaveOutcome, EditRecipe, Context)> completion) {
        flushAsync();
        std::pair<EditRecipe, Context> result = mutate();
        restorePending(std::nullopt);
        EditRecipe recipe = result.first;
        writeForAgent(
            rawURL, std::move(recipe),
            [completion = std::move(completion), result = std::move(result)](RecipeSaveOutcome outcome) mutable {
                if (completion) completion(std::move(outcome), std::move(result.first), std::move(result.second));
            });
    }

    // --- inspection for tests and diagnostics ---
    // The photos with a dirty entry, sorted by path.
    std::vector<std::filesystem::path> dirtyURLs() const;
    // The newest version issued for the photo, 0 when none.
    std::int64_t newestVersion(const std::filesystem::path& url) const;

signals:
    void pendingChanged();
    void failuresChanged();

private:
    void restorePending(std::optional<Pending> value);
    void enqueue(EditRecipe recipe, const std::filesystem::path& url, bool retainFailure,
                 std::function<void(RecipeSaveOutcome)> completion);
    void dispatchWrite(EditRecipe recipe, const std::filesystem::path& url, std::int64_t version, bool retainFailure,
                       std::function<void(RecipeSaveOutcome)> completion);
    void writeForAgent(const std::filesystem::path& url, EditRecipe recipe,
                       std::function<void(RecipeSaveOutcome)> completion);
    void setFailure(const std::filesystem::path& url, std::optional<std::string> text);

    SerialExecutor& queue_;
    MainQueue& mainQueue_;
    std::optional<Pending> pending_;
    MainQueueDebouncedWork debounce_;
    std::shared_ptr<BatchRecipeOps> batchOps_;
    std::shared_ptr<recipe_persistence_detail::Shared> shared_;
    std::map<std::filesystem::path, std::string, PathBytesLess> failures_;
    // The save queue's closures reach the writer only through this (main thread).
    std::shared_ptr<RecipePersistence> anchor_;
};

} // namespace vesk
