#pragma once
// What the updater needs of the account: authorise a protected request (which may renew
// the access token first), the current access token, and the sign-in window. The
// account session implements it; tests script it. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace vesk {

class UpdaterAccount {
public:
    enum class Authorization { authorized, refreshed, unauthenticated, failed };

    virtual ~UpdaterAccount() = default;
    // Answers on the main thread, once.
    virtual void authorizationForProtectedRequest(std::function<void(Authorization)> done) = 0;
    virtual std::optional<std::string> currentAccessToken() const = 0;
    // Opens the sign-in window in the mode pending there.
    virtual void presentSignIn() = 0;
};

} // namespace vesk
