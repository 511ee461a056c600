#pragma once
// One MCP protocol session on one transport: JSON-RPC 2.0 framing of requests,
// notifications and errors, the initialize exchange with protocol-version negotiation,
// ping, and dispatch of the other methods to handlers that answer later through a
// completion.
//
// Threads: every member runs on the session's executor. Transport callbacks and the
// handlers' replies may come from any thread; they are posted back onto the executor.
// At most kMaxRequestsInFlight requests are being handled at once: while that many
// are open the session takes no further message from its transport.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"
#include "ZavonMCP/Transport.h"

namespace vesk::zavon {

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
} // namespace rpc

struct RpcError {
    int code = rpc::kInternalError;
    std::string message;
    bool operator==(const RpcError&) const = default;
};

RpcError parseError();     // -32700 "Parse error"
RpcError invalidRequest(); // -32600 "Invalid Request"
RpcError methodNotFound(); // -32601 "Method not found"
RpcError invalidParams();  // -32602 "Invalid params"

// Protocol versions this server speaks, newest first; the first is offered when the
// client asks for one it does not know.
const std::vector<std::string>& supportedProtocolVersions();
std::string negotiatedProtocolVersion(const std::string& requested);

struct ServerInfo {
    std::string name;
    std::string title;
    std::string version;
};

class MCPServer : public std::enable_shared_from_this<MCPServer> {
public:
    static constexpr std::size_t kMaxRequestsInFlight = 16;

    using Result = Expected<json::Value, RpcError>;
    using Reply = std::function<void(Result)>;
    // Called with the request's params (an object, possibly empty); answers once
    // through `reply`, from any thread.
    using Handler = std::function<void(const json::Value& params, Reply reply)>;
    // Runs before initialize is answered; an error refuses it.
    using InitializeHook = std::function<std::optional<RpcError>()>;
    using NotificationHandler = std::function<void()>;

    static std::shared_ptr<MCPServer> create(ServerInfo info, json::Value capabilities,
                                             std::shared_ptr<SerialExecutor> executor);

    void setInitializeHook(InitializeHook hook) { initializeHook_ = std::move(hook); }
    void onInitialized(NotificationHandler handler) { onInitialized_ = std::move(handler); }
    void onMethod(const std::string& method, Handler handler) { handlers_[method] = std::move(handler); }
    // Runs on the executor when the transport says the connection closed (Transport::
    // whenClosed): from then on nothing more is taken from it, and requests still open
    // can only be finished, never answered. Not run after stop().
    void onConnectionClosed(NotificationHandler handler) { onConnectionClosed_ = std::move(handler); }

    // Connects the transport and starts reading. `ended` runs once, on the executor,
    // when the session is over: the input ended and no request is open, or stop().
    Expected<void, std::string> start(std::shared_ptr<Transport> transport, std::function<void()> ended);
    // Ends the session at once: replies still to come are dropped. Safe more than once.
    void stop();

    std::size_t requestsInFlight() const { return inFlight_; }
    bool isRunning() const { return transport_ != nullptr && !finished_; }

    // One incoming message as raw text; public for tests of the message rules.
    void handleMessage(const std::string& text);

private:
    MCPServer(ServerInfo info, json::Value capabilities, std::shared_ptr<SerialExecutor> executor);

    void pump();
    void received(std::optional<std::string> message);
    void sendResponse(const json::Value& id, const Result& result);
    void dispatch(const json::Value& id, const std::string& method, const json::Value& params);
    void answered(const json::Value& id, Result result);
    void finishIfDone();
    void connectionClosed();
    Result initialize(const json::Value& params);

    ServerInfo info_;
    json::Value capabilities_;
    std::shared_ptr<SerialExecutor> executor_;
    InitializeHook initializeHook_;
    NotificationHandler onInitialized_;
    NotificationHandler onConnectionClosed_;
    std::map<std::string, Handler> handlers_;

    std::shared_ptr<Transport> transport_;
    std::function<void()> ended_;
    std::size_t inFlight_ = 0;
    bool receiving_ = false;
    bool inputEnded_ = false;
    bool stopped_ = false;
    bool closed_ = false;
    bool finished_ = false;
};

} // namespace vesk::zavon
