#pragma once
// Recipe changes whose effect depends on whether the photo is RAW: only a RAW photo has
// a decoder stage whose noise reduction, white point and lens correction the recipe
// also sets.

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// Luminance and colour noise reduction become `amount`, the detail 0.35 when `amount`
// is above 0 and 0 otherwise. (On a RAW photo the edit session makes the decoder's
// noise reduction follow.)
void applyGlobalDenoise(EditRecipe& recipe, double amount);

// The decoder's luminance and colour noise reduction become the global denoise amounts
// and its capture sharpen the luminance amount, so fur and feather stay crisp.
void syncRawDenoise(EditRecipe& recipe);

// Temperature and tint are 0 and, for a RAW photo, no neutral point is set.
bool isWhiteBalanceAsShot(const EditRecipe& recipe, bool isRaw);

// All six manual lens amounts become 0; with `resetRawAuto` the decoder's automatic
// lens correction is turned back on.
void resetLensCorrections(EditRecipe& recipe, bool resetRawAuto);

} // namespace vesk
