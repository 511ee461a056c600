#pragma once
// One running local MCP endpoint: the session lock that marks a live server, the socket
// transport, the host serving on it and the published handshake file. Starting runs in
// a fixed order (lock, reap what a dead server left, listen and serve, publish) and
// rolls back whatever it did when a later step fails; stopping withdraws the handshake
// first, then stops the host, closes the socket and releases the lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MCP/Endpoint/Handshake.h"
#include "MCP/Endpoint/UnixSocketTransport.h"
#include "MCP/Host/MCPServerHost.h"

namespace vesk::mcp {

// "local MCP endpoint is busy: " + path, or "refusing unsafe local MCP endpoint " +
// path + ": " + reason.
struct MCPLocalEndpointError {
    enum class Kind { busy, unsafeEndpoint };
    Kind kind;
    std::string path;
    std::string reason;
    std::string description() const;
};

// The exclusive flock on the empty ".mcp-session.lock"; released with the object.
class EndpointSessionLock {
public:
    static Expected<std::unique_ptr<EndpointSessionLock>, MCPLocalEndpointError> acquire(const std::string& path);
    ~EndpointSessionLock();

private:
    explicit EndpointSessionLock(int fd) : fd_(fd) {}
    int fd_;
};

enum class ReapResult { nothingToReap, reaped, busy };

namespace EndpointReaper {
// Removes a stale socket, its handshake file and day-old handshake temporaries; the
// lock proves the caller holds the session lock.
Expected<ReapResult, MCPLocalEndpointError> reap(const MCPLocalEndpointPaths& paths, const EndpointSessionLock& lock,
                                                 double nowSince1970);
bool reapHandshakeTemporaries(const std::string& handshakePath, double nowSince1970);
} // namespace EndpointReaper

class MCPLocalServerSession : public std::enable_shared_from_this<MCPLocalServerSession> {
public:
    using StartDone = std::function<void(Expected<std::shared_ptr<MCPLocalServerSession>, std::string>)>;

    // `done` is called once, from any thread, with the running session or the
    // description of what failed (after the rollback).
    static void start(std::shared_ptr<MCPServerHost> host, const MCPLocalEndpointPaths& paths, StartDone done,
                      MCPBridgeHandshakeSystemCalls handshakeCalls = MCPBridgeHandshakeSystemCalls::live(),
                      UnixSocketSystemCalls socketCalls = UnixSocketSystemCalls::live());
    static Expected<ReapResult, MCPLocalEndpointError> reapStale(const MCPLocalEndpointPaths& paths);

    // Idempotent; `done` runs when the lock is released (at once for a second call).
    void stop(std::function<void()> done = {});
    ~MCPLocalServerSession();

    const std::shared_ptr<UnixSocketServerTransport>& transport() const { return transport_; }

private:
    MCPLocalServerSession() = default;

    std::mutex mutex_;
    std::shared_ptr<MCPServerHost> host_;
    std::shared_ptr<UnixSocketServerTransport> transport_;
    std::optional<MCPBridgeHandshakeOwnership> handshakeOwnership_;
    std::unique_ptr<EndpointSessionLock> sessionLock_;
    bool stopped_ = false;
};

} // namespace vesk::mcp
