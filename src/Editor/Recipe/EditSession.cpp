/*
 * Runs edits of the mounted photo's recipe through a RecipeEditor and its RecipePersistence, which
 * the session owns and builds in that order so the editor can refer to persistence. An edit
 * commits through the editor, then informs the optional follower, emits committed, schedules a
 * save and refreshes the undo flags. Undo and redo load a popped entry and tell the follower it is
 * a history restore. Mounting sets the URL before the editor mounts.
 */
#include "Editor/Recipe/EditSession.h"

#include "Editor/Recipe/RecipeFormatGating.h"
#include "Engine/Library/PathKeys.h"
#include "Engine/Library/Scanner.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace fs = std::filesystem;

EditSession::EditSession(MainQueue& mainQueue, SerialExecutor& saveQueue, RecipeSidecarWriteFunction sidecarWriter,
                         StatusPosting& status, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), status_(status),
      persistence_(std::make_unique<RecipePersistence>(saveQueue, mainQueue, std::move(sidecarWriter))),
      editor_(std::make_unique<RecipeEditor>(*persistence_, mainQueue)) {
    // The deleter does nothing, so releasing the last copy handed to the editor never deletes the
    // session.
    anchor_ = std::shared_ptr<EditSession>(this, [](EditSession*) {});
    editor_->attach(std::shared_ptr<RecipeEditorHost>(anchor_));
}

// Pending saves are neither flushed nor dropped here: the application flushes at
// termination, and the writer's queued work holds what it needs.
EditSession::~EditSession() { anchor_.reset(); }

bool EditSession::isMounted(const fs::path& url) const { return mountedURL_ && samePath(*mountedURL_, url); }

// --- The edit road ------------------------------------------------------------------

void EditSession::updateRecipe(const RecipeEdit& edit) {
    const EditRecipe before = editor_->recipe();
    // The recipe from before the edit is captured first, so the overrides note compares against it
    // inside the same commit.
    const bool changed = editor_->commit(RecipeEditKey(), [&](EditRecipe& working) {
        edit(working);
        working.noteQuickFinishManualOverrides(before);
    });
    if (!changed) return; // a no-op edit has no effect at all
    PerfLog::count("updateRecipe.commit");
    editor_->recordUndoBaseline(before);
    const EditRecipe after = editor_->recipe();
    if (follower_) follower_->followCommit(before, after);
    emit committed(before, after);
    editor_->scheduleSave();
    editor_->refreshUndoFlags();
}

void EditSession::updateRecipeWithRawDenoise(const RecipeEdit& edit) {
    // Decided once before the edit. An unmounted or non-RAW photo gets the edit without
    // syncRawDenoise.
    const bool raw = mountedURL_ && Scanner::isRawPath(*mountedURL_);
    updateRecipe([&](EditRecipe& r) {
        edit(r);
        if (raw) syncRawDenoise(r);
    });
}

void EditSession::commitQuietly(const RecipeEdit& edit) {
    // Leaves out the undo baseline, the follower, the committed signal and the undo flags. Only a
    // changed recipe schedules a save.
    if (editor_->commit(RecipeEditKey(), edit)) editor_->scheduleSave();
}

void EditSession::undo() {
    editor_->commitUndoBaseline(); // an open burst becomes a step first
    const auto memento = follower_ ? follower_->currentStrengthMemento() : std::nullopt;
    restoreStep(editor_->popUndo(editor_->recipe(), memento));
}

void EditSession::redo() {
    const auto memento = follower_ ? follower_->currentStrengthMemento() : std::nullopt;
    restoreStep(editor_->popRedo(editor_->recipe(), memento));
}

void EditSession::restoreStep(std::optional<RecipeEditor::UndoEntry> entry) {
    if (!entry) return; // nothing to pop: silent
    const EditRecipe before = editor_->recipe();
    // The entry is loaded, and no committed signal is emitted. The follower hears of it only as a
    // history restore.
    editor_->load(RecipeEditKey(), entry->recipe());
    if (follower_) follower_->followRestore(before, editor_->recipe(), EditSessionFollower::Restore::history);
    editor_->scheduleSave();
    // The memento is applied after followRestore and the save scheduling.
    if (follower_) follower_->restoreStrengthMemento(entry->strengthMemento());
    editor_->refreshUndoFlags();
}

void EditSession::restoreCheckpoint(const RecipeEditor::MCPWriteCheckpoint& checkpoint) {
    const EditRecipe before = editor_->recipe();
    editor_->restoreMCPWriteCheckpoint(checkpoint);
    if (follower_) follower_->followRestore(before, editor_->recipe(), EditSessionFollower::Restore::checkpoint);
}

// --- Mounting -------------------------------------------------------------------------

void EditSession::setMountedURL(std::optional<fs::path> url) {
    // Two absent URLs are the same, one absent is a change, and two present URLs compare with
    // samePath.
    const bool same = url.has_value() == mountedURL_.has_value() && (!url || samePath(*url, *mountedURL_));
    if (same) return;
    mountedURL_ = std::move(url);
    emit mountedURLChanged();
}

RecipeEditor::MountOutcome EditSession::mount(const fs::path& url) {
    const std::optional<fs::path> leaving = mountedURL_;
    // The URL first: a save that mounting schedules (batch changes applied) goes to
    // the photo being mounted.
    setMountedURL(url);
    return editor_->mount(url, leaving);
}

void EditSession::unmount() {
    // Read while the URL is still mounted. The editor's signal is emitted only if a blocked save
    // was showing.
    const bool wasBlocked = mountedURL_ && editor_->isSidecarSaveBlocked(*mountedURL_);
    setMountedURL(std::nullopt);
    editor_->clearUndo();
    if (wasBlocked) emit editor_->saveFailureChanged();
}

void EditSession::showUnsaved(EditRecipe recipe) {
    // The URL and the undo history are cleared first, so the loaded recipe has no mounted file.
    unmount();
    editor_->load(RecipeEditKey(), std::move(recipe));
}

// --- Refusals -------------------------------------------------------------------------

void EditSession::recipeCommitRefused(const std::string& message) {
    // Counted and kept as the last message, then posted with no second argument.
    ++commitRefusals_;
    lastCommitRefusal_ = message;
    status_.postStatus(message, std::nullopt);
}

} // namespace vesk
