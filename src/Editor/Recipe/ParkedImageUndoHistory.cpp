/*
 * Keeps each left photo's undo and redo stacks in a path-keyed map, along with a deque of the
 * order in which photos were parked and a running byte total. park stores an entry and then evicts
 * from the front of the deque. takeIfMatching hands an entry back, but only onto the recipe it was
 * recorded on. transfer chains the two for a photo switch. remove is the single place that keeps
 * the map, the deque and the total in step.
 */
#include "Editor/Recipe/ParkedImageUndoHistory.h"

#include <algorithm>

namespace vesk {

ParkedImageUndoHistory::ParkedImageUndoHistory(std::int64_t maxResidentBytes) : maxResidentBytes_(maxResidentBytes) {}

const ParkedImageUndoHistory::Entry* ParkedImageUndoHistory::entry(const std::filesystem::path& url) const {
    auto it = entries_.find(url);
    return it == entries_.end() ? nullptr : &it->second;
}

// A URL with no entry is a no-op, so park can call this without checking first; the deque is
// searched linearly with samePath.
void ParkedImageUndoHistory::remove(const std::filesystem::path& url) {
    auto it = entries_.find(url);
    if (it == entries_.end()) return;
    residentBytes_ -= it->second.bytes;
    entries_.erase(it);
    auto pos = std::find_if(recency_.begin(), recency_.end(), [&](const auto& p) { return samePath(p, url); });
    if (pos != recency_.end()) recency_.erase(pos);
}

void ParkedImageUndoHistory::park(const std::filesystem::path& url, EditRecipe boundRecipe,
                                  std::vector<RecipeUndoEntry> undoStack, std::vector<RecipeUndoEntry> redoStack) {
    // Dropping any old entry first moves a re-parked photo to the back of the deque and keeps its
    // bytes from being counted twice.
    remove(url);
    if (undoStack.empty() && redoStack.empty()) return;
    std::int64_t bytes = boundRecipe.compactEncodedByteCount();
    for (const auto& step : undoStack) bytes += step.encodedBytes();
    for (const auto& step : redoStack) bytes += step.encodedBytes();
    entries_.emplace(url, Entry{std::move(boundRecipe), std::move(undoStack), std::move(redoStack), bytes});
    recency_.push_back(url);
    // Eviction follows: with a 5,000-byte budget, A (3,000) parked and then B (3,500), the total
    // 6,500 drops A and keeps B; a lone 6,000-byte photo stays.
    residentBytes_ += bytes;
    // The photo parked last stays, even alone over the budget.
    while (residentBytes_ > maxResidentBytes_ && recency_.size() >= 2) remove(std::filesystem::path(recency_.front()));
}

std::optional<ParkedImageUndoHistory::Entry> ParkedImageUndoHistory::takeIfMatching(const std::filesystem::path& url,
                                                                                    const EditRecipe& recipe) {
    auto it = entries_.find(url);
    if (it == entries_.end()) return std::nullopt;
    Entry taken = std::move(it->second);
    remove(url); // the moved-from entry still carries its byte count
    // A mismatch still consumes the entry, so stacks recorded on top of another recipe are
    // discarded for good.
    if (!(taken.boundRecipe == recipe)) return std::nullopt;
    return taken;
}

void ParkedImageUndoHistory::transfer(const std::filesystem::path& leaving, const std::filesystem::path& entering,
                                      const EditRecipe& outgoingRecipe, const EditRecipe& incomingRecipe,
                                      std::vector<RecipeUndoEntry>& undoStack,
                                      std::vector<RecipeUndoEntry>& redoStack) {
    // The eviction inside park may drop the entering photo's entry, and then the stacks come back
    // empty.
    park(leaving, outgoingRecipe, std::move(undoStack), std::move(redoStack));
    undoStack.clear();
    redoStack.clear();
    if (auto entry = takeIfMatching(entering, incomingRecipe)) {
        undoStack = std::move(entry->undoStack);
        redoStack = std::move(entry->redoStack);
    }
}

void ParkedImageUndoHistory::removeAll() {
    entries_.clear();
    recency_.clear();
    residentBytes_ = 0;
}

} // namespace vesk
