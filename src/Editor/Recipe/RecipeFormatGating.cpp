/*
 * Free functions that set or test an EditRecipe's global fields and its decoder fields
 * (rawParams). Only isWhiteBalanceAsShot looks at whether the photo is RAW; the callers decide
 * when to call syncRawDenoise and what to pass as resetRawAuto.
 */
#include "Editor/Recipe/RecipeFormatGating.h"

namespace vesk {

void applyGlobalDenoise(EditRecipe& recipe, double amount) {
    recipe.global.denoiseLuminance = amount;
    recipe.global.denoiseColor = amount;
    recipe.global.denoiseDetail = amount > 0 ? 0.35 : 0;
}

void syncRawDenoise(EditRecipe& recipe) {
    recipe.rawParams.luminanceNR = recipe.global.denoiseLuminance;
    recipe.rawParams.colorNR = recipe.global.denoiseColor;
    recipe.rawParams.sharpness = recipe.global.denoiseLuminance;
}

bool isWhiteBalanceAsShot(const EditRecipe& recipe, bool isRaw) {
    if (recipe.global.temperature != 0 || recipe.global.tint != 0) return false;
    if (!isRaw) return true;
    // On a RAW photo, white balance counts as as-shot only while both neutral fields are unset,
    // even when temperature and tint are 0.
    return !recipe.rawParams.neutralTemperature && !recipe.rawParams.neutralTint;
}

void resetLensCorrections(EditRecipe& recipe, bool resetRawAuto) {
    recipe.lens = LensCorrections{};
    if (resetRawAuto) recipe.rawParams.lensCorrectionAuto = true;
}

} // namespace vesk
