#pragma once
// The two remembered choices of the look features: the editor surface (simple Quick
// Finish or the detailed panels) and the sections Sync Settings copied last. Both the
// services and the editor read and write them here.

#include "Editor/Services/EditorServices.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

struct EditorSurfacePreference {
    static constexpr const char* key = "Vesk.editorSurface";
    // "detailed" gives `detailed`; any other string, another type or nothing gives
    // `quickFinish`.
    static EditorSurface load(const Preferences& preferences);
    // "quickFinish" or "detailed".
    static void store(Preferences& preferences, EditorSurface surface);
};

struct SyncSectionsPreference {
    static constexpr const char* key = "Vesk.syncSections";
    // A stored integer as it is (bits above the sixteen sections included); anything
    // else, or nothing, gives `developLook`.
    static RecipeSyncSections load(const Preferences& preferences);
    static void store(Preferences& preferences, RecipeSyncSections sections);
};

} // namespace vesk
