#pragma once
// The user's connection-scoped consent to agent tools, the snapshot the host checks
// per tier, and the observer through which the host reports connections and calls.
//
// ConsentState lives on the main thread. The write and destructive opt-ins belong to
// the connection that is current when the user grants them and are withdrawn when it
// closes, so a new agent never inherits an earlier agent's permissions. Nothing here
// is ever written to disk.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MCP/Tools/ToolModel.h"

namespace vesk {
class MainQueue;
}

namespace vesk::mcp {

struct ConsentSnapshot {
    bool enabled = false;
    bool allowWrites = false;
    bool allowDestructive = false;

    // Nothing while disabled; reads always; writes and destructive calls by their own
    // opt-in (destructive does not also need writes).
    bool permits(ToolTier tier) const;
    bool operator==(const ConsentSnapshot&) const = default;
};

// Callbacks the host awaits: each takes a completion it must call once, from any
// thread, when the report has been taken in.
struct MCPConnectionObserver {
    using Done = std::function<void()>;
    std::function<void(std::uint64_t id, Done)> connectionDidOpen;
    std::function<void(std::uint64_t id, Done)> connectionDidClose;
    std::function<void(std::uint64_t id, std::string tool, Done)> callDidBegin;
    std::function<void(std::uint64_t id, Done)> callDidEnd;
    // Whether the observer ties consent to connections; the socket path requires it.
    bool enforcesConnectionScopedConsent = true;

    // Callbacks that do nothing; declares connection-scoped consent.
    MCPConnectionObserver();
    // Does nothing and does not declare it: a host with it refuses to listen.
    static MCPConnectionObserver ignore();
    // Does nothing but declares it.
    static MCPConnectionObserver uncheckedInert();
};

class ConsentState : public QObject {
    Q_OBJECT
public:
    struct Connection {
        enum class Kind { acting, idle, listening, connected };
        Kind kind = Kind::idle;
        std::string tool; // for acting
        bool operator==(const Connection&) const = default;
        static Connection acting(std::string tool) { return {Kind::acting, std::move(tool)}; }
        static Connection idle() { return {Kind::idle, {}}; }
        static Connection listening() { return {Kind::listening, {}}; }
        static Connection connected() { return {Kind::connected, {}}; }
    };

    explicit ConsentState(QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    bool allowWrites() const { return allowWrites_; }
    bool allowDestructive() const { return allowDestructive_; }
    const Connection& connection() const { return connection_; }
    int actingCallCount() const { return actingCallCount_; }
    std::optional<std::uint64_t> currentConnectionID() const { return currentConnectionID_; }

    void enable();
    void disable();
    // Opt-ins hold only while enabled; assigned (and announced) on every call.
    void setAllowWrites(bool allow);
    void setAllowDestructive(bool allow);
    ConsentSnapshot snapshot() const { return {enabled_, allowWrites_, allowDestructive_}; }

    // An observer that runs the connection operations below on the main thread through
    // `mainQueue` (which must outlive it) and holds this object weakly.
    MCPConnectionObserver connectionObserver(MainQueue& mainQueue);

    void clientConnected(std::uint64_t connectionID);
    void clientDisconnected(std::uint64_t connectionID);
    void beginActing(const std::string& tool, std::uint64_t connectionID);
    void endActing(std::uint64_t connectionID);

signals:
    void enabledChanged();
    void allowWritesChanged();
    void allowDestructiveChanged();
    void connectionChanged();

private:
    void setEnabled(bool value);
    void setWrites(bool value, bool announceAlways);
    void setDestructive(bool value, bool announceAlways);
    void setConnection(Connection value);

    bool enabled_ = false;
    bool allowWrites_ = false;
    bool allowDestructive_ = false;
    Connection connection_;
    int actingCallCount_ = 0;
    std::optional<std::uint64_t> currentConnectionID_;
};

} // namespace vesk::mcp
