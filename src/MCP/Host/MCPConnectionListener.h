#pragma once
// What the host needs of a listening endpoint: it records its authentication events
// in the host's audit log, listens, hands out one authenticated connection at a time
// and stops. The socket listener implements it; tests use a fake.
//
// Every completion is called exactly once, from any thread.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/Expected.h"
#include "ZavonMCP/Transport.h"

namespace vesk::mcp {

class AuditLog;

class MCPConnectionListener {
public:
    using Connection = std::shared_ptr<zavon::Transport>;

    virtual ~MCPConnectionListener() = default;

    // The log that authentication failures are recorded in; set before connect().
    virtual void installAuditLog(std::shared_ptr<AuditLog> audit) = 0;
    // Binds and listens.
    virtual void connect(std::function<void(Expected<void, std::string>)> done) = 0;
    // The next authenticated connection; an error once the listener is closed or broken.
    // The host asks again only after the previous connection's session has ended.
    virtual void acceptConnection(std::function<void(Expected<Connection, std::string>)> done) = 0;
    // Stops listening; a pending acceptConnection() ends with an error.
    virtual void disconnect(std::function<void()> done) = 0;
};

} // namespace vesk::mcp
