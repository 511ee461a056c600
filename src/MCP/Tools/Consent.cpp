/*
 * Holds the user's consent and the live connection state on the main thread, and exposes them as a
 * snapshot checked per tool tier. The host reports connection opens and closes and call begins and
 * ends through an MCPConnectionObserver. The observer from connectionObserver posts each report to
 * the main queue, applies it to ConsentState, and only then calls the host's completion. Reports
 * are keyed by connection id. Only the current id can close, begin or end calls. The write and
 * destructive opt-ins are cleared when that connection closes or consent is disabled. Signals fire
 * only on real changes, except for the opt-in setters.
 */
#include "MCP/Tools/Consent.h"

#include "Platform/Dispatch/MainQueue.h"

namespace vesk::mcp {

bool ConsentSnapshot::permits(ToolTier tier) const {
    // While disabled every tier is refused, reads included. For example, {enabled,
    // allowWrites=false, allowDestructive=true} permits read and destructive but refuses write.
    if (!enabled) return false;
    switch (tier) {
    case ToolTier::read:
        return true;
    case ToolTier::write:
        return allowWrites;
    case ToolTier::destructive:
        return allowDestructive;
    }
    return false;
}

MCPConnectionObserver::MCPConnectionObserver()
    : connectionDidOpen([](std::uint64_t, Done done) { done(); }),
      connectionDidClose([](std::uint64_t, Done done) { done(); }),
      callDidBegin([](std::uint64_t, std::string, Done done) { done(); }),
      callDidEnd([](std::uint64_t, Done done) { done(); }) {}

MCPConnectionObserver MCPConnectionObserver::ignore() {
    MCPConnectionObserver observer;
    // Only the flag differs from the default constructor, which is what lets the host tell
    // ignore() from uncheckedInert().
    observer.enforcesConnectionScopedConsent = false;
    return observer;
}

MCPConnectionObserver MCPConnectionObserver::uncheckedInert() { return MCPConnectionObserver(); }

ConsentState::ConsentState(QObject* parent) : QObject(parent) {}

void ConsentState::setEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    emit enabledChanged();
}

// announceAlways emits the signal even when the stored value did not change.
void ConsentState::setWrites(bool value, bool announceAlways) {
    const bool changed = allowWrites_ != value;
    allowWrites_ = value;
    if (changed || announceAlways) emit allowWritesChanged();
}

void ConsentState::setDestructive(bool value, bool announceAlways) {
    const bool changed = allowDestructive_ != value;
    allowDestructive_ = value;
    if (changed || announceAlways) emit allowDestructiveChanged();
}

void ConsentState::setConnection(Connection value) {
    if (connection_ == value) return;
    connection_ = std::move(value);
    emit connectionChanged();
}

void ConsentState::enable() {
    setEnabled(true);
    // The call count is reset so that a count left over from earlier calls cannot keep the state
    // in acting.
    actingCallCount_ = 0;
    setConnection(Connection::listening());
}

void ConsentState::disable() {
    // The opt-ins are cleared quietly unless they change. Dropping the connection id makes later
    // reports for that connection no-ops.
    setEnabled(false);
    setWrites(false, false);
    setDestructive(false, false);
    actingCallCount_ = 0;
    currentConnectionID_.reset();
    setConnection(Connection::idle());
}

// A request made while disabled stores false, and it still emits allowWritesChanged, because
// setWrites is called with announceAlways true.
void ConsentState::setAllowWrites(bool allow) { setWrites(allow && enabled_, true); }
void ConsentState::setAllowDestructive(bool allow) { setDestructive(allow && enabled_, true); }

void ConsentState::clientConnected(std::uint64_t id) {
    // A late report of an older connection never displaces a newer one.
    if (currentConnectionID_ && *currentConnectionID_ >= id) return;
    currentConnectionID_ = id;
    actingCallCount_ = 0;
    if (enabled_) setConnection(Connection::connected());
}

void ConsentState::clientDisconnected(std::uint64_t id) {
    // A close of any id other than the current one is ignored, so a stale close cannot withdraw
    // the newer connection's opt-ins.
    if (!currentConnectionID_ || *currentConnectionID_ != id) return;
    actingCallCount_ = 0;
    currentConnectionID_.reset();
    if (enabled_) {
        // Opt-ins belong to the connection that closed, so they are withdrawn before the state
        // returns to listening.
        setWrites(false, false);
        setDestructive(false, false);
        setConnection(Connection::listening());
    }
}

void ConsentState::beginActing(const std::string& tool, std::uint64_t id) {
    // An empty current id never equals `id`, so calls without a current connection are not
    // counted.
    if (!enabled_ || currentConnectionID_ != id) return;
    ++actingCallCount_;
    // With calls that overlap, the state shows the tool of the latest call to begin.
    setConnection(Connection::acting(tool));
}

void ConsentState::endActing(std::uint64_t id) {
    // The count guard keeps the count from going below zero when an end arrives after a reset.
    if (currentConnectionID_ != id || actingCallCount_ < 1) return;
    --actingCallCount_;
    // Only the last call to end returns the state to connected. For example, after two begins and
    // one end the count is 1 and the state stays acting.
    if (enabled_ && actingCallCount_ == 0 && connection_.kind == Connection::Kind::acting)
        setConnection(Connection::connected());
}

MCPConnectionObserver ConsentState::connectionObserver(MainQueue& mainQueue) {
    MCPConnectionObserver observer;
    QPointer<ConsentState> weak(this);
    MainQueue* queue = &mainQueue;
    // The pointer is only looked at on the main thread, where the state lives.
    observer.connectionDidOpen = [weak, queue](std::uint64_t id, MCPConnectionObserver::Done done) {
        // Each report is posted to the main queue, so ConsentState is only touched on its own
        // thread. The completion runs even when the state is already gone, so the host's await
        // always finishes.
        queue->post([weak, id, done = std::move(done)] {
            if (weak) weak->clientConnected(id);
            done();
        });
    };
    observer.connectionDidClose = [weak, queue](std::uint64_t id, MCPConnectionObserver::Done done) {
        queue->post([weak, id, done = std::move(done)] {
            if (weak) weak->clientDisconnected(id);
            done();
        });
    };
    observer.callDidBegin = [weak, queue](std::uint64_t id, std::string tool, MCPConnectionObserver::Done done) {
        queue->post([weak, id, tool = std::move(tool), done = std::move(done)] {
            if (weak) weak->beginActing(tool, id);
            done();
        });
    };
    observer.callDidEnd = [weak, queue](std::uint64_t id, MCPConnectionObserver::Done done) {
        queue->post([weak, id, done = std::move(done)] {
            if (weak) weak->endActing(id);
            done();
        });
    };
    return observer;
}

} // namespace vesk::mcp
