#pragma once
// VESK_PRINT_MENUS=1: once the main window and its menus are built, every item of every
// menu-bar menu as one line
//   MENU<TAB>ITEM<TAB>SHORTCUT<TAB>enabled|disabled
// (texts without their & marks, the shortcut as menus show it or empty; separators
// and submenu headers are left out), then the process ends with status 0. Nothing is
// shown or opened: the program runs it on the offscreen platform unless QT_QPA_PLATFORM
// names another, so it needs no display.

#include <string>
#include <vector>

#include "App/Shell/PackagingProbe.h"

class QMenuBar;

namespace vesk::MenuProbe {

std::vector<std::string> lines(const QMenuBar& bar);
// VESK_PRINT_MENUS is exactly "1".
bool requested(const PackagingProbe::Environment& environment);
// True when the probe was asked for (VESK_PRINT_MENUS exactly "1"); the lines are then
// written to standard output.
bool printIfRequested(const PackagingProbe::Environment& environment, const QMenuBar& bar);

} // namespace vesk::MenuProbe
