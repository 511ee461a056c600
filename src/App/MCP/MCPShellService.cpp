/*
 * Wraps the one editor MCP service for the shell. makeSettingsPane puts a settings view over that
 * service. switchOn and switchOff drive the service and report back through their callbacks.
 */
#include "App/MCP/MCPShellService.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>

#include "App/MCP/MCPDialogs.h"
#include "App/MCP/MCPSettingsView.h"

namespace vesk {

MCPShellService::MCPShellService(std::unique_ptr<editor_mcp::VeskMCPService> service) : service_(std::move(service)) {}

editor_mcp::VeskMCPService::Dialogs MCPShellService::desktopDialogs() {
    return desktopMCPDialogs([] { return QApplication::activeWindow(); });
}

QWidget* MCPShellService::makeSettingsPane() {
    // The pane keeps its fixed size, centred at the top of the tab.
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(new MCPSettingsView(*service_, page), 0, Qt::AlignTop);
    layout->addStretch(1);
    return page;
}

void MCPShellService::switchOn(bool writes, bool masks, std::function<void(bool)> done) {
    service_->setEnabled(true);
    // The guarded pointer lets the callback see whether the service still exists when the
    // transition ends. If it is gone, or enabling failed, done(false) is reported and no opt-in is
    // set. Asking for masks also turns writes on.
    QPointer<editor_mcp::VeskMCPService> service(service_.get());
    service_->waitForPendingTransition([service, writes, masks, done = std::move(done)] {
        if (!service || !service->consent().enabled()) return done(false);
        if (writes || masks) service->consent().setAllowWrites(true);
        if (masks) service->maskWrites().setAllowed(true);
        done(true);
    });
}

void MCPShellService::switchOff(std::function<void()> done) { service_->switchOffForQuit(std::move(done)); }

} // namespace vesk
