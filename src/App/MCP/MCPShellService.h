#pragma once
// The shell's face of the editor's MCP service: it owns the one VeskMCPService for the
// life of the application and makes the settings window's agent pane over it. The
// composition builds the service over the editor, with this shell's dialogs.

#include <memory>

#include "App/Shell/ShellServices.h"
#include "Editor/MCP/VeskMCPService.h"

namespace vesk {

class MCPShellService final : public MCPService {
public:
    explicit MCPShellService(std::unique_ptr<editor_mcp::VeskMCPService> service);
    // The dialogs the service asks the user through: modal on the active window.
    static editor_mcp::VeskMCPService::Dialogs desktopDialogs();

    QWidget* makeSettingsPane() override;
    void switchOn(bool writes, bool masks, std::function<void(bool)> done) override;
    void switchOff(std::function<void()> done) override;

    editor_mcp::VeskMCPService& service() { return *service_; }

private:
    std::unique_ptr<editor_mcp::VeskMCPService> service_;
};

} // namespace vesk
