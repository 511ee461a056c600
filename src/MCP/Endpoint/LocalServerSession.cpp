/*
 * Runs the local endpoint's life cycle. Starting goes in order: take the exclusive session lock,
 * reap what a dead server left, start the host on a new socket transport, then publish the
 * handshake file. Reaping checks the socket before the handshake. It removes only files that still
 * have the identity seen when they were inspected, so a file swapped in between is refused, not
 * deleted. A session's mutex guards `stopped_`, the handshake ownership and the lock. Stopping, a
 * failed start and the destructor all go through `stopped_`, so teardown runs once.
 */
#include "MCP/Endpoint/LocalServerSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "Platform/Foundation/Uuid.h"
#include "Platform/Log/Log.h"

namespace vesk::mcp {

namespace {

using Setup = UnixSocketSetupError;
// Bounds both the handshake check and the temporaries the reaper may delete. The read buffer is
// sized from st_size, so this also bounds that allocation.
constexpr off_t kHandshakeMaximumBytes = 65536;

MCPLocalEndpointError unsafe(const std::string& path, std::string reason) {
    return {MCPLocalEndpointError::Kind::unsafeEndpoint, path, std::move(reason)};
}

MCPLocalEndpointError unsafe(const std::string& path, const PrivateFolderError& error) {
    return unsafe(path, description(error));
}

// Checks in turn that the lock is a regular file owned by the effective user, has one link, has
// mode exactly 0600 and is empty. The first failure is returned.
std::optional<MCPLocalEndpointError> checkLockStatus(const struct stat& status, const std::string& path) {
    if (!S_ISREG(status.st_mode)) return unsafe(path, Setup{Setup::Kind::unexpectedEndpointType, path});
    if (status.st_uid != privateFilesEffectiveUser())
        return unsafe(path, Setup{Setup::Kind::unexpectedEndpointOwner, path});
    if (status.st_nlink != 1) return unsafe(path, Setup{Setup::Kind::unexpectedLinkCount, path});
    if ((status.st_mode & 0777) != 0600) return unsafe(path, Setup{Setup::Kind::unexpectedPermissions, path, 0600});
    if (status.st_size != 0) return unsafe(path, "session lock is not empty");
    return std::nullopt;
}

// Unlike the lock, the mode is not checked here. The size must be from 1 to 65536 bytes, so an
// empty file is refused.
std::optional<MCPLocalEndpointError> checkHandshakeStatus(const struct stat& status, const std::string& path) {
    if (!S_ISREG(status.st_mode)) return unsafe(path, Setup{Setup::Kind::unexpectedEndpointType, path});
    if (status.st_uid != privateFilesEffectiveUser())
        return unsafe(path, Setup{Setup::Kind::unexpectedEndpointOwner, path});
    if (status.st_nlink != 1) return unsafe(path, Setup{Setup::Kind::unexpectedLinkCount, path});
    if (status.st_size < 1 || status.st_size > kHandshakeMaximumBytes) return unsafe(path, "invalid handshake size");
    return std::nullopt;
}

// The handshake file's identity when present; checked, read whole and naming `socketPath`.
Expected<std::optional<UnixSocketEndpointIdentity>, MCPLocalEndpointError>
inspectHandshake(const std::string& path, const std::string& socketPath) {
    struct stat status{};
    // lstat, so a link at the path fails the type check instead of being followed. A missing file
    // gives an empty optional, not an error.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::optional<UnixSocketEndpointIdentity>();
        return unexpected(unsafe(path, UnixSocketError::failure("lstat handshake", errno)));
    }
    if (auto wrong = checkHandshakeStatus(status, path)) return unexpected(*wrong);
    // The lstat identity is compared with the fstat of the opened descriptor, so a file replaced
    // between lstat and open is refused.
    const auto identity = UnixSocketEndpointIdentity::of(status);
    // O_NONBLOCK: a FIFO swapped in after the lstat must not hang the open.
    const int fd = openNoFollowAny(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(unsafe(path, UnixSocketError::failure("open handshake", errno)));
    auto fail = [fd](MCPLocalEndpointError error) -> Expected<std::optional<UnixSocketEndpointIdentity>, MCPLocalEndpointError> {
        ::close(fd);
        return unexpected(std::move(error));
    };
    if (::fstat(fd, &status) != 0) return fail(unsafe(path, UnixSocketError::failure("fstat handshake", errno)));
    if (auto wrong = checkHandshakeStatus(status, path)) return fail(*wrong);
    if (!identity.matches(status)) return fail(unsafe(path, Setup{Setup::Kind::endpointChanged, path}));
    // The buffer is sized from fstat and filled completely. An early end of file means the file
    // shrank after the stat.
    std::string bytes(std::size_t(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(unsafe(path, UnixSocketError::failure("read handshake", errno)));
        if (n == 0) return fail(unsafe(path, "handshake length changed"));
        done += std::size_t(n);
    }
    ::close(fd);
    // Both keys must be strings, but only `socketPath` is compared. A handshake naming another
    // socket is refused, not removed.
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object() || !parsed->contains("socketPath") || !(*parsed)["socketPath"].is_string() ||
        !parsed->contains("token") || !(*parsed)["token"].is_string())
        return unexpected(unsafe(path, "invalid handshake JSON"));
    if ((*parsed)["socketPath"].get<std::string>() != socketPath)
        return unexpected(unsafe(path, "handshake socket path mismatch"));
    return std::optional<UnixSocketEndpointIdentity>(identity);
}

// Wall-clock seconds with a fraction, in the same scale as the mtime that reapHandshakeTemporaries
// subtracts from it.
double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string MCPLocalEndpointError::description() const {
    if (kind == Kind::busy) return "local MCP endpoint is busy: " + path;
    return "refusing unsafe local MCP endpoint " + path + ": " + reason;
}

// Up to four rounds. Each round creates the file exclusively or else opens the existing one. If
// the file vanished in between (ENOENT), the next round retries. Four such races in a row end in
// "endpoint changed repeatedly".
Expected<std::unique_ptr<EndpointSessionLock>, MCPLocalEndpointError> EndpointSessionLock::acquire(const std::string& path) {
    if (auto prepared = PrivateEndpointDirectory::prepare(path); !prepared)
        return unexpected(unsafe(path, prepared.error()));
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = openNoFollowAny(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd >= 0) {
            // The umask may have cleared bits from 0600 at creation, and checkLockStatus demands
            // exactly 0600.
            if (::fchmod(fd, 0600) != 0) {
                const int code = errno;
                ::close(fd);
                return unexpected(unsafe(path, UnixSocketError::failure("fchmod session lock", code)));
            }
            break;
        }
        if (errno != EEXIST) return unexpected(unsafe(path, UnixSocketError::failure("open session lock", errno)));
        fd = openNoFollowAny(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT)
            return unexpected(unsafe(path, UnixSocketError::failure("open session lock", errno)));
    }
    if (fd < 0) return unexpected(unsafe(path, "endpoint changed repeatedly"));
    bool locked = false;
    // Unlocks only once the flock was taken, then closes. Every later failure returns through
    // here.
    auto fail = [&](MCPLocalEndpointError error) -> Expected<std::unique_ptr<EndpointSessionLock>, MCPLocalEndpointError> {
        if (locked) ::flock(fd, LOCK_UN);
        ::close(fd);
        return unexpected(std::move(error));
    };
    struct stat status{};
    if (::fstat(fd, &status) != 0) return fail(unsafe(path, UnixSocketError::failure("fstat session lock", errno)));
    if (auto wrong = checkLockStatus(status, path)) return fail(*wrong);
    const auto identity = UnixSocketEndpointIdentity::of(status);
    // Non-blocking, so a second server gets EWOULDBLOCK and reports busy at once instead of
    // waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail({MCPLocalEndpointError::Kind::busy, path, {}});
        return fail(unsafe(path, UnixSocketError::failure("flock session lock", errno)));
    }
    locked = true;
    // Re-checked after locking: if the file was unlinked and replaced meanwhile, this lock would
    // sit on an orphan that no other process would contend for.
    if (::lstat(path.c_str(), &status) != 0)
        return fail(unsafe(path, UnixSocketError::failure("lstat session lock", errno)));
    if (auto wrong = checkLockStatus(status, path)) return fail(*wrong);
    if (!identity.matches(status)) return fail(unsafe(path, Setup{Setup::Kind::endpointChanged, path}));
    // The lock object takes over the descriptor. Its destructor unlocks and closes it.
    return std::unique_ptr<EndpointSessionLock>(new EndpointSessionLock(fd));
}

EndpointSessionLock::~EndpointSessionLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

namespace EndpointReaper {

Expected<ReapResult, MCPLocalEndpointError> reap(const MCPLocalEndpointPaths& paths, const EndpointSessionLock&,
                                                 double now) {
    // A live socket ends reaping as busy before the handshake is touched. The handshake is
    // inspected before a stale socket is removed, so an unsafe handshake leaves the socket in
    // place.
    const std::string socketPath = paths.socketURL.string();
    const std::string handshakePath = paths.handshakeURL.string();
    auto socket = UnixSocketEndpointProbe::inspect(socketPath);
    if (!socket) return unexpected(unsafe(socketPath, socket.error()));
    if (socket->kind == UnixSocketEndpointStateKind::live) return ReapResult::busy;
    auto handshake = inspectHandshake(handshakePath, socketPath);
    if (!handshake) return unexpected(handshake.error());
    if (socket->kind == UnixSocketEndpointStateKind::stale)
        if (auto removed = UnixSocketEndpointProbe::unlinkStale(socketPath, socket->identity); !removed)
            return unexpected(unsafe(socketPath, removed.error()));
    if (*handshake) {
        // Re-checked just before unlink: a file that is now missing is fine, but one with a new
        // identity is refused.
        struct stat status{};
        if (::lstat(handshakePath.c_str(), &status) == 0) {
            if (auto wrong = checkHandshakeStatus(status, handshakePath)) return unexpected(*wrong);
            if (!(*handshake)->matches(status))
                return unexpected(unsafe(handshakePath, Setup{Setup::Kind::endpointChanged, handshakePath}));
            if (::unlink(handshakePath.c_str()) != 0)
                return unexpected(unsafe(handshakePath, UnixSocketError::failure("unlink stale handshake", errno)));
        } else if (errno != ENOENT) {
            return unexpected(unsafe(handshakePath, UnixSocketError::failure("re-lstat handshake", errno)));
        }
    }
    // Temporaries are reaped on every pass. Only an absent socket, no handshake and no temporary
    // removed give nothingToReap; a stale socket alone gives reaped.
    const bool temporaries = reapHandshakeTemporaries(handshakePath, now);
    if (socket->kind == UnixSocketEndpointStateKind::absent && !*handshake && !temporaries)
        return ReapResult::nothingToReap;
    return ReapResult::reaped;
}

bool reapHandshakeTemporaries(const std::string& handshakePath, double now) {
    const std::string folder = handshakePath.substr(0, handshakePath.rfind('/'));
    const std::string leaf = handshakePath.substr(handshakePath.rfind('/') + 1);
    const int dir = openNoFollowAny(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // closedir closes the descriptor given to fdopendir, and `dir` is still needed for fstatat and
    // unlinkat, so the listing runs on a duplicate.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) ::close(listing);
        ::close(dir);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* item = ::readdir(entries)) names.emplace_back(item->d_name);
    ::closedir(entries);
    const std::string prefix = "." + leaf + ".";
    auto oldPrivate = [now](const struct stat& s) {
        // A candidate must be a regular file owned by the user with one link and no group or other
        // bits. Its size must be 0 to 65536, and its mtime at least 86400 seconds (a day) old. A
        // non-finite age is refused.
        if (!S_ISREG(s.st_mode) || s.st_uid != privateFilesEffectiveUser() || s.st_nlink != 1 || (s.st_mode & 077) != 0 ||
            s.st_size < 0 || s.st_size > kHandshakeMaximumBytes)
            return false;
        const double age = now - (double(s.st_mtim.tv_sec) + double(s.st_mtim.tv_nsec) / 1e9);
        return std::isfinite(age) && age >= 86400;
    };
    bool removed = false;
    for (const auto& name : names) {
        // Names look like "." + leaf + "." + 36-character id + ".tmp". For the leaf
        // "mcp-handshake.json", the prefix is 20 characters, so names are 60 long.
        if (name.size() != prefix.size() + 36 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), 36);
        // The middle must already be in canonical form; other spellings of an id are left alone.
        if (canonicalUuidString(middle) != middle) continue;
        // Two stats that both pass and agree on identity are required before unlinking. A failed
        // unlink is skipped silently.
        struct stat first{}, second{};
        if (::fstatat(dir, name.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0 || !oldPrivate(first)) continue;
        if (::fstatat(dir, name.c_str(), &second, AT_SYMLINK_NOFOLLOW) != 0 || !oldPrivate(second) ||
            !UnixSocketEndpointIdentity::of(first).matches(second))
            continue;
        if (::unlinkat(dir, name.c_str(), 0) == 0) removed = true;
    }
    ::close(dir);
    return removed;
}

} // namespace EndpointReaper

void MCPLocalServerSession::start(std::shared_ptr<MCPServerHost> host, const MCPLocalEndpointPaths& paths,
                                  StartDone done, MCPBridgeHandshakeSystemCalls handshakeCalls,
                                  UnixSocketSystemCalls socketCalls) {
    auto lock = EndpointSessionLock::acquire(paths.sessionLockURL.string());
    // An acquire failure, busy included, reaches `done` as its description; nothing has been
    // created yet to roll back.
    if (!lock) return done(unexpected(lock.error().description()));
    auto reaped = EndpointReaper::reap(paths, **lock, secondsSince1970());
    if (!reaped) return done(unexpected(reaped.error().description()));
    if (*reaped == ReapResult::busy)
        return done(unexpected(MCPLocalEndpointError{MCPLocalEndpointError::Kind::busy, paths.socketURL.string(), {}}
                                   .description()));
    // One token, given both to the transport that checks clients and to the handshake that tells
    // the bridge what to send.
    const SessionToken token = SessionToken::generate();
    // The socket code writes no log entries itself; this is the endpoint's channel.
    log::named("zavon.mcp.uds");
    auto transport = std::make_shared<UnixSocketServerTransport>(paths.socketURL.string(), token, socketCalls);
    // The constructor is private, so make_shared cannot be used. The callback's copy of `session`
    // keeps it alive until `done`.
    std::shared_ptr<MCPLocalServerSession> session(new MCPLocalServerSession());
    session->host_ = host;
    session->transport_ = transport;
    session->sessionLock_ = std::move(*lock);
    const std::string handshakePath = paths.handshakeURL.string();
    host->start(transport, [session, token, handshakePath, handshakeCalls,
                            done = std::move(done)](Expected<void, MCPServerHost::StartError> started) {
        // Stops the host, then closes the socket, then releases the lock and reports `why`.
        // Setting `stopped_` makes a later stop() or the destructor do nothing. There is no
        // handshake to withdraw here, because publish failed or never ran.
        auto rollBack = [&](std::string why) {
            session->host_->stop([session, why, done] {
                session->transport_->close();
                {
                    std::lock_guard lock(session->mutex_);
                    session->stopped_ = true;
                    session->sessionLock_.reset();
                }
                done(unexpected(why));
            });
        };
        if (!started) return rollBack(started.error().message);
        // Published only after the host reports it started, so the bridge never finds a handshake
        // for an endpoint that failed to start.
        const MCPBridgeHandshake handshake{session->transport_->path(), token.hex()};
        auto published = handshake.publish(handshakePath, handshakeCalls);
        if (!published) return rollBack(description(published.error()));
        {
            std::lock_guard lock(session->mutex_);
            // Kept so that stop() or the destructor removes only the file this process published.
            session->handshakeOwnership_ = *published;
        }
        done(session);
    });
}

Expected<ReapResult, MCPLocalEndpointError> MCPLocalServerSession::reapStale(const MCPLocalEndpointPaths& paths) {
    auto lock = EndpointSessionLock::acquire(paths.sessionLockURL.string());
    if (!lock) {
        // Another process holding the lock is a normal result here, not an error.
        if (lock.error().kind == MCPLocalEndpointError::Kind::busy) return ReapResult::busy;
        return unexpected(lock.error());
    }
    return EndpointReaper::reap(paths, **lock, secondsSince1970());
}

void MCPLocalServerSession::stop(std::function<void()> done) {
    // Ownership is taken under the mutex but the file is removed outside it. A second call finds
    // `stopped_` and calls `done` at once.
    std::optional<MCPBridgeHandshakeOwnership> ownership;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            if (done) done();
            return;
        }
        stopped_ = true;
        ownership = std::move(handshakeOwnership_);
        handshakeOwnership_.reset();
    }
    if (ownership) ownership->removeIfMatching();
    // shared_from_this keeps the session alive until the host's stop completes. The lock is
    // released last, after the socket is closed.
    host_->stop([self = shared_from_this(), done = std::move(done)] {
        self->transport_->close();
        {
            std::lock_guard lock(self->mutex_);
            self->sessionLock_.reset();
        }
        if (done) done();
    });
}

MCPLocalServerSession::~MCPLocalServerSession() {
    // Released without stop(): withdraw the handshake and close the socket here; the
    // host is told to stop and the lock goes with this object.
    if (stopped_) return;
    // Same order as stop(): the handshake first, then the host, then the socket.
    if (handshakeOwnership_) handshakeOwnership_->removeIfMatching();
    if (host_) host_->stop();
    if (transport_) transport_->close();
}

} // namespace vesk::mcp
