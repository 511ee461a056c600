/*
 * Holds the built-in and user preset lists, reloads them through injected loaders and saves the
 * edited recipe as a new user preset through an injected persister. Every constructor ends in the
 * three-function form; the default one wires the preset store, turning save errors into
 * description strings. refresh feeds both loaders into setLists, which replaces only what differs
 * and emits once. saveCurrent needs an attached host, persists, then refreshes so the new preset
 * shows up.
 */
#include "Editor/Presets/StoredPresetLibraryService.h"

#include "Editor/Presets/BuiltInPresets.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

StoredPresetLibraryService::StoredPresetLibraryService()
    : StoredPresetLibraryService([] { return PresetStore::builtIns(); }, [] { return PresetStore::userPresetListing(); },
                                 [](const Preset& preset) -> Expected<void, std::string> {
                                     auto saved = PresetStore::save(preset, PresetStore::defaultDirectory());
                                     // Only the error's description reaches the caller, for the
                                     // status line.
                                     if (!saved) return unexpected(saved.error().description());
                                     return {};
                                 }) {}

StoredPresetLibraryService::StoredPresetLibraryService(LoadPresets builtIns, LoadPresets userPresets, Persist save)
    : StoredPresetLibraryService(
          std::move(builtIns),
          LoadUserPresets([load = std::move(userPresets)] { return PresetStore::UserPresetListing{load(), {}}; }),
          std::move(save)) {}

StoredPresetLibraryService::StoredPresetLibraryService(LoadPresets builtIns, LoadUserPresets userPresets, Persist save)
    : loadBuiltIns_(std::move(builtIns)), loadUserPresets_(std::move(userPresets)), persist_(std::move(save)) {
    // Built-ins load once here; user presets stay empty until the first refresh.
    builtIns_ = loadBuiltIns_();
}

std::vector<Preset> StoredPresetLibraryService::presets() const {
    std::vector<Preset> all = builtIns_;
    // Built-ins come first, then the user's presets.
    all.insert(all.end(), userPresets_.begin(), userPresets_.end());
    return all;
}

void StoredPresetLibraryService::setLists(std::vector<Preset> builtIns, PresetStore::UserPresetListing userPresets) {
    bool changed = false;
    // Only the count of unreadable files is kept, so a different set of the same size is not a
    // change.
    if (userPresets.unreadable.size() != unreadableUserPresets_) {
        unreadableUserPresets_ = userPresets.unreadable.size();
        changed = true;
    }
    if (builtIns != builtIns_) {
        builtIns_ = std::move(builtIns);
        changed = true;
    }
    if (userPresets.presets != userPresets_) {
        userPresets_ = std::move(userPresets.presets);
        changed = true;
    }
    // At most one signal per call, however many parts changed.
    if (changed) emit presetsChanged();
}

void StoredPresetLibraryService::refresh() { setLists(loadBuiltIns_(), loadUserPresets_()); }

void StoredPresetLibraryService::saveCurrent(const std::string& name) {
    const auto host = host_.lock();
    if (!host) return;
    const std::string trimmedName = PresetStore::trimmed(name);
    // A name that is blank after trimming saves nothing and posts no status.
    if (trimmedName.empty()) return;
    // Each save gets a fresh identifier, so saving twice under one name makes two presets.
    const Preset preset(makeUuidString(), trimmedName, host->recipe());
    // On failure the lists are not refreshed and the status is posted with no lifetime.
    if (auto saved = persist_(preset); !saved) {
        host->postStatus(L10n::trf("Couldn't save preset: %@", {saved.error()}, "Preset save failure status"),
                         std::nullopt);
        return;
    }
    refresh();
    host->postStatus(L10n::trf("Saved preset \u201c%@\u201d", {trimmedName}, "Preset saved status"),
                     StatusLifetime::successInfo);
}

} // namespace vesk
