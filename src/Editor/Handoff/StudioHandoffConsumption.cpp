/*
 * Runs hand-off consume passes one at a time on the worker executor, then carries each delivered
 * request through adoption and acknowledgement on the main thread. request stores the newest
 * consume and deliver closures, and StudioHandoffSingleFlightState decides whether a pass starts
 * now or one more is owed. A pass's outcome is posted back to the main queue into handleOutcome.
 * It then relaunches, releases the closures, or makes the delivery active and hands its request to
 * the deliver closure. complete and retryAcknowledgement take the active delivery through
 * acknowledge, and finishResolution drops it and starts the owed pass, if any.
 */
#include "Editor/Handoff/StudioHandoffConsumption.h"

#include <QPointer>

#include "Engine/Handoff/ConsumeRun.h"
#include "Engine/Handoff/HandoffPlaces.h"

namespace vesk {

bool StudioHandoffSingleFlightState::requestRun() {
    // Any number of requests during one pass fold into a single owed rerun.
    if (isRunning) {
        rerunRequested = true;
        return false;
    }
    isRunning = true;
    return true;
}

bool StudioHandoffSingleFlightState::completedRun() {
    // isRunning stays true because the caller relaunches at once, so no other request can start a
    // second pass in between.
    if (rerunRequested) {
        rerunRequested = false;
        return true;
    }
    isRunning = false;
    return false;
}

// Used when a pass delivered something: no pass counts as running while the delivery is resolved,
// and the owed rerun moves to the coordinator's rerunAfterAdoption_.
bool StudioHandoffSingleFlightState::pauseForAdoption() {
    const bool wasRequested = rerunRequested;
    isRunning = false;
    rerunRequested = false;
    return wasRequested;
}

StudioHandoffConsumptionCoordinator::StudioHandoffConsumptionCoordinator(MainQueue& mainQueue, SerialExecutor& worker,
                                                                         QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), worker_(worker) {}

// Cancels the posted acknowledgement retry; the other posted closures reach the object only
// through QPointer.
StudioHandoffConsumptionCoordinator::~StudioHandoffConsumptionCoordinator() { cancelDeferredRetry(); }

StudioHandoffConsumptionCoordinator::Consume StudioHandoffConsumptionCoordinator::defaultConsume() {
    // The URL is looked up inside the closure, so it is worked out on the worker each time a pass
    // runs.
    return [] { return StudioHandoff::consume(StudioHandoff::handoffURL()); };
}

void StudioHandoffConsumptionCoordinator::request(Consume consume, Deliver deliver) {
    // The newest closures are always kept, even when no pass starts now; a later pass or owed
    // rerun uses them.
    latestConsume_ = std::move(consume);
    latestDeliver_ = std::move(deliver);
    // While a delivery is unresolved no pass may run, so the request only owes one more pass for
    // afterwards.
    if (activeDelivery_) {
        rerunAfterAdoption_ = true;
        // Adoption already succeeded but acknowledge failed: the new request retries at once,
        // after cancelling any pending deferred retry, and may schedule a fresh one.
        if (adoptionFinishedAwaitingAck_) {
            cancelDeferredRetry();
            // A local copy, so the reference passed on does not alias the member that
            // finishResolution resets.
            const DeliveryPointer delivery = activeDelivery_;
            retryAcknowledgement(delivery, true);
        }
        return;
    }
    if (flightState_.requestRun()) launchWorker();
}

void StudioHandoffConsumptionCoordinator::launchWorker() {
    working_ = true;
    QPointer<StudioHandoffConsumptionCoordinator> weak(this);
    MainQueue* queue = &mainQueue_;
    // Posts the outcome to the main queue, so handleOutcome runs on the main thread, and only
    // while the coordinator exists.
    auto deliverOutcome = [weak, queue](DeliveryPointer delivery) {
        queue->post([weak, delivery = std::move(delivery)]() mutable {
            // A coordinator that is gone drops the delivery here, which closes it.
            if (weak) weak->handleOutcome(std::move(delivery));
        });
    };
    // The consume closure is captured by value at launch, so a request that replaces
    // latestConsume_ does not affect the running pass.
    const bool queued = worker_.async([consume = latestConsume_, deliverOutcome] {
        DeliveryPointer delivery;
        // A pass that fails in any way delivers nothing.
        try {
            if (consume) delivery = consume();
        } catch (...) { delivery = nullptr; }
        deliverOutcome(std::move(delivery));
    });
    // When the executor refuses the work, an empty outcome is still posted so that handleOutcome
    // settles the flight state and isRunning does not stay set.
    if (!queued) deliverOutcome(nullptr);
}

void StudioHandoffConsumptionCoordinator::handleOutcome(DeliveryPointer delivery) {
    working_ = false;
    // Nothing delivered: either run the owed pass with the newest closures, or go idle and release
    // them.
    if (!delivery) {
        if (flightState_.completedRun()) {
            launchWorker();
        } else {
            latestConsume_ = {};
            latestDeliver_ = {};
        }
        emit passEnded();
        return;
    }
    // From here until finishResolution no pass runs; a rerun owed now is kept for after the
    // delivery resolves.
    rerunAfterAdoption_ = flightState_.pauseForAdoption();
    activeDelivery_ = delivery;
    emit passEnded();
    const Deliver deliver = latestDeliver_; // the closure may be dropped while it runs
    // Without a deliver closure, the delivery is dropped unacknowledged, the same as superseded.
    if (!deliver) {
        finishResolution();
        return;
    }
    QPointer<StudioHandoffConsumptionCoordinator> weak(this);
    std::weak_ptr<StudioHandoff::Delivery> weakDelivery = delivery;
    // The completion holds the delivery weakly: if the delivery was already dropped, lock fails
    // and complete ignores the late answer.
    deliver(delivery->request(), [weak, weakDelivery](HandoffAdoptionResult result) {
        if (weak) weak->complete(weakDelivery, result);
    });
}

void StudioHandoffConsumptionCoordinator::complete(const std::weak_ptr<StudioHandoff::Delivery>& weakDelivery,
                                                   HandoffAdoptionResult result) {
    const DeliveryPointer delivery = weakDelivery.lock();
    // Ignores an answer for a delivery that is gone or is no longer the active one.
    if (!delivery || delivery != activeDelivery_) return;
    switch (result) {
    case HandoffAdoptionResult::superseded:
        finishResolution();
        break;
    case HandoffAdoptionResult::adopted:
        adoptionFinishedAwaitingAck_ = true;
        retryAcknowledgement(delivery, true);
        break;
    }
}

void StudioHandoffConsumptionCoordinator::retryAcknowledgement(const DeliveryPointer& delivery,
                                                               bool deferredRetryAllowed) {
    // The same guard covers the deferred retry, which may run after the delivery was resolved or
    // replaced.
    if (!delivery || delivery != activeDelivery_ || !adoptionFinishedAwaitingAck_) return;
    if (delivery->acknowledge()) {
        adoptionFinishedAwaitingAck_ = false;
        finishResolution();
        return;
    }
    // At most one deferred retry is pending; the deferred run passes false, so a second failure
    // waits for the next request.
    if (!deferredRetryAllowed || deferredAckRetry_.isPending()) return;
    QPointer<StudioHandoffConsumptionCoordinator> weak(this);
    std::weak_ptr<StudioHandoff::Delivery> weakDelivery = delivery;
    // Posted without delay: it runs after the main-thread work already waiting.
    deferredAckRetry_ = mainQueue_.post([weak, weakDelivery] {
        if (!weak) return;
        const DeliveryPointer kept = weakDelivery.lock();
        if (!kept) return;
        // Cleared first, because the retry that was pending is the one now running.
        weak->deferredAckRetry_ = {};
        weak->retryAcknowledgement(kept, false);
    });
}

void StudioHandoffConsumptionCoordinator::cancelDeferredRetry() {
    deferredAckRetry_.cancel();
    deferredAckRetry_ = {};
}

void StudioHandoffConsumptionCoordinator::finishResolution() {
    cancelDeferredRetry();
    // An unacknowledged delivery closes its resources as it goes, releasing the drain lock.
    activeDelivery_.reset();
    adoptionFinishedAwaitingAck_ = false;
    // Takes and clears the owed rerun in one step; the pass runs with the newest closures stored
    // by request.
    if (std::exchange(rerunAfterAdoption_, false)) {
        if (flightState_.requestRun()) launchWorker();
    } else {
        // No rerun is owed, so the closures are released and nothing they capture is kept alive.
        latestConsume_ = {};
        latestDeliver_ = {};
    }
}

} // namespace vesk
