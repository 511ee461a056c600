#pragma once
// The MCP service's dialogs as the desktop shows them: the destructive-call
// confirmation alert and the activity export's save panel, both modal.

#include <QPointer>
#include <QWidget>

#include "Editor/MCP/VeskMCPService.h"

namespace vesk {

// `parent` (may be null) is asked for the window the dialogs belong to when they open.
editor_mcp::VeskMCPService::Dialogs desktopMCPDialogs(std::function<QWidget*()> parent = {});

} // namespace vesk
