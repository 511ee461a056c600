#pragma once
// What the recipe editor asks of its host, the edit session.
//
// The editor holds its host weakly (attach a std::weak_ptr; a host not owned by a
// shared_ptr hands out an anchor it resets in its destructor). All calls come on the
// main thread.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

class RecipeEditorHost {
public:
    virtual ~RecipeEditorHost() = default;

    // The photo whose recipe is mounted: its sidecar receives the saves, and its
    // sidecar's state decides whether saving is blocked. Nothing when none is mounted.
    virtual std::optional<std::filesystem::path> mountedURL() const = 0;
    // A commit was refused because the edit would make the recipe unsavable (a value
    // that is not a finite number, or more layers, spots, strokes or points than a
    // sidecar may hold). `message` is the user-facing text for the status line.
    virtual void recipeCommitRefused(const std::string& message) = 0;

protected:
    RecipeEditorHost() = default;
    RecipeEditorHost(const RecipeEditorHost&) = default;
    RecipeEditorHost& operator=(const RecipeEditorHost&) = default;
};

} // namespace vesk
