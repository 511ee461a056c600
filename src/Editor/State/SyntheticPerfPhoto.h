#pragma once
// The performance harness's photo: a synthetic 1800 × 1200 picture (3600 × 2400 at
// full size) with clarity 0.4 and contrast 0.2, shown in the editor without any file.
// Its name lies in a private folder of its own where nothing is written; the editor
// shows it with no photo mounted, so none of its edits is ever saved.

#include "Editor/State/EditorState.h"

namespace vesk {

// False (nothing shown) when no private folder could be made.
bool injectSyntheticPerfPhoto(EditorState& editor);

} // namespace vesk
