/*
 * Opens and checks the owner-only files and the folder that holds them. `openNoFollowAny` tries
 * openat2 with RESOLVE_NO_SYMLINKS, and falls back to a component walk with O_NOFOLLOW only when
 * the kernel answers ENOSYS. `prepare` creates missing folders, then fixes and checks the last one
 * by descriptor and confirms by lstat that the path still names that same folder. Two atomics let
 * tests replace the effective user and force the walk. The error structs turn their fields into
 * messages.
 */
#include "MCP/PrivateFiles/PrivateFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::mcp {

namespace {

// -1 means no override; `long long` holds any `uid_t` as well as -1.
std::atomic<long long> testUser{-1};
std::atomic<bool> openat2Withheld{false};

// For example, 0700 becomes "700", which is how permission bits appear in error messages.
std::string octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// Refuses empty pieces as well as "." and "..". So "/a//b", "/a/b/" and "/" are all rejected, as
// is any embedded NUL.
bool isCanonicalAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// `close` may overwrite `errno`; the caller's error survives, and the -1 lets callers return this
// call directly.
int closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// The walk for kernels without openat2: every component is opened relative to the
// previous one with O_NOFOLLOW, so a link anywhere ends the walk with ELOOP (or
// ENOTDIR for a link to a folder opened with O_DIRECTORY).
int openByWalk(const std::string& path, int flags, mode_t mode) {
    // A relative path is refused with EINVAL, because the walk always starts at the root.
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        // Empty pieces are skipped, so "//a" walks to "a" alone.
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // For "/" alone, the root descriptor is returned as opened above, whatever `flags` asked for.
    if (parts.empty()) return dir;
    // Every component but the last is opened as a directory without following links. Each previous
    // descriptor is closed once the next one is open.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return closeKeepingErrno(dir);
        ::close(dir);
        dir = next;
    }
    // `mode` is passed only with O_CREAT. The last component also gets O_NOFOLLOW, so a link there
    // fails too.
    const int fd = (flags & O_CREAT) ? ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW, mode)
                                     : ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW);
    if (fd < 0) return closeKeepingErrno(dir);
    ::close(dir);
    return fd;
}

} // namespace

std::string systemErrorText(int code) {
    // glibc's text does not depend on the locale. A number it does not know yields null, which
    // becomes "Unknown error N".
    const char* text = strerrordesc_np(code);
    return text ? text : "Unknown error " + std::to_string(code);
}

uid_t privateFilesEffectiveUser() {
    const long long injected = testUser.load();
    // A stored value of zero or more replaces `geteuid`.
    return injected >= 0 ? uid_t(injected) : ::geteuid();
}

// Passing nullopt stores -1, which brings back the real effective user.
void setPrivateFilesEffectiveUserForTesting(std::optional<uid_t> uid) { testUser.store(uid ? (long long)*uid : -1); }

void setOpenat2WithheldForTesting(bool withheld) { openat2Withheld.store(withheld); }

std::string UnixSocketError::description() const {
    switch (kind) {
    case Kind::errnoFailure:
        return label + " failed: errno " + std::to_string(code) + " (" + systemErrorText(code) + ")";
    case Kind::pathTooLong:
        return "socket path too long (" + std::to_string(path.size()) + " > " + std::to_string(max) + "): " + path;
    case Kind::notConnected:
        return "no client connected";
    }
    return {};
}

std::string UnixSocketSetupError::description() const {
    switch (kind) {
    case Kind::invalidPath:
        return "endpoint must have a canonical absolute path and private parent: " + path;
    case Kind::unexpectedEndpointType:
        return "refusing unexpected endpoint type: " + path;
    case Kind::unexpectedEndpointOwner:
        return "refusing endpoint owned by another user: " + path;
    case Kind::unexpectedPermissions:
        return "endpoint permissions are not " + octal(expected) + ": " + path;
    case Kind::unexpectedLinkCount:
        return "refusing multiply-linked endpoint: " + path;
    case Kind::endpointChanged:
        return "endpoint changed while being secured: " + path;
    case Kind::endpointBusy:
        return "endpoint is already live: " + path;
    case Kind::alreadyConnected:
        return "socket transport is already connected";
    case Kind::acceptAlreadyPending:
        return "another socket accept is already pending";
    case Kind::connectionStillActive:
        return "the previous socket connection is still active";
    case Kind::receiveAlreadyStarted:
        return "the socket receive stream was already created";
    }
    return {};
}

std::string DirectoryCreationError::description() const {
    return "could not create folder " + path + ": " + systemErrorText(code);
}

// Forwards to the `description` of whichever of the three error kinds the variant holds.
std::string description(const PrivateFolderError& error) {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

int openNoFollowAny(const std::string& path, int flags, mode_t mode) {
    // Zero-initialised, so fields that are not set here reach the kernel as zero.
    open_how how{};
    how.flags = std::uint64_t(flags);
    // openat2 refuses a mode without O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = -1;
    // When withheld, the syscall is skipped and ENOSYS is set, exactly as a kernel without openat2
    // would answer.
    if (openat2Withheld.load())
        errno = ENOSYS;
    else
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Every result other than ENOSYS is returned as is, including ELOOP for a link; only a missing
    // syscall falls back to the walk.
    if (fd >= 0 || errno != ENOSYS) return int(fd);
    return openByWalk(path, flags, mode);
}

bool checkPrivateFile(int fd) {
    struct stat status{};
    if (::fstat(fd, &status) != 0) return false;
    // A hard-linked copy (`st_nlink` above 1) or another owner is refused outright; only the
    // permission bits are repaired.
    if (!S_ISREG(status.st_mode) || status.st_uid != privateFilesEffectiveUser() || status.st_nlink != 1) return false;
    if ((status.st_mode & 0777) == 0600) return true;
    // The bits are tightened by descriptor and then re-read to confirm. For example, 0644 becomes
    // 0600 and the check passes.
    if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &status) != 0) return false;
    return (status.st_mode & 0777) == 0600;
}

namespace PrivateEndpointDirectory {

Expected<void, PrivateFolderError> prepare(const std::string& path) {
    using Setup = UnixSocketSetupError;
    if (!isCanonicalAbsolute(path)) return unexpected(PrivateFolderError(Setup{Setup::Kind::invalidPath, path}));
    // For example, "/run/x/sock" splits into the folder "/run/x" and the leaf "sock". "/sock"
    // yields an empty folder and is refused.
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    if (folder.empty() || folder == "/" || folder == "." || leaf.empty() || leaf == "." || leaf == ".." ||
        folder + "/" + leaf != path)
        return unexpected(PrivateFolderError(Setup{Setup::Kind::invalidPath, path}));

    // Every missing folder is made owner-only; the umask can only narrow that, and the
    // last one is set to exactly 0700 by descriptor below.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string prefix = folder.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return unexpected(PrivateFolderError(DirectoryCreationError{prefix, errno}));
        if (at == std::string::npos) break;
    }

    // Opened without following any link, so a link anywhere in the folder path makes this step
    // fail.
    const int fd = openNoFollowAny(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unexpected(PrivateFolderError(UnixSocketError::failure("open parent", errno)));
    // Every failure after the open closes the descriptor before returning.
    auto fail = [fd](PrivateFolderError error) -> Expected<void, PrivateFolderError> {
        ::close(fd);
        return unexpected(std::move(error));
    };
    struct stat status{};
    if (::fstat(fd, &status) != 0) return fail(UnixSocketError::failure("fstat parent", errno));
    if (!S_ISDIR(status.st_mode)) return fail(Setup{Setup::Kind::unexpectedEndpointType, folder});
    // Set to 0700 even when already right, then re-read, so the check below sees what the kernel
    // actually stored.
    if (::fchmod(fd, 0700) != 0) return fail(UnixSocketError::failure("fchmod parent", errno));
    if (::fstat(fd, &status) != 0) return fail(UnixSocketError::failure("fstat parent", errno));
    if (!S_ISDIR(status.st_mode)) return fail(Setup{Setup::Kind::unexpectedEndpointType, folder});
    if ((status.st_mode & 0777) != 0700) return fail(Setup{Setup::Kind::unexpectedPermissions, folder, 0700});
    struct stat byPath{};
    // The lstat by path must name the same device and inode as the descriptor; otherwise the
    // folder was swapped while being secured.
    if (::lstat(folder.c_str(), &byPath) != 0) return fail(UnixSocketError::failure("lstat parent", errno));
    if (!S_ISDIR(byPath.st_mode) || !UnixSocketEndpointIdentity::of(status).matches(byPath))
        return fail(Setup{Setup::Kind::endpointChanged, folder});
    ::close(fd);
    return {};
}

} // namespace PrivateEndpointDirectory

} // namespace vesk::mcp
