#pragma once
// The edit of the photo open in the editor: its recipe, its undo and redo history, the
// sidecar writer, and the one URL of the mounted photo. Every change of the mounted
// recipe takes one road through here (updateRecipe): the commit, the undo baseline,
// the announcement of the change, the save, the undo flags.
//
// The announcement. The session hands each accepted change once, with the recipe
// before and after, to its one follower (the editor state), which brings everything
// that shows or depends on the recipe up to date in one function, in a fixed order;
// then it emits `committed` once for observers that only watch. Undo, redo and the
// restore of an agent's checkpoint are handed over as restores instead. The order of
// one edit is therefore:
//   commit -> undo baseline -> follower (preset strength, preview render, re-decode,
//   hover outline, auto-adjust kind, zoom tile) -> committed -> save scheduled ->
//   undo flags.
// It is written down here and in the follower's one function, never left to the order
// in which signal connections were made.
//
// Saving. Saves go to the mounted photo only: between a switch of the selection and
// the mount of the new photo's recipe nothing is written to the wrong sidecar, and a
// recipe shown without a photo (the performance harness) is never saved.
//
// Refusals. A commit the recipe editor refuses (a recipe a sidecar could not hold)
// changes nothing; its reason goes to the status line, and the session counts it so
// that a caller that ran several edits can tell whether one of them was refused.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "Editor/Recipe/RecipeEditor.h"
#include "Editor/Recipe/RecipePersistence.h"
#include "Editor/Runtime/StatusPosting.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

using RecipeEdit = std::function<void(EditRecipe&)>;

// What follows a change of the mounted recipe. The editor state is the one follower.
class EditSessionFollower {
public:
    enum class Restore {
        history,   // undo or redo: the mask selection is cleared too
        checkpoint // an agent's failed write taken back
    };

    virtual ~EditSessionFollower() = default;
    // One accepted change by an edit; runs between the undo baseline and the save.
    virtual void followCommit(const EditRecipe& before, const EditRecipe& after) = 0;
    // The recipe was replaced by a step of the history or by a checkpoint.
    virtual void followRestore(const EditRecipe& before, const EditRecipe& after, Restore kind) = 0;
    // The preset-strength session stored with an undo step, and its restore.
    virtual std::optional<PresetStrengthMemento> currentStrengthMemento() const = 0;
    virtual void restoreStrengthMemento(const std::optional<PresetStrengthMemento>& memento) = 0;
};

class EditSession final : public QObject, public RecipeEditorHost {
    Q_OBJECT
public:
    EditSession(MainQueue& mainQueue, SerialExecutor& saveQueue, RecipeSidecarWriteFunction sidecarWriter,
                StatusPosting& status, QObject* parent = nullptr);
    ~EditSession() override;

    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // The follower is not owned and must outlive the session's use (the editor state
    // owns the session).
    void setFollower(EditSessionFollower* follower) { follower_ = follower; }

    RecipeEditor& editor() { return *editor_; }
    const RecipeEditor& editor() const { return *editor_; }
    RecipePersistence& persistence() { return *persistence_; }
    const RecipePersistence& persistence() const { return *persistence_; }

    // --- The mounted recipe and photo ---------------------------------------------------
    const EditRecipe& recipe() const { return editor_->recipe(); }
    // The photo whose recipe is mounted, and whose sidecar receives the saves.
    std::optional<std::filesystem::path> mountedURL() const override { return mountedURL_; }
    bool isMounted(const std::filesystem::path& url) const;

    // --- The edit road --------------------------------------------------------------------
    // Runs `edit` on a copy; a change is committed, becomes part of an undo step, is
    // announced, and is saved. An edit that leaves the recipe equal has no effect at all.
    void updateRecipe(const RecipeEdit& edit);
    // The same road for an edit that sets the photo's global noise reduction: on a RAW
    // photo the decoder's noise reduction follows the new global amounts in the same
    // step, or the panel would show one amount while the decode still applies another.
    void updateRecipeWithRawDenoise(const RecipeEdit& edit);
    // A commit outside the road: no undo step, no announcement; saved when it changed
    // something (the end of a preset-strength session).
    void commitQuietly(const RecipeEdit& edit);
    bool canUndo() const { return editor_->canUndo(); }
    bool canRedo() const { return editor_->canRedo(); }
    void undo();
    void redo();
    // An agent's failed write taken back: recipe and history as before it, announced
    // as a restore; nothing is saved.
    void restoreCheckpoint(const RecipeEditor::MCPWriteCheckpoint& checkpoint);
    void scheduleSave() { editor_->scheduleSave(); }

    // --- Mounting ---------------------------------------------------------------------------
    // The photo's newest recipe, the photo left parking its history.
    RecipeEditor::MountOutcome mount(const std::filesystem::path& url);
    // No photo mounted any more (a folder or file list opened, the folder closed): the
    // history goes, the recipe stays until replaced.
    void unmount();
    // Shows `recipe` with no photo behind it: nothing of it is ever saved.
    void showUnsaved(EditRecipe recipe);

    // --- Refusals ---------------------------------------------------------------------------
    std::uint64_t commitRefusals() const { return commitRefusals_; }
    const std::string& lastCommitRefusal() const { return lastCommitRefusal_; }

    // RecipeEditorHost
    void recipeCommitRefused(const std::string& message) override;

signals:
    void mountedURLChanged();
    // Once per accepted edit, after the follower brought the editor up to date and
    // before the save is scheduled: what changed, for observers that only watch.
    void committed(const vesk::EditRecipe& before, const vesk::EditRecipe& after);

private:
    void setMountedURL(std::optional<std::filesystem::path> url);
    void restoreStep(std::optional<RecipeEditor::UndoEntry> entry);

    MainQueue& mainQueue_;
    StatusPosting& status_;
    EditSessionFollower* follower_ = nullptr;
    std::unique_ptr<RecipePersistence> persistence_;
    std::unique_ptr<RecipeEditor> editor_;
    // Keeps the recipe editor's weak host reference valid exactly as long as the session.
    std::shared_ptr<EditSession> anchor_;
    std::optional<std::filesystem::path> mountedURL_;
    std::uint64_t commitRefusals_ = 0;
    std::string lastCommitRefusal_;
};

} // namespace vesk
