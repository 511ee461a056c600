#pragma once
// The merge of Sync Settings: the chosen sections of a source recipe copied onto a
// target recipe. Besides the fields it keeps three pieces of bookkeeping of the target
// consistent: a starter look whose sliders the sync overwrites is dropped, a sync that
// touches the look clears the flag of an ended preset-strength session, and the decode
// losses of the copied fields travel with them (so a target that would receive
// defaulted values refuses to be written instead). Pure: it never fails and never
// changes its inputs.

#include "Engine/Sync/RecipeSyncSections.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

namespace RecipeSync {

// `base` is the target's recipe, `incoming` the source's. Bits above the sixteen
// sections are ignored; no sections give `base` unchanged.
EditRecipe merge(const EditRecipe& base, const EditRecipe& incoming, RecipeSyncSections sections,
                 bool copiesRawCouplings);

inline EditRecipe merge(const EditRecipe& base, const EditRecipe& incoming, const RecipeSyncPlan& plan) {
    return merge(base, incoming, plan.sections, plan.copiesRawCouplings);
}

} // namespace RecipeSync

} // namespace vesk
