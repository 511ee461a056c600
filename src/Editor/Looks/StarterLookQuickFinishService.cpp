/*
 * Applies and removes starter looks through the host's recipe updates, each followed by dropping
 * the preset strength and posting a status. It also keeps the editor surface in memory and, when
 * preferences exist, in them.
 */
#include "Editor/Looks/StarterLookQuickFinishService.h"

#include "Editor/State/LookPreferences.h"
#include "Localization/L10n.h"

namespace vesk {

StarterLookQuickFinishService::StarterLookQuickFinishService(EditorSurface editorSurface,
                                                             std::shared_ptr<Preferences> preferences)
    : surface_(preferences ? EditorSurfacePreference::load(*preferences) : editorSurface),
      preferences_(std::move(preferences)) {}

void StarterLookQuickFinishService::setEditorSurface(EditorSurface surface) {
    // editorSurfaceChanged fires only on a real change, but the store and the detailed-surface
    // call to the host run on every write.
    const bool changed = surface != surface_;
    surface_ = surface;
    if (changed) emit editorSurfaceChanged();
    if (preferences_) EditorSurfacePreference::store(*preferences_, surface);
    if (surface == EditorSurface::detailed) {
        if (auto host = host_.lock()) host->quickFinishDidEnterDetailedSurface();
    }
}

void StarterLookQuickFinishService::apply(StarterLook look) {
    auto host = host_.lock();
    if (!host) return;
    host->updateRecipe([look](EditRecipe& recipe) { recipe.applyStarterLook(look); });
    // This comes after updateRecipe, so the strength state is dropped only once the new look is
    // committed.
    host->quickFinishDidReplaceLook();
    host->postStatus(L10n::trf("Look \u201C%@\u201D applied", {localizedName(look)}, "Starter look applied status"),
                     StatusLifetime::appliedStep);
}

void StarterLookQuickFinishService::reset() {
    auto host = host_.lock();
    if (!host) return;
    // Nothing to remove: no look, or a stored name of none of the three.
    if (!host->recipe().appliedStarterLook()) return;
    host->updateRecipe([](EditRecipe& recipe) { recipe.resetStarterLook(); });
    host->quickFinishDidReplaceLook();
    host->postStatus(L10n::tr("Look removed \u2014 your manual edits are kept", "Starter look reset status"),
                     StatusLifetime::appliedStep);
}

std::optional<StarterLook> StarterLookQuickFinishService::currentStarterLook() const {
    auto host = host_.lock();
    // Without a host there is no current look.
    return host ? host->recipe().appliedStarterLook() : std::nullopt;
}

bool StarterLookQuickFinishService::isCurrentStarterLookAdjusted() const {
    auto host = host_.lock();
    return host && host->recipe().isAppliedStarterLookAdjusted();
}

} // namespace vesk
