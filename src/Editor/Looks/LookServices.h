#pragma once
// Fills the editor's look services that are not given yet with the real ones: Quick
// Finish on the editor-surface preferences, the look clipboard, and Sync Settings on
// the standard preferences. The application calls it before it builds the editor.

#include "Editor/State/EditorState.h"

namespace vesk {

EditorStateServices withLookServices(EditorStateServices services);

} // namespace vesk
