#pragma once
// The registry of logouts that nobody waits for: a session the service issued but
// that is not kept (an abandoned social sign-in, a sign-out) is logged out at the
// service ("/auth/v1/logout?scope=local", 5 seconds, outcome ignored).
//
// It lives as long as the process's network session, apart from any account session,
// so a logout neither keeps an account session alive nor dies with it. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZavonUpdate/Account/ZavonAuthClient.h"

namespace vesk::zavon {

class DetachedLogouts : public std::enable_shared_from_this<DetachedLogouts> {
public:
    // The client's network session must outlive the registry.
    static std::shared_ptr<DetachedLogouts> make(ZavonAuthClient client);

    // Starts the logout of this session; returns at once.
    void start(const ZavonAuthTokenResponse& token);
    // The same, then `finished` on the main thread once the logout has ended.
    void start(const ZavonAuthTokenResponse& token, std::function<void()> finished);

    // Logouts started and not yet ended.
    std::size_t inFlight() const { return inFlight_; }
    // Runs `idle` once no logout is in flight (at once when none is).
    void whenIdle(std::function<void()> idle);

private:
    explicit DetachedLogouts(ZavonAuthClient client) : client_(std::move(client)) {}
    void ended();

    ZavonAuthClient client_;
    std::size_t inFlight_ = 0;
    std::vector<std::function<void()>> idleWaiters_;
};

} // namespace vesk::zavon
