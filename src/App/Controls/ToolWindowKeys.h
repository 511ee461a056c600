#pragma once
// Esc and Ctrl+W close a small tool window (the settings window, the export options
// windows) as they close tool windows across the desktop. Closing this way is the same
// as the close button; a control that takes those keys itself while it has focus (a
// shortcut recorder, an open drop-down list) keeps them.

class QWidget;

namespace vesk {

void installToolWindowCloseKeys(QWidget* window);

} // namespace vesk
