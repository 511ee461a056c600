#pragma once
// The server host: turns an application adapter into an MCP server. It fills the
// tool and resource registries from the adapter, answers the initialize handshake,
// the list handlers and resource reads, runs every tools/call through the call
// pipeline, and gates all of it by the user's consent and by the health of the audit
// log: after one failed audit write it lists nothing and refuses every call and read
// for the rest of its life.
//
// Threads: the host is an actor on its own serial queue ("zavon.mcp.host"). Every
// public operation posts onto it and reports through a completion; every awaited
// operation (dependencies, observer, adapter, listener) answers through a completion
// that posts the next step back onto the queue. The host is shared; handlers and
// completions hold it weakly, so releasing it makes them answer with fallbacks.
// Releasing it stops nothing: stop() must be called.
//
// Work of one session carries the generation it was registered with; the generation
// grows at every session change, so a request of an ended session never acts on a
// later one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "MCP/Audit/AuditLog.h"
#include "MCP/Host/MCPConnectionListener.h"
#include "MCP/Tools/AdapterContract.h"
#include "MCP/Tools/Consent.h"
#include "MCP/Tools/ToolModel.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "ZavonMCP/MCPServer.h"
#include "ZavonMCP/Transport.h"

namespace vesk::mcp {

class ToolCallPipeline;

struct AuthorizationSnapshot {
    ConsentSnapshot consent;
    bool operator==(const AuthorizationSnapshot&) const = default;
};

// The application's side of every authorisation decision. The closures may run on
// any thread and answer through their completion once, from any thread; the
// application's hop to the main thread.
struct HostDependencies {
    using AuthorizationDone = std::function<void(AuthorizationSnapshot)>;
    using Authorization = std::function<void(AuthorizationDone)>;
    using ConfirmDestructive = std::function<void(std::string tool, std::string summary, std::function<void(bool)>)>;

    HostDependencies(Authorization authorization, ConfirmDestructive confirmDestructive);

    // Called afresh for every decision.
    Authorization authorization;
    // true: the user allowed the destructive call.
    ConfirmDestructive confirmDestructive;
    // The consent part of authorization(); the host itself never calls it.
    std::function<void(std::function<void(ConsentSnapshot)>)> consent;
};

struct MCPServerHostOptions {
    // The queue the host runs on; a SerialQueue "zavon.mcp.host" when none is given.
    std::shared_ptr<SerialExecutor> queue;
    // Waives the persistent-audit requirement of the listening start (tests).
    bool allowEphemeralAuditForTesting = false;
    // Seconds since 2001-01-01 for audit entries; AuditLog::now when empty.
    std::function<double()> clock;
};

class MCPServerHost : public std::enable_shared_from_this<MCPServerHost> {
public:
    enum class LifecycleError { alreadyRunning, serverReplaced, connectionObserverRequired, persistentAuditRequired };

    // Why a start failed: a lifecycle refusal, or the text of a transport or listener error.
    struct StartError {
        std::optional<LifecycleError> lifecycle;
        std::string message;
        bool operator==(const StartError&) const = default;
    };
    using StartDone = std::function<void(Expected<void, StartError>)>;

    using Options = MCPServerHostOptions;

    static std::shared_ptr<MCPServerHost> create(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
                                                 std::shared_ptr<AuditLog> audit, HostDependencies dependencies,
                                                 MCPConnectionObserver observer, Options options = {});
    ~MCPServerHost();

    // Serves one session on `transport` (the generic path): no observer or persistence
    // check, no connection events. `done` reports that serving began; `sessionEnded`,
    // if given, runs when that session is over (input ended and no request open).
    void start(std::shared_ptr<zavon::Transport> transport, StartDone done, std::function<void()> sessionEnded = {});
    // Listens on `listener` and serves one session per accepted connection, one at a
    // time, each with a fresh server and generation (the socket path).
    void start(std::shared_ptr<MCPConnectionListener> listener, StartDone done);
    // Ends serving. Never blocks; `done` (optional) runs when the listener is closed, the
    // calls that were executing have ended with their outcome on record, and then the
    // connection's close is on record. Calls that have not begun to execute are dropped.
    // Safe in any state and more than once.
    void stop(std::function<void()> done = {});
    // The stop in progress no longer waits for the calls still executing: with a
    // reason, each of them is recorded as failed with it now (its own outcome, should
    // it come later, is not recorded again); without one, each records its own outcome
    // whenever it comes. The owner calls this when it cannot wait any longer.
    void stopWaitingForRunningCalls(std::optional<std::string> failedReason);

    static const char* description(LifecycleError error);

    // State for tests and diagnostics; read on the host's queue (or after it drained).
    std::uint64_t generation() const { return generation_; }
    bool auditHealthy() const { return auditHealthy_; }
    bool isRunning() const { return lifecycle_ == Lifecycle::running; }
    SerialExecutor& queue() const { return *queue_; }

private:
    friend class ToolCallPipeline;
    enum class Lifecycle { idle, prepared, running };
    struct InitializationGate {
        enum class Phase { uninitialized, initializeAccepted, initialized };
        Phase phase = Phase::uninitialized;
    };

    MCPServerHost(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter, std::shared_ptr<AuditLog> audit,
                  HostDependencies dependencies, MCPConnectionObserver observer, Options options);

    // Posts `work` onto the host's queue with the host, if it still exists.
    void post(std::function<void(MCPServerHost&)> work);
    template <class... A>
    std::function<void(A...)> hop(std::type_identity_t<std::function<void(MCPServerHost&, A...)>> step);

    std::shared_ptr<zavon::MCPServer> makeServer();
    void prepare();
    void registerHandlers(zavon::MCPServer& server, std::uint64_t generation,
                          const std::shared_ptr<InitializationGate>& gate);

    void startGeneric(std::shared_ptr<zavon::Transport> transport, StartDone done, std::function<void()> sessionEnded);
    void startListening(std::shared_ptr<MCPConnectionListener> listener, StartDone done);
    bool stillListening(const std::shared_ptr<MCPConnectionListener>& listener) const;
    void shutListener(const std::shared_ptr<MCPConnectionListener>& listener);
    void acceptNext(std::shared_ptr<MCPConnectionListener> listener);
    void accepted(std::shared_ptr<MCPConnectionListener> listener, Expected<MCPConnectionListener::Connection, std::string> c);
    void connectionOpened(std::shared_ptr<MCPConnectionListener> listener, MCPConnectionListener::Connection c,
                          std::shared_ptr<zavon::MCPServer> server, std::uint64_t id);
    void sessionEnded(std::shared_ptr<MCPConnectionListener> listener, std::shared_ptr<zavon::MCPServer> server,
                      std::uint64_t id);
    void connectionClosed(std::shared_ptr<MCPConnectionListener> listener, std::shared_ptr<zavon::MCPServer> server);
    void discardServer(const std::shared_ptr<zavon::MCPServer>& server);
    // Runs `done` once the connection being served, if any, has ended and its close is
    // on record.
    void whenConnectionClosed(std::function<void()> done);
    // Runs `done` once every call that was executing when stop() ran has ended (at once
    // when there is none).
    void whenRunningCallsEnded(std::function<void()> done);
    void runningCallEnded(const ToolCallPipeline& call);

    // The one place where calls that have not begun to execute are dropped, those of
    // the connection served with `generation` when it closes, or every one at stop():
    // each is recorded as cancelled and answered, and none of them runs afterwards.
    void dropQueuedCalls(std::optional<std::uint64_t> generation);

    void handleListTools(std::uint64_t generation, zavon::MCPServer::Reply reply);
    void handleListResources(std::uint64_t generation, zavon::MCPServer::Reply reply);
    void handleReadResource(const std::string& uri, std::uint64_t generation, zavon::MCPServer::Reply reply);
    void handleCallTool(const json::Value& params, std::uint64_t generation, zavon::MCPServer::Reply reply);

    // Records when the log is healthy; a failed write marks it unhealthy. Answers
    // whether the entry was written.
    bool writeEntry(const std::string& tool, ToolTier tier, AuditLog::Entry::Phase phase, const std::string& detail,
                    std::optional<std::string> reason);
    void markAuditFailed();
    double now() const;

    const MCPServerIdentity identity_;
    const std::shared_ptr<MCPAppAdapter> adapter_;
    const std::shared_ptr<AuditLog> audit_;
    const HostDependencies deps_;
    const MCPConnectionObserver observer_;
    const bool allowsEphemeralAuditForTesting_;
    std::shared_ptr<SerialExecutor> queue_;
    std::function<double()> clock_;

    Lifecycle lifecycle_ = Lifecycle::idle;
    std::shared_ptr<zavon::MCPServer> server_;
    std::shared_ptr<InitializationGate> initializationGate_;
    std::shared_ptr<MCPConnectionListener> connectionListener_;
    std::uint64_t generation_ = 0;
    bool auditHealthy_ = true;
    // A connection's session was opened and its close is not on record yet.
    bool connectionOpen_ = false;
    std::vector<std::function<void()>> afterConnectionClosed_;
    // The calls on their way through the pipeline.
    std::vector<std::weak_ptr<ToolCallPipeline>> calls_;
    // The calls that were executing when stop() ran, until each has ended; what waits
    // for them.
    std::vector<std::shared_ptr<ToolCallPipeline>> runningAtStop_;
    std::vector<std::function<void()>> afterRunningCalls_;
    ToolRegistry toolRegistry_;
    ResourceRegistry resourceRegistry_;
    json::Value toolsJson_ = json::Value::array();
    json::Value resourcesJson_ = json::Value::array();
};

// Results of tools/call.
json::Value toolErrorResult(const std::string& message);
json::Value toolResult(const Content& content, bool isError);

} // namespace vesk::mcp
