#pragma once
// The application-wide services that the shell builds at start-up and that later
// subsystems provide: software update, the account session, the hand-off inbox and the
// agent (MCP) service. The shell depends only on these interfaces; each subsystem
// replaces its null object when it arrives. The null objects do nothing and contact
// nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QWidget;

namespace vesk {

// When the updater checks by itself at launch.
enum class LaunchCheckPolicy { never, checkOnce, everyLaunch };

// What the application gives its updater.
struct UpdaterConfiguration {
    std::string appKey;                 // "vesk"
    std::string feedPath;               // "/functions/v1/appcast", on the account service host, https
    std::optional<std::string> channel; // nothing: the updater's default channel
    bool automaticallyChecks = false;
    LaunchCheckPolicy launchCheckPolicy = LaunchCheckPolicy::checkOnce;
};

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

class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    virtual const UpdaterConfiguration& configuration() const = 0;
    // The launch task's once-per-launch check; whether a check runs is the updater's
    // decision. `done` runs on the main thread when it has finished.
    virtual void checkForUpdatesAtLaunch(AccountSession& account, std::function<void()> done) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates(AccountSession& account) = 0;
    // The Help menu's "Check for Updates…" item, owned by the updater: enabled while a
    // check can start, running the user's check when pressed. None: the main window
    // shows a disabled stand-in.
    virtual QAction* checkForUpdatesItem() { return nullptr; }
};

// Claims requests from the culling application's hand-off inbox and delivers them.
class HandoffConsumer {
public:
    virtual ~HandoffConsumer() = default;
    // Asks for one consume run; requests during a run lead to one more run afterwards.
    virtual void requestConsume() = 0;
};

class MCPService {
public:
    virtual ~MCPService() = default;
    // The settings window's agent tab; nothing: the window shows its placeholder.
    virtual QWidget* makeSettingsPane() { return nullptr; }
    // Switches the server on as the pane's main switch does and, once consent is on,
    // the write opt-in (`writes`) and the mask opt-in (`masks`, with writes). `done`
    // runs on the main thread with whether consent came on.
    virtual void switchOn(bool writes, bool masks, std::function<void(bool)> done) {
        (void)writes;
        (void)masks;
        done(false);
    }
};

// --- null objects ---

class NullSoftwareUpdater final : public SoftwareUpdater {
public:
    explicit NullSoftwareUpdater(UpdaterConfiguration configuration) : configuration_(std::move(configuration)) {}
    const UpdaterConfiguration& configuration() const override { return configuration_; }
    void checkForUpdatesAtLaunch(AccountSession&, std::function<void()> done) override {
        if (done) done();
    }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates(AccountSession&) override {}

private:
    UpdaterConfiguration configuration_;
};

class NullAccountSession final : public AccountSession {
public:
    bool isSignedIn() const override { return false; }
    void toggleSignIn() override {}
    bool isStandIn() const override { return true; }
};

class NullHandoffConsumer final : public HandoffConsumer {
public:
    void requestConsume() override { ++requests_; }
    int requests() const { return requests_; }

private:
    int requests_ = 0;
};

class NullMCPService final : public MCPService {};

// Built on first use, once; the same instance afterwards.
template <class T> class Lazy {
public:
    explicit Lazy(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}
    T& get() {
        if (!value_) value_ = make_();
        return *value_;
    }
    bool isBuilt() const { return value_ != nullptr; }
    // Destroys the instance; the next get() builds a new one.
    void reset() { value_.reset(); }

private:
    std::function<std::unique_ptr<T>()> make_;
    std::unique_ptr<T> value_;
};

} // namespace vesk
