/*
 * Keeps a per-URL list of batch entries in registration order, plus outcome counters, each behind
 * one mutex locked once per call. A worker marks its entry as processing, the editor claims every
 * op, and finishWorker removes what is left of that batch.
 */
#include "Editor/Recipe/BatchRecipeOps.h"

#include <algorithm>

namespace vesk {

std::int64_t BatchRecipeOps::registerBatch(const std::vector<std::filesystem::path>& urls, RecipeOperation op) {
    std::lock_guard lock(mutex_);
    // The number is taken before the URL loop, so an empty list still uses one up. The first batch
    // is 1.
    const std::int64_t batch = ++nextBatchID_;
    for (const auto& url : urls) entries_[url].push_back(Entry{batch, op, false});
    return batch;
}

std::optional<RecipeOperation> BatchRecipeOps::takeForWorker(std::int64_t batch, const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    if (it == entries_.end()) return std::nullopt;
    for (Entry& entry : it->second) {
        if (entry.batchID != batch) continue;
        // The flag keeps this entry registered through a later claimForEditor, until finishWorker
        // removes it.
        entry.processing = true;
        return entry.op;
    }
    return std::nullopt;
}

void BatchRecipeOps::finishWorker(std::int64_t batch, const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    if (it == entries_.end()) return;
    // A URL listed twice in one batch loses both entries here.
    std::erase_if(it->second, [batch](const Entry& e) { return e.batchID == batch; });
    if (it->second.empty()) entries_.erase(it);
}

std::vector<RecipeOperation> BatchRecipeOps::claimForEditor(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    if (it == entries_.end()) return {};
    std::vector<RecipeOperation> ops;
    ops.reserve(it->second.size());
    for (const Entry& entry : it->second) ops.push_back(entry.op);
    // Ops being processed are returned too but stay registered. For example, [b1 processing, b2
    // idle] returns both ops and leaves only b1.
    std::erase_if(it->second, [](const Entry& e) { return !e.processing; });
    if (it->second.empty()) entries_.erase(it);
    return ops;
}

std::size_t BatchRecipeOps::entryCount(const std::filesystem::path& url) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    return it == entries_.end() ? 0 : it->second.size();
}

void BatchProgress::recordApplied() {
    std::lock_guard lock(mutex_);
    ++applied_;
}

void BatchProgress::recordFailed() {
    std::lock_guard lock(mutex_);
    ++failed_;
}

std::pair<int, int> BatchProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    return {applied_, failed_};
}

} // namespace vesk
