#pragma once
// The undo and redo stacks of photos the user has left, kept so that returning to a
// photo whose recipe has not changed gives its history back. The memory is bounded by
// a budget measured in compact JSON bytes: the bound recipe once, plus every step's
// recorded size. When the budget is exceeded whole photos are dropped, least recently
// parked first; the photo parked last always stays, even when it alone is too large.
//
// Main thread only; owned by the recipe editor.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "Editor/Recipe/RecipeUndoEntry.h"
#include "Engine/Library/PathKeys.h"

namespace vesk {

class ParkedImageUndoHistory {
public:
    static constexpr std::int64_t defaultMaxResidentBytes = 26'501'232;

    struct Entry {
        EditRecipe boundRecipe; // the stacks are valid only on top of exactly this recipe
        std::vector<RecipeUndoEntry> undoStack;
        std::vector<RecipeUndoEntry> redoStack;
        std::int64_t bytes = 0;
    };

    explicit ParkedImageUndoHistory(std::int64_t maxResidentBytes = defaultMaxResidentBytes);

    // Stores the history of a photo being left. Empty stacks park nothing and drop any
    // older entry of the photo; re-parking moves the photo to the most recent end.
    void park(const std::filesystem::path& url, EditRecipe boundRecipe, std::vector<RecipeUndoEntry> undoStack,
              std::vector<RecipeUndoEntry> redoStack);
    // Removes the photo's entry whatever follows; returns it only when its bound recipe
    // equals `recipe` (decode-loss note included).
    std::optional<Entry> takeIfMatching(const std::filesystem::path& url, const EditRecipe& recipe);
    // Parks `leaving` with the given stacks, then replaces them with `entering`'s parked
    // stacks when they match `incomingRecipe`, else with empty ones. The two URLs differ.
    void transfer(const std::filesystem::path& leaving, const std::filesystem::path& entering,
                  const EditRecipe& outgoingRecipe, const EditRecipe& incomingRecipe,
                  std::vector<RecipeUndoEntry>& undoStack, std::vector<RecipeUndoEntry>& redoStack);
    void removeAll();

    std::int64_t residentBytes() const { return residentBytes_; }
    std::int64_t maxResidentBytes() const { return maxResidentBytes_; }
    // A smaller budget takes effect at the next park.
    void setMaxResidentBytes(std::int64_t bytes) { maxResidentBytes_ = bytes; }

    // Inspection: the parked photos, least recently parked first, and one entry.
    const std::deque<std::filesystem::path>& recency() const { return recency_; }
    const Entry* entry(const std::filesystem::path& url) const;

private:
    void remove(const std::filesystem::path& url);

    std::int64_t maxResidentBytes_;
    PathMap<Entry> entries_;
    std::deque<std::filesystem::path> recency_;
    std::int64_t residentBytes_ = 0;
};

} // namespace vesk
