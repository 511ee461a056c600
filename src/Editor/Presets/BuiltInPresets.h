#pragma once
// The built-in preset pack as the program ships it: compiled in as a resource under
// ":/presets" and read once per process. A pack that fails to load is logged and the
// program runs without built-in presets rather than not starting at all.

#include <string>
#include <vector>

#include "Engine/Presets/PresetStore.h"

namespace vesk {

namespace BuiltInPresetPack {

// Reads "INDEX.json" and the documents it names from the resources below `prefix`
// (":/presets" for the shipped pack): a missing roster is missingIndex, an unreadable
// one invalidIndex; each entry names the resource <base name>.json.
Expected<std::vector<Preset>, LoadError> loadResources(const std::string& prefix);

// The presets of a load, or none when it failed: the failure is logged, and the
// program goes on without built-in presets rather than not starting.
std::vector<Preset> presetsOrNone(Expected<std::vector<Preset>, LoadError> loaded);

} // namespace BuiltInPresetPack

namespace PresetStore {

// The shipped pack, loaded on first use (thread-safe, once); empty when it failed.
const std::vector<Preset>& cachedBuiltIns();
inline std::vector<Preset> builtIns() { return cachedBuiltIns(); }

// The listing's order: names compared in the current locale without regard to case.
NameOrder collatedNameOrder();

// The production listing of the user's folder, in that order.
std::vector<Preset> userPresets();
// The same with the files that could not be read (each logged).
UserPresetListing userPresetListing();

} // namespace PresetStore

} // namespace vesk
