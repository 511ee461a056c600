/*
 * Decides the subject-focus rule once per recipe and passes it to every local's visionRasterFoci,
 * so both entry points see the same routes for the same recipe. wantedSubjectFoci gathers the
 * distinct routes a render needs. prefixSubjectCacheKeys turns a prefix's routes into cache-key
 * tokens, or marks the prefix as not ready.
 */
#include "Engine/Recipe/RecipeVisionRoutes.h"

#include <algorithm>

namespace vesk {

SubjectRenderFocus recipeSubjectRenderFocus(const EditRecipe& recipe) {
    // The shared focus of an old recipe is looked up once, not once per subject term.
    if (recipe.usesLegacySharedSubjectMask()) {
        if (auto legacy = recipe.legacyFirstActiveSubjectFocus(); legacy.found) {
            // The focus is copied into the lambda and the mask argument is ignored, so every
            // subject term gets the shared legacy focus.
            return [focus = legacy.focus](const SubjectMask&) { return focus; };
        }
    }
    // Each mask uses its own focusPoint. This also applies to a legacy recipe when the lookup
    // finds no focus.
    return [](const SubjectMask& mask) { return mask.focusPoint; };
}

std::vector<VisionMaskRoute> wantedSubjectFoci(const EditRecipe& recipe, std::optional<std::ptrdiff_t> overlayIndex) {
    const SubjectRenderFocus renderFocus = recipeSubjectRenderFocus(recipe);
    std::vector<VisionMaskRoute> wanted;
    auto addRoutesOf = [&](const LocalAdjustment& local) {
        for (const VisionMaskRoute& route : local.visionRasterFoci(renderFocus)) {
            // A linear search keeps the order of first appearance, and drops routes the active
            // locals already contributed.
            if (std::find(wanted.begin(), wanted.end(), route) == wanted.end()) wanted.push_back(route);
        }
    };
    for (const LocalAdjustment& local : recipe.locals) {
        if (local.isActive()) addRoutesOf(local);
    }
    // A negative or past-the-end index is ignored. The overlay's local is added even when it is
    // inactive.
    if (overlayIndex && *overlayIndex >= 0 && static_cast<std::size_t>(*overlayIndex) < recipe.locals.size()) {
        addRoutesOf(recipe.locals[static_cast<std::size_t>(*overlayIndex)]);
    }
    return wanted;
}

PrefixSubjectCacheKeys prefixSubjectCacheKeys(const EditRecipe& recipe, std::span<const LocalAdjustment> prefix,
                                              const std::function<bool(const VisionMaskRoute&)>& hasRaster,
                                              const std::unordered_map<VisionMaskRoute, std::string>& subjectTokens) {
    const SubjectRenderFocus renderFocus = recipeSubjectRenderFocus(recipe);
    PrefixSubjectCacheKeys result;
    for (const LocalAdjustment& local : prefix) {
        if (!local.isActive()) continue;
        for (const VisionMaskRoute& route : local.visionRasterFoci(renderFocus)) {
            auto token = subjectTokens.find(route);
            // A null hasRaster counts as not ready. Marking notReady does not stop the loop, so
            // the keys may cover only some routes.
            if (hasRaster && hasRaster(route) && token != subjectTokens.end()) {
                result.keys.push_back(token->second);
            } else {
                result.notReady = true;
            }
        }
    }
    return result;
}

} // namespace vesk
