#pragma once
// The recipe of the photo open in the editor, the one place where it changes, and its
// undo and redo history.
//
// Every edit is a whole-value commit that answers whether anything changed. A burst of
// edits less than 0.5 s apart becomes one undo step (measured on the main queue's
// clock); a burst that ends where it began records nothing. At most 50 steps are kept,
// undo and redo together. Each step also carries the preset-strength session of its
// moment. Accepted changes, restored steps, checkpoint restores, mounts and direct
// loads count up a 64-bit revision that wraps to 0.
//
// Mounting a photo picks its newest recipe (unsaved edits still held by the writer,
// else the sidecar, else a fresh recipe), moves an unreadable sidecar aside, applies
// batch changes queued for the photo, parks the left photo's history and restores the
// entered photo's when its recipe is unchanged.
//
// Save safety: a commit is refused (recipe unchanged, the host told why) when the
// result could not be saved or read back: a non-finite number, or more locals, spots,
// operands, strokes or points than the sidecar limits allow. A commit never clears the
// decode-loss marker. A photo whose unreadable sidecar could not be moved aside stays
// blocked from saving, like one with decode loss, and the banner says so.
//
// Observation: one signal per property, emitted only on a real change. Main thread
// only; the undo timer holds the editor weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Recipe/ParkedImageUndoHistory.h"
#include "Editor/Recipe/PresetStrengthMemento.h"
#include "Editor/Recipe/RecipeEditorHost.h"
#include "Editor/Recipe/RecipePersistence.h"
#include "Editor/Recipe/RecipeUndoEntry.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Engine/Library/PathKeys.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

// Only the edit session changes the mounted recipe directly, because it wraps every
// change in the edit road: the undo step, the announcement and the save. The recipe
// editor's own tests and benchmarks hold the key through RecipeEditorTesting.
class RecipeEditKey {
    friend class EditSession;
    friend struct RecipeEditorTesting;
    RecipeEditKey() = default;
};

class RecipeEditor : public QObject {
    Q_OBJECT
public:
    using UndoEntry = RecipeUndoEntry;
    using RecipeMutation = std::function<void(EditRecipe&)>;
    using StrengthMementoProvider = std::function<std::optional<PresetStrengthMemento>()>;
    // Whether the process may create files in a folder. The default asks the kernel
    // with the effective ids; tests inject a read-only folder.
    using FolderWritableProbe = std::function<bool(const std::filesystem::path& folder)>;

    static constexpr int maxUndo = 50;
    static constexpr double undoCoalesceSeconds = 0.5;

    // A value copy of the recipe and its history around an agent's write.
    struct MCPWriteCheckpoint {
        EditRecipe recipe;
        std::vector<UndoEntry> undoStack;
        std::vector<UndoEntry> redoStack;
        std::optional<UndoEntry> undoBaseline;
    };

    // How mounting went, for the status line.
    struct MountOutcome {
        enum class Kind {
            unreadableSidecarPreserved, // unreadable sidecar kept as `backup`; fresh recipe
            unreadableSidecar,          // unreadable and not moved: fresh recipe, saving blocked
            loaded,                     // unsaved edits, the sidecar, or a fresh recipe
        };
        Kind kind = Kind::loaded;
        std::string photo;  // the photo's file name (unreadable cases)
        std::string backup; // unreadableSidecarPreserved: the backup's file name
        std::string detail; // unreadableSidecar: the read error's description

        static MountOutcome loaded() { return {}; }
        friend bool operator==(const MountOutcome&, const MountOutcome&) = default;
    };

    RecipeEditor(RecipePersistence& persistence, MainQueue& mainQueue, QObject* parent = nullptr);
    ~RecipeEditor() override;

    void attach(std::weak_ptr<RecipeEditorHost> host);
    void setFolderWritableProbe(FolderWritableProbe probe);
    static bool isFolderWritable(const std::filesystem::path& folder);
    // Whether the process may write an existing file (a sidecar). The default asks the
    // kernel with the effective ids; tests inject a read-only sidecar.
    using FileWritableProbe = std::function<bool(const std::filesystem::path& file)>;
    void setSidecarWritableProbe(FileWritableProbe probe);
    static bool isFileWritable(const std::filesystem::path& file);
    // The probes' answers, for checks before a save (an agent's write).
    bool folderWritable(const std::filesystem::path& folder) const { return folderWritable_(folder); }
    bool sidecarWritable(const std::filesystem::path& sidecar) const { return sidecarWritable_(sidecar); }

    // --- state ---
    const EditRecipe& recipe() const { return recipe_; }
    std::uint64_t currentRecipeRevision() const { return recipeRevision_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    const std::vector<UndoEntry>& undoStack() const { return undoStack_; }
    const std::vector<UndoEntry>& redoStack() const { return redoStack_; }
    const std::optional<UndoEntry>& undoBaseline() const { return undoBaseline_; }
    ParkedImageUndoHistory& parkedHistory() { return parkedHistory_; }
    const ParkedImageUndoHistory& parkedHistory() const { return parkedHistory_; }
    RecipePersistence& persistence() { return persistence_; }
    const StrengthMementoProvider& strengthMementoProvider() const { return strengthMementoProvider_; }
    void setStrengthMementoProvider(StrengthMementoProvider provider) {
        strengthMementoProvider_ = std::move(provider);
    }

    // --- editing ---
    // Applies `mutation` to a copy of the recipe; stores it and bumps the revision when
    // it differs. Answers true only then. Records no step and schedules no save.
    bool commit(RecipeEditKey, const RecipeMutation& mutation);
    // Opens a burst with `before` as its baseline (when none is open) and restarts the
    // 0.5 s timer that closes it.
    void recordUndoBaseline(const EditRecipe& before);
    // Closes the open burst: a step when the recipe moved away from its baseline.
    void commitUndoBaseline();
    void refreshUndoFlags();
    std::optional<UndoEntry> popUndo(const EditRecipe& current, std::optional<PresetStrengthMemento> memento);
    std::optional<UndoEntry> popRedo(const EditRecipe& current, std::optional<PresetStrengthMemento> memento);
    // A step that changes no values and gives back only the preset-strength session.
    void recordOwnershipOnlyUndoEntry(std::optional<PresetStrengthMemento> memento);
    MCPWriteCheckpoint makeMCPWriteCheckpoint();
    void restoreMCPWriteCheckpoint(const MCPWriteCheckpoint& checkpoint);
    // Hands the recipe to the writer for the host's mounted photo (nothing without one).
    void scheduleSave();

    // --- mounting ---
    MountOutcome mount(const std::filesystem::path& url, const std::optional<std::filesystem::path>& leaving);
    // Replaces the recipe (signal only when it differs) and bumps the revision; the
    // history stays.
    void load(RecipeEditKey, EditRecipe recipe);
    // Drops the open burst, both stacks and every parked history. The recipe stays;
    // the host says that no photo is mounted any more.
    void clearUndo();

    // --- save state ---
    bool recipeSaveFailed() const;
    std::optional<std::string> recipeSaveFailureDetail() const;
    std::optional<std::string> knownWriteFailure(const std::filesystem::path& url) const;
    void noteSaveOutcome(const std::optional<std::string>& failure, const std::filesystem::path& url);
    // Whether saving the photo is blocked because its unreadable sidecar stayed in place.
    bool isSidecarSaveBlocked(const std::filesystem::path& url) const;

    // Tests only: start the revision counter elsewhere (to see it wrap).
    void setRecipeRevisionForTesting(std::uint64_t revision);

signals:
    void recipeChanged();
    void recipeRevisionChanged();
    void canUndoChanged();
    void canRedoChanged();
    // The save-failure state may have changed (the writer's banner, a blocked sidecar).
    void saveFailureChanged();

private:
    // The photo switch proper; the two URLs differ.
    void load(EditRecipe recipe, const std::filesystem::path& switchingFrom, const std::filesystem::path& to);
    void setRecipe(EditRecipe recipe);
    void bumpRevision();
    void trimUndo();
    std::optional<std::filesystem::path> hostMountedURL() const;

    EditRecipe recipe_;
    std::uint64_t recipeRevision_ = 0;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::vector<UndoEntry> undoStack_;
    std::vector<UndoEntry> redoStack_;
    std::optional<UndoEntry> undoBaseline_;
    MainQueueDebouncedWork undoCommitDebounce_;
    ParkedImageUndoHistory parkedHistory_;
    StrengthMementoProvider strengthMementoProvider_;
    RecipePersistence& persistence_;
    std::weak_ptr<RecipeEditorHost> host_;
    FolderWritableProbe folderWritable_;
    FileWritableProbe sidecarWritable_;
    // Photos whose unreadable sidecar could not be moved aside this session.
    PathSet blockedSidecars_;
};

} // namespace vesk
