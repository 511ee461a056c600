#pragma once
// The owner-only files of the MCP endpoint and the audit log live in one private
// folder. Everything below the already resolved data home is opened without following
// a single link, checked by descriptor (type, owner, one link, permission bits) and
// named by device and inode, so that a file swapped in by someone else is noticed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Foundation/Expected.h"

namespace vesk::mcp {

// The system's own message for an error number, independent of the locale Qt sets.
std::string systemErrorText(int code);

// One file system object by device and inode.
struct UnixSocketEndpointIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static UnixSocketEndpointIdentity of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    bool matches(const struct stat& status) const { return status.st_dev == device && status.st_ino == inode; }
    bool operator==(const UnixSocketEndpointIdentity&) const = default;
};

struct UnixSocketError {
    enum class Kind { errnoFailure, pathTooLong, notConnected };
    Kind kind = Kind::notConnected;
    std::string label; // errnoFailure: the failed step
    int code = 0;      // errnoFailure: the error number
    std::string path;  // pathTooLong
    std::size_t max = 0;

    static UnixSocketError failure(std::string label, int code) { return {Kind::errnoFailure, std::move(label), code, {}, 0}; }
    static UnixSocketError tooLong(std::string path, std::size_t max) { return {Kind::pathTooLong, {}, 0, std::move(path), max}; }
    std::string description() const;
};

struct UnixSocketSetupError {
    enum class Kind {
        invalidPath,
        unexpectedEndpointType,
        unexpectedEndpointOwner,
        unexpectedPermissions,
        unexpectedLinkCount,
        endpointChanged,
        endpointBusy,
        alreadyConnected,
        acceptAlreadyPending,
        connectionStillActive,
        receiveAlreadyStarted,
    };
    Kind kind;
    std::string path;
    std::uint16_t expected = 0; // unexpectedPermissions

    std::string description() const;
};

// What preparing a private folder can fail with; the third kind is a folder that
// could not be created (the system's error number).
struct DirectoryCreationError {
    std::string path;
    int code = 0;
    std::string description() const;
};
using PrivateFolderError = std::variant<UnixSocketError, UnixSocketSetupError, DirectoryCreationError>;
std::string description(const PrivateFolderError& error);

namespace PrivateEndpointDirectory {
// Makes sure the folder that will hold `path` exists, is a real folder reached without
// any link and has permission bits exactly 0700. The path must be canonical and
// absolute and its folder must not be the root. The owner is not checked.
Expected<void, PrivateFolderError> prepare(const std::string& path);
} // namespace PrivateEndpointDirectory

// open(2) that refuses a symbolic link in any component of `path` (openat2 with
// RESOLVE_NO_SYMLINKS, or a component walk with O_NOFOLLOW where the kernel lacks
// it). `mode` is used only with O_CREAT. Answers the descriptor, or -1 with errno set.
int openNoFollowAny(const std::string& path, int flags, mode_t mode = 0);
// Tests answer openat2 with ENOSYS, as an older kernel does, to reach the walk.
void setOpenat2WithheldForTesting(bool withheld);

// The check every private file passes by descriptor: a regular file of the effective
// user with one link whose permission bits are 0600, tightened when they were not.
bool checkPrivateFile(int fd);

// The same owner test that checkPrivateFile applies; tests replace the user it
// compares against to act as another user.
uid_t privateFilesEffectiveUser();
void setPrivateFilesEffectiveUserForTesting(std::optional<uid_t> uid);

} // namespace vesk::mcp
