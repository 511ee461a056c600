/*
 * Keeps the preset-strength session as one optional value and writes blends through the host,
 * bracketing each write with a staged memento of the session as it stood. applyPreset and
 * setPresetStrength follow the same order: stage, publish the session as writing, update the
 * host's recipe, unstage, then publish the session with the look just written and the writing flag
 * cleared. Callbacks from the host during the write read mementoForUndoBaseline, which prefers the
 * staged memento. Checkpoints capture and restore the session together with both staging fields.
 */
#include "Editor/Presets/BlendingPresetStrengthService.h"

#include "Localization/L10n.h"

namespace vesk {

void BlendingPresetStrengthService::setActive(std::optional<ActivePresetStrength> session) {
    // An equal session emits nothing, so republishing an unchanged session never notifies
    // listeners.
    if (session == active_) return;
    active_ = std::move(session);
    emit activePresetStrengthChanged();
}

void BlendingPresetStrengthService::stage() {
    // With no active session this stages an empty memento but still sets the flag, so the baseline
    // answer becomes nothing rather than a fresh current memento.
    stagedUndoMemento_ = currentMemento();
    hasStagedUndoMemento_ = true;
}

void BlendingPresetStrengthService::unstage() {
    stagedUndoMemento_.reset();
    hasStagedUndoMemento_ = false;
}

std::optional<PresetStrengthMemento> BlendingPresetStrengthService::currentMemento() const {
    if (!active_) return std::nullopt;
    return makePresetStrengthMemento(*active_);
}

std::optional<PresetStrengthMemento> BlendingPresetStrengthService::mementoForUndoBaseline() const {
    // The flag decides, not the optional's contents: a staged empty memento is returned as empty.
    if (hasStagedUndoMemento_) return stagedUndoMemento_;
    return currentMemento();
}

void BlendingPresetStrengthService::applyPreset(const Preset& preset, double strength) {
    const auto host = host_.lock();
    if (!host) return;
    // Whatever the user did before closes as its own undo step.
    host->commitPresetStrengthUndoBaseline();
    // Staged after the commit, so the baseline recorded by the coming write describes the session
    // before this preset.
    stage();
    const double t = sanitizedPresetStrength(strength);
    // Taken before the session changes, so the session's starting look and the no-change test
    // below both use the recipe as it stood.
    const EditRecipe before = host->recipe();
    ActivePresetStrength session(preset.id, preset.localizedTitle(), t, LookSnapshot(before),
                                 LookSnapshot(preset.recipe), {}, std::nullopt, true);
    setActive(session);
    // A local copy of the preset's recipe, which the lambda below captures by reference.
    const EditRecipe source = preset.recipe;
    host->updateRecipe([&](EditRecipe& recipe) { recipe = presetAppliedRecipe(recipe, source, t); });
    // An unchanged recipe recorded no undo baseline: an entry that only changes who owns
    // the look keeps undo able to return to the session before.
    if (host->recipe() == before) host->recordPresetStrengthOwnershipOnlyUndoEntry(stagedUndoMemento_);
    unstage();
    // The published session remembers the look the service itself wrote, with writing switched
    // off.
    session.lastWritten = LookSnapshot(host->recipe());
    session.writingStrength = false;
    setActive(std::move(session));
    // A second commit closes the preset application as its own undo step, so a following strength
    // change starts a new one.
    host->commitPresetStrengthUndoBaseline();
    host->postStatus(L10n::trf("Applied preset \u201c%@\u201d", {preset.localizedTitle()}, "Preset applied status"),
                     StatusLifetime::appliedStep);
}

void BlendingPresetStrengthService::setPresetStrength(double strength) {
    const auto host = host_.lock();
    // Does nothing without a live host or an active session.
    if (!host || !active_) return;
    stage();
    ActivePresetStrength session = *active_;
    session.strength = sanitizedPresetStrength(strength);
    session.writingStrength = true;
    // Published as writing before the update, so host re-entries during updateRecipe see the flag
    // and the staged memento.
    setActive(session);
    host->updateRecipe([&](EditRecipe& recipe) {
        // Each blend gets the session's stored looks, the new strength and its released fields
        // along with the current recipe.
        recipe = blendLook(session.baseline, session.target, session.strength, session.released, recipe,
                           BlendWriteOptions::strengthDrag());
    });
    unstage();
    session.lastWritten = LookSnapshot(host->recipe());
    session.writingStrength = false;
    setActive(std::move(session));
}

void BlendingPresetStrengthService::recipeDidChange(const EditRecipe& before, const EditRecipe& after) {
    if (!active_) return;
    ActivePresetStrength session = *active_;
    // The session is copied, updated from the before and after recipes, and republished; setActive
    // emits only if that changed it.
    notePresetStrengthReleases(before, after, session);
    setActive(std::move(session));
}

void BlendingPresetStrengthService::restore(const std::optional<PresetStrengthMemento>& memento) {
    // A null memento and one without a preset-strength payload both end the session.
    const PresetStrengthMementoPayload* payload = memento ? presetStrengthPayload(*memento) : nullptr;
    if (payload)
        setActive(ActivePresetStrength::restoring(*payload));
    else
        setActive(std::nullopt);
    // Any staged memento is dropped along with the restore.
    unstage();
}

void BlendingPresetStrengthService::endPreservingLook() {
    // With no session nothing is persisted; only an ended active session is reported to the host.
    if (!active_) return;
    setActive(std::nullopt);
    unstage();
    if (const auto host = host_.lock()) host->persistPresetStrengthSessionEnded();
}

void BlendingPresetStrengthService::clearForReplacedLook() {
    // Unlike endPreservingLook, this tells the host nothing.
    setActive(std::nullopt);
    unstage();
}

PresetStrengthCheckpoint BlendingPresetStrengthService::checkpoint() const {
    return {active_, stagedUndoMemento_, hasStagedUndoMemento_};
}

void BlendingPresetStrengthService::restore(const PresetStrengthCheckpoint& checkpoint) {
    // The session is set first, so a listener reacting to its signal still sees the old staging
    // fields.
    setActive(checkpoint.activePresetStrength);
    stagedUndoMemento_ = checkpoint.stagedUndoMemento;
    hasStagedUndoMemento_ = checkpoint.hasStagedUndoMemento;
}

} // namespace vesk
