#pragma once
// Transports of the protocol layer. A transport carries whole messages (one JSON-RPC
// message each, without framing) in both directions.
//
// Receiving is a pull stream: the consumer asks for one message with receive() and
// asks again only when it has room for another, so a busy session stops reading
// instead of buffering without bound. The handler of one receive() is called exactly
// once, from any thread: with the next message, or with nothing at the end of input
// or after disconnect(). At most one receive() may be outstanding.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Foundation/Expected.h"
#include "ZavonMCP/LineFramer.h"

namespace vesk::zavon {

class Transport {
public:
    using ReceiveHandler = std::function<void(std::optional<std::string>)>;

    virtual ~Transport() = default;

    // Opens the transport; a failure carries a short text.
    virtual Expected<void, std::string> connect() = 0;
    // Closes it; an outstanding receive() gets nothing. Safe more than once, any thread.
    virtual void disconnect() = 0;
    // Sends one message; false when the transport is closed or the write failed.
    virtual bool send(std::string_view message) = 0;
    virtual void receive(ReceiveHandler handler) = 0;
    // Runs `handler` once, from any thread, when the connection has closed for good
    // (either end closed it, or it broke): no reply can reach the peer any more. At once
    // when it already has. A transport whose input may end while its output goes on
    // (standard input and output) never runs it. Set before connect().
    virtual void whenClosed(std::function<void()> handler) { (void)handler; }
};

// Two connected in-memory transports: what one end sends, the other receives.
class InMemoryTransport final : public Transport {
public:
    static std::pair<std::shared_ptr<InMemoryTransport>, std::shared_ptr<InMemoryTransport>> makePair();

    Expected<void, std::string> connect() override;
    void disconnect() override;
    bool send(std::string_view message) override;
    void receive(ReceiveHandler handler) override;
    // Either end's disconnect() closes both.
    void whenClosed(std::function<void()> handler) override;

    // Messages sent to this end and not yet received (tests).
    std::size_t queuedCount() const;

private:
    struct Shared;
    InMemoryTransport(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {}
    std::shared_ptr<Shared> shared_;
    int side_;
};

// Newline-delimited messages on two descriptors (standard input and output for a
// probe). A reader thread reads and frames lines, and hands one over only when a
// receive() asks for it. Writes go out as the message and a line feed. The descriptors
// are not closed by the transport.
class LineTransport final : public Transport {
public:
    LineTransport(int inputFd, int outputFd);
    ~LineTransport() override;

    Expected<void, std::string> connect() override;
    void disconnect() override;
    bool send(std::string_view message) override;
    void receive(ReceiveHandler handler) override;

private:
    void readLoop();
    std::optional<std::string> readMessage();

    const int inputFd_;
    const int outputFd_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    LineFramer framer_; // reader thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    ReceiveHandler handler_;
    bool connected_ = false;
    bool closed_ = false;     // disconnect() ran: nothing is sent or received
    bool inputEnded_ = false; // the input ended: sending still works
    std::mutex writeMutex_;
    std::thread reader_;
};

} // namespace vesk::zavon
