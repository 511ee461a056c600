/*
 * Counts revocations started through the client and not yet answered, and runs the waiters once
 * that count returns to zero.
 */
#include "ZavonUpdate/AccountSession/DetachedLogouts.h"

namespace vesk::zavon {

std::shared_ptr<DetachedLogouts> DetachedLogouts::make(ZavonAuthClient client) {
    // Built with new because the constructor is private; the instance has to live in a shared_ptr
    // for weak_from_this in start.
    return std::shared_ptr<DetachedLogouts>(new DetachedLogouts(std::move(client)));
}

void DetachedLogouts::start(const ZavonAuthTokenResponse& token) { start(token, {}); }

void DetachedLogouts::start(const ZavonAuthTokenResponse& token, std::function<void()> finished) {
    ++inFlight_;
    // The registry may go before the answer does; the logout is still sent.
    client_.revocationTask(token, [weak = weak_from_this(), finished = std::move(finished)] {
        // A registry that is already gone is simply not counted down; finished still runs.
        if (auto self = weak.lock()) self->ended();
        if (finished) finished();
    });
}

void DetachedLogouts::whenIdle(std::function<void()> idle) {
    if (inFlight_ == 0) {
        idle();
        return;
    }
    idleWaiters_.push_back(std::move(idle));
}

void DetachedLogouts::ended() {
    if (inFlight_ > 0) --inFlight_;
    if (inFlight_ != 0) return;
    // The waiters are moved out before any of them runs, so a waiter that adds another waiter or
    // starts a logout does not change the list being run.
    auto waiters = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

} // namespace vesk::zavon
