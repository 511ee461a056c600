#pragma once
// The owner of the preset-strength session of the edited photo. Applying a preset
// arms a session (the look before it and the preset's look) and writes the blend at
// the chosen strength through the host's edit road as one undo step; moving the
// strength re-blends (a drag coalesces into one undo step by the host's edit bursts);
// a field the user edits by hand is released for the rest of the session. Every undo
// step carries the session's memento, so undo and redo put it back as it was. The
// session ends, keeping the look, when the photo or folder changes and at quit (the
// photo's recipe then records that it ended), and is dropped when something replaces
// the look.
//
// While the service writes, `writingStrength` is set and a memento of the session as it
// was is staged: the host re-enters the service during the write (the undo baseline
// asks mementoForUndoBaseline, the commit calls recipeDidChange), and those answers
// must describe the state before the write and release nothing. Main thread only.

#include <memory>
#include <optional>

#include "Editor/Services/EditorServices.h"

namespace vesk {

class BlendingPresetStrengthService final : public PresetStrengthLifecycleService {
    Q_OBJECT
public:
    BlendingPresetStrengthService() = default;

    void attach(std::weak_ptr<PresetStrengthLifecycleHost> host) override { host_ = std::move(host); }
    std::optional<ActivePresetStrength> activePresetStrength() const override { return active_; }
    void applyPreset(const Preset& preset, double strength) override;
    void applyPreset(const Preset& preset) { applyPreset(preset, 1.0); }
    void setPresetStrength(double strength) override;
    void recipeDidChange(const EditRecipe& before, const EditRecipe& after) override;
    std::optional<PresetStrengthMemento> currentMemento() const override;
    std::optional<PresetStrengthMemento> mementoForUndoBaseline() const override;
    void restore(const std::optional<PresetStrengthMemento>& memento) override;
    void clearForReplacedLook() override;
    void endPreservingLook() override;
    PresetStrengthCheckpoint checkpoint() const override;
    void restore(const PresetStrengthCheckpoint& checkpoint) override;

private:
    void setActive(std::optional<ActivePresetStrength> session);
    void stage();
    void unstage();

    std::optional<ActivePresetStrength> active_;
    std::optional<PresetStrengthMemento> stagedUndoMemento_;
    bool hasStagedUndoMemento_ = false;
    std::weak_ptr<PresetStrengthLifecycleHost> host_;
};

} // namespace vesk
