#pragma once
// Which vision rasters a recipe needs, and how the preview names the rasters of a run of
// locals in its prefix cache keys. Only active locals count (a local with default
// adjustments changes nothing), except the one whose mask overlay is shown.
//
// Subject terms resolve their focus with the recipe's rule: per mask from schema
// version 2 on; in a version-1 recipe every subject mask shares the focus of the first
// subject term of the first active local that has one (even an absent focus).

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/VisionMaskRoute.h"

namespace vesk {

// The render focus of every subject term of `recipe`, decided once.
SubjectRenderFocus recipeSubjectRenderFocus(const EditRecipe& recipe);

// The routes a render of `recipe` needs, each once, in order of first appearance: those
// of the active locals, then those of the overlay's local (active or not) when
// `overlayIndex` names a local; an index outside the locals is ignored.
std::vector<VisionMaskRoute> wantedSubjectFoci(const EditRecipe& recipe,
                                               std::optional<std::ptrdiff_t> overlayIndex = std::nullopt);

struct PrefixSubjectCacheKeys {
    std::vector<std::string> keys;
    bool notReady = false; // some route of an active local has no raster or no token
};

// For each active local of `prefix` (a contiguous run of `recipe.locals`), each of its
// routes in order: its token when `hasRaster(route)` and `subjectTokens` has one, else
// notReady. A token occurs once per active local that uses its route.
PrefixSubjectCacheKeys prefixSubjectCacheKeys(const EditRecipe& recipe, std::span<const LocalAdjustment> prefix,
                                              const std::function<bool(const VisionMaskRoute&)>& hasRaster,
                                              const std::unordered_map<VisionMaskRoute, std::string>& subjectTokens);

} // namespace vesk
