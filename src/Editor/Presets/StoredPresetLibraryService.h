#pragma once
// The preset library: the built-in presets (the shipped pack, the same all run long)
// and the user's own (read from their folder when a folder or files are opened and
// after each save), and saving the edited photo's look as a new user preset. The
// composition root builds the one library with the editor; the editor attaches itself
// as the host. Lists notify only when they really change. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"
#include "Engine/Presets/PresetStore.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

class StoredPresetLibraryService final : public PresetLibraryService {
    Q_OBJECT
public:
    using LoadPresets = std::function<std::vector<Preset>()>;
    // The user's folder with the files that could not be read.
    using LoadUserPresets = std::function<PresetStore::UserPresetListing()>;
    // Writes one new user preset; the failure's description for the status line.
    using Persist = std::function<Expected<void, std::string>(const Preset&)>;

    // The shipped pack, the user's folder in the application's support folder.
    StoredPresetLibraryService();
    // The same with the three sources given; loads the built-ins once now.
    StoredPresetLibraryService(LoadPresets builtIns, LoadPresets userPresets, Persist save);
    StoredPresetLibraryService(LoadPresets builtIns, LoadUserPresets userPresets, Persist save);

    void attach(std::weak_ptr<PresetLibraryHost> host) override { host_ = std::move(host); }
    std::vector<Preset> builtIns() const override { return builtIns_; }
    std::vector<Preset> userPresets() const override { return userPresets_; }
    std::size_t unreadableUserPresetCount() const override { return unreadableUserPresets_; }
    // The built-ins followed by the user's presets.
    std::vector<Preset> presets() const;
    void refresh() override;
    // A blank name saves nothing; the name is saved trimmed. Posts "Saved preset “%@”"
    // (3.5 s) or "Couldn't save preset: %@" (until replaced).
    void saveCurrent(const std::string& name) override;

private:
    void setLists(std::vector<Preset> builtIns, PresetStore::UserPresetListing userPresets);

    LoadPresets loadBuiltIns_;
    LoadUserPresets loadUserPresets_;
    Persist persist_;
    std::vector<Preset> builtIns_;
    std::vector<Preset> userPresets_;
    std::size_t unreadableUserPresets_ = 0;
    std::weak_ptr<PresetLibraryHost> host_;
};

} // namespace vesk
