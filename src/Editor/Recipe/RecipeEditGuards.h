#pragma once
// Checks that keep every recipe the editor holds savable and loadable again.
//
// A sidecar beyond the load limits is refused by the next load (and moved aside), and
// a recipe holding NaN or an infinity cannot be encoded at all; NaN also never equals
// itself, so it would make every commit look like a change. The editor refuses such a
// commit, and the writer checks the limits again before it writes.

#include <optional>
#include <string>

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// The user-facing reason why `recipe` may not be written, or nothing. Only the load
// limits are checked here (the encoder refuses non-finite numbers itself). Any thread.
std::optional<std::string> recipeSaveProblem(const EditRecipe& recipe);

// The user-facing reason why `next` may not replace `previous` in the editor: a load
// limit broken or a non-finite number anywhere. Parts that `next` shares with
// `previous` (the same storage, or equal values) were checked when `previous` was
// accepted and are skipped, so a slider tick on a large recipe stays cheap.
std::optional<std::string> recipeCommitProblem(const EditRecipe& next, const EditRecipe& previous);

} // namespace vesk
