#pragma once
// One undo step: the recipe to return to, the preset-strength session restored with it
// and the size of the recipe's compact JSON, measured once when the step is made (the
// parked-history budget adds these sizes up). A plain value; copying it shares the
// recipe's large collections.

#include <cstdint>
#include <optional>

#include "Editor/Recipe/PresetStrengthMemento.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

class RecipeUndoEntry {
public:
    RecipeUndoEntry(EditRecipe recipe, std::optional<PresetStrengthMemento> strengthMemento);

    const EditRecipe& recipe() const { return recipe_; }
    const std::optional<PresetStrengthMemento>& strengthMemento() const { return strengthMemento_; }
    void setStrengthMemento(std::optional<PresetStrengthMemento> memento) { strengthMemento_ = std::move(memento); }
    // EditRecipe::compactEncodedByteCount of recipe(), taken at construction.
    std::int64_t encodedBytes() const { return encodedBytes_; }

    friend bool operator==(const RecipeUndoEntry&, const RecipeUndoEntry&) = default;

private:
    EditRecipe recipe_;
    std::optional<PresetStrengthMemento> strengthMemento_;
    std::int64_t encodedBytes_ = 0;
};

} // namespace vesk
