/*
 * Runs the culling hand-off for the running application. The constructor builds a worker queue, a
 * consumption coordinator on it, and an inbox watch that calls requestConsume. It also subscribes
 * to the bus wake signal, which calls requestConsume too. requestConsume gives the coordinator an
 * opener that opens each delivered request in the editor through openDelivered. After every pass
 * the watch is re-armed. Teardown undoes the wiring in the reverse order.
 */
#include "App/Shell/StudioHandoffService.h"

#include <QDBusConnection>
#include <QPointer>

#include "App/Shell/ShellEditorHost.h"
#include "Editor/Handoff/StudioHandoffConsumption.h"
#include "Editor/Handoff/StudioHandoffInboxWatch.h"
#include "Editor/Library/ExternalImport.h"
#include "Engine/Handoff/HandoffPlaces.h"

namespace vesk {

// The initializers run in declaration order, so worker_ exists before the coordinator that is
// handed it. The watch's callback reaches requestConsume through this.
StudioHandoffService::StudioHandoffService(MainQueue& mainQueue, ShellEditorHost& editor, QDBusConnection bus,
                                           QObject* parent)
    : QObject(parent), worker_("app.zavon.vesk.studio-handoff", QualityOfService::userInitiated),
      coordinator_(std::make_unique<StudioHandoffConsumptionCoordinator>(mainQueue, worker_)),
      inboxWatch_(std::make_unique<StudioHandoffInboxWatch>(
          mainQueue, StudioHandoff::inboxURL(StudioHandoff::handoffURL()), [this] { requestConsume(); })),
      editor_(&editor), bus_(std::move(bus)) {
    // A pass creates the inbox when it is missing and may find it replaced: watch it
    // again after every pass.
    connect(coordinator_.get(), &StudioHandoffConsumptionCoordinator::passEnded, this,
            [this] { inboxWatch_->rewatch(); });
    if (bus_.isConnected()) {
        using Wake = StudioHandoff::WakeSignal;
        // Empty service and path strings match any sender on any path. Only a successful
        // subscription is recorded, so the destructor disconnects only what was connected.
        subscribedToWake_ =
            bus_.connect(QString(), QString(), QString::fromUtf8(Wake::interface.data(), Wake::interface.size()),
                        QString::fromUtf8(Wake::member.data(), Wake::member.size()), this, SLOT(wake()));
    }
}

StudioHandoffService::~StudioHandoffService() {
    if (subscribedToWake_) {
        using Wake = StudioHandoff::WakeSignal;
        bus_.disconnect(
            QString(), QString(), QString::fromUtf8(Wake::interface.data(), Wake::interface.size()),
            QString::fromUtf8(Wake::member.data(), Wake::member.size()), this, SLOT(wake()));
    }
    // A pass still queued never starts; one under way finishes, and its outcome finds no
    // coordinator and closes the delivery.
    worker_.shutdown(SerialQueue::Shutdown::discardPending);
    // The watch goes before the coordinator, so no late inbox change can call requestConsume on a
    // coordinator that is gone.
    inboxWatch_.reset();
    coordinator_.reset();
}

void StudioHandoffService::wake() { requestConsume(); }

void StudioHandoffService::requestConsume() {
    // The opener runs later, after a pass, so the editor is guarded by a QPointer. If the editor
    // was deleted meanwhile, the request is reported as superseded instead of being opened.
    QPointer<QObject> editor(editor_);
    coordinator_->request(
        StudioHandoffConsumptionCoordinator::defaultConsume(),
        [editor](const StudioHandoff::Request& request, StudioHandoffConsumptionCoordinator::Completion done) {
            auto* host = qobject_cast<ShellEditorHost*>(editor.data());
            if (!host) {
                done(HandoffAdoptionResult::superseded);
                return;
            }
            openDelivered(*host, request, std::move(done));
        });
}

void StudioHandoffService::openDelivered(ShellEditorHost& editor, const StudioHandoff::Request& request,
                                         std::function<void(HandoffAdoptionResult)> done) {
    // Each photo costs the library a look: a request of 100,000 paths is cut like a drop.
    TakenHandoffFiles taken = takenHandoffFiles(request.files, request.select);
    // When nothing was cut there is no status, so `done` is handed through unchanged. Only a cut
    // list wraps it to post the status.
    if (!taken.status) {
        editor.openFiles(taken.files, taken.select, std::move(done));
        return;
    }
    QPointer<QObject> alive(&editor);
    editor.openFiles(
        taken.files, taken.select,
        [alive, &editor, status = std::move(*taken.status), done = std::move(done)](HandoffAdoptionResult result) {
            // The status is posted only when the list was adopted and the editor still exists.
            // `done` runs in every case, which keeps the exactly-once rule.
            if (result == HandoffAdoptionResult::adopted && alive) editor.setStatusMessage(status);
            done(result);
        });
}

} // namespace vesk
