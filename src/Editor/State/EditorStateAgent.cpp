// Agent recipe writes of EditorState: an agent's edit goes down the normal edit road,
// is written to the sidecar at once, and is rolled back when the write fails and
// nothing has changed since.

#include "Editor/State/EditorState.h"


namespace vesk {

namespace fs = std::filesystem;

// What one write captures right after its edit: a later edit, undo, mount or strength
// change moves one of these, and then the failed write must not be rolled back.
struct EditorState::AgentWriteContext {
    std::uint64_t revision = 0;
    PresetStrengthCheckpoint strength;
    std::optional<std::string> status;
    // Why the editor refused one of the edit's commits (the last reason), if it did.
    std::optional<std::string> refusal;
};

MCPSelectionSnapshot EditorState::mcpSelectionSnapshot() const {
    MCPSelectionSnapshot snapshot;
    snapshot.url = sessionLibrary_->selectedURL();
    snapshot.photoRevision = mcpPhotoTargetRevision_;
    const auto& lensURL = coordinator_->lensInfoURL();
    if (snapshot.url && lensURL && samePath(*lensURL, *snapshot.url)) snapshot.lens = coordinator_->lensInfo();
    return snapshot;
}

void EditorState::performMCPRecipeWrite(const fs::path& url, std::uint64_t expectedPhotoRevision,
                                        const std::function<void()>& mutate,
                                        std::function<void(MCPRecipeWriteResult)> completion) {
    auto finish = [this](std::function<void(MCPRecipeWriteResult)> done, MCPRecipeWriteResult result) {
        if (done) mainQueue_.post([done = std::move(done), result = std::move(result)] { done(result); });
    };

    // The edit goes to the mounted recipe, so the photo the agent names must be the
    // selected photo, the one whose recipe is mounted, and still the same photo it was
    // bound to (a photo left and entered again has a newer revision). Checked in this
    // turn, right before the edit, so no other main-thread work can come in between.
    const auto selected = sessionLibrary_->selectedURL();
    const bool sameTarget = selected && samePath(*selected, url) && session_->isMounted(url) &&
                            mcpPhotoTargetRevision_ == expectedPhotoRevision;
    if (!sameTarget) {
        finish(std::move(completion), MCPRecipeWriteResult::targetChanged());
        return;
    }

    const RecipeEditor::MCPWriteCheckpoint editorBefore = session_->editor().makeMCPWriteCheckpoint();
    const PresetStrengthCheckpoint strengthBefore = presetStrength_->checkpoint();
    const std::optional<std::string> statusBefore = status_.statusMessage();
    const EditRecipe recipeBefore = session_->editor().recipe();
    auto agentVersion = std::make_shared<std::int64_t>(0);

    QPointer<EditorState> weak(this);
    session_->persistence().persistForMCP<AgentWriteContext>(
        url,
        [this, &mutate]() {
            const std::uint64_t refusalsBefore = session_->commitRefusals();
            mutate();
            // The agent's edit is a step of its own: the checkpoint closed the user's
            // open burst before it, and this closes the agent's, so neither Undo takes
            // back more than its own change.
            session_->editor().commitUndoBaseline();
            AgentWriteContext context{session_->editor().currentRecipeRevision(), presetStrength_->checkpoint(),
                                      status_.statusMessage(), std::nullopt};
            if (session_->commitRefusals() != refusalsBefore) context.refusal = session_->lastCommitRefusal();
            return std::pair<EditRecipe, AgentWriteContext>(session_->editor().recipe(), std::move(context));
        },
        [weak, url, completion, editorBefore, strengthBefore, statusBefore, recipeBefore,
         agentVersion](RecipeSaveOutcome outcome, EditRecipe written, AgentWriteContext after) {
            auto answer = [&](MCPRecipeWriteResult result) {
                if (completion) completion(result);
            };
            // An edit the editor refused is a failure, whatever became of the write: the
            // agent must not hear "unchanged" for an edit that never happened.
            const bool refused = after.refusal.has_value();
            if (outcome.isCommitted() && !refused) {
                answer(MCPRecipeWriteResult::committed(!(written == recipeBefore)));
                return;
            }
            if (refused && written == recipeBefore) {
                answer(MCPRecipeWriteResult::refused(*after.refusal)); // nothing was applied
                return;
            }
            const std::string reason = refused ? *after.refusal : outcome.failure.value_or(std::string());
            if (!weak) {
                answer(MCPRecipeWriteResult::failed(reason, false));
                return;
            }
            EditorState& self = *weak;
            const auto selectedNow = self.sessionLibrary().selectedURL();
            const bool untouched = selectedNow && samePath(*selectedNow, url) &&
                                   self.session_->editor().currentRecipeRevision() == after.revision &&
                                   self.presetStrength_->checkpoint() == after.strength;
            if (!untouched) {
                // The agent's edit stays; it must not live only in memory, so it is saved
                // like any edit: with the editor's recipe while the photo is still mounted,
                // otherwise as written, unless something newer was issued for the photo.
                const bool mounted = selectedNow && samePath(*selectedNow, url) && self.session_->isMounted(url);
                if (mounted) {
                    self.session_->scheduleSave();
                } else if (!self.session_->persistence().unsavedRecipe(url) &&
                           self.session_->persistence().newestVersion(url) == *agentVersion) {
                    self.session_->persistence().schedule(written, url);
                }
                answer(MCPRecipeWriteResult::failed(reason, false));
                return;
            }
            // Roll back: recipe and history (the preview follows), the strength session,
            // and the status text the edit put up (a newer text stays). No save is
            // scheduled, unless the part of a refused edit that was applied reached the
            // sidecar: the restored recipe replaces it there.
            self.session_->restoreCheckpoint(editorBefore);
            self.presetStrength_->restore(strengthBefore);
            if (self.status_.statusMessage() == after.status) self.status_.postStatus(statusBefore, std::nullopt);
            if (outcome.isCommitted()) self.session_->scheduleSave();
            answer(MCPRecipeWriteResult::failed(reason, true));
        });
    *agentVersion = session_->persistence().newestVersion(url);
}

} // namespace vesk
