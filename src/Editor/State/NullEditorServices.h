#pragma once
// Stand-ins for the services of subsystems that do not exist yet. Each keeps its host
// and its initial state and does nothing else, except where a behaviour is cheap and
// needed by the editor now (the remembered Quick Finish surface, applying and resetting
// a starter look). The real services replace them through EditorStateServices.

#include <memory>
#include <vector>

#include "Editor/Services/EditorServices.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

class NullPresetLibraryService final : public PresetLibraryService {
public:
    explicit NullPresetLibraryService(std::vector<Preset> builtIns = {}) : builtIns_(std::move(builtIns)) {}
    void attach(std::weak_ptr<PresetLibraryHost> host) override { host_ = std::move(host); }
    bool isStandIn() const override { return true; }
    std::vector<Preset> builtIns() const override { return builtIns_; }
    std::vector<Preset> userPresets() const override { return {}; }
    void refresh() override { ++refreshCount_; }
    void saveCurrent(const std::string&) override {}

    std::shared_ptr<PresetLibraryHost> host() const { return host_.lock(); }
    int refreshCount() const { return refreshCount_; }

private:
    std::vector<Preset> builtIns_;
    std::weak_ptr<PresetLibraryHost> host_;
    int refreshCount_ = 0;
};

class NullPresetStrengthLifecycleService final : public PresetStrengthLifecycleService {
public:
    void attach(std::weak_ptr<PresetStrengthLifecycleHost> host) override { host_ = std::move(host); }
    std::optional<ActivePresetStrength> activePresetStrength() const override { return std::nullopt; }
    void applyPreset(const Preset&, double) override {}
    void setPresetStrength(double) override {}
    void recipeDidChange(const EditRecipe&, const EditRecipe&) override {}
    std::optional<PresetStrengthMemento> currentMemento() const override { return std::nullopt; }
    std::optional<PresetStrengthMemento> mementoForUndoBaseline() const override { return std::nullopt; }
    void restore(const std::optional<PresetStrengthMemento>&) override {}
    void clearForReplacedLook() override {}
    void endPreservingLook() override {}
    PresetStrengthCheckpoint checkpoint() const override { return {}; }
    void restore(const PresetStrengthCheckpoint&) override {}

    std::shared_ptr<PresetStrengthLifecycleHost> host() const { return host_.lock(); }

private:
    std::weak_ptr<PresetStrengthLifecycleHost> host_;
};

// The editor surface, remembered under "Vesk.editorSurface" when preferences are
// given; starter looks applied and reset through the host's edit road. Enough for the
// simple surface to offer its looks, so the views treat it as real.
class BasicQuickFinishService final : public QuickFinishService {
public:
    BasicQuickFinishService(EditorSurface editorSurface, std::shared_ptr<Preferences> preferences);
    void attach(std::weak_ptr<QuickFinishHost> host) override { host_ = std::move(host); }
    EditorSurface editorSurface() const override { return surface_; }
    void setEditorSurface(EditorSurface surface) override;
    void apply(StarterLook look) override;
    void reset() override;
    std::optional<StarterLook> currentStarterLook() const override;
    bool isCurrentStarterLookAdjusted() const override;

    std::shared_ptr<QuickFinishHost> host() const { return host_.lock(); }

private:
    EditorSurface surface_;
    std::shared_ptr<Preferences> preferences_;
    std::weak_ptr<QuickFinishHost> host_;
};

class NullLookClipboardService final : public LookClipboardService {
public:
    void attach(std::weak_ptr<LookClipboardHost> host) override { host_ = std::move(host); }
    bool isStandIn() const override { return true; }
    bool hasCopiedLook() const override { return false; }
    std::optional<EditRecipe> copiedLook() const override { return std::nullopt; }
    void copy() override {}
    void paste() override {}
    void pasteToAllShown() override {}

    std::shared_ptr<LookClipboardHost> host() const { return host_.lock(); }

private:
    std::weak_ptr<LookClipboardHost> host_;
};

// Remembers the chosen sections (in the preferences when given) and syncs nothing.
class NullSyncSettingsService final : public SyncSettingsService {
public:
    explicit NullSyncSettingsService(std::shared_ptr<Preferences> preferences = nullptr)
        : preferences_(std::move(preferences)) {}
    void attach(std::weak_ptr<SyncSettingsHost> host) override { host_ = std::move(host); }
    bool isStandIn() const override { return true; }
    bool syncing() const override { return false; }
    std::vector<std::filesystem::path> targets() const override;
    void sync(RecipeSyncSections) override {}
    RecipeSyncSections lastSections() const override;
    void setLastSections(RecipeSyncSections sections) override;

    std::shared_ptr<SyncSettingsHost> host() const { return host_.lock(); }

private:
    std::shared_ptr<Preferences> preferences_;
    RecipeSyncSections lastSections_ = RecipeSyncSections::developLook; // without preferences
    std::weak_ptr<SyncSettingsHost> host_;
};

class NullAIEnhanceActions final : public AIEnhanceActions {
public:
    void attach(std::weak_ptr<AIEnhanceActionsHost> host) override { host_ = std::move(host); }
    bool isStandIn() const override { return true; }
    void autoTone() override {}
    void autoLevels() override {}
    void sampleWhiteBalance(const NormPoint&) override {}
    void addSharpenObject(const std::optional<NormPoint>&) override {}
    void autoEnhanceEyes() override {}
    void cleanBackground() override {}

    std::shared_ptr<AIEnhanceActionsHost> host() const { return host_.lock(); }

private:
    std::weak_ptr<AIEnhanceActionsHost> host_;
};

} // namespace vesk
