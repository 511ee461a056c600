#pragma once
// The account session as the shell and the updater see it: signed in or not, the Help
// menu's toggle, and what a protected request needs. The shell builds the real one over
// the account package; the null one is signed out and contacts nothing.

#include <functional>
#include <optional>
#include <string>

namespace vesk {

class AccountSession {
public:
    virtual ~AccountSession() = default;
    virtual bool isSignedIn() const = 0;
    // Sign in when signed out, sign out when signed in (the menu item's action).
    virtual void toggleSignIn() = 0;
    // True for the stand-in that holds this seam until accounts are built; the menu
    // item is then disabled rather than doing nothing.
    virtual bool isStandIn() const { return false; }

    // What the updater needs: authorise a protected request (renewing the access token
    // when it is close to expiry), answered once on the main thread; the current access
    // token; the sign-in window; and each change of the signed-in state.
    enum class Authorization { authorized, refreshed, unauthenticated, failed };
    virtual void authorizeProtectedRequest(std::function<void(Authorization)> done) {
        done(isSignedIn() ? Authorization::authorized : Authorization::unauthenticated);
    }
    virtual std::optional<std::string> accessToken() const { return std::nullopt; }
    virtual void presentSignIn() {}
    virtual void observeSignedIn(std::function<void(bool)>) {}
};

class NullAccountSession final : public AccountSession {
public:
    bool isSignedIn() const override { return false; }
    void toggleSignIn() override {}
    bool isStandIn() const override { return true; }
};

} // namespace vesk
