#pragma once
// One tools/call on its way through the host: lookup, three authorisations on fresh
// snapshots, input-schema validation, preparation by the adapter, confirmation of a
// destructive tool, execution. Each step that lets the call go further is in the
// audit log before the next step starts; a call executes only after its "allowed"
// entry was written. Every step is a member function that opens with its guards,
// because anything (a stop, a consent change, an audit failure) may have happened
// while the previous step waited for its completion.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MCP/Host/MCPServerHost.h"

namespace vesk::mcp {

class ToolCallPipeline : public std::enable_shared_from_this<ToolCallPipeline> {
public:
    static void run(MCPServerHost& host, const json::Value& params, std::uint64_t generation,
                    zavon::MCPServer::Reply reply);

private:
    friend class MCPServerHost;

    ToolCallPipeline(MCPServerHost& host, std::string name, json::Value arguments, std::uint64_t generation,
                     zavon::MCPServer::Reply reply);

    void begin();
    void afterFirstAuthorization(AuthorizationSnapshot snapshot);
    void afterPreparation(Expected<MCPPreparedToolCall, AdapterError> prepared);
    void afterSecondAuthorization(AuthorizationSnapshot snapshot);
    void afterConfirmation(bool confirmed);
    void authorizeLastTime();
    void afterThirdAuthorization(AuthorizationSnapshot snapshot);
    void execute();
    void afterExecution(Expected<MCPToolCallOutcome, AdapterError> outcome);
    void answerAfterCallEnded();
    // Drops a call that has not begun to execute: recorded as cancelled (after its
    // request, when that is not on record yet) and answered. Nothing once it executes.
    void cancel(MCPServerHost& host);
    // Closes an executing call whose end the stop can no longer wait for: recorded as
    // failed with `reason` unless its outcome is on record already; an outcome that
    // comes afterwards is not recorded.
    void cutOff(MCPServerHost& host, const std::string& reason);

    // The host, when it still exists and is still on this call's generation.
    MCPServerHost* current();
    MCPServerHost* host() { return host_.lock().get(); }
    template <class A> std::function<void(A)> next(void (ToolCallPipeline::*step)(A));
    std::function<void()> next(void (ToolCallPipeline::*step)());

    bool required(MCPServerHost& host, AuditLog::Entry::Phase phase, const std::string& detail);
    void bestEffort(MCPServerHost& host, AuditLog::Entry::Phase phase, const std::string& detail,
                    std::optional<std::string> reason);
    bool denied(MCPServerHost& host, const AuthorizationSnapshot& snapshot, const std::string& detail,
                bool recordRequested);
    void finish(json::Value result);

    std::weak_ptr<MCPServerHost> host_;
    // The terminal entry of an executed call is written here when the host is gone.
    std::weak_ptr<AuditLog> audit_;
    std::function<double()> clock_;
    std::shared_ptr<SerialExecutor> queue_;
    std::shared_ptr<MCPAppAdapter> adapter_;
    MCPConnectionObserver observer_;
    HostDependencies deps_;
    std::string name_;
    json::Value arguments_;
    std::string argumentSummary_;
    std::uint64_t generation_;
    zavon::MCPServer::Reply reply_;

    ToolTier tier_ = ToolTier::read;
    json::Value schema_;
    std::optional<MCPPreparedToolCall> prepared_;
    json::Value executionResult_;
    bool terminalWritten_ = false;
    bool answered_ = false;
    bool requestRecorded_ = false; // the prepared call's "requested" entry
    bool executing_ = false;
    bool executionEnded_ = false;
    bool cancelled_ = false;
    bool cutOff_ = false;
};

} // namespace vesk::mcp
