/*
 * Implements two transports. InMemoryTransport joins two ends through one Shared block guarded by
 * a mutex: each side has an inbox, at most one waiting receive handler and one close handler, and
 * a single closed flag covers both ends. LineTransport runs a reader thread that frames lines from
 * the input descriptor with a LineFramer and hands each over only after receive() has parked a
 * handler; disconnect() wakes that thread through a self-pipe and the condition variable. In both,
 * handlers are taken out under the lock and called after it is released, so a handler may call
 * back into the transport.
 */
#include "ZavonMCP/Transport.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

namespace vesk::zavon {

// ---- in memory ----------------------------------------------------------------

struct InMemoryTransport::Shared {
    // Index 0 and 1 are the two sides; a message sent by side s goes into inbox[1 - s].
    mutable std::mutex mutex;
    std::deque<std::string> inbox[2];
    Transport::ReceiveHandler waiting[2];
    std::function<void()> closedHandlers[2];
    bool closed = false;
};

std::pair<std::shared_ptr<InMemoryTransport>, std::shared_ptr<InMemoryTransport>> InMemoryTransport::makePair() {
    auto shared = std::make_shared<Shared>();
    return {std::shared_ptr<InMemoryTransport>(new InMemoryTransport(shared, 0)),
            std::shared_ptr<InMemoryTransport>(new InMemoryTransport(shared, 1))};
}

Expected<void, std::string> InMemoryTransport::connect() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return unexpected(std::string("the transport is closed"));
    return {};
}

// Closes both ends at once: each waiting receive gets nothing and each close handler runs, all
// outside the lock. The slots are cleared as they are taken, so a second disconnect finds nothing
// to call.
void InMemoryTransport::disconnect() {
    ReceiveHandler first, second;
    std::function<void()> closedFirst, closedSecond;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        first = std::move(shared_->waiting[0]);
        second = std::move(shared_->waiting[1]);
        shared_->waiting[0] = nullptr;
        shared_->waiting[1] = nullptr;
        closedFirst = std::exchange(shared_->closedHandlers[0], nullptr);
        closedSecond = std::exchange(shared_->closedHandlers[1], nullptr);
    }
    if (first) first(std::nullopt);
    if (second) second(std::nullopt);
    if (closedFirst) closedFirst();
    if (closedSecond) closedSecond();
}

// One close handler is kept per side, and a later call replaces it. Once the pair is closed, the
// handler runs at once on the caller's thread.
void InMemoryTransport::whenClosed(std::function<void()> handler) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            shared_->closedHandlers[side_] = std::move(handler);
            return;
        }
    }
    handler();
}

// A receive waiting on the peer takes the message directly, outside the lock; otherwise the
// message is queued. Example: A sends "x" while B has no receive pending, and inbox[1] holds it
// until B's next receive().
bool InMemoryTransport::send(std::string_view message) {
    ReceiveHandler handler;
    const int peer = 1 - side_;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) return false;
        if (shared_->waiting[peer]) {
            handler = std::move(shared_->waiting[peer]);
            shared_->waiting[peer] = nullptr;
        } else {
            shared_->inbox[peer].emplace_back(message);
        }
    }
    if (handler) handler(std::string(message));
    return true;
}

// Queued messages are still delivered after the pair closes; only an empty inbox on a closed pair
// answers nothing at once.
void InMemoryTransport::receive(ReceiveHandler handler) {
    std::optional<std::string> message;
    {
        std::lock_guard lock(shared_->mutex);
        auto& inbox = shared_->inbox[side_];
        if (!inbox.empty()) {
            message = std::move(inbox.front());
            inbox.pop_front();
        } else if (!shared_->closed) {
            shared_->waiting[side_] = std::move(handler);
            return;
        }
    }
    handler(std::move(message));
}

std::size_t InMemoryTransport::queuedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inbox[side_].size();
}

// ---- lines on descriptors -------------------------------------------------------

LineTransport::LineTransport(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {}

// disconnect() first stops the reader (joining it unless called from it), and only then are the
// wake pipe's ends closed.
LineTransport::~LineTransport() {
    disconnect();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// Succeeds only once: a second connect, or one after disconnect, fails. The non-blocking pipe
// exists to wake the reader's poll, and the reader starts here, blocking in readMessage until
// input or a wake byte arrives.
Expected<void, std::string> LineTransport::connect() {
    std::lock_guard lock(mutex_);
    if (connected_ || closed_) return unexpected(std::string("the transport was already connected"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return unexpected(std::string("pipe failed"));
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    connected_ = true;
    reader_ = std::thread([this] { readLoop(); });
    return {};
}

// The wake byte makes poll return in readMessage, and the notify wakes a reader waiting for a
// handler, so the join below can end. Run on the reader thread itself (from a handler), a join
// would wait on its own thread, so the thread is detached instead. The outstanding handler gets
// nothing, outside the lock.
void LineTransport::disconnect() {
    ReceiveHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        handler = std::move(handler_);
        handler_ = nullptr;
        if (wakeWrite_ >= 0) {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
        }
    }
    wake_.notify_all();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
    if (handler) handler(std::nullopt);
}

// The line is built before any lock, and the write runs without mutex_; writeMutex_ keeps lines
// from two senders from interleaving. Partial writes are continued and interrupted ones retried;
// any other error returns false.
bool LineTransport::send(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    {
        std::lock_guard lock(mutex_);
        if (!connected_ || closed_) return false;
    }
    std::lock_guard write(writeMutex_);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(outputFd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Before connect, after disconnect or once the input has ended, the handler gets nothing at once.
void LineTransport::receive(ReceiveHandler handler) {
    {
        std::lock_guard lock(mutex_);
        if (connected_ && !closed_ && !inputEnded_) {
            handler_ = std::move(handler);
            wake_.notify_all();
            return;
        }
    }
    handler(std::nullopt);
}

// The next message, or nothing at the end of input, a line beyond the cap or a stop.
std::optional<std::string> LineTransport::readMessage() {
    // The framer is asked first, so lines already buffered by an earlier read are returned without
    // touching the descriptors.
    std::string message;
    char chunk[16384];
    for (;;) {
        switch (framer_.next(message)) {
        case LineFramer::Status::message:
            return message;
        case LineFramer::Status::tooLong:
            return std::nullopt;
        case LineFramer::Status::needMore:
            break;
        }
        // poll waits on both the input and the wake pipe with no timeout. Any event on the wake
        // pipe means disconnect ran, and it wins over pending input.
        pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (fds[1].revents != 0) return std::nullopt;
        const ssize_t n = ::read(inputFd_, chunk, sizeof chunk);
        // EAGAIN is retried because the input descriptor may be non-blocking; the loop goes back
        // to poll.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt; // end of input: an unfinished line is dropped
        framer_.append(std::string_view(chunk, std::size_t(n)));
    }
}

// Reads one message ahead, then waits until a receive() parks a handler, so at most one framed
// message is held. Nothing (end, an over-long line, or a wake) is delivered once, after which the
// thread exits.
void LineTransport::readLoop() {
    for (;;) {
        std::optional<std::string> message = readMessage();
        ReceiveHandler handler;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return handler_ != nullptr || closed_; });
            if (!handler_) return; // closed: disconnect() answers the consumer
            handler = std::move(handler_);
            handler_ = nullptr;
            // Every later receive() gets the end at once; sending goes on.
            if (!message) inputEnded_ = true;
        }
        const bool ended = !message.has_value();
        handler(std::move(message));
        if (ended) return;
    }
}

} // namespace vesk::zavon
