#pragma once
// The local MCP socket: a Unix stream socket in the private folder that serves one
// client at a time, and only a client that proves it holds the session token. A
// client first sends the token's 64 characters and a line feed; a wrong, slow,
// foreign or oversized client is cut off without a byte in reply and recorded in the
// audit log. An authenticated client becomes a connection transport that frames
// newline-delimited messages.
//
// One accept thread takes clients as they connect, each with its own deadline for its
// token, so silent clients never hold back one that authenticates. At most
// kMaximumWaitingClients wait at once; when they are all taken, the one that has waited
// longest (and at least kWaitingPlaceGrace) is closed to make room for the next, and
// recorded as not having authenticated in time. A client that
// authenticates while another agent is connected is not kept waiting either: its first
// request is answered with an error naming kAnotherAgentConnectedMessage, the refusal
// is recorded, and it is closed.
//
// An answer the agent does not take within the send time-out ends its connection: the
// agent sees the end rather than a line that is half of one answer and half of the
// next, or a stream with an answer missing.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "MCP/Endpoint/Handshake.h"
#include "MCP/Host/MCPConnectionListener.h"
#include "MCP/PrivateFiles/PrivateFiles.h"

namespace vesk::mcp {

inline constexpr std::size_t kMaximumSocketPathBytes = 103;
inline constexpr std::size_t kMaximumWaitingClients = 16;
// How long a waiting client keeps its place whatever comes after it: far longer than an
// agent's client takes to send its token once connected, even on a busy machine, and
// short enough that an agent arriving behind silent connections is in within seconds.
inline constexpr std::chrono::milliseconds kWaitingPlaceGrace{1000};
// The error message a second agent gets (the bridge knows it by this text).
inline constexpr std::string_view kAnotherAgentConnectedMessage =
    "Another agent is connected to Vesk; only one can be at a time.";

// The calls a test replaces: the socket file's permission change, who the peer is,
// how long a client may take to present its token, and how long a write to an agent
// may wait for it to read.
struct UnixSocketSystemCalls {
    std::function<int(const char* path, mode_t mode)> setPermissions;
    // The peer's user id from SO_PEERCRED, or nothing when it cannot be read.
    std::function<std::optional<uid_t>(int fd)> peerUser;
    std::chrono::milliseconds authenticationDeadline{5000};
    // A write the agent leaves unread this long fails, and ends its connection.
    std::chrono::milliseconds sendTimeout{5000};

    static UnixSocketSystemCalls live();
};

enum class UnixSocketEndpointStateKind { live, stale, absent };
struct UnixSocketEndpointState {
    UnixSocketEndpointStateKind kind = UnixSocketEndpointStateKind::absent;
    UnixSocketEndpointIdentity identity;
};

namespace UnixSocketEndpointProbe {
Expected<UnixSocketEndpointState, PrivateFolderError> inspect(const std::string& path);
Expected<void, PrivateFolderError> unlinkStale(const std::string& path, const UnixSocketEndpointIdentity& identity);
} // namespace UnixSocketEndpointProbe

class UnixSocketListenerState;

class UnixSocketServerTransport final : public MCPConnectionListener,
                                        public std::enable_shared_from_this<UnixSocketServerTransport> {
public:
    UnixSocketServerTransport(std::string path, SessionToken token,
                              UnixSocketSystemCalls systemCalls = UnixSocketSystemCalls::live());
    ~UnixSocketServerTransport() override;

    void installAuditLog(std::shared_ptr<AuditLog> audit) override;
    void connect(std::function<void(Expected<void, std::string>)> done) override;
    void acceptConnection(std::function<void(Expected<Connection, std::string>)> done) override;
    void disconnect(std::function<void()> done) override;

    // The same steps with the error kept whole.
    Expected<void, PrivateFolderError> listen();
    void close();

    const std::string& path() const { return path_; }

private:
    const std::string path_;
    const SessionToken token_;
    const UnixSocketSystemCalls calls_;

    std::mutex mutex_;
    std::shared_ptr<AuditLog> audit_;
    std::shared_ptr<UnixSocketListenerState> listener_;
    std::optional<UnixSocketEndpointIdentity> endpointIdentity_;
};

} // namespace vesk::mcp
