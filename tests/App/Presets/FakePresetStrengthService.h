#pragma once
// A preset strength service whose armed session the test sets by hand; it records the
// strengths and presets asked of it and tells its observers like the real one.

#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"

namespace vesk::test {

class FakePresetStrengthService final : public PresetStrengthLifecycleService {
public:
    void attach(std::weak_ptr<PresetStrengthLifecycleHost>) override {}
    std::optional<ActivePresetStrength> activePresetStrength() const override { return session; }
    // Whatever strength is asked for is only recorded; the preset is always armed at 1.0.
    void applyPreset(const Preset& preset, double strength) override {
        applied.push_back({preset.id, strength});
        arm(preset.id, preset.name, 1.0);
    }
    // The strength is recorded even when no session is armed. Only an armed session stores it, and
    // it stores the sanitized value.
    void setPresetStrength(double strength) override {
        strengths.push_back(strength);
        if (!session) return;
        session->strength = sanitizedPresetStrength(strength);
        emit activePresetStrengthChanged();
    }
    void recipeDidChange(const EditRecipe&, const EditRecipe&) override {}
    std::optional<PresetStrengthMemento> currentMemento() const override { return std::nullopt; }
    std::optional<PresetStrengthMemento> mementoForUndoBaseline() const override { return std::nullopt; }
    void restore(const std::optional<PresetStrengthMemento>&) override {}
    void clearForReplacedLook() override { disarm(); }
    void endPreservingLook() override {}
    PresetStrengthCheckpoint checkpoint() const override { return {}; }
    void restore(const PresetStrengthCheckpoint&) override {}

    void arm(const std::string& id, const std::string& name, double strength, std::uint8_t flags = 0) {
        ActivePresetStrength s;
        s.presetId = id;
        s.presetName = name;
        s.strength = strength;
        s.categoricalDiff = CategoricalDiffFlags(flags);
        session = s;
        emit activePresetStrengthChanged();
    }
    // Emits only when a session existed, so disarming twice is silent the second time.
    void disarm() {
        if (!session) return;
        session.reset();
        emit activePresetStrengthChanged();
    }

    std::optional<ActivePresetStrength> session;
    std::vector<double> strengths;
    std::vector<std::pair<std::string, double>> applied;
};

} // namespace vesk::test
