/*
 * Runs the server host as an actor on its serial queue. Public entry points post their work onto
 * the queue, and most awaited answers come back through hop(), which lets a step run at most once,
 * on the queue, and only while the host still exists. prepare() builds each session's registries,
 * its cached list JSON and a fresh handshake gate. registerHandlers() binds the MCP methods to
 * these, checking the handshake phase and the generation they were registered with. The listening
 * path loops through acceptNext, accepted, connectionOpened, sessionEnded, connectionClosed and
 * back to acceptNext, recording each connection's open and close in the audit log.
 */
#include "MCP/Host/MCPServerHost.h"

#include <atomic>
#include <tuple>
#include <utility>

#include "MCP/Host/ToolCallPipeline.h"
#include "MCP/Tools/AuditText.h"
#include "Platform/Log/Log.h"

namespace vesk::mcp {

namespace {

// These are the fixed JSON-RPC errors the handlers answer with; each pairs a protocol code with a
// constant message.
zavon::RpcError serverUnavailableError() { return {zavon::rpc::kInternalError, "Server unavailable"}; }
zavon::RpcError auditUnavailableError() { return {zavon::rpc::kInternalError, "Audit unavailable"}; }
zavon::RpcError resourceNotFoundError() { return {zavon::rpc::kResourceNotFound, "Resource not found"}; }
zavon::RpcError resourceReadFailedError() { return {zavon::rpc::kInternalError, "Resource read failed"}; }
zavon::RpcError notInitializedError() { return {zavon::rpc::kInvalidRequest, "Server is not initialized"}; }
zavon::RpcError alreadyInitializedError() { return {zavon::rpc::kInvalidRequest, "Server is already initialized"}; }

// listChanged is false because the lists are read only in prepare() and stay fixed for a session.
json::Value serverCapabilities() {
    return {{"resources", {{"listChanged", false}}}, {"tools", {{"listChanged", false}}}};
}

// The host's queue when the application gives none: one for the process, never
// destroyed, so that no host can end up destroying the queue from its own thread.
std::shared_ptr<SerialExecutor> defaultHostQueue() {
    // The local static is initialised once, even under concurrent first calls. Every caller gets a
    // copy of the same pointer, so all hosts built without a queue share one serial queue.
    static auto* queue = new std::shared_ptr<SerialExecutor>(std::make_shared<SerialQueue>("zavon.mcp.host"));
    return *queue;
}

// Pairs the lifecycle kind with its description, so a StartError carries both.
MCPServerHost::StartError lifecycleError(MCPServerHost::LifecycleError error) {
    return {error, MCPServerHost::description(error)};
}

// For example, listOf("tools", []) gives {"tools": []}, the shape of every list reply.
json::Value listOf(const char* key, const json::Value& items) { return {{key, items}}; }

} // namespace

// An empty Content still yields "content": [] instead of omitting the key. The tools/call fallback
// relies on that, with isError true.
json::Value toolResult(const Content& content, bool isError) {
    json::Value result = json::Value::object();
    result["content"] = json::Value::array();
    for (const auto& item : content) result["content"].push_back(item);
    result["isError"] = isError;
    return result;
}

json::Value toolErrorResult(const std::string& message) { return toolResult({textContent(message)}, true); }

// consent is derived from authorization: it asks for a full snapshot and passes on only its
// consent part.
HostDependencies::HostDependencies(Authorization authorization_, ConfirmDestructive confirmDestructive_)
    : authorization(std::move(authorization_)), confirmDestructive(std::move(confirmDestructive_)) {
    // It captures a copy of the authorization member rather than this, so the closure stays usable
    // after the HostDependencies is copied or moved.
    consent = [authorization = authorization](std::function<void(ConsentSnapshot)> done) {
        authorization([done = std::move(done)](AuthorizationSnapshot snapshot) { done(snapshot.consent); });
    };
}

// Every case returns, so the final empty string is reached only for a value outside the
// enumerators.
const char* MCPServerHost::description(LifecycleError error) {
    switch (error) {
    case LifecycleError::alreadyRunning:
        return "MCPServerHost is already running; stop it before starting another session.";
    case LifecycleError::serverReplaced:
        return "MCPServerHost start was interrupted because its server instance was replaced.";
    case LifecycleError::connectionObserverRequired:
        return "A UDS MCPServerHost requires a connection-scoped consent observer (pass "
               "consentState.connectionObserver()); refusing to start with the .ignore default so write/destructive "
               "opt-ins cannot silently persist across reconnect.";
    case LifecycleError::persistentAuditRequired:
        return "A UDS MCPServerHost requires a persistent app-owned audit log; refusing to bind with an ephemeral "
               "process-only audit trail.";
    }
    return "";
}

// Construction goes only through create(), so a shared_ptr owns the host from the start. Without
// one, weak_from_this() in post() and hop() would be empty and every posted step would be skipped
// silently.
std::shared_ptr<MCPServerHost> MCPServerHost::create(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
                                                     std::shared_ptr<AuditLog> audit, HostDependencies dependencies,
                                                     MCPConnectionObserver observer, Options options) {
    return std::shared_ptr<MCPServerHost>(new MCPServerHost(std::move(identity), std::move(adapter), std::move(audit),
                                                            std::move(dependencies), std::move(observer),
                                                            std::move(options)));
}

// The queue falls back to the process-wide default when the options give none. clock_ may stay
// empty, in which case now() uses AuditLog::now.
MCPServerHost::MCPServerHost(MCPServerIdentity identity, std::shared_ptr<MCPAppAdapter> adapter,
                             std::shared_ptr<AuditLog> audit, HostDependencies dependencies,
                             MCPConnectionObserver observer, Options options)
    : identity_(std::move(identity)),
      adapter_(std::move(adapter)),
      audit_(std::move(audit)),
      deps_(std::move(dependencies)),
      observer_(std::move(observer)),
      allowsEphemeralAuditForTesting_(options.allowEphemeralAuditForTesting),
      queue_(options.queue ? std::move(options.queue) : defaultHostQueue()),
      clock_(std::move(options.clock)) {}

MCPServerHost::~MCPServerHost() = default;

// The host is held only weakly while the work is queued: if the last owner releases it first, the
// work is dropped unrun, so nothing posted keeps the host alive.
void MCPServerHost::post(std::function<void(MCPServerHost&)> work) {
    std::weak_ptr<MCPServerHost> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Turns a host step into a completion that outside code may invoke from any thread. The atomic
// flag lets only the first invocation through. The arguments are moved into a tuple and replayed
// on the queue, where the step runs only if the host still exists. The queue is captured by its
// own pointer, so posting does not need the host.
template <class... A>
std::function<void(A...)> MCPServerHost::hop(std::type_identity_t<std::function<void(MCPServerHost&, A...)>> step) {
    std::weak_ptr<MCPServerHost> weak = weak_from_this();
    std::shared_ptr<SerialExecutor> queue = queue_;
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [weak, queue, once, step = std::move(step)](A... args) {
        if (once->exchange(true)) return; // a completion moves the host on once
        queue->async([weak, step, args = std::make_tuple(std::move(args)...)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            std::apply([&](auto&&... a) { step(*self, std::move(a)...); }, std::move(args));
        });
    };
}

double MCPServerHost::now() const { return clock_ ? clock_() : AuditLog::now(); }

// Once the log has failed, nothing more is written and false is returned, so callers treat an
// unhealthy log and a failed write alike. The reason is passed as a view into the optional, which
// lives for the whole call.
bool MCPServerHost::writeEntry(const std::string& tool, ToolTier tier, AuditLog::Entry::Phase phase,
                               const std::string& detail, std::optional<std::string> reason) {
    if (!auditHealthy_) return false;
    std::optional<std::string_view> why;
    if (reason) why = *reason;
    if (audit_->record(AuditLog::Entry::make(now(), tool, tier, phase, detail, why))) return true;
    markAuditFailed();
    return false;
}

// Only the first failure flips the flag and logs the warning; no path sets the log healthy again.
void MCPServerHost::markAuditFailed() {
    if (!auditHealthy_) return;
    auditHealthy_ = false;
    log::named("zavon.mcp.host").warning("An audit entry could not be written; the host refuses every request from now on.");
}

// ---- preparation and handlers ---------------------------------------------------

std::shared_ptr<zavon::MCPServer> MCPServerHost::makeServer() {
    return zavon::MCPServer::create({identity_.name, identity_.title, identity_.version}, serverCapabilities(), queue_);
}

// A server is created only when none exists: the listening path replaces server_ before calling,
// while the generic path may reuse one. The lifecycle moves from idle to prepared; prepared or
// running is left as it is.
void MCPServerHost::prepare() {
    if (!server_) server_ = makeServer();
    if (lifecycle_ == Lifecycle::idle) lifecycle_ = Lifecycle::prepared;
    // Read again at every preparation, so each session sees the current catalogue.
    toolRegistry_ = ToolRegistry(adapter_->tools());
    resourceRegistry_ = ResourceRegistry(adapter_->resources());
    // The lists are fixed for the session: encode them once, not at every request.
    toolsJson_ = json::Value::array();
    for (const auto& tool : toolRegistry_.tools()) toolsJson_.push_back(tool.toJson());
    resourcesJson_ = json::Value::array();
    for (const auto& resource : resourceRegistry_.resources()) resourcesJson_.push_back(resource.toJson());
    // A new gate for each preparation means every session must complete its own initialize
    // handshake, even on a reused server.
    initializationGate_ = std::make_shared<InitializationGate>();
    // The handlers capture the current generation_, so both callers bump it before calling
    // prepare().
    registerHandlers(*server_, generation_, initializationGate_);
}

void MCPServerHost::registerHandlers(zavon::MCPServer& server, std::uint64_t generation,
                                     const std::shared_ptr<InitializationGate>& gate) {
    using Phase = InitializationGate::Phase;
    using Reply = zavon::MCPServer::Reply;
    std::weak_ptr<MCPServerHost> weak = weak_from_this();

    // Rejects a second initialize on the same gate with alreadyInitialized.
    server.setInitializeHook([gate]() -> std::optional<zavon::RpcError> {
        if (gate->phase != Phase::uninitialized) return alreadyInitializedError();
        gate->phase = Phase::initializeAccepted;
        return std::nullopt;
    });
    // Requests are served only after the initialized notification has followed an accepted
    // initialize; a notification without one changes nothing.
    server.onInitialized([gate] {
        if (gate->phase == Phase::initializeAccepted) gate->phase = Phase::initialized;
    });
    // A connection that closed takes its calls with it: nothing it asked for runs after.
    server.onConnectionClosed([weak, generation] {
        // The generation captured at registration limits the drop to this session's calls.
        if (auto host = weak.lock()) host->dropQueuedCalls(generation);
    });

    // The guards every method shares: the handshake first, then a live host on the
    // same generation; otherwise the method's fallback.
    auto guarded = [weak, gate, generation](std::function<void(Reply)> fallback,
                                            std::function<void(MCPServerHost&, const json::Value&, Reply)> handler) {
        // The checks run in order. A request before the handshake completes gets notInitialized
        // even if the host is gone. Only after that do a released host or a newer generation turn
        // the request into the method's fallback answer.
        return [weak, gate, generation, fallback, handler](const json::Value& params, Reply reply) {
            if (gate->phase != Phase::initialized) return reply(unexpected(notInitializedError()));
            auto host = weak.lock();
            if (!host || host->generation_ != generation) return fallback(std::move(reply));
            handler(*host, params, std::move(reply));
        };
    };
    // The list methods fall back to an empty list rather than an error.
    auto emptyList = [](const char* key) {
        return [key](Reply reply) { reply(listOf(key, json::Value::array())); };
    };

    server.onMethod("tools/list", guarded(emptyList("tools"), [generation](MCPServerHost& h, const json::Value&, Reply r) {
        h.handleListTools(generation, std::move(r));
    }));
    server.onMethod("resources/list",
                    guarded(emptyList("resources"), [generation](MCPServerHost& h, const json::Value&, Reply r) {
                        h.handleListResources(generation, std::move(r));
                    }));
    // resources/read falls back to a server-unavailable error.
    server.onMethod("resources/read", guarded([](Reply reply) { reply(unexpected(serverUnavailableError())); },
                                              [generation](MCPServerHost& h, const json::Value& params, Reply r) {
                                                  h.handleReadResource(params["uri"].get<std::string>(), generation,
                                                                       std::move(r));
                                              }));
    // tools/call falls back to a tool result flagged as an error with no content, not to an RPC
    // error.
    server.onMethod("tools/call", guarded([](Reply reply) { reply(toolResult({}, true)); },
                                          [generation](MCPServerHost& h, const json::Value& params, Reply r) {
                                              h.handleCallTool(params, generation, std::move(r));
                                          }));
}

// Checked twice: once when the request arrives, and again when the authorization answer comes back
// on the queue, because a new session may have begun in between. Audit health is checked only
// before asking. Consent that is off gives an empty list, not an error.
void MCPServerHost::handleListTools(std::uint64_t generation, zavon::MCPServer::Reply reply) {
    if (generation != generation_ || !auditHealthy_) return reply(listOf("tools", json::Value::array()));
    deps_.authorization(hop<AuthorizationSnapshot>([generation, reply](MCPServerHost& h, AuthorizationSnapshot s) {
        if (!s.consent.enabled || generation != h.generation_) return reply(listOf("tools", json::Value::array()));
        reply(listOf("tools", h.toolsJson_));
    }));
}

// Same shape as handleListTools, over the cached resources JSON.
void MCPServerHost::handleListResources(std::uint64_t generation, zavon::MCPServer::Reply reply) {
    if (generation != generation_ || !auditHealthy_) return reply(listOf("resources", json::Value::array()));
    deps_.authorization(hop<AuthorizationSnapshot>([generation, reply](MCPServerHost& h, AuthorizationSnapshot s) {
        if (!s.consent.enabled || generation != h.generation_) return reply(listOf("resources", json::Value::array()));
        reply(listOf("resources", h.resourcesJson_));
    }));
}

// Every step checks again, because each await can cross a session change or an audit failure. For
// a known URI the trail is requested, allowed, then completed or failed; an unknown URI gets
// requested, then failed with unknown-resource. A failed write of requested, allowed or completed
// answers auditUnavailable; the denied and failed entries are written best effort.
void MCPServerHost::handleReadResource(const std::string& uri, std::uint64_t generation, zavon::MCPServer::Reply reply) {
    using Phase = AuditLog::Entry::Phase;
    if (generation != generation_) return reply(unexpected(serverUnavailableError()));
    if (!auditHealthy_) return reply(unexpected(auditUnavailableError()));
    // Membership is decided now, against this session's registry, and carried into both
    // completions.
    const bool known = resourceRegistry_.contains(uri);
    // 503 leaves room for the prefix within the entry's 512 scalars.
    const std::string name =
        known ? "resource:" + MCPAuditText::normalized(uri, 503, "unavailable") : std::string("resource:unknown");

    deps_.authorization(hop<AuthorizationSnapshot>([=](MCPServerHost& h, AuthorizationSnapshot s) {
        // Consent is checked before the generation, so a denial is recorded even for a stale
        // session.
        if (!s.consent.enabled) {
            h.writeEntry(name, ToolTier::read, Phase::denied, "", "gate");
            return reply(unexpected(resourceNotFoundError()));
        }
        if (generation != h.generation_) return reply(unexpected(serverUnavailableError()));
        if (!h.auditHealthy_) return reply(unexpected(auditUnavailableError()));
        if (!h.writeEntry(name, ToolTier::read, Phase::requested, "", std::nullopt))
            return reply(unexpected(auditUnavailableError()));
        if (!known) {
            h.writeEntry(name, ToolTier::read, Phase::failed, "", "unknown-resource");
            return reply(unexpected(resourceNotFoundError()));
        }
        if (!h.writeEntry(name, ToolTier::read, Phase::allowed, "", std::nullopt))
            return reply(unexpected(auditUnavailableError()));
        // The read result comes back through a second hop, so the adapter may answer on any
        // thread.
        h.adapter_->readResource(
            uri, h.hop<Expected<Content, AdapterError>>([=](MCPServerHost& h2, Expected<Content, AdapterError> read) {
                // A failed read is recorded even if the session changed meanwhile. Only a
                // successful read rechecks the generation and audit health before answering.
                if (!read) {
                    const bool unknown = read.error().kind == AdapterError::Kind::unknownResource;
                    h2.writeEntry(name, ToolTier::read, Phase::failed, "", unknown ? "unknown-resource" : "adapter-error");
                    return reply(unexpected(unknown ? resourceNotFoundError() : resourceReadFailedError()));
                }
                if (generation != h2.generation_) return reply(unexpected(serverUnavailableError()));
                if (!h2.auditHealthy_) return reply(unexpected(auditUnavailableError()));
                if (!h2.writeEntry(name, ToolTier::read, Phase::completed, "", std::nullopt))
                    return reply(unexpected(auditUnavailableError()));
                json::Value contents = json::Value::array();
                for (const auto& item : *read) contents.push_back(item);
                reply(json::Value{{"contents", contents}});
            }));
    }));
}

// All of tools/call, including its checks and audit entries, is handled by ToolCallPipeline, which
// reaches the host's private members as a friend.
void MCPServerHost::handleCallTool(const json::Value& params, std::uint64_t generation, zavon::MCPServer::Reply reply) {
    ToolCallPipeline::run(*this, params, generation, std::move(reply));
}

// ---- starting and stopping ------------------------------------------------------

void MCPServerHost::start(std::shared_ptr<zavon::Transport> transport, StartDone done,
                          std::function<void()> sessionEnded) {
    post([transport = std::move(transport), done = std::move(done),
          sessionEnded = std::move(sessionEnded)](MCPServerHost& h) mutable {
        h.startGeneric(std::move(transport), std::move(done), std::move(sessionEnded));
    });
}

// Bumps the generation before prepare(), so the new handlers carry it, then starts the server on
// the transport. The snapshot g shows whether anything replaced the server or changed the
// lifecycle during server->start(). There is no observer check, no audit persistence check and no
// connection event on this path.
void MCPServerHost::startGeneric(std::shared_ptr<zavon::Transport> transport, StartDone done,
                                 std::function<void()> sessionEnded) {
    // Only a running host is refused; a prepared one is taken over.
    if (lifecycle_ == Lifecycle::running) return done(unexpected(lifecycleError(LifecycleError::alreadyRunning)));
    if (!server_) server_ = makeServer();
    auto server = server_;
    lifecycle_ = Lifecycle::prepared;
    const std::uint64_t g = generation_;
    generation_ = g + 1;
    prepare();
    // sessionEnded is invoked straight from the server's callback, not hopped, so it runs on
    // whatever thread the server calls it from.
    auto started = server->start(std::move(transport), [sessionEnded = std::move(sessionEnded)] {
        if (sessionEnded) sessionEnded();
    });
    // State is reset only if this server is still current, so a replacement is not torn down. The
    // extra bump invalidates the handlers just registered. The failed server is stopped either
    // way.
    if (!started) {
        if (server_ == server) {
            server_.reset();
            initializationGate_.reset();
            lifecycle_ = Lifecycle::idle;
            generation_ += 1;
        }
        server->stop();
        return done(unexpected(StartError{std::nullopt, started.error()}));
    }
    // Example: g = 4 sets generation_ to 5 before the start; any other value afterwards means
    // another session change came in between.
    if (server_ != server || lifecycle_ != Lifecycle::prepared || generation_ != g + 1) {
        server->stop();
        return done(unexpected(lifecycleError(LifecycleError::serverReplaced)));
    }
    lifecycle_ = Lifecycle::running;
    done({});
}

void MCPServerHost::start(std::shared_ptr<MCPConnectionListener> listener, StartDone done) {
    post([listener = std::move(listener), done = std::move(done)](MCPServerHost& h) mutable {
        h.startListening(std::move(listener), std::move(done));
    });
}

// The two socket-path requirements are checked before the running check, so a misconfigured host
// is refused in any state. Bumping the generation claims this start: the connect answer counts
// only if the lifecycle is still prepared and the generation is still g + 1.
void MCPServerHost::startListening(std::shared_ptr<MCPConnectionListener> listener, StartDone done) {
    if (!observer_.enforcesConnectionScopedConsent)
        return done(unexpected(lifecycleError(LifecycleError::connectionObserverRequired)));
    if (!audit_->isPersistent() && !allowsEphemeralAuditForTesting_)
        return done(unexpected(lifecycleError(LifecycleError::persistentAuditRequired)));
    if (lifecycle_ == Lifecycle::running) return done(unexpected(lifecycleError(LifecycleError::alreadyRunning)));
    lifecycle_ = Lifecycle::prepared;
    const std::uint64_t g = generation_;
    generation_ = g + 1;
    // The audit log is handed over before connect(), as the listener contract requires.
    listener->installAuditLog(audit_);
    listener->connect(hop<Expected<void, std::string>>(
        [listener, done, g](MCPServerHost& h, Expected<void, std::string> connected) {
            const bool unchanged = h.lifecycle_ == Lifecycle::prepared && h.generation_ == g + 1;
            if (!connected) {
                // The start is rolled back only if nothing else changed since; g + 2 makes sure
                // the claimed generation g + 1 is never seen again.
                if (unchanged) {
                    h.lifecycle_ = Lifecycle::idle;
                    h.generation_ = g + 2;
                }
                return done(unexpected(StartError{std::nullopt, connected.error()}));
            }
            // The listener connected but the start was superseded, so the listener is closed again
            // and the caller hears of it only after the disconnect completes.
            if (!unchanged) {
                listener->disconnect(
                    [done] { done(unexpected(lifecycleError(LifecycleError::serverReplaced))); });
                return;
            }
            h.connectionListener_ = listener;
            h.lifecycle_ = Lifecycle::running;
            // done is reported before the first accept is requested.
            done({});
            h.acceptNext(listener);
        }));
}

// A stop or a shut clears one of these two conditions, and that ends the accept loop.
bool MCPServerHost::stillListening(const std::shared_ptr<MCPConnectionListener>& listener) const {
    return lifecycle_ == Lifecycle::running && connectionListener_ == listener;
}

// Does nothing unless this listener is the current, running one, so a path reaching here late
// cannot close a newer listener or close twice. The disconnect's completion is ignored.
void MCPServerHost::shutListener(const std::shared_ptr<MCPConnectionListener>& listener) {
    if (!stillListening(listener)) return;
    connectionListener_.reset();
    lifecycle_ = Lifecycle::idle;
    generation_ += 1;
    listener->disconnect([] {});
}

// Each pass asks for one connection, and only connectionClosed starts the next pass, so
// connections are served one at a time.
void MCPServerHost::acceptNext(std::shared_ptr<MCPConnectionListener> listener) {
    if (!stillListening(listener)) return shutListener(listener);
    listener->acceptConnection(hop<Expected<MCPConnectionListener::Connection, std::string>>(
        [listener](MCPServerHost& h, Expected<MCPConnectionListener::Connection, std::string> c) {
            h.accepted(listener, std::move(c));
        }));
}

// State is cleared only if this server is still current; the generation bump makes its handlers
// answer with fallbacks.
void MCPServerHost::discardServer(const std::shared_ptr<zavon::MCPServer>& server) {
    if (server_ == server) {
        server_.reset();
        initializationGate_.reset();
        generation_ += 1;
    }
}

// Each connection gets a fresh server, and generation_ + 1 doubles as the connection id given to
// the observer. The opening is recorded before the observer hears of it. If the log is unhealthy
// or the write fails, the connection, its server and the listener are all closed, ending the loop.
void MCPServerHost::accepted(std::shared_ptr<MCPConnectionListener> listener,
                             Expected<MCPConnectionListener::Connection, std::string> c) {
    if (!c) return shutListener(listener); // the error itself is dropped
    auto connection = std::move(*c);
    // A stop may arrive while the accept is outstanding; the connection is then closed unserved.
    if (!stillListening(listener)) {
        connection->disconnect();
        return shutListener(listener);
    }
    server_ = makeServer();
    auto server = server_;
    const std::uint64_t id = generation_ + 1; // also the connection's identifier
    generation_ = id;
    prepare();
    if (!auditHealthy_ || !audit_->record(AuditLog::SystemEvent::connectionOpened, now())) {
        markAuditFailed();
        discardServer(server);
        connection->disconnect();
        server->stop();
        return shutListener(listener);
    }
    // Set before the observer is told, so a stop in between waits in whenConnectionClosed for this
    // connection's close.
    connectionOpen_ = true;
    // The server starts only after the observer's answer has come back on the queue.
    observer_.connectionDidOpen(id, hop<>((
                                        [listener, connection, server, id](MCPServerHost& h) {
                                            h.connectionOpened(listener, connection, server, id);
                                        })));
}

void MCPServerHost::connectionOpened(std::shared_ptr<MCPConnectionListener> listener,
                                     MCPConnectionListener::Connection c, std::shared_ptr<zavon::MCPServer> server,
                                     std::uint64_t id) {
    // A stop while the observer was told leaves nothing to serve.
    if (server_ != server) {
        // This still goes through sessionEnded, so the observer hears of the close and
        // connectionClosed handles it.
        c->disconnect();
        return sessionEnded(listener, server, id);
    }
    // Because ended is a hop, the server's session-end callback runs on the queue, at most once.
    auto ended = hop<>((
        [listener, server, id](MCPServerHost& h) { h.sessionEnded(listener, server, id); }));
    auto started = server->start(std::move(c), ended);
    // A server that fails to start ends the session at once, through the same close path.
    if (!started) sessionEnded(listener, server, id);
}

// The observer is told of the close first; only its answer, back on the queue, finishes the close.
void MCPServerHost::sessionEnded(std::shared_ptr<MCPConnectionListener> listener,
                                 std::shared_ptr<zavon::MCPServer> server, std::uint64_t id) {
    observer_.connectionDidClose(id, hop<>(([listener, server](MCPServerHost& h) {
                                     h.connectionClosed(listener, server);
                                 })));
}

// Records the close if the log is healthy, discards this connection's server, then releases
// whatever waits for the close, such as a pending stop. Accepting resumes only if the close was
// recorded and the listener is still current, so an audit failure ends listening.
void MCPServerHost::connectionClosed(std::shared_ptr<MCPConnectionListener> listener,
                                     std::shared_ptr<zavon::MCPServer> server) {
    bool recorded = false;
    if (auditHealthy_) {
        recorded = bool(audit_->record(AuditLog::SystemEvent::connectionClosed, now()));
        if (!recorded) markAuditFailed();
    }
    discardServer(server);
    server->stop();
    connectionOpen_ = false;
    // The list is emptied before any waiter runs, and connectionOpen_ is already false, so a
    // waiter that registers another one sees it run at once.
    for (auto& waiter : std::exchange(afterConnectionClosed_, {})) waiter();
    if (recorded && stillListening(listener)) return acceptNext(listener);
    shutListener(listener);
}

void MCPServerHost::whenConnectionClosed(std::function<void()> done) {
    if (connectionOpen_)
        afterConnectionClosed_.push_back(std::move(done));
    else
        done();
}

// Expired entries are pruned on every pass. The calls are collected first and cancelled after the
// erase, so cancel() never runs inside the erase over calls_.
void MCPServerHost::dropQueuedCalls(std::optional<std::uint64_t> generation) {
    std::vector<std::shared_ptr<ToolCallPipeline>> dropped;
    std::erase_if(calls_, [&](const std::weak_ptr<ToolCallPipeline>& weak) {
        auto call = weak.lock();
        if (!call) return true;
        // With a generation, only that session's calls are dropped; the others stay.
        if (generation && call->generation_ != *generation) return false;
        dropped.push_back(std::move(call));
        return true;
    });
    for (const auto& call : dropped) call->cancel(*this);
}

void MCPServerHost::whenRunningCallsEnded(std::function<void()> done) {
    if (runningAtStop_.empty())
        done();
    else
        afterRunningCalls_.push_back(std::move(done));
}

// Calls are matched by address. Example: two calls executing at stop; the first to end leaves one
// entry and returns, and the second empties the list and releases the waiters. A call that was not
// in the list returns early.
void MCPServerHost::runningCallEnded(const ToolCallPipeline& call) {
    const auto before = runningAtStop_.size();
    std::erase_if(runningAtStop_, [&](const std::shared_ptr<ToolCallPipeline>& c) { return c.get() == &call; });
    if (runningAtStop_.size() == before || !runningAtStop_.empty()) return;
    for (auto& waiter : std::exchange(afterRunningCalls_, {})) waiter();
}

// Posted, so it runs after anything already queued. The waiters are released at once whether or
// not a reason is given. The list is cleared, so a call that ends later finds nothing in
// runningAtStop_ and runs no waiter.
void MCPServerHost::stopWaitingForRunningCalls(std::optional<std::string> failedReason) {
    post([failedReason = std::move(failedReason)](MCPServerHost& h) {
        for (const auto& call : std::exchange(h.runningAtStop_, {}))
            if (failedReason) call->cutOff(h, *failedReason);
        for (auto& waiter : std::exchange(h.afterRunningCalls_, {})) waiter();
    });
}

// Detaches the server and listener, drops the gate and bumps the generation, so existing handlers
// fall back. Executing calls that have not yet answered are kept in runningAtStop_. The server
// itself is stopped only after those calls end, so their answers can still go out.
void MCPServerHost::stop(std::function<void()> done) {
    post([done = std::move(done)](MCPServerHost& h) {
        auto finished = [done] {
            if (done) done();
        };
        // With nothing to stop, done runs at once, which lets stop() be repeated.
        if (!h.server_ && !h.connectionListener_ && h.lifecycle_ == Lifecycle::idle) return finished();
        auto server = std::move(h.server_);
        auto listener = std::move(h.connectionListener_);
        // The resets after the moves leave the members empty instead of relying on their
        // moved-from state.
        h.server_.reset();
        h.connectionListener_.reset();
        h.initializationGate_.reset();
        h.lifecycle_ = Lifecycle::idle;
        h.generation_ += 1;
        // A call already executing may have changed the photo: its outcome goes on record
        // before the session ends and before the owner, told that the stop is done, lets
        // the log go (at quit, the log closes right after).
        for (const auto& weak : h.calls_)
            if (auto call = weak.lock(); call && call->executing_ && !call->answered_)
                h.runningAtStop_.push_back(std::move(call));
        // Every entry is removed from calls_; the executing calls stay reachable through
        // runningAtStop_.
        h.dropQueuedCalls(std::nullopt);
        std::weak_ptr<MCPServerHost> weak = h.weak_from_this();
        std::shared_ptr<SerialExecutor> queue = h.queue_;
        if (h.runningAtStop_.empty()) {
            if (server) server->stop();
        } else {
            // After the last one's answer, which is on its way through the queue: the
            // agent hears how its call ended.
            h.whenRunningCallsEnded([server, queue] {
                // The server and queue are captured by value, because the host may already be gone
                // when the last call ends.
                if (server) queue->async([server] { server->stop(); });
            });
        }
        // Done once the listener is closed, the running calls have ended and the
        // connection's close is on record.
        auto listenerClosed = [weak, queue, finished] {
            // The listener's disconnect may answer on any thread, so the rest is posted back onto
            // the queue. If the host is gone by then, done runs at once.
            queue->async([weak, finished] {
                auto self = weak.lock();
                if (!self) return finished();
                self->whenRunningCallsEnded([weak, finished] {
                    auto host = weak.lock();
                    if (!host) return finished();
                    host->whenConnectionClosed(finished);
                });
            });
        };
        // Without a listener, as on the generic path, the chain starts immediately.
        if (listener)
            listener->disconnect(listenerClosed);
        else
            listenerClosed();
    });
}

} // namespace vesk::mcp
