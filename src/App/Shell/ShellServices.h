#pragma once
// The application-wide services that the shell builds at start-up and that later
// subsystems provide: software update, the account session, the hand-off inbox and the
// agent (MCP) service. The shell depends only on these interfaces; each subsystem
// replaces its null object when it arrives. The null objects do nothing and contact
// nothing.

#include <functional>
#include <memory>

#include "App/Account/AccountSession.h"
#include "App/Update/SoftwareUpdater.h"

class QWidget;

namespace vesk {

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
    // Switches the server off as the application quits; `done` runs on the main thread
    // once it is off, its end, its agent's and the outcome of a call the agent had
    // running on record (the quit waits for it).
    virtual void switchOff(std::function<void()> done) { done(); }
};

// --- null objects ---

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
