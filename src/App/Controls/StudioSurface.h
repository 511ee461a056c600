#pragma once
// The root surface that frames each stage of the main window, and the window's own
// configuration: a dark warm background with the content filling the window.

#include "App/Design/StudioStage.h"

class QWidget;

namespace vesk {

// Paints `content`'s background for `stage` (clear in the editor, whose backdrop shows
// through; Theme::panelBG elsewhere) and makes its text white. Safe to apply again.
void applyStudioRootSurface(QWidget* content, StudioRootStage stage);

// Gives the window holding `widget` the studio background. Nothing happens without a
// widget; the window's flags are left as they are. The window's title bar belongs to
// the desktop's window manager, which keeps drawing it: hiding it would also take the
// desktop's move, resize and close handles away.
void configureStudioWindow(QWidget* widget);

} // namespace vesk
