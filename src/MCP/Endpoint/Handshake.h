#pragma once
// One local endpoint's places, its session token, and the handshake file that tells the
// bridge where the socket is and which token to send. The file appears under its final
// name complete, synced and owner-only, or not at all, and is removed at the end only
// while it is still the file this process published.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "MCP/PrivateFiles/PrivateFiles.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::mcp {

struct MCPLocalEndpointPaths {
    explicit MCPLocalEndpointPaths(std::filesystem::path applicationSupportDirectory);

    std::filesystem::path applicationSupportDirectory;
    std::filesystem::path socketURL;      // "mcp.sock"
    std::filesystem::path handshakeURL;   // "mcp-handshake.json"
    std::filesystem::path sessionLockURL; // ".mcp-session.lock"
    std::filesystem::path auditLogURL;    // "mcp-audit.jsonl"

    bool operator==(const MCPLocalEndpointPaths&) const = default;
};

// The endpoint's folder: the data home resolved once (so a home that is itself a link
// works) with "Vesk" appended; below it no link is ever followed.
Expected<std::filesystem::path, std::string> resolvedEndpointDirectory();

class SessionToken {
public:
    explicit SessionToken(std::string hex) : hex_(std::move(hex)) {}
    // 32 bytes from the kernel's random source as 64 lower-case hexadecimal digits.
    static SessionToken generate();
    // Equal texts, compared in constant time when the lengths are equal.
    bool matches(std::string_view candidate) const;
    const std::string& hex() const { return hex_; }
    bool operator==(const SessionToken&) const = default;

private:
    std::string hex_;
};

struct MCPBridgeHandshakeSystemCalls {
    std::function<int(int fd, struct stat* status)> statTemporary;
    std::function<int(int fd)> sync;
    std::function<int(int fromDir, const char* from, int toDir, const char* to)> rename;

    // Refuses to replace an existing handshake file (files::renameNoReplaceAt).
    static MCPBridgeHandshakeSystemCalls live();
    // Replaces an existing handshake file.
    static MCPBridgeHandshakeSystemCalls replacing();
};

struct MCPBridgeHandshakeOwnership {
    std::string path;
    UnixSocketEndpointIdentity identity;
    // Removes the file while it is still the published one; never fails.
    void removeIfMatching() const;
};

struct MCPBridgeHandshake {
    std::string socketPath;
    std::string token;
    bool operator==(const MCPBridgeHandshake&) const = default;

    // The file's bytes: compact JSON, every "/" written "\/", no newline.
    std::string encoded() const;

    Expected<MCPBridgeHandshakeOwnership, PrivateFolderError>
    publish(const std::string& path, const MCPBridgeHandshakeSystemCalls& calls) const;
    Expected<void, PrivateFolderError> write(const std::string& path) const;
    static Expected<MCPBridgeHandshake, std::string> read(const std::string& path);
};

} // namespace vesk::mcp
