/*
 * Copies only the crop and RAW parameters into an otherwise default recipe.
 */
#include "Editor/Preview/BeforeRecipe.h"

namespace vesk {

EditRecipe makeBeforeRecipe(const EditRecipe& live) {
    EditRecipe before;
    before.crop = live.crop;
    before.rawParams = live.rawParams;
    return before;
}

} // namespace vesk
