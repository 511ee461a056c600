#pragma once
// Tests that change the mounted recipe directly, as only the edit session does in the
// program: a recipe editor's own tests, and tests that plant a recipe the program could
// only reach through a file (one that lost data on reading, say).

#include "Editor/Recipe/RecipeEditor.h"

namespace vesk {
struct RecipeEditorTesting {
    static RecipeEditKey key() { return {}; }
};
} // namespace vesk
