/*
 * Minimal Quick Finish and Sync Settings services that send every recipe change through a weakly
 * held host and keep choices in optional preferences. With no live host the look calls do nothing
 * and queries answer empty or false; without preferences the values live only in memory for the
 * service's lifetime.
 */
#include "Editor/State/NullEditorServices.h"

#include "Editor/State/LookPreferences.h"
#include "Localization/L10n.h"

namespace vesk {

BasicQuickFinishService::BasicQuickFinishService(EditorSurface editorSurface, std::shared_ptr<Preferences> preferences)
    : surface_(editorSurface), preferences_(std::move(preferences)) {
    // A stored preference overrides the surface passed in, so the argument counts only when there
    // are no preferences.
    if (preferences_) surface_ = EditorSurfacePreference::load(*preferences_);
}

void BasicQuickFinishService::setEditorSurface(EditorSurface surface) {
    // The same surface returns early: no store, no signal and no detailed-surface notice.
    if (surface == surface_) return;
    surface_ = surface;
    if (preferences_) EditorSurfacePreference::store(*preferences_, surface);
    emit editorSurfaceChanged();
    if (surface == EditorSurface::detailed) {
        if (auto host = host_.lock()) host->quickFinishDidEnterDetailedSurface();
    }
}

void BasicQuickFinishService::apply(StarterLook look) {
    auto host = host_.lock();
    if (!host) return;
    // The host hears that the look is being replaced before the recipe edit that applies it.
    host->quickFinishDidReplaceLook();
    host->updateRecipe([look](EditRecipe& r) { r.applyStarterLook(look); });
    host->postStatus(L10n::trf("Look “%@” applied", {std::string(rawValue(look))}, "Starter look applied status"),
                     StatusLifetime::appliedStep);
}

void BasicQuickFinishService::reset() {
    if (auto host = host_.lock()) host->updateRecipe([](EditRecipe& r) { r.resetStarterLook(); });
}

std::optional<StarterLook> BasicQuickFinishService::currentStarterLook() const {
    auto host = host_.lock();
    return host ? host->recipe().appliedStarterLook() : std::nullopt;
}

bool BasicQuickFinishService::isCurrentStarterLookAdjusted() const {
    auto host = host_.lock();
    return host && host->recipe().isAppliedStarterLookAdjusted();
}

RecipeSyncSections NullSyncSettingsService::lastSections() const {
    return preferences_ ? SyncSectionsPreference::load(*preferences_) : lastSections_;
}

void NullSyncSettingsService::setLastSections(RecipeSyncSections sections) {
    if (preferences_)
        SyncSectionsPreference::store(*preferences_, sections);
    else
        lastSections_ = sections;
}

std::vector<std::filesystem::path> NullSyncSettingsService::targets() const {
    auto host = host_.lock();
    if (!host) return {};
    const auto selected = host->selectedURL();
    std::vector<std::filesystem::path> out;
    for (const auto& url : host->effectiveSelection()) {
        // Targets are the effective selection minus the selected photo, compared by native path;
        // selection a, b, c with b selected gives a, c.
        if (!selected || url.native() != selected->native()) out.push_back(url);
    }
    return out;
}

} // namespace vesk
