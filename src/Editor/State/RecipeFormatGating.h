#pragma once
// The RAW-dependent recipe changes live with the recipe editor now, where the assists
// below the editor state reach them too; this name stays for existing includes.
#include "Editor/Recipe/RecipeFormatGating.h"
