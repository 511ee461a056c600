#include "MCP/Endpoint/UnixSocketTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "MCP/Audit/AuditLog.h"
#include "Platform/Foundation/Json.h"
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
// A refused agent's first request is read up to this much; one longer is not answered.
constexpr std::size_t kRefusedRequestLimit = 65536;
constexpr int kAnotherAgentConnectedCode = -32000;

using Setup = UnixSocketSetupError;

// Runs `body` on a detached pthread with a 1 MiB stack and a Linux-sized name. Without
// a thread it runs here, unless `orNot`: then it is dropped and the answer is false.
bool startEndpointThread(const char* label, std::function<void()> body, bool orNot = false) {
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
        std::unique_ptr<std::function<void()>> run(heap);
        if (orNot) return false;
        // Without a thread the work runs here rather than never.
        (*run)();
        return true;
    }
    pthread_setname_np(thread, threadNameForLabel(label).c_str());
    return true;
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

void closeClient(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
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

// The listening socket and its slots, shared by the transport, the accept thread and
// (weakly) every connection it made. At most one connection is the host's (`active`)
// or waits for the host to ask for it (`ready`).
class UnixSocketListenerState {
public:
    using AcceptDone = std::function<void(Expected<MCPConnectionListener::Connection, std::string>)>;

    std::mutex mutex;
    std::condition_variable condition;
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    bool open = true;
    bool serving = false; // the accept thread runs
    std::thread::id servingThread;
    AcceptDone waiter; // the host's pending acceptConnection()
    std::shared_ptr<zavon::Transport> ready;
    std::shared_ptr<UnixSocketConnectionFD> readyConnection;
    std::shared_ptr<UnixSocketConnectionFD> active;
    std::optional<std::string> failure; // why the accept thread stopped

    ~UnixSocketListenerState() {
        if (fd >= 0) ::close(fd);
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
    }

    void wakeLocked() {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite, &byte, 1);
    }

    void release(UnixSocketConnectionFD* connection) {
        std::shared_ptr<zavon::Transport> dropped; // let go outside the lock
        std::lock_guard lock(mutex);
        if (active.get() == connection) active.reset();
        if (readyConnection.get() == connection) {
            readyConnection.reset();
            dropped = std::move(ready);
            ready.reset();
        }
    }

    // The accept thread stopped for `why`: the waiting host hears it, and so does the
    // next acceptConnection().
    void fail(std::string why) {
        AcceptDone taken;
        {
            std::lock_guard lock(mutex);
            if (!failure) failure = why;
            taken = std::move(waiter);
            waiter = nullptr;
        }
        if (taken) taken(unexpected(std::move(why)));
    }

    void stopServing() {
        std::lock_guard lock(mutex);
        serving = false;
        condition.notify_all();
    }

    // Stops accepting, closes every connection and answers a pending accept; waits for
    // the accept thread, which closes the clients still waiting.
    void close() {
        std::shared_ptr<UnixSocketConnectionFD> takenActive, takenReady;
        std::shared_ptr<zavon::Transport> takenTransport;
        AcceptDone takenWaiter;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            open = false;
            wakeLocked();
            takenActive = std::move(active);
            takenReady = std::move(readyConnection);
            takenTransport = std::move(ready);
            takenWaiter = std::move(waiter);
            active.reset();
            readyConnection.reset();
            ready.reset();
            waiter = nullptr;
        }
        if (takenActive) takenActive->close();
        if (takenReady) takenReady->close();
        takenTransport.reset();
        if (takenWaiter) takenWaiter(unexpected(UnixSocketError{}.description()));
        std::unique_lock lock(mutex);
        if (servingThread != std::this_thread::get_id()) condition.wait(lock, [&] { return !serving; });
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
// undelivered, so a client that never reads its answers cannot grow the server. A send
// that fails (the client left its answers unread past the send time-out, or went away)
// ends the connection, as the client's own end would.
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
        Closing closing;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->connected = false;
            closing = endLocked(*shared_);
        }
        shared_->condition.notify_all();
        connection_->close();
        closing.run();
    }

    void whenClosed(std::function<void()> handler) override {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->ended) {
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
        {
            std::lock_guard writing(writeMutex_);
            const int fd = connection_->duplicate();
            if (fd >= 0) {
                const bool sent = sendAll(fd, line);
                ::close(fd);
                if (sent) return true;
            }
            // The message is lost, whole or after part of it went out: the peer can no
            // longer tell where the next one starts. The socket is closed before the next
            // writer may take its turn, so nothing is written after the broken line.
            connection_->close();
        }
        // The rest of the end (the session hears it) runs outside the write lock, where
        // whoever hears it may try to send again and be refused.
        disconnect();
        return false;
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
        bool ended = false; // the socket is closed: nothing more goes either way
    };

    // The handlers a closing connection still owes, run once the lock is let go.
    struct Closing {
        ReceiveHandler receive;
        std::function<void()> closed;

        void run() {
            if (receive) receive(std::nullopt);
            if (closed) closed();
        }
    };

    // Ends the connection, under the lock. The socket is closed, so nothing the peer sent
    // can be answered any more: what waits undelivered is dropped, not run for nobody.
    static Closing endLocked(Shared& shared) {
        shared.ended = true;
        shared.ready.clear();
        shared.readyBytes = 0;
        return {std::exchange(shared.handler, nullptr), std::exchange(shared.closedHandler, nullptr)};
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
        Closing closing;
        {
            std::lock_guard lock(shared->mutex);
            closing = endLocked(*shared);
        }
        closing.run();
    }

    std::shared_ptr<UnixSocketConnectionFD> connection_;
    std::shared_ptr<Shared> shared_;
    std::mutex writeMutex_;
};

// A client that connected and has not been served or turned away yet: it owes its
// token line, or, authenticated while another agent is connected, its first request.
struct WaitingClient {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::string pending;
    bool refused = false;
    // When it took its place (or, refused, began to owe its request): who waited
    // longest makes room for a newcomer, and nobody before kWaitingPlaceGrace.
    std::chrono::steady_clock::time_point since;
};

// Where one read left a waiting client.
struct WaitingStep {
    bool leaves = false;                       // it is done with the waiting list
    std::optional<AuditLog::SystemEvent> event; // the reason it was turned away, to record
    bool authenticated = false;                // its token matched; `pending` holds what followed
};

// Looks for the token line in what the client sent so far.
WaitingStep checkTokenLine(WaitingClient& client, const SessionToken& token) {
    using Event = AuditLog::SystemEvent;
    const std::size_t lf = client.pending.find('\n');
    if (lf != std::string::npos && lf < kTokenLineLimit) {
        if (!token.matches(std::string_view(client.pending.data(), lf))) return {true, Event::authenticationTokenMismatch, false};
        client.pending.erase(0, lf + 1);
        return {true, std::nullopt, true};
    }
    if (client.pending.size() >= kTokenLineLimit) return {true, Event::authenticationMalformed, false};
    return {};
}

// Reads what a waiting client sent (poll said there is something).
WaitingStep readWaitingClient(WaitingClient& client, const SessionToken& token) {
    char chunk[kReadChunk];
    const ssize_t n = ::read(client.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n <= 0) {
        // It closed, or its socket broke, before its line was complete.
        if (client.refused) return {true, std::nullopt, false};
        return {true, AuditLog::SystemEvent::authenticationMalformed, false};
    }
    client.pending.append(chunk, std::size_t(n));
    if (client.refused) return {};
    return checkTokenLine(client, token);
}

// A refused agent's first request once it is complete (empty lines skipped, as the
// connection's framing skips them).
std::optional<std::string> firstRequest(std::string& pending) {
    // In one go: a client that sends nothing but line feeds must not cost a copy of the
    // rest for each of them.
    pending.erase(0, std::min(pending.find_first_not_of('\n'), pending.size()));
    const std::size_t lf = pending.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    return pending.substr(0, lf);
}

// Answers the request with the refusal, carrying its id when it has one.
void answerRefusal(int fd, std::string_view request) {
    json::Value id = nullptr;
    if (auto parsed = json::parse(request); parsed && parsed->is_object()) {
        if (auto found = parsed->find("id"); found != parsed->end() && (found->is_string() || found->is_number()))
            id = *found;
    }
    json::Value answer = json::Value::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = id;
    answer["error"] = {{"code", kAnotherAgentConnectedCode}, {"message", std::string(kAnotherAgentConnectedMessage)}};
    // A few hundred bytes into a socket nothing was sent on yet: no wait.
    const std::string line = answer.dump() + "\n";
    [[maybe_unused]] auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The client that has waited longest, or the end when none waits.
std::vector<WaitingClient>::iterator longestWaiting(std::vector<WaitingClient>& waiting) {
    return std::min_element(waiting.begin(), waiting.end(),
                            [](const WaitingClient& a, const WaitingClient& b) { return a.since < b.since; });
}

// The accept thread: takes every client as it connects and gives each its own deadline
// for its token line, so silent clients never hold back one that authenticates. An
// authenticated client goes to the host when no other agent is connected; otherwise its
// first request is answered with the refusal and it is closed. Every client turned away
// is recorded. It ends when the listener closes or a record fails.
//
// When every place is taken, a newcomer gets the place of the client that has waited
// longest, and with it a full deadline of its own. Connections that are held open and
// reopened as fast as their owner can therefore never keep an agent out: each round
// reads whatever the waiting clients sent before anybody is evicted, nobody is evicted
// before kWaitingPlaceGrace, and until a place may be freed newcomers wait in the
// listen queue, first come first taken, with the token they sent right after
// connecting already beside them.
void serveListener(std::shared_ptr<UnixSocketListenerState> listener, SessionToken token, UnixSocketSystemCalls calls,
                   std::shared_ptr<AuditLog> audit) {
    using Event = AuditLog::SystemEvent;
    using Clock = std::chrono::steady_clock;
    std::vector<WaitingClient> waiting;
    bool stop = false;
    auto record = [&](Event event) {
        if (!audit) return;
        if (auto recorded = audit->record(event, AuditLog::now()); !recorded) {
            listener->fail(description(recorded.error()));
            stop = true;
        }
    };
    // Hands an authenticated client to the host, or refuses it while another agent is
    // connected. Answers whether it is still waiting (for its first request).
    auto authenticated = [&](WaitingClient& client) {
        UnixSocketListenerState::AcceptDone waiter;
        std::shared_ptr<zavon::Transport> transport;
        {
            std::lock_guard lock(listener->mutex);
            if (!listener->open) {
                closeClient(client.fd);
                return false;
            }
            if (!listener->active && !listener->readyConnection) {
                const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(calls.sendTimeout).count();
                const timeval sendTimeout{time_t(wait / 1000000), suseconds_t(wait % 1000000)};
                ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
                auto connection = std::make_shared<UnixSocketConnectionFD>(client.fd, listener);
                transport = std::make_shared<UnixSocketConnectionTransport>(connection, std::move(client.pending));
                if (listener->waiter) {
                    listener->active = std::move(connection);
                    waiter = std::move(listener->waiter);
                    listener->waiter = nullptr;
                } else {
                    listener->ready = transport;
                    listener->readyConnection = std::move(connection);
                }
            }
        }
        if (transport) {
            if (waiter) waiter(std::move(transport));
            return false;
        }
        record(Event::connectionRefused);
        client.refused = true;
        client.since = Clock::now();
        client.deadline = client.since + calls.authenticationDeadline;
        return true;
    };
    // Answers a refused client whose first request is complete; false while it is not.
    auto answered = [](WaitingClient& client) {
        if (auto request = firstRequest(client.pending)) {
            answerRefusal(client.fd, *request);
            closeClient(client.fd);
            return true;
        }
        if (client.pending.size() <= kRefusedRequestLimit) return false;
        closeClient(client.fd);
        return true;
    };
    // Closes a waiting client whose time is up, or who made room for a newcomer: it did
    // not authenticate in the time it had (a refused agent's refusal is on record
    // already). Answers the next client.
    auto dropWaiting = [&](std::vector<WaitingClient>::iterator client) {
        closeClient(client->fd);
        const bool refused = client->refused;
        auto next = waiting.erase(client);
        if (!refused) record(Event::authenticationTimeout);
        return next;
    };
    // When a newcomer may be taken: at once while a place is free; with every place
    // taken, once the one that has waited longest has had its grace.
    auto placeFreeAt = [&]() -> Clock::time_point {
        if (waiting.size() < kMaximumWaitingClients) return Clock::time_point::min();
        return longestWaiting(waiting)->since + kWaitingPlaceGrace;
    };

    while (!stop) {
        {
            std::lock_guard lock(listener->mutex);
            if (!listener->open || listener->failure) break;
        }
        const auto now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end() && !stop;) {
            if (it->deadline > now) {
                ++it;
                continue;
            }
            it = dropWaiting(it);
        }
        if (stop) break;

        // With every place taken by a client still in its grace, newcomers stay in the
        // listen queue (their bytes with them) until the one that waited longest may go.
        const auto freeAt = placeFreeAt();
        const bool mayAccept = freeAt <= now;
        std::vector<pollfd> fds{{mayAccept ? listener->fd : -1, POLLIN, 0}, {listener->wakeRead, POLLIN, 0}};
        int timeout = -1;
        if (!waiting.empty()) {
            auto earliest = waiting.front().deadline;
            for (const auto& client : waiting) earliest = std::min(earliest, client.deadline);
            if (!mayAccept) earliest = std::min(earliest, freeAt);
            // Rounded up, so the deadline has passed when the wait ends.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
            timeout = int(std::clamp<long long>(ms, 0, INT_MAX));
        }
        for (const auto& client : waiting) fds.push_back({client.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            listener->fail(UnixSocketError::failure("poll listener", errno).description());
            break;
        }
        if (fds[1].revents != 0) {
            listener->drainWakePipe();
            continue;
        }
        // From the back, so erasing keeps the earlier indexes.
        for (std::size_t i = waiting.size(); i-- > 0 && !stop;) {
            if (fds[i + 2].revents == 0) continue;
            WaitingClient& client = waiting[i];
            const WaitingStep step = readWaitingClient(client, token);
            bool leaves = false;
            if (step.authenticated) {
                // A refused client may have sent its request with the token.
                leaves = !authenticated(client) || (!stop && answered(client));
            } else if (step.leaves) {
                closeClient(client.fd);
                if (step.event) record(*step.event);
                leaves = true;
            } else if (client.refused) {
                leaves = answered(client);
            }
            if (leaves) waiting.erase(waiting.begin() + std::ptrdiff_t(i));
        }
        if (stop || fds[0].revents == 0) continue;
        if (!(fds[0].revents & POLLIN)) {
            listener->fail(UnixSocketError{}.description());
            break;
        }
        while (!stop) {
            // Every place is taken and the one who waited longest is still in its grace:
            // the rest stay queued until the next round.
            if (placeFreeAt() > Clock::now()) break;
            const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                listener->fail(UnixSocketError::failure("accept", errno).description());
                stop = true;
                break;
            }
            // A peer of another user is closed unread, and takes nobody's place.
            const auto peer = calls.peerUser(fd);
            if (!peer || *peer != privateFilesEffectiveUser()) {
                closeClient(fd);
                record(Event::authenticationMalformed);
                continue;
            }
            // The places are full: the one who waited longest makes room. It had its
            // grace and every round's read.
            if (waiting.size() >= kMaximumWaitingClients) dropWaiting(longestWaiting(waiting));
            const auto at = Clock::now();
            waiting.push_back({fd, at + calls.authenticationDeadline, {}, false, at});
        }
    }
    for (const auto& client : waiting) closeClient(client.fd);
    // Let go of the log before close() may return: the thread must never be the log's
    // last owner, or the log (and its file lock) would outlive the endpoint's owner.
    audit.reset();
    listener->stopServing();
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
    listener->serving = true;
    const bool started = startEndpointThread(
        "mcp.uds.accept",
        [listener, token = token_, calls = calls_, audit = audit_]() mutable {
            {
                std::lock_guard lock(listener->mutex);
                listener->servingThread = std::this_thread::get_id();
            }
            serveListener(listener, token, calls, std::move(audit));
        },
        true);
    if (!started) {
        listener->fd = -1; // failBound closes it; the pipe goes with the state
        return failBound(UnixSocketError::failure("start accept thread", EAGAIN), true);
    }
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
    std::shared_ptr<zavon::Transport> ready;
    {
        std::lock_guard lock(listener->mutex);
        if (!listener->open)
            refusal = UnixSocketError{}.description();
        else if (listener->failure)
            refusal = *listener->failure;
        else if (listener->waiter)
            refusal = Setup{Setup::Kind::acceptAlreadyPending, {}}.description();
        else if (listener->active)
            refusal = Setup{Setup::Kind::connectionStillActive, {}}.description();
        else if (listener->readyConnection) {
            // Authenticated while the host was between sessions.
            listener->active = std::move(listener->readyConnection);
            listener->readyConnection.reset();
            ready = std::move(listener->ready);
            listener->ready.reset();
        } else {
            listener->waiter = std::move(done);
            return;
        }
    }
    if (refusal) return done(unexpected(*refusal));
    done(std::move(ready));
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
