/*
 * Reads and writes two preferences as plain values: the editor surface as one of two strings and
 * the sync sections as their raw integer. Loading never fails, since a missing value or one of
 * another type falls back to the default, and both stores ignore a failed write.
 */
#include "Editor/State/LookPreferences.h"

#include <string>
#include <variant>

namespace vesk {

EditorSurface EditorSurfacePreference::load(const Preferences& preferences) {
    const auto stored = preferences.value(key);
    if (stored && std::holds_alternative<std::string>(*stored) && std::get<std::string>(*stored) == "detailed")
        return EditorSurface::detailed;
    return EditorSurface::quickFinish;
}

void EditorSurfacePreference::store(Preferences& preferences, EditorSurface surface) {
    // A failed write keeps the value in memory for this run; nothing more to do here.
    (void)preferences.set(key, std::string(surface == EditorSurface::detailed ? "detailed" : "quickFinish"));
}

RecipeSyncSections SyncSectionsPreference::load(const Preferences& preferences) {
    const auto stored = preferences.value(key);
    if (stored && std::holds_alternative<std::int64_t>(*stored))
        return RecipeSyncSections(std::get<std::int64_t>(*stored));
    return RecipeSyncSections::developLook;
}

void SyncSectionsPreference::store(Preferences& preferences, RecipeSyncSections sections) {
    (void)preferences.set(key, sections.rawValue);
}

} // namespace vesk
