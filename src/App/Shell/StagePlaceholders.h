#pragma once
// Plain stand-ins for the stage views that the editor's own views replace: an open
// screen with an Open Folder button, a progress view, an empty-folder view and an
// editor page that lists the session's photos. Dark, centred, nothing more.

#include <functional>

#include "App/Shell/StudioRootView.h"

namespace vesk {

class SessionLibrary;

// `openFolder` runs the folder chooser; `library` (optional) feeds the editor page.
StudioStageViews placeholderStageViews(std::function<void()> openFolder, SessionLibrary* library);

} // namespace vesk
