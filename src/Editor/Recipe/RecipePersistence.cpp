/*
 * The editor's change first waits in pending_, and the debounce then hands it to enqueue. enqueue
 * takes a fresh version, records a dirty entry for editor saves and queues a closure that writes
 * the sidecar on the save queue. There saveSidecar produces a WriteResult, and adopt folds it into
 * Shared's dirty map, ignoring results older than the remembered entry. The result is then posted
 * to the main queue, where it may change the banner map only if it still carries the newest
 * version for that photo. flush() drains the queue, retries dirty photos and sets banners; batch
 * and agent writes use the same versions and store.
 */
#include "Editor/Recipe/RecipePersistence.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "Editor/Recipe/RecipeEditGuards.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

namespace recipe_persistence_detail {

// The newest recipe of a photo that may not be on disk yet.
struct Dirty {
    EditRecipe recipe;
    // The version of the write that recorded this recipe; adopt ignores any result with a lower
    // version.
    std::int64_t version = 0;
    std::string reason;  // the last failed write's text; empty while none failed
    bool report = false; // whether that failure belongs in the banner
};

// Version and dirty bookkeeping shared by the main thread and the save queue; touched
// only while holding `mutex`, for a few map operations at a time.
struct Shared {
    // Guards every field below except writeSidecar, which is set once in the constructor before
    // any closure can read it.
    std::mutex mutex;
    // A single counter for all photos, so each version is unique; the first one issued is 1, which
    // is why newestVersion reports 0 for none.
    std::int64_t nextVersion = 0;
    // The newest version issued per photo, whether or not its write keeps a dirty entry.
    PathMap<std::int64_t> versions;
    std::map<fs::path, Dirty, PathBytesLess> dirty;
    RecipeSidecarWriteFunction writeSidecar;

    // Pre-increment: with nextVersion at 4 this photo gets 5, and every result still carrying 4
    // stops counting for the banner.
    std::int64_t advanceVersion(const fs::path& url) {
        std::lock_guard lock(mutex);
        const std::int64_t version = ++nextVersion;
        versions[url] = version;
        return version;
    }

    // Records the recipe as unsaved before its write starts, so unsavedRecipe and flush see it
    // while the write is in flight.
    void rememberDirty(const EditRecipe& recipe, const fs::path& url, std::int64_t version) {
        std::lock_guard lock(mutex);
        auto it = dirty.find(url);
        if (it == dirty.end()) {
            // A fresh entry has no reason and report false, so flush raises no banner for it
            // unless a write fails.
            dirty.emplace(url, Dirty{recipe, version, {}, false});
        } else {
            it->second.recipe = recipe; // reason and report carry over until a write succeeds
            it->second.version = version;
        }
    }

    // True only for the newest version issued for the photo; a stale result still reaches its
    // caller's completion but skips the banner.
    bool acceptsCompletion(const fs::path& url, std::int64_t version) {
        std::lock_guard lock(mutex);
        auto it = versions.find(url);
        return it != versions.end() && it->second == version;
    }

    // Returns a copy, so callers can iterate it and dispatch writes without holding the lock.
    std::map<fs::path, Dirty, PathBytesLess> dirtyCopy() {
        std::lock_guard lock(mutex);
        return dirty;
    }
};

// What one sidecar write produced.
struct WriteResult {
    RecipeSaveOutcome outcome;
    std::optional<EditRecipe> recipe; // the recipe that failed to be written
    bool report = true;               // false only for the recipe's own refusal
};

} // namespace recipe_persistence_detail

using recipe_persistence_detail::Dirty;
using recipe_persistence_detail::Shared;
using recipe_persistence_detail::WriteResult;

namespace {

// Writes one recipe. A recipe beyond the load limits is never written: the next load
// would refuse it and move the sidecar aside.
WriteResult saveSidecar(const Shared& shared, const EditRecipe& recipe, const fs::path& url) {
    // This check runs before any file I/O, and its failure keeps the recipe for a retry and is
    // reported.
    if (auto problem = recipeSaveProblem(recipe)) {
        return WriteResult{RecipeSaveOutcome::failed(*problem), recipe, true};
    }
    auto written = shared.writeSidecar(recipe, url);
    if (written) return WriteResult{RecipeSaveOutcome::committed(), std::nullopt, true};
    const RecipeSaveError& error = written.error();
    // report is false when the writer's error carries a refusal, so that failure stays dirty but
    // raises no banner.
    return WriteResult{RecipeSaveOutcome::failed(error.description()), recipe, !error.refusal.has_value()};
}

// Applies a finished write to the store. Save queue, under the lock.
void adopt(const WriteResult& result, const fs::path& url, std::int64_t version, bool retainFailure, Shared& shared) {
    // Runs on the save queue right after the write, so the dirty map has changed before the posted
    // main-queue result arrives.
    std::lock_guard lock(shared.mutex);
    auto it = shared.dirty.find(url);
    // Example: write 3 finishes after version 5 was remembered; whatever 3 produced, the entry for
    // 5 stays untouched.
    if (it != shared.dirty.end() && it->second.version > version) return; // a newer recipe is remembered
    if (!result.outcome.isCommitted()) {
        // A write without retainFailure, such as an agent write, never creates or changes a dirty
        // entry when it fails.
        if (!retainFailure) return;
        if (result.recipe) {
            // The failed recipe replaces the entry at this version, with the failure text and
            // report flag that flush uses for the banner.
            shared.dirty.insert_or_assign(url, Dirty{*result.recipe, version, *result.outcome.failure, result.report});
        } else if (it != shared.dirty.end()) {
            // A failure with no recipe to keep, such as a batch load error, drops the entry.
            shared.dirty.erase(it);
        }
        return;
    }
    // A success clears the entry, even for writes that retain nothing, because the entry's version
    // is no newer than this one.
    if (it != shared.dirty.end()) shared.dirty.erase(it);
}

std::string fileName(const fs::path& url) { return url.filename().string(); }

} // namespace

// The anchor's deleter does nothing, so it owns nothing; it only lets closures hold a weak_ptr
// that expires once the destructor resets it.
RecipePersistence::RecipePersistence(SerialExecutor& queue, MainQueue& mainQueue,
                                     RecipeSidecarWriteFunction writeSidecar, QObject* parent)
    : QObject(parent), queue_(queue), mainQueue_(mainQueue), debounce_(mainQueue),
      batchOps_(std::make_shared<BatchRecipeOps>()), shared_(std::make_shared<Shared>()),
      anchor_(this, [](RecipePersistence*) {}) {
    // An empty function falls back to EditRecipe::save.
    shared_->writeSidecar = writeSidecar ? std::move(writeSidecar) : defaultSidecarWriter();
}

RecipePersistence::~RecipePersistence() {
    // Queued writes still run and update the store; only their banner updates stop.
    anchor_.reset();
    debounce_.cancel();
}

RecipeSidecarWriteFunction RecipePersistence::defaultSidecarWriter() {
    return [](const EditRecipe& recipe, const fs::path& photo) { return recipe.save(photo); };
}

// Only the file name appears, not the full path; the reason is inserted as given.
std::string RecipePersistence::bannerText(const fs::path& url, const std::string& reason) {
    return L10n::trf("Edits can't be saved — %@: %@", {fileName(url), reason},
                     "Persistent sidecar save failure banner");
}

// --- debounced saving ---

void RecipePersistence::schedule(EditRecipe recipe, const fs::path& url) {
    // Goes through restorePending, so the other-photo rule and the timer restart apply.
    restorePending(Pending{std::move(recipe), url});
}

// persistForMCP calls this with nothing to drop the waiting recipe that its edit scheduled,
// without writing it.
void RecipePersistence::restorePending(std::optional<Pending> value) {
    // Every call restarts the timer, so the 0.4 s count starts from the latest change.
    debounce_.cancel();
    // A waiting recipe of another photo is written, never replaced.
    if (pending_ && value && !samePath(pending_->url, value->url)) {
        Pending earlier = std::move(*pending_);
        pending_.reset();
        enqueue(std::move(earlier.recipe), earlier.url, true, {});
    }
    pending_ = std::move(value);
    emit pendingChanged();
    if (pending_) {
        std::weak_ptr<RecipePersistence> weak = anchor_;
        // The closure holds only a weak pointer, so a timer that fires after destruction does
        // nothing.
        debounce_.schedule(saveDelaySeconds, [weak] {
            if (auto self = weak.lock()) self->flushAsync();
        });
    }
}

void RecipePersistence::flushAsync() {
    debounce_.cancel();
    if (!pending_) return;
    // pending_ is emptied before the write is queued; unsavedRecipe still finds the recipe through
    // the dirty entry that enqueue records.
    Pending waiting = std::move(*pending_);
    pending_.reset();
    emit pendingChanged();
    enqueue(std::move(waiting.recipe), waiting.url, true, {});
}

void RecipePersistence::enqueue(EditRecipe recipe, const fs::path& url, bool retainFailure,
                                std::function<void(RecipeSaveOutcome)> completion) {
    // The version and the dirty entry are both taken on the main thread before dispatch, so the
    // entry always starts at the newest version issued.
    const std::int64_t version = shared_->advanceVersion(url);
    if (retainFailure) shared_->rememberDirty(recipe, url, version);
    dispatchWrite(std::move(recipe), url, version, retainFailure, std::move(completion));
}

void RecipePersistence::dispatchWrite(EditRecipe recipe, const fs::path& url, std::int64_t version, bool retainFailure,
                                      std::function<void(RecipeSaveOutcome)> completion) {
    std::weak_ptr<RecipePersistence> weak = anchor_;
    // Only pointers to the queues are captured; the constructor's contract requires them to
    // outlive every write.
    MainQueue* main = &mainQueue_;
    queue_.async([shared = shared_, weak, main, recipe = std::move(recipe), url, version, retainFailure,
                  completion = std::move(completion)]() mutable {
        // File I/O happens here without the lock; adopt then takes it only briefly.
        WriteResult result = saveSidecar(*shared, recipe, url);
        adopt(result, url, version, retainFailure, *shared);
        main->post([shared, weak, url, version, result = std::move(result), completion = std::move(completion)] {
            if (auto self = weak.lock()) {
                // The banner changes only if the writer is alive, the version is the newest and
                // the result is reportable. Example: a success of version 4 after version 5 was
                // issued leaves the banner alone.
                if (shared->acceptsCompletion(url, version) && result.report) {
                    self->noteOutcome(result.outcome.failure, url);
                }
            }
            // The caller's completion runs even when the writer is gone or the result is stale.
            if (completion) completion(result.outcome);
        });
    });
}

void RecipePersistence::flush() {
    flushAsync();
    // Photos that were dirty before the first drain are kept, so a success during the drain still
    // clears their banner.
    std::set<fs::path, PathBytesLess> touched;
    for (const auto& [url, dirty] : shared_->dirtyCopy()) touched.insert(url);
    // Blocks until the save queue has run everything queued so far; their posted main-queue
    // results are handled only after flush returns, which is why the banners are set here.
    queue_.sync([] {});

    auto remaining = shared_->dirtyCopy();
    // Each retry takes a new version, which makes any earlier in-flight result for that photo
    // stale.
    for (const auto& [url, dirty] : remaining) { // ascending path order
        touched.insert(url);
        const std::int64_t version = shared_->advanceVersion(url);
        shared_->rememberDirty(dirty.recipe, url, version);
        dispatchWrite(dirty.recipe, url, version, true, {});
    }
    if (!remaining.empty()) queue_.sync([] {});

    // Banners follow the dirty map directly. A cleared entry removes the banner, and an entry
    // whose report is false leaves any existing banner as it is.
    auto after = shared_->dirtyCopy();
    for (const auto& url : touched) {
        auto it = after.find(url);
        if (it == after.end()) {
            setFailure(url, std::nullopt);
        } else if (it->second.report) {
            setFailure(url, bannerText(url, it->second.reason));
        }
    }
}

// --- what the writer remembers ---

std::optional<EditRecipe> RecipePersistence::unsavedRecipe(const fs::path& url) const {
    // The waiting recipe takes precedence over the dirty entry, because it is newer than anything
    // queued for that photo.
    if (pending_ && samePath(pending_->url, url)) return pending_->recipe;
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->dirty.find(url);
    if (it == shared_->dirty.end()) return std::nullopt;
    return it->second.recipe;
}

// failuresChanged is emitted only when the stored text really changes.
void RecipePersistence::setFailure(const fs::path& url, std::optional<std::string> text) {
    auto it = failures_.find(url);
    if (text) {
        if (it != failures_.end() && it->second == *text) return;
        failures_.insert_or_assign(url, std::move(*text));
    } else {
        if (it == failures_.end()) return;
        failures_.erase(it);
    }
    emit failuresChanged();
}

void RecipePersistence::noteOutcome(const std::optional<std::string>& failure, const fs::path& url) {
    setFailure(url, failure ? std::optional<std::string>(bannerText(url, *failure)) : std::nullopt);
}

std::optional<std::string> RecipePersistence::failureDetail() const {
    if (failures_.empty()) return std::nullopt;
    return failures_.begin()->second; // the map is ordered by path bytes
}

std::optional<std::string> RecipePersistence::knownFailure(const fs::path& url) const {
    auto it = failures_.find(url);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

// Reads the dirty map, not failures_, so unreported and in-flight entries count too.
std::optional<std::string> RecipePersistence::uncommittedFailure(const std::vector<fs::path>& urls) const {
    std::lock_guard lock(shared_->mutex);
    for (const auto& url : urls) {
        auto it = shared_->dirty.find(url);
        if (it != shared_->dirty.end()) return bannerText(url, it->second.reason);
    }
    return std::nullopt;
}

std::vector<fs::path> RecipePersistence::dirtyURLs() const {
    std::vector<fs::path> out;
    std::lock_guard lock(shared_->mutex);
    for (const auto& [url, dirty] : shared_->dirty) out.push_back(url);
    return out;
}

std::int64_t RecipePersistence::newestVersion(const fs::path& url) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->versions.find(url);
    return it == shared_->versions.end() ? 0 : it->second;
}

// --- batch and agent writes ---

std::vector<RecipeOperation> RecipePersistence::claimBatchOps(const fs::path& url) {
    return batchOps_->claimForEditor(url);
}

void RecipePersistence::enqueueBatch(const std::vector<fs::path>& urls, RecipeOperation op,
                                     std::function<void(int applied, int failed)> completion) {
    // Returns before registering, so an empty list leaves no batch behind.
    if (urls.empty()) return;
    // Registering lets claimBatchOps hand the operation to the editor; a worker whose
    // takeForWorker then finds nothing counts the photo as applied.
    const std::int64_t batch = batchOps_->registerBatch(urls, op);
    auto progress = std::make_shared<BatchProgress>();
    auto sharedCompletion = std::make_shared<std::function<void(int, int)>>(std::move(completion));
    std::weak_ptr<RecipePersistence> weak = anchor_;
    MainQueue* main = &mainQueue_;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const fs::path url = urls[i];
        // Only the last photo's closure posts the completion; the serial queue runs that closure
        // after all the others, so the counts are final by then.
        const bool last = i + 1 == urls.size();
        // Versions for all photos are issued on the main thread before any worker runs, so a later
        // save of a photo makes its batch result stale.
        const std::int64_t version = shared_->advanceVersion(url);
        queue_.async(
            [ops = batchOps_, batch, url, shared = shared_, version, progress, weak, main, sharedCompletion, last] {
                auto finish = [&] {
                    if (!last) return;
                    // A pair, not a structured binding: clang before 16 cannot capture one.
                    const std::pair<int, int> counts = progress->snapshot(); // applied, failed
                    main->post([sharedCompletion, counts] {
                        if (*sharedCompletion) (*sharedCompletion)(counts.first, counts.second);
                    });
                };
                auto op = ops->takeForWorker(batch, url);
                if (!op) { // the editor claimed it and applies it itself
                    progress->recordApplied();
                    finish();
                    return;
                }
                std::optional<EditRecipe> start;
                {
                    std::lock_guard lock(shared->mutex);
                    auto it = shared->dirty.find(url);
                    // The dirty recipe is the starting point only if it is not newer than this
                    // batch's version; otherwise the sidecar is loaded.
                    if (it != shared->dirty.end() && it->second.version <= version) start = it->second.recipe;
                }
                WriteResult result;
                if (!start) {
                    // A missing sidecar (an empty optional) starts from a default recipe; a load
                    // error fails the photo with nothing written.
                    auto loaded = EditRecipe::load(url);
                    if (!loaded) {
                        result = WriteResult{RecipeSaveOutcome::failed(loaded.error().message), std::nullopt, true};
                    } else {
                        start = loaded->value_or(EditRecipe());
                    }
                }
                if (start) {
                    (*op)(*start);
                    result = saveSidecar(*shared, *start, url);
                }
                if (result.outcome.isCommitted())
                    progress->recordApplied();
                else
                    progress->recordFailed();
                // Always retains failures, so a failed batch write stays dirty and flush retries
                // it.
                adopt(result, url, version, true, *shared);
                main->post([shared, weak, url, version, result] {
                    auto self = weak.lock();
                    if (self && shared->acceptsCompletion(url, version) && result.report) {
                        self->noteOutcome(result.outcome.failure, url);
                    }
                });
                ops->finishWorker(batch, url);
                finish();
            });
    }
}

void RecipePersistence::writeForAgent(const fs::path& url, EditRecipe recipe,
                                      std::function<void(RecipeSaveOutcome)> completion) {
    // An agent write takes a version like any other and retains nothing on failure, but its
    // success still clears a dirty entry that is no newer.
    const std::int64_t version = shared_->advanceVersion(url);
    dispatchWrite(std::move(recipe), url, version, false, std::move(completion));
}

} // namespace vesk
