#pragma once
// The entry of the culling hand-off on the main thread. The shell asks it to look for
// requests (window shown, application activated, wake signal, inbox changed); it runs
// one consume pass at a time off the main thread, folds requests that arrive meanwhile
// into one more pass, hands a delivered request to the editor, and acknowledges it once
// the photo library answers `adopted`. While a delivery waits for adoption or its
// acknowledgement no pass runs (the delivery also holds the drain lock); requests then
// only mark one more pass for afterwards.
//
// A failed acknowledgement is tried once more after the main queue has turned; after
// that it waits for the next request, which tries again at once. `superseded` drops the
// delivery unacknowledged: its journal stays and the next pass delivers it again.
//
// Background work and completions reach the coordinator only weakly (QPointer, and a
// weak reference to the delivery), so nothing outlives it by holding it.

#include <functional>
#include <memory>

#include <QObject>

#include "Editor/Library/SessionLibraryHost.h"
#include "Engine/Handoff/Delivery.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

// Whether a consume pass runs and whether another is owed.
struct StudioHandoffSingleFlightState {
    bool isRunning = false;
    bool rerunRequested = false;

    // True when a pass must start now (none was running).
    bool requestRun();
    // True when the pass must run again (a request came meanwhile).
    bool completedRun();
    // Clears both; answers whether a rerun had been requested.
    bool pauseForAdoption();

    bool operator==(const StudioHandoffSingleFlightState&) const = default;
};

class StudioHandoffConsumptionCoordinator final : public QObject {
    Q_OBJECT
public:
    using DeliveryPointer = std::shared_ptr<StudioHandoff::Delivery>;
    // Runs off the main thread; nothing when there is nothing to deliver.
    using Consume = std::function<DeliveryPointer()>;
    using Completion = std::function<void(HandoffAdoptionResult)>;
    // Main thread; must call the completion exactly once, on the main thread.
    using Deliver = std::function<void(const StudioHandoff::Request&, Completion)>;

    // `worker` runs the consume passes; it and `mainQueue` outlive the coordinator.
    StudioHandoffConsumptionCoordinator(MainQueue& mainQueue, SerialExecutor& worker, QObject* parent = nullptr);
    ~StudioHandoffConsumptionCoordinator() override;

    void request(Consume consume, Deliver deliver);

    // StudioHandoff::consume of the hand-off URL, worked out at each call.
    static Consume defaultConsume();

    // --- state, for tests and diagnostics ---
    const StudioHandoffSingleFlightState& flightState() const { return flightState_; }
    bool isWorking() const { return working_; }
    bool hasActiveDelivery() const { return activeDelivery_ != nullptr; }
    bool adoptionFinishedAwaitingAck() const { return adoptionFinishedAwaitingAck_; }
    bool hasDeferredAckRetry() const { return deferredAckRetry_.isPending(); }
    bool rerunAfterAdoption() const { return rerunAfterAdoption_; }
    bool holdsClosures() const { return latestConsume_ || latestDeliver_; }

signals:
    // A consume pass ended and its outcome was handled (a delivery handed over or not).
    void passEnded();

private:
    void launchWorker();
    void handleOutcome(DeliveryPointer delivery);
    void complete(const std::weak_ptr<StudioHandoff::Delivery>& delivery, HandoffAdoptionResult result);
    void retryAcknowledgement(const DeliveryPointer& delivery, bool deferredRetryAllowed);
    void cancelDeferredRetry();
    void finishResolution();

    MainQueue& mainQueue_;
    SerialExecutor& worker_;
    StudioHandoffSingleFlightState flightState_;
    bool working_ = false;
    Consume latestConsume_;
    Deliver latestDeliver_;
    DeliveryPointer activeDelivery_;
    bool adoptionFinishedAwaitingAck_ = false;
    WorkHandle deferredAckRetry_;
    bool rerunAfterAdoption_ = false;
};

} // namespace vesk
