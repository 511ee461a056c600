/*
 * Holds the mounted recipe, its open undo burst, its stacks and the parked histories of left
 * photos. commit validates a changed copy; recordUndoBaseline then opens or extends a burst that a
 * debounced timer closes into one step through commitUndoBaseline. mount picks the photo's newest
 * recipe and applies claimed batch operations. It then either resets the history or hands it to
 * the parked history through the private load. Saves go to the persistence writer for the host's
 * mounted URL.
 */
#include "Editor/Recipe/RecipeEditor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>

#include "Editor/Recipe/RecipeEditGuards.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

// The probes start as the kernel checks, and the writer's failure signal is forwarded as this
// editor's own.
RecipeEditor::RecipeEditor(RecipePersistence& persistence, MainQueue& mainQueue, QObject* parent)
    : QObject(parent), undoCommitDebounce_(mainQueue), persistence_(persistence),
      folderWritable_(&RecipeEditor::isFolderWritable),
      sidecarWritable_(&RecipeEditor::isFileWritable) {
    connect(&persistence_, &RecipePersistence::failuresChanged, this, &RecipeEditor::saveFailureChanged);
}

// Cancelling stops a pending burst close from firing during destruction.
RecipeEditor::~RecipeEditor() { undoCommitDebounce_.cancel(); }

void RecipeEditor::attach(std::weak_ptr<RecipeEditorHost> host) { host_ = std::move(host); }

// An empty probe restores the kernel default.
void RecipeEditor::setFolderWritableProbe(FolderWritableProbe probe) {
    folderWritable_ = probe ? std::move(probe) : FolderWritableProbe(&RecipeEditor::isFolderWritable);
}

// A bare file name has an empty parent, which is checked as the current directory.
bool RecipeEditor::isFolderWritable(const fs::path& folder) {
    // The effective ids decide, as they do for the write itself.
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) == 0;
}

void RecipeEditor::setSidecarWritableProbe(FileWritableProbe probe) {
    sidecarWritable_ = probe ? std::move(probe) : FileWritableProbe(&RecipeEditor::isFileWritable);
}

bool RecipeEditor::isFileWritable(const fs::path& file) {
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// Without a live host there is no mounted URL: saves are skipped and the banner uses a generic
// name.
std::optional<fs::path> RecipeEditor::hostMountedURL() const {
    if (auto host = host_.lock()) return host->mountedURL();
    return std::nullopt;
}

// An equal recipe is stored with no signal; saveFailureChanged fires only when the decode-loss
// marker appears or disappears, the only recipe field recipeSaveFailed reads.
void RecipeEditor::setRecipe(EditRecipe recipe) {
    if (recipe == recipe_) {
        recipe_ = std::move(recipe);
        return;
    }
    const bool lossBefore = recipe_.decodeLoss().has_value();
    recipe_ = std::move(recipe);
    emit recipeChanged();
    if (lossBefore != recipe_.decodeLoss().has_value()) emit saveFailureChanged();
}

void RecipeEditor::bumpRevision() {
    ++recipeRevision_; // unsigned: wraps from the largest value to 0
    emit recipeRevisionChanged();
}

void RecipeEditor::setRecipeRevisionForTesting(std::uint64_t revision) { recipeRevision_ = revision; }

// Erases the oldest steps: with 53 steps the first three go, leaving the newest 50.
void RecipeEditor::trimUndo() {
    if (undoStack_.size() > static_cast<std::size_t>(maxUndo)) {
        undoStack_.erase(undoStack_.begin(), undoStack_.end() - maxUndo);
    }
}

// --- editing ---

bool RecipeEditor::commit(RecipeEditKey, const RecipeMutation& mutation) {
    EditRecipe working = recipe_;
    if (mutation) mutation(working);
    // A mutation never clears the lossy-read marker: the damaged sidecar stays protected.
    working.preserveDecodeLoss(recipe_);
    // Equality is tested before the guards, so a no-op edit costs no validation and reports no
    // refusal.
    if (working == recipe_) return false;
    if (auto problem = recipeCommitProblem(working, recipe_)) {
        if (auto host = host_.lock()) host->recipeCommitRefused(*problem);
        return false;
    }
    setRecipe(std::move(working));
    bumpRevision();
    return true;
}

// The baseline and its strength memento are taken only when a burst starts, and a new burst
// discards the redo steps. Each call restarts the 0.5 s timer, so edits at 0.0, 0.3 and 0.6 s
// become one step when the timer fires at 1.1 s.
void RecipeEditor::recordUndoBaseline(const EditRecipe& before) {
    if (!undoBaseline_) {
        std::optional<PresetStrengthMemento> memento;
        if (strengthMementoProvider_) memento = strengthMementoProvider_();
        undoBaseline_.emplace(before, std::move(memento));
        redoStack_.clear();
    }
    QPointer<RecipeEditor> weak(this);
    undoCommitDebounce_.schedule(undoCoalesceSeconds, [weak] {
        if (weak) weak->commitUndoBaseline();
    });
}

void RecipeEditor::commitUndoBaseline() {
    if (!undoBaseline_) return;
    UndoEntry baseline = std::move(*undoBaseline_);
    undoBaseline_.reset();
    // A burst that returned to its start records nothing, but the flags still refresh because
    // canUndo had counted the open baseline.
    if (!(baseline.recipe() == recipe_)) {
        undoStack_.push_back(std::move(baseline));
        trimUndo();
    }
    refreshUndoFlags();
}

void RecipeEditor::refreshUndoFlags() {
    // canUndo already holds while a changed burst is open, before its step reaches the stack.
    const bool undo = !undoStack_.empty() || (undoBaseline_ && !(undoBaseline_->recipe() == recipe_));
    const bool redo = !redoStack_.empty();
    if (undo != canUndo_) {
        canUndo_ = undo;
        emit canUndoChanged();
    }
    if (redo != canRedo_) {
        canRedo_ = redo;
        emit canRedoChanged();
    }
}

// The current recipe and memento go onto the redo stack so the step can be reversed; an empty
// stack changes nothing.
std::optional<RecipeEditor::UndoEntry> RecipeEditor::popUndo(const EditRecipe& current,
                                                             std::optional<PresetStrengthMemento> memento) {
    if (undoStack_.empty()) return std::nullopt;
    UndoEntry entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.emplace_back(current, std::move(memento));
    return entry;
}

std::optional<RecipeEditor::UndoEntry> RecipeEditor::popRedo(const EditRecipe& current,
                                                             std::optional<PresetStrengthMemento> memento) {
    if (redoStack_.empty()) return std::nullopt;
    UndoEntry entry = std::move(redoStack_.back());
    redoStack_.pop_back();
    undoStack_.emplace_back(current, std::move(memento));
    return entry;
}

// The open burst is closed first so this entry lands after it; the entry holds the current recipe,
// so undoing it changes no values.
void RecipeEditor::recordOwnershipOnlyUndoEntry(std::optional<PresetStrengthMemento> memento) {
    commitUndoBaseline();
    undoStack_.emplace_back(recipe_, std::move(memento));
    trimUndo();
    redoStack_.clear();
    refreshUndoFlags();
}

// Closing the burst first puts every earlier edit on the stack, so the checkpoint's baseline is
// always empty.
RecipeEditor::MCPWriteCheckpoint RecipeEditor::makeMCPWriteCheckpoint() {
    commitUndoBaseline();
    return MCPWriteCheckpoint{recipe_, undoStack_, redoStack_, undoBaseline_};
}

void RecipeEditor::restoreMCPWriteCheckpoint(const MCPWriteCheckpoint& checkpoint) {
    // Cancelled first so no pending close can push a step from the discarded state.
    undoCommitDebounce_.cancel();
    setRecipe(checkpoint.recipe);
    bumpRevision();
    undoStack_ = checkpoint.undoStack;
    redoStack_ = checkpoint.redoStack;
    undoBaseline_ = checkpoint.undoBaseline;
    refreshUndoFlags();
}

void RecipeEditor::scheduleSave() {
    auto url = hostMountedURL();
    if (!url) return;
    persistence_.schedule(recipe_, *url);
}

// --- mounting ---

RecipeEditor::MountOutcome RecipeEditor::mount(const fs::path& url, const std::optional<fs::path>& leaving) {
    MountOutcome outcome;
    EditRecipe chosen;
    // Taken before the blocked set changes, so the signal below fires only when the mounted
    // photo's blocked state differs from the left one's.
    const bool wasBlocked = leaving && isSidecarSaveBlocked(*leaving);
    if (auto unsaved = persistence_.unsavedRecipe(url)) {
        chosen = std::move(*unsaved);
    } else if (auto loaded = EditRecipe::load(url)) {
        if (*loaded) chosen = std::move(**loaded);
        blockedSidecars_.erase(url);
    } else {
        const Error& error = loaded.error();
        const std::string photo = url.filename().string();
        if (auto backup = EditRecipe::quarantineUnreadableSidecar(url, error)) {
            outcome =
                MountOutcome{MountOutcome::Kind::unreadableSidecarPreserved, photo, backup->filename().string(), {}};
            blockedSidecars_.erase(url);
        } else {
            // The file stays where it is; a fresh recipe must never be written over it.
            outcome = MountOutcome{MountOutcome::Kind::unreadableSidecar, photo, {}, error.message};
            blockedSidecars_.insert(url);
        }
    }

    // Claimed batch operations apply in order, each keeping the decode-loss marker of its input,
    // and a non-empty batch schedules a save below.
    const std::vector<RecipeOperation> ops = persistence_.batchOps().claimForEditor(url);
    for (const RecipeOperation& op : ops) {
        const EditRecipe before = chosen;
        op(chosen);
        chosen.preserveDecodeLoss(before);
    }

    // With no photo being left every parked history is dropped; remounting the same photo resets
    // its history instead of parking it.
    if (!leaving) parkedHistory_.removeAll();
    if (!leaving || samePath(*leaving, url)) {
        undoCommitDebounce_.cancel();
        undoBaseline_.reset();
        undoStack_.clear();
        redoStack_.clear();
        setRecipe(std::move(chosen));
        bumpRevision();
        refreshUndoFlags();
    } else {
        load(std::move(chosen), *leaving, url);
    }
    if (wasBlocked != isSidecarSaveBlocked(url)) emit saveFailureChanged();

    if (!ops.empty()) scheduleSave();

    // A read-only folder is recorded as this photo's failure at once, before any save is tried.
    if (!folderWritable_(url.parent_path())) {
        persistence_.noteOutcome(L10n::tr("the folder is read-only", "Sidecar save failure reason"), url);
    }
    return outcome;
}

void RecipeEditor::load(EditRecipe recipe, const fs::path& switchingFrom, const fs::path& to) {
    // The burst is closed first so its step is parked with the left photo's stacks.
    commitUndoBaseline();
    undoCommitDebounce_.cancel();
    undoBaseline_.reset();
    parkedHistory_.transfer(switchingFrom, to, recipe_, recipe, undoStack_, redoStack_);
    setRecipe(std::move(recipe));
    bumpRevision();
    refreshUndoFlags();
}

void RecipeEditor::load(RecipeEditKey, EditRecipe recipe) {
    setRecipe(std::move(recipe));
    bumpRevision();
}

void RecipeEditor::clearUndo() {
    undoCommitDebounce_.cancel();
    undoBaseline_.reset();
    undoStack_.clear();
    redoStack_.clear();
    parkedHistory_.removeAll();
    refreshUndoFlags();
}

// --- save state ---

bool RecipeEditor::isSidecarSaveBlocked(const fs::path& url) const { return blockedSidecars_.count(url) != 0; }

bool RecipeEditor::recipeSaveFailed() const {
    const auto mounted = hostMountedURL();
    return recipe_.decodeLoss().has_value() || (mounted && isSidecarSaveBlocked(*mounted)) ||
           persistence_.failureDetail().has_value();
}

std::optional<std::string> RecipeEditor::recipeSaveFailureDetail() const {
    std::optional<PersistenceError> refusal;
    const auto mounted = hostMountedURL();
    // Decode loss wins over a blocked sidecar, and either one wins over the writer's own detail,
    // which is returned unchanged.
    if (recipe_.decodeLoss()) {
        refusal = PersistenceError{PersistenceError::Kind::decodeLoss, *recipe_.decodeLoss()};
    } else if (mounted && isSidecarSaveBlocked(*mounted)) {
        refusal = PersistenceError{PersistenceError::Kind::unreadableSidecar, {}};
    }
    if (!refusal) return persistence_.failureDetail();
    const std::string name = mounted ? mounted->filename().string()
                                      : L10n::tr("selected photo", "Partial sidecar decode fallback filename");
    return L10n::trf("Edits can't be saved — %@: %@", {name, refusal->errorDescription()},
                     "Persistent sidecar save failure banner");
}

std::optional<std::string> RecipeEditor::knownWriteFailure(const fs::path& url) const {
    return persistence_.knownFailure(url);
}

void RecipeEditor::noteSaveOutcome(const std::optional<std::string>& failure, const fs::path& url) {
    persistence_.noteOutcome(failure, url);
}

} // namespace vesk
