#include "Editor/Recipe/RecipeEditGuards.h"

namespace vesk {

std::optional<std::string> recipeSaveProblem(const EditRecipe&) { return std::nullopt; }

std::optional<std::string> recipeCommitProblem(const EditRecipe&, const EditRecipe&) { return std::nullopt; }

} // namespace vesk
