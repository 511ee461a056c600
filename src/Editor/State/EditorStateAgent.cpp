// Agent recipe writes of EditorState: an agent's edit goes down the normal edit road,
// is written to the sidecar at once, and is rolled back when the write fails and
// nothing has changed since.

#include "Editor/State/EditorState.h"

#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

// What one write captures right after its edit: a later edit, undo, mount or strength
// change moves one of these, and then the failed write must not be rolled back.
struct EditorState::AgentWriteContext {
    std::uint64_t revision = 0;
    PresetStrengthCheckpoint strength;
    std::optional<std::string> status;
};

MCPSelectionSnapshot EditorState::mcpSelectionSnapshot() const {
    MCPSelectionSnapshot snapshot;
    snapshot.url = selectedURL();
    snapshot.photoRevision = mcpPhotoTargetRevision_;
    const auto& lensURL = coordinator_->lensInfoURL();
    if (snapshot.url && lensURL && samePath(*lensURL, *snapshot.url)) snapshot.lens = coordinator_->lensInfo();
    return snapshot;
}

void EditorState::performMCPRecipeWrite(const fs::path& url, const std::function<void()>& mutate,
                                        std::function<void(MCPRecipeWriteResult)> completion) {
    auto finish = [this](std::function<void(MCPRecipeWriteResult)> done, MCPRecipeWriteResult result) {
        if (done) mainQueue_.post([done = std::move(done), result = std::move(result)] { done(result); });
    };

    // The edit goes to the mounted recipe, so the photo the agent names must be the
    // selected photo and the one whose recipe is mounted; otherwise nothing is edited
    // or written.
    const auto selected = selectedURL();
    const bool sameTarget =
        selected && loadedRecipeURL_ && samePath(*selected, url) && samePath(*loadedRecipeURL_, url);
    if (!sameTarget) {
        finish(std::move(completion),
               MCPRecipeWriteResult::failed(
                   L10n::tr("The photo open in the editor is not the photo of this edit; nothing was written",
                            "Agent recipe write refused status"),
                   false));
        return;
    }

    const RecipeEditor::MCPWriteCheckpoint editorBefore = recipeEditor_->makeMCPWriteCheckpoint();
    const PresetStrengthCheckpoint strengthBefore = presetStrength_->checkpoint();
    const std::optional<std::string> statusBefore = status_.statusMessage();
    const EditRecipe recipeBefore = recipeEditor_->recipe();
    auto agentVersion = std::make_shared<std::int64_t>(0);

    QPointer<EditorState> weak(this);
    persistence_->persistForMCP<AgentWriteContext>(
        url,
        [this, &mutate]() {
            mutate();
            AgentWriteContext context{recipeEditor_->currentRecipeRevision(), presetStrength_->checkpoint(),
                                      status_.statusMessage()};
            return std::pair<EditRecipe, AgentWriteContext>(recipeEditor_->recipe(), std::move(context));
        },
        [weak, url, completion, editorBefore, strengthBefore, statusBefore, recipeBefore,
         agentVersion](RecipeSaveOutcome outcome, EditRecipe written, AgentWriteContext after) {
            auto answer = [&](MCPRecipeWriteResult result) {
                if (completion) completion(result);
            };
            if (outcome.isCommitted()) {
                answer(MCPRecipeWriteResult::committed(!(written == recipeBefore)));
                return;
            }
            const std::string reason = outcome.failure.value_or(std::string());
            if (!weak) {
                answer(MCPRecipeWriteResult::failed(reason, false));
                return;
            }
            EditorState& self = *weak;
            const auto selectedNow = self.selectedURL();
            const bool untouched = selectedNow && samePath(*selectedNow, url) &&
                                   self.recipeEditor_->currentRecipeRevision() == after.revision &&
                                   self.presetStrength_->checkpoint() == after.strength;
            if (!untouched) {
                // The agent's edit stays; it must not live only in memory, so it is saved
                // like any edit: with the editor's recipe while the photo is still mounted,
                // otherwise as written, unless something newer was issued for the photo.
                const bool mounted = selectedNow && samePath(*selectedNow, url) && self.loadedRecipeURL_ &&
                                     samePath(*self.loadedRecipeURL_, url);
                if (mounted) {
                    if (!self.isSyntheticPerfPhoto()) self.recipeEditor_->scheduleSave();
                } else if (!self.persistence_->unsavedRecipe(url) &&
                           self.persistence_->newestVersion(url) == *agentVersion) {
                    self.persistence_->schedule(written, url);
                }
                answer(MCPRecipeWriteResult::failed(reason, false));
                return;
            }
            // Roll back: recipe and history, the strength session, and the status text
            // the edit put up (a newer text stays). No save is scheduled.
            const RAWParams noted = self.recipeEditor_->recipe().rawParams;
            self.recipeEditor_->restoreMCPWriteCheckpoint(editorBefore);
            self.presetStrength_->restore(strengthBefore);
            if (self.status_.statusMessage() == after.status) self.status_.postStatus(statusBefore, std::nullopt);
            self.render();
            if (!(self.recipeEditor_->recipe().rawParams == noted)) self.scheduleRedecode();
            self.scheduleZoomTileIfZoomed();
            answer(MCPRecipeWriteResult::failed(reason, true));
        });
    *agentVersion = persistence_->newestVersion(url);
}

} // namespace vesk
