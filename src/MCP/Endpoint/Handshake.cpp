/*
 * Builds the local endpoint's paths, makes and compares the session token, and publishes, reads
 * and removes the handshake file that tells a bridge which socket to reach and which token to
 * present. publish prepares the folder, writes the JSON into a uniquely named owner-only temporary
 * file, syncs it, and checks that it is still the same private single-link file before renaming it
 * into place. It then checks the published name again. Cleanup removes a file only when its status
 * still matches the identity recorded at creation. write() uses replacing() calls, so it may
 * overwrite an earlier handshake, while live() refuses an existing name.
 */
#include "MCP/Endpoint/Handshake.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::mcp {

namespace {

// Private means a regular file owned by the user that private files belong to, with exactly one
// link (no other name reaches it) and no group or other bits; mode 0640 fails because 0640 & 077
// is 040.
bool ownedPrivateStatus(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == privateFilesEffectiveUser() && status.st_nlink == 1 &&
           (status.st_mode & 077) == 0;
}

// Published also needs the permission bits to be exactly 0600, so a private file at 0400 is not
// published.
bool publishedStatus(const struct stat& status) { return ownedPrivateStatus(status) && (status.st_mode & 0777) == 0600; }

// A JSON string as the bridge's decoder expects it, with "/" escaped as "\/".
std::string jsonStringWithEscapedSlashes(std::string_view text) {
    // The dumped text is a quoted JSON string, and each '/' in it gets a backslash: /tmp/a becomes
    // "\/tmp\/a".
    const std::string plain = json::Value(std::string(text)).dump();
    std::string out;
    out.reserve(plain.size() + 8);
    for (char c : plain) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Members initialise in declaration order, so applicationSupportDirectory must be declared before
// the URLs built from it.
MCPLocalEndpointPaths::MCPLocalEndpointPaths(std::filesystem::path folder)
    : applicationSupportDirectory(std::move(folder)),
      socketURL(applicationSupportDirectory / "mcp.sock"),
      handshakeURL(applicationSupportDirectory / "mcp-handshake.json"),
      sessionLockURL(applicationSupportDirectory / ".mcp-session.lock"),
      auditLogURL(applicationSupportDirectory / "mcp-audit.jsonl") {}

// Only the parent of the application folder goes through realpath. It is created first with errors
// ignored, so a folder that cannot be made shows up as a realpath failure. The folder name is
// appended unresolved.
Expected<std::filesystem::path, std::string> resolvedEndpointDirectory() {
    const std::filesystem::path dataHome = paths::applicationSupportDirectory().parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dataHome, ec);
    char resolved[PATH_MAX];
    if (!::realpath(dataHome.c_str(), resolved))
        return unexpected(UnixSocketError::failure("resolve data home", errno).description());
    return std::filesystem::path(resolved) / paths::kApplicationFolderName;
}

// Gathers 32 bytes from getrandom, retrying on EINTR and continuing after short reads, then
// encodes them as 64 lowercase hex characters.
SessionToken SessionToken::generate() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort(); // the kernel's generator does not fail once seeded
        got += std::size_t(n);
    }
    std::string hex;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return SessionToken(std::move(hex));
}

// A length mismatch returns early. Equal lengths compare with CRYPTO_memcmp, whose timing does not
// depend on where the bytes differ. An empty token matches only an empty candidate.
bool SessionToken::matches(std::string_view candidate) const {
    if (candidate.size() != hex_.size()) return false;
    if (hex_.empty()) return true;
    return CRYPTO_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

MCPBridgeHandshakeSystemCalls MCPBridgeHandshakeSystemCalls::live() {
    return {[](int fd, struct stat* status) { return ::fstat(fd, status); }, [](int fd) { return ::fsync(fd); },
            [](int fromDir, const char* from, int toDir, const char* to) {
                // Through the shared helper: data folders on NFS, FUSE or ecryptfs refuse
                // RENAME_NOREPLACE, and it falls back to a link that cannot replace either.
                auto renamed = files::renameNoReplaceAt(fromDir, from, toDir, to);
                if (renamed) return 0;
                // Reports failure the way a system call does: -1, with errno taken from the
                // helper's error.
                errno = renamed.error().sysErrno;
                return -1;
            }};
}

MCPBridgeHandshakeSystemCalls MCPBridgeHandshakeSystemCalls::replacing() {
    auto calls = live();
    // Plain renameat replaces a file already at the target name, unlike the no-replace rename of
    // live().
    calls.rename = [](int fromDir, const char* from, int toDir, const char* to) {
        return ::renameat(fromDir, from, toDir, to);
    };
    return calls;
}

void MCPBridgeHandshakeOwnership::removeIfMatching() const {
    struct stat status{};
    // lstat never follows a link at the path. The file is unlinked only if it is still published
    // and has the recorded identity, so a file someone else put there stays.
    if (::lstat(path.c_str(), &status) != 0) return;
    if (publishedStatus(status) && identity.matches(status)) ::unlink(path.c_str());
}

std::string MCPBridgeHandshake::encoded() const {
    return "{\"socketPath\":" + jsonStringWithEscapedSlashes(socketPath) + ",\"token\":" + jsonStringWithEscapedSlashes(token) + "}";
}

Expected<MCPBridgeHandshakeOwnership, PrivateFolderError>
MCPBridgeHandshake::publish(const std::string& path, const MCPBridgeHandshakeSystemCalls& calls) const {
    using Setup = UnixSocketSetupError;
    if (auto prepared = PrivateEndpointDirectory::prepare(path); !prepared) return unexpected(prepared.error());
    // The folder is everything before the last '/' and the leaf everything after it:
    // /a/b/mcp-handshake.json gives /a/b and mcp-handshake.json.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string leaf = path.substr(path.rfind('/') + 1);
    // Every later step works relative to this directory handle through the *at calls.
    const int dir = openNoFollowAny(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return unexpected(PrivateFolderError(UnixSocketError::failure("open handshake parent", errno)));
    // A hidden name with a fresh UUID, created with O_EXCL and O_NOFOLLOW, so an existing file or
    // link is never opened.
    const std::string temporary = "." + leaf + "." + makeUuidString() + ".tmp";
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                            0600);
    if (fd < 0) {
        const int code = errno;
        ::close(dir);
        return unexpected(PrivateFolderError(UnixSocketError::failure("create handshake temp", code)));
    }
    // open holds the descriptor fail() still has to close, and identityTrusted says whether
    // identity describes the created file.
    int open = fd;
    UnixSocketEndpointIdentity identity;
    bool identityTrusted = false;
    auto removeTemporaryIfMatching = [&] {
        struct stat status{};
        if (::fstatat(dir, temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && ownedPrivateStatus(status) &&
            identity.matches(status))
            ::unlinkat(dir, temporary.c_str(), 0);
    };
    // Before the identity is trusted, fail() takes it from the open descriptor only if that file
    // looks private, and otherwise leaves the name alone. In both paths the temporary is unlinked
    // only when its status still matches.
    auto fail = [&](PrivateFolderError error) -> Expected<MCPBridgeHandshakeOwnership, PrivateFolderError> {
        if (!identityTrusted) {
            struct stat status{};
            if (open >= 0 && ::fstat(open, &status) == 0 && ownedPrivateStatus(status)) {
                identity = UnixSocketEndpointIdentity::of(status);
                ::close(open);
                open = -1;
                removeTemporaryIfMatching();
            }
        } else {
            removeTemporaryIfMatching();
        }
        if (open >= 0) ::close(open);
        ::close(dir);
        return unexpected(std::move(error));
    };
    struct stat status{};
    if (calls.statTemporary(fd, &status) != 0) return fail(UnixSocketError::failure("fstat new handshake temp", errno));
    if (!ownedPrivateStatus(status)) return fail(Setup{Setup::Kind::endpointChanged, path});
    identity = UnixSocketEndpointIdentity::of(status);
    identityTrusted = true;
    // The creation mode is reduced by the umask: under umask 0277 the file would be 0400, which
    // publishedStatus rejects.
    if (::fchmod(fd, 0600) != 0) return fail(UnixSocketError::failure("fchmod handshake temp", errno));
    const std::string bytes = encoded();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(UnixSocketError::failure("write handshake", n == 0 ? EIO : errno));
        done += std::size_t(n);
    }
    // Syncing before the rename keeps the contents on disk before the file takes the handshake's
    // name.
    if (calls.sync(fd) != 0) return fail(UnixSocketError::failure("fsync handshake", errno));
    if (::fstat(fd, &status) != 0) return fail(UnixSocketError::failure("fstat handshake temp", errno));
    if (!publishedStatus(status) || !identity.matches(status)) return fail(Setup{Setup::Kind::endpointChanged, path});
    // Cleared before close, so a failing close is not followed by a second close of the same
    // descriptor inside fail().
    open = -1;
    if (::close(fd) != 0) return fail(UnixSocketError::failure("close handshake temp", errno));
    if (calls.rename(dir, temporary.c_str(), dir, leaf.c_str()) != 0)
        return fail(UnixSocketError::failure("publish handshake", errno));
    MCPBridgeHandshakeOwnership ownership{path, identity};
    // The name is checked again after the rename. If it no longer shows the published file with
    // the recorded identity, only a matching file is removed.
    if (::fstatat(dir, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        ownership.removeIfMatching();
        ::close(dir);
        return unexpected(PrivateFolderError(UnixSocketError::failure("fstatat handshake", code)));
    }
    if (!publishedStatus(status) || !identity.matches(status)) {
        ownership.removeIfMatching();
        ::close(dir);
        return unexpected(PrivateFolderError(Setup{Setup::Kind::endpointChanged, path}));
    }
    ::close(dir);
    // The caller keeps the ownership to remove this exact file later through removeIfMatching().
    return ownership;
}

Expected<void, PrivateFolderError> MCPBridgeHandshake::write(const std::string& path) const {
    // The ownership is dropped, so this path never removes the file it published.
    auto published = publish(path, MCPBridgeHandshakeSystemCalls::replacing());
    if (!published) return unexpected(published.error());
    return {};
}

Expected<MCPBridgeHandshake, std::string> MCPBridgeHandshake::read(const std::string& path) {
    // O_NONBLOCK: a FIFO swapped in at the handshake's name must not hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(UnixSocketError::failure("open handshake", errno).description());
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return unexpected(std::string("handshake is not a regular file"));
    }
    std::string bytes;
    char buffer[4096];
    // Reads until end of file, retrying on EINTR.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return unexpected(UnixSocketError::failure("read handshake", code).description());
        }
        if (n == 0) break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    auto parsed = json::parse(bytes);
    // Members other than socketPath and token are ignored, and both of those must be strings.
    if (!parsed || !parsed->is_object()) return unexpected(std::string("invalid handshake JSON"));
    auto socket = parsed->find("socketPath");
    auto token = parsed->find("token");
    if (socket == parsed->end() || !socket->is_string() || token == parsed->end() || !token->is_string())
        return unexpected(std::string("invalid handshake JSON"));
    return MCPBridgeHandshake{socket->get<std::string>(), token->get<std::string>()};
}

} // namespace vesk::mcp
