#pragma once
// The shell's face of the editor's MCP service: it owns the one VeskMCPService for the
// life of the application and makes the settings window's agent pane over it.

#include <memory>

#include "App/Shell/ShellServices.h"
#include "Editor/MCP/VeskMCPService.h"

namespace vesk {

class MCPShellService final : public MCPService {
public:
    explicit MCPShellService(std::unique_ptr<editor_mcp::VeskMCPService> service);
    // The production service on `editor`, its dialogs over the active window.
    static std::unique_ptr<MCPShellService> live(EditorState& editor);

    QWidget* makeSettingsPane() override;
    void switchOn(bool writes, bool masks, std::function<void(bool)> done) override;

    editor_mcp::VeskMCPService& service() { return *service_; }

private:
    std::unique_ptr<editor_mcp::VeskMCPService> service_;
};

} // namespace vesk
