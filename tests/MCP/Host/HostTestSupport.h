/*
 * Builds an MCPServerHost whose work runs on a ManualSerialQueue, so nothing asynchronous happens
 * until run() drains it. HostRig owns the queue, the fake adapter, the audit log, a mutable
 * consent snapshot, a confirmation hook and a list of observer events. Tests start the host with
 * startGeneric on an in-memory pair, or on a FakeListener whose offer() hands over connections.
 * They then talk through send, replies and exchange and read back trail() and observed. The fakes
 * count their calls and can park completions in vectors, which the test later invokes to resume
 * the host.
 */
#pragma once
// A host on manual queues for tests: a fake adapter whose operations can hold their
// completions until the test releases them, an audit storage that fails at its N-th
// write, a fake listener, and a client end of an in-memory transport.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MCP/Audit/AuditLog.h"
#include "MCP/Host/MCPServerHost.h"
#include "MCP/Host/ToolCallPipeline.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk::mcp::hosttest {

// Dereferences the parse result unchecked, so the input must be valid JSON.
inline json::Value jsonOf(const char* text) { return *json::parse(text); }

class FakeAdapter : public MCPAppAdapter {
public:
    // One tool per tier: read, write and destructive. The "count" schema allows only integers from
    // 1 to 10.
    std::vector<MCPToolDescriptor> toolList{
        MCPToolDescriptor("echo", "Echoes.", jsonOf(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})"),
                          ToolTier::read, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        MCPToolDescriptor("count", "Counts.", jsonOf(R"({"type":"object","properties":{"by":{"type":"integer","minimum":1,"maximum":10}},"required":["by"]})"),
                          ToolTier::write, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        MCPToolDescriptor("reset", "Resets.", json::Value::object(), ToolTier::destructive, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt),
    };
    std::vector<MCPResourceDescriptor> resourceList{
        MCPResourceDescriptor("demo://status", "status", std::nullopt, std::string("text/plain"))};

    bool holdPrepare = false;
    bool holdExecute = false;
    std::optional<AdapterError> prepareError;
    // The default outcome's "ran" text is what tests search for in replies.
    Expected<MCPToolCallOutcome, AdapterError> executeResult = MCPToolCallOutcome::success({textContent("ran")});
    std::optional<AdapterError> readError;
    // heldPrepares and heldPrepareArguments are filled together, so index i in one matches index i
    // in the other.
    std::vector<Completion<MCPPreparedToolCall>> heldPrepares;
    std::vector<json::Value> heldPrepareArguments;
    std::vector<Completion<MCPToolCallOutcome>> heldExecutes;
    int prepareCalls = 0;
    int executeCalls = 0;

    AppProduct product() const override { return AppProduct::vesk(); }
    std::vector<MCPToolDescriptor> tools() const override { return toolList; }
    std::vector<MCPResourceDescriptor> resources() const override { return resourceList; }

    void prepareToolCall(const std::string& name, const json::Value& arguments,
                         Completion<MCPPreparedToolCall> done) override {
        // Counted before the hold check, so parked calls count too.
        ++prepareCalls;
        if (holdPrepare) {
            heldPrepares.push_back(std::move(done));
            heldPrepareArguments.push_back(arguments);
            return;
        }
        answerPrepare(name, arguments, done);
    }
    void answerPrepare(const std::string& name, const json::Value& arguments, const Completion<MCPPreparedToolCall>& done) {
        if (prepareError) return done(unexpected(*prepareError));
        // The description "do <name>" becomes the audit detail, such as "do count".
        done(MCPPreparedToolCall(arguments, "do " + name, std::nullopt));
    }
    // Answers with the name "held" and the stored arguments. The completion stays in the vector
    // after it is called, and i must be a valid index.
    void releasePrepare(std::size_t i = 0) { answerPrepare("held", heldPrepareArguments[i], heldPrepares[i]); }

    void executePreparedToolCall(const std::string&, const MCPPreparedToolCall&,
                                 Completion<MCPToolCallOutcome> done) override {
        ++executeCalls;
        if (holdExecute) return heldExecutes.push_back(std::move(done));
        done(executeResult);
    }
    void callTool(const std::string&, const json::Value&, Completion<Content> done) override {
        // Ignores its inputs and always answers the text "called".
        done(Content{textContent("called")});
    }
    void readResource(const std::string& uri, Completion<Content> done) override {
        if (readError) return done(unexpected(*readError));
        // Echoes the URI in a text/plain item whose text is always "count=0".
        json::Value item{{"uri", uri}, {"mimeType", "text/plain"}, {"text", "count=0"}};
        done(Content{item});
    }
};

// Fails its `failAt`-th write (1-based; 0 never), and latches the log like a real one.
class FailingAuditStorage : public AuditLogStorage {
public:
    // writes_ is incremented before the comparison, so the first write is 1 and a failAt of 0
    // never matches.
    explicit FailingAuditStorage(int failAt) : failAt_(failAt) {}
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry&) override {
        // Only the write whose number equals failAt fails; later writes succeed again here.
        if (++writes_ == failAt_) return unexpected(AuditLog::PersistenceError::ioFailure);
        return std::optional<std::vector<AuditLog::Entry>>();
    }

private:
    int failAt_;
    int writes_ = 0;
};

// A listener whose connections the test hands over one at a time.
class FakeListener : public MCPConnectionListener {
public:
    std::shared_ptr<AuditLog> installed;
    bool failConnect = false;
    int accepts = 0;
    bool connected = false;
    bool disconnected = false;
    // Holds at most one accept callback, the one offer() or disconnect() will answer.
    std::function<void(Expected<Connection, std::string>)> pendingAccept;

    void installAuditLog(std::shared_ptr<AuditLog> audit) override { installed = std::move(audit); }
    void connect(std::function<void(Expected<void, std::string>)> done) override {
        // This message reaches the start completion as the StartError message.
        if (failConnect) return done(unexpected(std::string("bind failed")));
        connected = true;
        done({});
    }
    void acceptConnection(std::function<void(Expected<Connection, std::string>)> done) override {
        ++accepts;
        // Once disconnected, every later accept fails at once with "closed".
        if (disconnected) return done(unexpected(std::string("closed")));
        pendingAccept = std::move(done);
    }
    void disconnect(std::function<void()> done) override {
        disconnected = true;
        // The member is cleared before the callback runs, so an accept issued from inside the
        // callback is not wiped by the clear.
        if (auto pending = std::move(pendingAccept)) {
            pendingAccept = nullptr;
            pending(unexpected(std::string("closed")));
        }
        done();
    }
    // Hands over a connection; answers the client end.
    std::shared_ptr<zavon::InMemoryTransport> offer() {
        // Requires a pending accept: calling an empty std::function throws std::bad_function_call.
        auto [client, server] = zavon::InMemoryTransport::makePair();
        auto pending = std::move(pendingAccept);
        pendingAccept = nullptr;
        pending(Connection(server));
        return client;
    }
};

// The hooks and observer capture this, so a HostRig must stay where it was built and must not be
// copied or moved.
struct HostRig {
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("zavon.mcp.host");
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
    std::shared_ptr<AuditLog> audit;
    // Read by the authorization hook on every request, so a test can change it between requests.
    ConsentSnapshot consent{true, false, false};
    bool holdConfirm = false;
    bool confirmAnswer = true;
    // Each parked confirmation takes the user's answer as a bool when the test calls it.
    std::vector<std::function<void(bool)>> heldConfirms;
    std::vector<std::string> observed;
    std::shared_ptr<MCPServerHost> host;
    std::shared_ptr<zavon::InMemoryTransport> client;

    // `failAuditAt` 0: an in-memory log; N: a log over a storage failing its N-th write.
    explicit HostRig(int failAuditAt = 0, std::optional<MCPConnectionObserver> observer = std::nullopt,
                     bool allowEphemeralAudit = true) {
        // A positive failAuditAt uses FailingAuditStorage; otherwise an in-memory log holding up
        // to 1000 entries.
        if (failAuditAt > 0)
            audit = std::make_shared<AuditLog>(std::make_unique<FailingAuditStorage>(failAuditAt),
                                               std::vector<AuditLog::Entry>{}, AuditLog::RetentionPolicy(500, 1 << 20, 1));
        else
            audit = std::make_shared<AuditLog>(1000);
        // With no observer given, the host reports to the recording observer that fills observed.
        if (!observer) observer = recordingObserver();
        HostDependencies deps(
            [this](HostDependencies::AuthorizationDone done) { done(AuthorizationSnapshot{consent}); },
            [this](std::string, std::string, std::function<void(bool)> done) {
                if (holdConfirm) return heldConfirms.push_back(std::move(done));
                done(confirmAnswer);
            });
        MCPServerHostOptions options;
        options.queue = queue;
        options.allowEphemeralAuditForTesting = allowEphemeralAudit;
        // A fixed clock of 0.0 keeps time values identical between runs.
        options.clock = [] { return 0.0; };
        host = MCPServerHost::create(MCPServerIdentity{"app.zavon.vesk", "Zavon Photo", "9.9"}, adapter, audit,
                                     std::move(deps), std::move(*observer), options);
    }

    // Each hook records its event and calls done at once, so the host never waits on the observer.
    MCPConnectionObserver recordingObserver() {
        MCPConnectionObserver observer;
        observer.connectionDidOpen = [this](std::uint64_t id, MCPConnectionObserver::Done done) {
            observed.push_back("open " + std::to_string(id));
            done();
        };
        observer.connectionDidClose = [this](std::uint64_t id, MCPConnectionObserver::Done done) {
            observed.push_back("close " + std::to_string(id));
            done();
        };
        observer.callDidBegin = [this](std::uint64_t id, std::string tool, MCPConnectionObserver::Done done) {
            observed.push_back("begin " + std::to_string(id) + " " + tool);
            done();
        };
        observer.callDidEnd = [this](std::uint64_t id, MCPConnectionObserver::Done done) {
            observed.push_back("end " + std::to_string(id));
            done();
        };
        return observer;
    }

    // Host work only happens here; until run() is called, sent lines sit unprocessed.
    void run() { queue->runAll(); }

    // Starts the generic path on an in-memory pair.
    void startGeneric() {
        auto [clientEnd, serverEnd] = zavon::InMemoryTransport::makePair();
        client = clientEnd;
        bool started = false;
        // started is captured by reference, which is why run() is called before this function
        // returns.
        host->start(serverEnd, [&](Expected<void, MCPServerHost::StartError> r) { started = bool(r); });
        run();
        EXPECT_TRUE(started);
    }
    void handshake() {
        // Sends initialize and then the initialized notification. The replies() call discards the
        // initialize reply, so the next exchange sees only its own.
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        replies();
    }
    void send(const std::string& line) {
        client->send(line);
        run();
    }
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        while (client->queuedCount() > 0)
            client->receive([&](std::optional<std::string> m) { out.push_back(m.value_or("<end>")); });
        return out;
    }
    // One request line and its one reply (or "" when none came).
    std::string exchange(const std::string& line) {
        send(line);
        auto got = replies();
        // When several replies are queued, only the last is returned.
        return got.empty() ? std::string() : got.back();
    }
    // tools/call; answers the result object (or the error object).
    json::Value callTool(const std::string& name, const char* arguments = nullptr) {
        json::Value params{{"name", name}};
        if (arguments) params["arguments"] = jsonOf(arguments);
        json::Value request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}};
        const std::string reply = exchange(request.dump());
        // Returns JSON null when no reply came, so callers can tell silence apart from an error.
        if (reply.empty()) return nullptr;
        json::Value parsed = jsonOf(reply.c_str());
        return parsed.contains("result") ? parsed["result"] : parsed["error"];
    }
    // The audit trail as "phase tier tool detail [reason]" lines.
    std::vector<std::string> trail() const {
        std::vector<std::string> out;
        for (const auto& e : audit->recent(1000)) {
            // The detail can be empty, which yields the doubled spaces seen in expected trails.
            std::string line = std::string(rawValue(e.phase)) + " " + rawValue(e.tier) + " " + e.tool + " " + e.detail;
            if (e.reason) line += " " + *e.reason;
            out.push_back(line);
        }
        return out;
    }
};

inline std::string firstText(const json::Value& result) {
    // Answers "" for a non-object, a missing "content" or empty content, and when the first item
    // has no "text".
    if (!result.is_object() || !result.contains("content") || result["content"].empty()) return "";
    return result["content"][0].value("text", "");
}

} // namespace vesk::mcp::hosttest
