#pragma once
// How a local mask is named to the user.

#include <string>

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// The localised kind name when the local's name is that kind's own display name, else
// "name (kind)", where a name the editor itself gives new masks is translated too.
std::string maskLabel(const LocalAdjustment& local);

} // namespace vesk
