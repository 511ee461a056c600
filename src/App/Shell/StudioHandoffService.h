#pragma once
// The culling hand-off in the running application: the consumption coordinator with its
// worker thread, the editor as the place a delivered request opens, and the two wakes
// besides the window's appearance and activation:
//   - the session-bus signal WakeV2 of interface app.zavon.vesk.StudioHandoff, from any
//     sender on any path, its contents ignored (on the bus handed in: the application's
//     session bus);
//   - a watch of the inbox folder, debounced half a second and re-added after each pass.
// Without a session bus the watch and the other triggers remain. Main thread.

#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QObject>

#include "App/Shell/ShellServices.h"
#include "Editor/Library/SessionLibraryHost.h"
#include "Engine/Handoff/HandoffTypes.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class MainQueue;
class ShellEditorHost;
class StudioHandoffConsumptionCoordinator;
class StudioHandoffInboxWatch;

class StudioHandoffService final : public QObject, public HandoffConsumer {
    Q_OBJECT
public:
    StudioHandoffService(MainQueue& mainQueue, ShellEditorHost& editor, QDBusConnection bus,
                         QObject* parent = nullptr);
    ~StudioHandoffService() override;

    void requestConsume() override;

    // Opens a delivered request in the editor, taking at most as many photos as a drop
    // takes; when more came, the status line says so once the editor has adopted the
    // list (the open's own status comes first). `done` is called exactly once.
    static void openDelivered(ShellEditorHost& editor, const StudioHandoff::Request& request,
                              std::function<void(HandoffAdoptionResult)> done);

    bool isSubscribedToWake() const { return subscribedToWake_; }
    StudioHandoffConsumptionCoordinator& coordinator() { return *coordinator_; }
    StudioHandoffInboxWatch& inboxWatch() { return *inboxWatch_; }

public slots:
    // The wake signal arrived.
    void wake();

private:
    SerialQueue worker_;
    std::unique_ptr<StudioHandoffConsumptionCoordinator> coordinator_;
    std::unique_ptr<StudioHandoffInboxWatch> inboxWatch_;
    QObject* editor_;
    QDBusConnection bus_;
    bool subscribedToWake_ = false;
};

} // namespace vesk
