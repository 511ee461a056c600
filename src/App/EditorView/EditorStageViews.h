#pragma once
// The stage views of the main window over the real editor.

#include <functional>

#include "App/Shell/StudioRootView.h"

namespace vesk {

class EditorStateShellHost;

StudioStageViews editorStageViews(EditorStateShellHost& host, std::function<void()> openFolder);

} // namespace vesk
