#pragma once
// What the recipe editor asks of its host, the editor state.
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

    // The photo whose sidecar receives the saves; nothing when no photo is selected.
    virtual std::optional<std::filesystem::path> selectedURL() const = 0;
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
