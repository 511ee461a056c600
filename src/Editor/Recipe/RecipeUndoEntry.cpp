/*
 * Builds an undo step and measures its recipe's compact size once.
 */
#include "Editor/Recipe/RecipeUndoEntry.h"

namespace vesk {

// Measures recipe_, not the moved-from parameter; this relies on recipe_ being declared before
// encodedBytes_.
RecipeUndoEntry::RecipeUndoEntry(EditRecipe recipe, std::optional<PresetStrengthMemento> strengthMemento)
    : recipe_(std::move(recipe)), strengthMemento_(std::move(strengthMemento)),
      encodedBytes_(recipe_.compactEncodedByteCount()) {}

} // namespace vesk
