/*
 * Runs one JSON-RPC session over a Transport. start() registers a close watcher, connects, and
 * calls pump(), which asks the transport for one message at a time; each arrival is posted onto
 * the executor and checked by handleMessage. A message is either answered at once (errors, ping,
 * initialize) or passed to a registered handler through dispatch. A handler answers through a
 * one-shot Reply that posts answered() back onto the executor, which lowers inFlight_ and pumps
 * again. The flags receiving_, inputEnded_, stopped_, closed_ and finished_ gate reading and let
 * finishIfDone run `ended` once.
 */
#include "ZavonMCP/MCPServer.h"

#include <atomic>
#include <utility>

namespace vesk::zavon {

RpcError parseError() { return {rpc::kParseError, "Parse error"}; }
RpcError invalidRequest() { return {rpc::kInvalidRequest, "Invalid Request"}; }
RpcError methodNotFound() { return {rpc::kMethodNotFound, "Method not found"}; }
RpcError invalidParams() { return {rpc::kInvalidParams, "Invalid params"}; }

// Built once, on the first call. The order matters: negotiatedProtocolVersion falls back to
// front().
const std::vector<std::string>& supportedProtocolVersions() {
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

// Echoes the requested version when it is in the list; any other text, the empty string included,
// gets front().
std::string negotiatedProtocolVersion(const std::string& requested) {
    for (const auto& version : supportedProtocolVersions())
        if (version == requested) return version;
    return supportedProtocolVersions().front();
}

namespace {

// Ids are strings or integers. A number with a fraction or exponent is refused, so an
// id never passes through a double and comes back exactly as it was parsed.
bool isValidId(const json::Value& id) { return id.is_string() || id.is_number_integer(); }

// Whether a known method's params have the shape the method needs.
bool paramsFit(const std::string& method, const json::Value& params) {
    // The name must be text. Arguments may be absent, but when present must be an object:
    // {"name":"x"} fits and {"name":"x","arguments":[]} does not.
    if (method == "tools/call") {
        if (!params.contains("name") || !params["name"].is_string()) return false;
        return !params.contains("arguments") || params["arguments"].is_object();
    }
    // Every other known method accepts any params object.
    if (method == "resources/read") return params.contains("uri") && params["uri"].is_string();
    return true;
}

} // namespace

std::shared_ptr<MCPServer> MCPServer::create(ServerInfo info, json::Value capabilities,
                                             std::shared_ptr<SerialExecutor> executor) {
    return std::shared_ptr<MCPServer>(new MCPServer(std::move(info), std::move(capabilities), std::move(executor)));
}

MCPServer::MCPServer(ServerInfo info, json::Value capabilities, std::shared_ptr<SerialExecutor> executor)
    : info_(std::move(info)), capabilities_(std::move(capabilities)), executor_(std::move(executor)) {}

// The close watcher is registered before connect(), as Transport asks, and holds only a weak
// pointer, so a close arriving after the server is gone does nothing. transport_ is stored only
// after a successful connect: a failed start leaves the server unstarted, while a second start
// after a successful one is refused.
Expected<void, std::string> MCPServer::start(std::shared_ptr<Transport> transport, std::function<void()> ended) {
    if (transport_) return unexpected(std::string("the session was already started"));
    std::weak_ptr<MCPServer> weak = weak_from_this();
    std::shared_ptr<SerialExecutor> executor = executor_;
    transport->whenClosed([weak, executor] {
        executor->async([weak] {
            if (auto self = weak.lock()) self->connectionClosed();
        });
    });
    auto connected = transport->connect();
    if (!connected) return connected;
    transport_ = std::move(transport);
    ended_ = std::move(ended);
    pump();
    return {};
}

// stopped_ is set before disconnect(), so the nothing it may deliver to an outstanding receive,
// and any late reply, find the session stopped. finishIfDone then runs `ended` at once, because
// stopped_ overrides the open-request count.
void MCPServer::stop() {
    if (!transport_ || stopped_) return;
    stopped_ = true;
    transport_->disconnect();
    finishIfDone();
}

// Keeps at most one receive outstanding (receiving_) and stops asking while kMaxRequestsInFlight
// requests are open. answered() calls pump again when a request finishes, and that is how
// backpressure reaches the transport.
void MCPServer::pump() {
    if (!transport_ || receiving_ || inputEnded_ || stopped_ || inFlight_ >= kMaxRequestsInFlight) return;
    receiving_ = true;
    std::weak_ptr<MCPServer> weak = weak_from_this();
    std::shared_ptr<SerialExecutor> executor = executor_;
    // The transport may call back on any thread, so the message is moved into a task on the
    // executor. The weak pointer lets a destroyed server drop it.
    transport_->receive([weak, executor](std::optional<std::string> message) {
        executor->async([weak, message = std::move(message)]() mutable {
            if (auto self = weak.lock()) self->received(std::move(message));
        });
    });
}

// Nothing (end of input), or a message arriving after the connection closed, ends the input
// without being handled. Otherwise the message is handled and the next one requested; pump refuses
// if dispatch has just filled the last slot.
void MCPServer::received(std::optional<std::string> message) {
    receiving_ = false;
    if (stopped_) return;
    if (!message || closed_) {
        inputEnded_ = true;
        finishIfDone();
        return;
    }
    handleMessage(*message);
    pump();
}

// Ignored after stop() or before start(). Input counts as ended, so the session finishes as soon
// as no request is open.
void MCPServer::connectionClosed() {
    if (closed_ || stopped_ || !transport_) return;
    closed_ = true;
    inputEnded_ = true;
    if (onConnectionClosed_) onConnectionClosed_();
    finishIfDone();
}

// Runs its body once: on stop(), or when input has ended and inFlight_ is zero. The transport is
// disconnected here only when not stopped, since stop() already did so. The callback is moved out
// before it runs, so the session no longer holds it afterwards.
void MCPServer::finishIfDone() {
    if (finished_) return;
    if (!stopped_ && !(inputEnded_ && inFlight_ == 0)) return;
    finished_ = true;
    if (!stopped_) transport_->disconnect();
    if (auto ended = std::move(ended_)) {
        ended_ = nullptr;
        ended();
    }
}

// Builds {jsonrpc, id, result or error}. A null id is written as JSON null, which is what refusals
// of unparsable or id-less messages carry. When encoding yields nothing, no reply is sent.
void MCPServer::sendResponse(const json::Value& id, const Result& result) {
    if (stopped_ || !transport_) return;
    json::Value message = json::Value::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    if (result) {
        message["result"] = *result;
    } else {
        message["error"] = {{"code", result.error().code}, {"message", result.error().message}};
    }
    auto text = json::encode(message, json::Style::compact);
    if (text) transport_->send(*text);
}

// The checks run in a fixed order: parse, object, response, version and method type, id type,
// notification, known method, params type, params shape. Each refusal carries the message's id
// only when that id itself is valid, and null otherwise.
void MCPServer::handleMessage(const std::string& text) {
    const json::Value null;
    auto parsed = json::parse(text);
    if (!parsed) return sendResponse(null, unexpected(parseError()));
    const json::Value& message = *parsed;
    // A batch is refused whole: none of it runs.
    if (!message.is_object()) return sendResponse(null, unexpected(invalidRequest()));

    const bool hasId = message.contains("id");
    const bool idValid = hasId && isValidId(message["id"]);
    const json::Value& replyId = idValid ? message["id"] : null;

    if (!message.contains("method")) {
        // A response from the client to nothing we asked: ignored.
        if (message.contains("result") || message.contains("error")) return;
        return sendResponse(replyId, unexpected(invalidRequest()));
    }
    const auto version = message.find("jsonrpc");
    const bool versionOk = version != message.end() && version->is_string() && version->get<std::string>() == "2.0";
    const auto method = message.find("method");
    // An id of the wrong type, such as 1.5, true or null, makes the request invalid, and it is
    // answered with a null id.
    if (!versionOk || !method->is_string() || (hasId && !idValid)) {
        return sendResponse(replyId, unexpected(invalidRequest()));
    }
    const std::string name = method->get<std::string>();
    const auto paramsIt = message.find("params");

    if (!hasId) {
        // Notifications are never answered; only the initialized one acts. A request
        // that arrives without an id (a tools/call among them) never runs.
        if (name == "notifications/initialized" && onInitialized_) onInitialized_();
        return;
    }

    // initialize and ping are built in and answered even without a handler; any other method needs
    // onMethod first.
    const bool known = name == "initialize" || name == "ping" || handlers_.count(name) != 0;
    if (!known) return sendResponse(replyId, unexpected(methodNotFound()));
    // Absent params become an empty object, so handlers always receive an object; params of any
    // other type, an array included, are refused.
    json::Value params = json::Value::object();
    if (paramsIt != message.end()) {
        if (!paramsIt->is_object()) return sendResponse(replyId, unexpected(invalidParams()));
        params = *paramsIt;
    }
    if (name == "ping") return sendResponse(replyId, json::Value::object());
    if (name == "initialize") return sendResponse(replyId, initialize(params));
    // Only the shape needed by tools/call and resources/read is checked here; anything deeper is
    // left to the handler.
    if (!paramsFit(name, params)) return sendResponse(replyId, unexpected(invalidParams()));
    dispatch(replyId, name, params);
}

// protocolVersion must be text. The hook may refuse with its own error, which is passed on
// unchanged. Otherwise the negotiated version, the capabilities and the server info are returned.
MCPServer::Result MCPServer::initialize(const json::Value& params) {
    const auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) return unexpected(invalidParams());
    if (initializeHook_) {
        if (auto refused = initializeHook_()) return unexpected(*refused);
    }
    json::Value result = json::Value::object();
    result["protocolVersion"] = negotiatedProtocolVersion(requested->get<std::string>());
    result["capabilities"] = capabilities_;
    result["serverInfo"] = {{"name", info_.name}, {"title", info_.title}, {"version", info_.version}};
    return result;
}

// inFlight_ rises before the handler runs and falls only in answered(). The shared atomic flag
// makes the Reply one-shot across threads and copies: a second call returns without posting, so
// inFlight_ falls once per request. The id is captured by copy, since the message it came from is
// gone by the time the reply arrives.
void MCPServer::dispatch(const json::Value& id, const std::string& method, const json::Value& params) {
    ++inFlight_;
    std::weak_ptr<MCPServer> weak = weak_from_this();
    std::shared_ptr<SerialExecutor> executor = executor_;
    auto once = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [weak, executor, once, id](Result result) {
        if (once->exchange(true)) return;
        executor->async([weak, id, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->answered(id, std::move(result));
        });
    };
    handlers_[method](params, std::move(reply));
}

// After the reply, a session whose input has ended may now be done; otherwise a slot is free
// again, and pump resumes reading.
void MCPServer::answered(const json::Value& id, Result result) {
    --inFlight_;
    sendResponse(id, result);
    if (inputEnded_ || stopped_) {
        finishIfDone();
        return;
    }
    pump();
}

} // namespace vesk::zavon
