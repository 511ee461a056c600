#pragma once
// The recipe of "before": the photo unedited, but framed and decoded as edited. Every
// before render (Show Before, the split-compare before image, before tiles) develops
// this recipe, so that all of them agree with each other.

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// A default recipe carrying `live`'s whole crop (rectangle, straighten angle, aspect,
// orientation) and its RAW decoding parameters. Without the RAW parameters a before
// tile would be decoded with the decoder's defaults while the fitted before image,
// which starts from the preview base, shows the recipe's.
EditRecipe makeBeforeRecipe(const EditRecipe& live);

} // namespace vesk
