#include "MCP/Endpoint/UnixSocketTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <utility>

#include "MCP/Audit/AuditLog.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "ZavonMCP/LineFramer.h"
#include "ZavonMCP/Transport.h"

namespace vesk::mcp {

namespace {

constexpr int kBacklog = 16;
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kTokenLineLimit = 65; // 64 characters and the line feed
constexpr std::size_t kUndeliveredLimit = std::size_t(64) << 20;
constexpr std::size_t kThreadStack = std::size_t(1) << 20;

using Setup = UnixSocketSetupError;

// Runs `body` on a detached pthread with a 1 MiB stack and a Linux-sized name.
void startEndpointThread(const char* label, std::function<void()> body) {
    auto* heap = new std::function<void()>(std::move(body));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
            (*run)();
            return nullptr;
        },
        heap);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        // Without a thread the work runs here rather than never.
        std::unique_ptr<std::function<void()>> run(heap);
        (*run)();
        return;
    }
    pthread_setname_np(thread, threadNameForLabel(label).c_str());
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), kMaximumSocketPathBytes));
    return address;
}

bool isOurSocket(const struct stat& status) {
    return S_ISSOCK(status.st_mode) && status.st_uid == privateFilesEffectiveUser() && status.st_nlink == 1;
}

std::optional<PrivateFolderError> checkSocketStatus(const struct stat& status, const std::string& path) {
    if (!S_ISSOCK(status.st_mode)) return PrivateFolderError(Setup{Setup::Kind::unexpectedEndpointType, path});
    if (status.st_uid != privateFilesEffectiveUser())
        return PrivateFolderError(Setup{Setup::Kind::unexpectedEndpointOwner, path});
    if (status.st_nlink != 1) return PrivateFolderError(Setup{Setup::Kind::unexpectedLinkCount, path});
    return std::nullopt;
}

void removeSocketIfMatching(const std::string& path, const UnixSocketEndpointIdentity& identity, bool requirePrivate) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (!isOurSocket(status) || !identity.matches(status)) return;
    if (requirePrivate && (status.st_mode & 0777) != 0600) return;
    ::unlink(path.c_str());
}

bool sendAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

// One accepted socket, shared by the listener's slots, the transport and its reader.
// Reads and writes go through a duplicate taken under the lock, so close() may run on
// any thread at any moment: its shutdown wakes a blocked reader or writer.
class UnixSocketConnectionFD {
public:
    UnixSocketConnectionFD(int fd, std::weak_ptr<UnixSocketListenerState> owner) : fd_(fd), owner_(std::move(owner)) {}
    ~UnixSocketConnectionFD() { closeDescriptor(); }

    void close();
    bool isClosed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // A duplicate for one read or write, or -1 (EBADF) once closed.
    int duplicate() {
        std::lock_guard lock(mutex_);
        if (closed_) {
            errno = EBADF;
            return -1;
        }
        return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    }

private:
    bool closeDescriptor() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        return true;
    }

    std::mutex mutex_;
    int fd_;
    bool closed_ = false;
    std::weak_ptr<UnixSocketListenerState> owner_;
};

class UnixSocketListenerState {
public:
    std::mutex mutex;
    std::condition_variable condition;
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    bool open = true;
    bool accepting = false;
    bool acceptCancelled = false;
    std::shared_ptr<UnixSocketConnectionFD> candidate;
    std::shared_ptr<UnixSocketConnectionFD> active;

    void wakeLocked() {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite, &byte, 1);
    }

    void release(UnixSocketConnectionFD* connection) {
        std::lock_guard lock(mutex);
        if (candidate.get() == connection) candidate.reset();
        if (active.get() == connection) active.reset();
        condition.notify_all();
    }

    void close() {
        std::shared_ptr<UnixSocketConnectionFD> takenCandidate, takenActive;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            open = false;
            acceptCancelled = true;
            takenCandidate = std::move(candidate);
            takenActive = std::move(active);
            wakeLocked();
        }
        if (takenCandidate) takenCandidate->close();
        if (takenActive) takenActive->close();
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return !accepting; });
        ::close(fd);
        ::close(wakeRead);
        ::close(wakeWrite);
    }

    void drainWakePipe() {
        char buffer[32];
        while (::read(wakeRead, buffer, sizeof buffer) > 0) {
        }
    }
};

void UnixSocketConnectionFD::close() {
    if (!closeDescriptor()) return;
    if (auto owner = owner_.lock()) owner->release(this);
}

namespace {

// One authenticated client as a transport of the protocol layer. A reader thread frames
// lines and queues them for receive(); it stops reading while 64 MiB of messages wait
// undelivered, so a client that never reads its answers cannot grow the server.
class UnixSocketConnectionTransport final : public zavon::Transport {
public:
    UnixSocketConnectionTransport(std::shared_ptr<UnixSocketConnectionFD> connection, std::string initialBytes)
        : connection_(std::move(connection)), shared_(std::make_shared<Shared>()) {
        shared_->initialBytes = std::move(initialBytes);
    }
    ~UnixSocketConnectionTransport() override { disconnect(); }

    Expected<void, std::string> connect() override {
        if (connection_->isClosed()) return unexpected(UnixSocketError{}.description());
        std::lock_guard lock(shared_->mutex);
        if (shared_->connected || shared_->started)
            return unexpected(Setup{Setup::Kind::receiveAlreadyStarted, {}}.description());
        shared_->connected = true;
        shared_->started = true;
        startEndpointThread("mcp.uds.reader", [shared = shared_, connection = connection_] { readLoop(shared, connection); });
        return {};
    }

    void disconnect() override {
        zavon::Transport::ReceiveHandler handler;
        std::function<void()> closed;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->connected = false;
            shared_->ended = true;
            shared_->ready.clear();
            shared_->readyBytes = 0;
            handler = std::move(shared_->handler);
            shared_->handler = nullptr;
            closed = takeClosedHandler(*shared_);
        }
        shared_->condition.notify_all();
        connection_->close();
        if (handler) handler(std::nullopt);
        if (closed) closed();
    }

    void whenClosed(std::function<void()> handler) override {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->closed) {
                shared_->closedHandler = std::move(handler);
                return;
            }
        }
        handler();
    }

    bool send(std::string_view message) override {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->connected) return false;
        }
        std::string line;
        line.reserve(message.size() + 1);
        line.append(message);
        line.push_back('\n');
        std::lock_guard writing(writeMutex_);
        const int fd = connection_->duplicate();
        if (fd < 0) return false;
        const bool sent = sendAll(fd, line);
        ::close(fd);
        return sent;
    }

    void receive(ReceiveHandler handler) override {
        std::optional<std::string> message;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->ready.empty()) {
                message = std::move(shared_->ready.front());
                shared_->ready.pop_front();
                shared_->readyBytes -= message->size();
            } else if (!shared_->ended && shared_->started) {
                shared_->handler = std::move(handler);
                return;
            }
        }
        shared_->condition.notify_all();
        handler(std::move(message));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable condition;
        std::string initialBytes;
        std::deque<std::string> ready;
        std::size_t readyBytes = 0;
        ReceiveHandler handler;
        std::function<void()> closedHandler;
        bool connected = false;
        bool started = false;
        bool ended = false;
        bool closed = false; // the socket is closed: nothing more goes either way
    };

    // Marks the connection closed; answers the handler to run once the lock is let go.
    static std::function<void()> takeClosedHandler(Shared& shared) {
        shared.closed = true;
        return std::exchange(shared.closedHandler, nullptr);
    }

    static void readLoop(std::shared_ptr<Shared> shared, std::shared_ptr<UnixSocketConnectionFD> connection) {
        zavon::LineFramer framer;
        {
            std::lock_guard lock(shared->mutex);
            framer.append(shared->initialBytes);
            shared->initialBytes.clear();
        }
        std::string message;
        std::vector<char> chunk(kReadChunk);
        for (;;) {
            {
                std::unique_lock lock(shared->mutex);
                shared->condition.wait(lock, [&] { return shared->readyBytes < kUndeliveredLimit || shared->ended; });
                if (shared->ended) break;
            }
            const auto status = framer.next(message);
            if (status == zavon::LineFramer::Status::tooLong) break;
            if (status == zavon::LineFramer::Status::message) {
                ReceiveHandler handler;
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->handler) {
                        handler = std::move(shared->handler);
                        shared->handler = nullptr;
                    } else {
                        shared->readyBytes += message.size();
                        shared->ready.push_back(std::move(message));
                    }
                }
                if (handler) handler(std::move(message));
                message.clear();
                continue;
            }
            const int fd = connection->duplicate();
            if (fd < 0) break;
            ssize_t n;
            do n = ::read(fd, chunk.data(), chunk.size());
            while (n < 0 && errno == EINTR && !connection->isClosed());
            ::close(fd);
            if (n <= 0) break;
            framer.append(std::string_view(chunk.data(), std::size_t(n)));
        }
        connection->close();
        ReceiveHandler handler;
        std::function<void()> closed;
        {
            std::lock_guard lock(shared->mutex);
            shared->ended = true;
            // The socket is closed, so nothing the peer sent can be answered any more:
            // what waits undelivered is dropped, not run for nobody.
            shared->ready.clear();
            shared->readyBytes = 0;
            handler = std::move(shared->handler);
            shared->handler = nullptr;
            closed = takeClosedHandler(*shared);
        }
        if (handler) handler(std::nullopt);
        if (closed) closed();
    }

    std::shared_ptr<UnixSocketConnectionFD> connection_;
    std::shared_ptr<Shared> shared_;
    std::mutex writeMutex_;
};

enum class AcceptStop { notConnected, cancelled };

struct CandidateOutcome {
    std::shared_ptr<zavon::Transport> transport;      // authenticated
    std::optional<AuditLog::SystemEvent> rejection;   // rejected
    std::optional<std::string> failure;               // the accept ends
};

std::string stopText(const UnixSocketListenerState& listener) {
    return listener.open ? std::string("socket accept was cancelled") : UnixSocketError{}.description();
}

// Waits for the next client on the listening socket. Nothing when the listener closed
// or the wait was cancelled (the reason is in `failure`).
int acceptDescriptor(UnixSocketListenerState& listener, std::string& failure) {
    for (;;) {
        {
            std::lock_guard lock(listener.mutex);
            if (!listener.open || listener.acceptCancelled) {
                failure = stopText(listener);
                return -1;
            }
        }
        pollfd fds[2] = {{listener.fd, POLLIN, 0}, {listener.wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failure = UnixSocketError::failure("poll listener", errno).description();
            return -1;
        }
        if (fds[1].revents != 0) {
            listener.drainWakePipe();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            failure = UnixSocketError::failure("accept", errno).description();
            return -1;
        }
        if (fds[0].revents != 0) {
            failure = UnixSocketError{}.description();
            return -1;
        }
    }
}

// Reads the token line within the deadline. Answers the rejection, or nothing with the
// bytes after the line in `leftover`.
std::optional<AuditLog::SystemEvent> readTokenLine(UnixSocketConnectionFD& candidate, const SessionToken& token,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   std::string& leftover) {
    using Event = AuditLog::SystemEvent;
    std::string pending;
    char chunk[kReadChunk];
    for (;;) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return Event::authenticationTimeout;
        const int fd = candidate.duplicate();
        if (fd < 0) return Event::authenticationMalformed;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::min<long long>(remaining.count() + 1, 1 << 30)));
        if (ready < 0) {
            const int code = errno;
            ::close(fd);
            if (code == EINTR) continue; // the deadline is recomputed above
            return Event::authenticationMalformed;
        }
        if (ready == 0) {
            ::close(fd);
            continue; // the loop's deadline check decides
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        const int code = errno;
        ::close(fd);
        if (n < 0 && code == EINTR) continue;
        if (n <= 0) return Event::authenticationMalformed;
        const std::size_t scannedFrom = pending.size();
        pending.append(chunk, std::size_t(n));
        const std::size_t scanEnd = std::min(pending.size(), kTokenLineLimit);
        const std::size_t lf = scannedFrom < scanEnd ? pending.find('\n', scannedFrom) : std::string::npos;
        if (lf != std::string::npos && lf < scanEnd) {
            if (!token.matches(std::string_view(pending.data(), lf))) return Event::authenticationTokenMismatch;
            leftover = pending.substr(lf + 1);
            return std::nullopt;
        }
        if (pending.size() >= kTokenLineLimit) return Event::authenticationMalformed;
    }
}

CandidateOutcome authenticateNext(const std::shared_ptr<UnixSocketListenerState>& listener, const SessionToken& token,
                                  const UnixSocketSystemCalls& calls) {
    CandidateOutcome outcome;
    std::string failure;
    const int fd = acceptDescriptor(*listener, failure);
    if (fd < 0) {
        outcome.failure = failure;
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + calls.authenticationDeadline;
    const auto peer = calls.peerUser(fd);
    auto candidate = std::make_shared<UnixSocketConnectionFD>(fd, listener);
    {
        std::unique_lock lock(listener->mutex);
        if (!listener->open || listener->acceptCancelled || listener->candidate || listener->active) {
            const std::string why =
                !listener->open || listener->acceptCancelled ? stopText(*listener)
                                                             : Setup{Setup::Kind::connectionStillActive, {}}.description();
            lock.unlock();
            candidate->close();
            outcome.failure = why;
            return outcome;
        }
        listener->candidate = candidate;
    }
    std::optional<AuditLog::SystemEvent> rejection;
    std::string leftover;
    // A peer of another user is closed unread.
    if (!peer || *peer != privateFilesEffectiveUser())
        rejection = AuditLog::SystemEvent::authenticationMalformed;
    else
        rejection = readTokenLine(*candidate, token, deadline, leftover);

    if (rejection) {
        candidate->close();
        std::lock_guard lock(listener->mutex);
        if (!listener->open || listener->acceptCancelled)
            outcome.failure = stopText(*listener);
        else
            outcome.rejection = rejection;
        return outcome;
    }
    const int sendFd = candidate->duplicate();
    if (sendFd >= 0) {
        const timeval fiveSeconds{5, 0};
        ::setsockopt(sendFd, SOL_SOCKET, SO_SNDTIMEO, &fiveSeconds, sizeof fiveSeconds);
        ::close(sendFd);
    }
    bool promoted = false;
    {
        std::lock_guard lock(listener->mutex);
        if (listener->open && !listener->acceptCancelled && listener->candidate == candidate && !listener->active &&
            !candidate->isClosed()) {
            listener->active = std::move(listener->candidate);
            promoted = true;
        } else {
            outcome.failure = stopText(*listener);
        }
    }
    if (!promoted) {
        candidate->close();
        return outcome;
    }
    outcome.transport = std::make_shared<UnixSocketConnectionTransport>(candidate, std::move(leftover));
    return outcome;
}

} // namespace

UnixSocketSystemCalls UnixSocketSystemCalls::live() {
    UnixSocketSystemCalls calls;
    calls.setPermissions = [](const char* path, mode_t mode) {
        return ::fchmodat(AT_FDCWD, path, mode, 0); // a socket is never a link here: it was just bound
    };
    calls.peerUser = [](int fd) -> std::optional<uid_t> {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
        return credentials.uid;
    };
    return calls;
}

namespace UnixSocketEndpointProbe {

Expected<UnixSocketEndpointState, PrivateFolderError> inspect(const std::string& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return UnixSocketEndpointState{};
        return unexpected(PrivateFolderError(UnixSocketError::failure("lstat socket", errno)));
    }
    if (auto wrong = checkSocketStatus(status, path)) return unexpected(*wrong);
    const auto identity = UnixSocketEndpointIdentity::of(status);
    if (path.size() > kMaximumSocketPathBytes)
        return unexpected(PrivateFolderError(UnixSocketError::tooLong(path, kMaximumSocketPathBytes)));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return unexpected(PrivateFolderError(UnixSocketError::failure("socket probe", errno)));
    const sockaddr_un address = socketAddress(path);
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int code = errno;
    ::close(probe);
    if (connected == 0 || code == EAGAIN || code == EINPROGRESS || code == EALREADY)
        return UnixSocketEndpointState{UnixSocketEndpointStateKind::live, identity};
    if (code != ENOENT && code != ECONNREFUSED)
        return unexpected(PrivateFolderError(UnixSocketError::failure("connect socket probe", code)));
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return UnixSocketEndpointState{};
        return unexpected(PrivateFolderError(UnixSocketError::failure("re-lstat socket", errno)));
    }
    if (auto wrong = checkSocketStatus(status, path)) return unexpected(*wrong);
    if (!identity.matches(status)) return unexpected(PrivateFolderError(Setup{Setup::Kind::endpointChanged, path}));
    return UnixSocketEndpointState{UnixSocketEndpointStateKind::stale, identity};
}

Expected<void, PrivateFolderError> unlinkStale(const std::string& path, const UnixSocketEndpointIdentity& identity) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return unexpected(PrivateFolderError(UnixSocketError::failure("re-lstat stale socket", errno)));
    }
    if (auto wrong = checkSocketStatus(status, path)) return unexpected(*wrong);
    if (!identity.matches(status)) return unexpected(PrivateFolderError(Setup{Setup::Kind::endpointChanged, path}));
    if (::unlink(path.c_str()) != 0)
        return unexpected(PrivateFolderError(UnixSocketError::failure("unlink stale socket", errno)));
    return {};
}

} // namespace UnixSocketEndpointProbe

UnixSocketServerTransport::UnixSocketServerTransport(std::string path, SessionToken token, UnixSocketSystemCalls calls)
    : path_(std::move(path)), token_(std::move(token)), calls_(std::move(calls)) {}

UnixSocketServerTransport::~UnixSocketServerTransport() { close(); }

void UnixSocketServerTransport::installAuditLog(std::shared_ptr<AuditLog> audit) {
    std::lock_guard lock(mutex_);
    if (!listener_) audit_ = std::move(audit);
}

Expected<void, PrivateFolderError> UnixSocketServerTransport::listen() {
    std::lock_guard lock(mutex_);
    if (listener_) return unexpected(PrivateFolderError(Setup{Setup::Kind::alreadyConnected, {}}));
    // The transport has no mode without a token: an empty one would let anybody in.
    if (token_.hex().empty()) return unexpected(PrivateFolderError(Setup{Setup::Kind::invalidPath, path_}));
    if (path_.find('\0') != std::string::npos)
        return unexpected(PrivateFolderError(Setup{Setup::Kind::invalidPath, path_}));
    if (path_.size() > kMaximumSocketPathBytes)
        return unexpected(PrivateFolderError(UnixSocketError::tooLong(path_, kMaximumSocketPathBytes)));
    const sockaddr_un address = socketAddress(path_);
    if (auto prepared = PrivateEndpointDirectory::prepare(path_); !prepared) return unexpected(prepared.error());
    auto state = UnixSocketEndpointProbe::inspect(path_);
    if (!state) return unexpected(state.error());
    if (state->kind == UnixSocketEndpointStateKind::live)
        return unexpected(PrivateFolderError(Setup{Setup::Kind::endpointBusy, path_}));
    if (state->kind == UnixSocketEndpointStateKind::stale)
        if (auto removed = UnixSocketEndpointProbe::unlinkStale(path_, state->identity); !removed)
            return unexpected(removed.error());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(PrivateFolderError(UnixSocketError::failure("socket", errno)));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int code = errno;
        ::close(fd);
        return unexpected(PrivateFolderError(UnixSocketError::failure("bind", code)));
    }
    struct stat status{};
    if (::lstat(path_.c_str(), &status) != 0) {
        const int code = errno;
        ::close(fd);
        return unexpected(PrivateFolderError(UnixSocketError::failure("lstat bound socket", code)));
    }
    if (auto wrong = checkSocketStatus(status, path_)) {
        ::close(fd);
        return unexpected(*wrong);
    }
    const auto identity = UnixSocketEndpointIdentity::of(status);
    auto failBound = [&](PrivateFolderError error, bool requirePrivate) -> Expected<void, PrivateFolderError> {
        ::close(fd);
        removeSocketIfMatching(path_, identity, requirePrivate);
        return unexpected(std::move(error));
    };
    if (calls_.setPermissions(path_.c_str(), 0600) != 0)
        return failBound(UnixSocketError::failure("chmod socket", errno), false);
    if (::lstat(path_.c_str(), &status) != 0)
        return failBound(UnixSocketError::failure("lstat bound socket", errno), false);
    if (!S_ISSOCK(status.st_mode) || !identity.matches(status))
        return failBound(Setup{Setup::Kind::endpointChanged, path_}, false);
    if (auto wrong = checkSocketStatus(status, path_)) return failBound(*wrong, false);
    if ((status.st_mode & 0777) != 0600)
        return failBound(Setup{Setup::Kind::unexpectedPermissions, path_, 0600}, false);
    if (::listen(fd, kBacklog) != 0) return failBound(UnixSocketError::failure("listen", errno), true);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        return failBound(UnixSocketError::failure("make listener nonblocking", errno), true);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return failBound(UnixSocketError::failure("accept wake pipe", errno), true);
    auto listener = std::make_shared<UnixSocketListenerState>();
    listener->fd = fd;
    listener->wakeRead = wake[0];
    listener->wakeWrite = wake[1];
    listener_ = std::move(listener);
    endpointIdentity_ = identity;
    return {};
}

void UnixSocketServerTransport::connect(std::function<void(Expected<void, std::string>)> done) {
    auto listening = listen();
    if (!listening) return done(unexpected(description(listening.error())));
    done({});
}

void UnixSocketServerTransport::acceptConnection(std::function<void(Expected<Connection, std::string>)> done) {
    std::shared_ptr<UnixSocketListenerState> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener) return done(unexpected(UnixSocketError{}.description()));
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(listener->mutex);
        if (!listener->open)
            refusal = UnixSocketError{}.description();
        else if (listener->accepting)
            refusal = Setup{Setup::Kind::acceptAlreadyPending, {}}.description();
        else if (listener->active)
            refusal = Setup{Setup::Kind::connectionStillActive, {}}.description();
        if (!refusal) {
            listener->accepting = true;
            listener->acceptCancelled = false;
        }
    }
    if (refusal) return done(unexpected(*refusal));
    startEndpointThread("mcp.uds.accept", [self = shared_from_this(), listener, done = std::move(done)]() mutable {
        self->runAccept(std::move(listener), std::move(done));
    });
}

void UnixSocketServerTransport::runAccept(std::shared_ptr<UnixSocketListenerState> listener,
                                          std::function<void(Expected<Connection, std::string>)> done) {
    std::optional<Expected<Connection, std::string>> result;
    while (!result) {
        CandidateOutcome outcome = authenticateNext(listener, token_, calls_);
        if (outcome.transport) {
            result.emplace(outcome.transport);
        } else if (outcome.failure) {
            result.emplace(unexpected(*outcome.failure));
        } else {
            std::shared_ptr<AuditLog> audit;
            {
                std::lock_guard lock(mutex_);
                audit = audit_;
            }
            // Recorded here, on the accept thread: the trail's write and flush never
            // wait on the main thread.
            if (audit) {
                if (auto recorded = audit->record(*outcome.rejection, AuditLog::now()); !recorded)
                    result.emplace(unexpected(std::string(description(recorded.error()))));
            }
        }
    }
    {
        std::lock_guard lock(listener->mutex);
        listener->accepting = false;
        listener->acceptCancelled = false;
    }
    listener->condition.notify_all();
    done(std::move(*result));
}

void UnixSocketServerTransport::close() {
    std::shared_ptr<UnixSocketListenerState> listener;
    std::optional<UnixSocketEndpointIdentity> identity;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        identity = endpointIdentity_;
        endpointIdentity_.reset();
    }
    if (listener) listener->close();
    if (identity) removeSocketIfMatching(path_, *identity, true);
}

void UnixSocketServerTransport::disconnect(std::function<void()> done) {
    close();
    if (done) done();
}

} // namespace vesk::mcp
