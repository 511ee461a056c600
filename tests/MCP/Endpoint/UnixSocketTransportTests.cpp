#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "MCP/Audit/AuditLog.h"
#include "MCP/Endpoint/UnixSocketTransport.h"
#include "Platform/Foundation/Json.h"
#include "SocketClientSupport.h"
#include "TestSupport/TempDir.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Accepted = Expected<MCPConnectionListener::Connection, std::string>;

using socketclient::connectSocketClient;
using socketclient::readSocketLine;

void sendSocketBytes(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// Everything the server sends until it closes, waiting at most `bound` for each read.
// Answers nothing when the server did not close in time.
std::optional<std::string> readUntilClosed(int fd, std::chrono::milliseconds bound = 10s) {
    std::string got;
    char chunk[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, int(bound.count())) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return got;
        got.append(chunk, std::size_t(n));
    }
}


struct SocketServerFixture {
    test::TempDir temp;
    std::string socketPath = (temp.path() / "Vesk" / "mcp.sock").string();
    SessionToken token = SessionToken::generate();
    std::shared_ptr<AuditLog> audit = std::make_shared<AuditLog>(100);
    std::shared_ptr<UnixSocketServerTransport> server;

    explicit SocketServerFixture(UnixSocketSystemCalls calls = UnixSocketSystemCalls::live()) {
        server = std::make_shared<UnixSocketServerTransport>(socketPath, token, calls);
        server->installAuditLog(audit);
        auto listening = server->listen();
        EXPECT_TRUE(listening) << (listening ? "" : description(listening.error()));
    }
    ~SocketServerFixture() { server->close(); }

    std::future<Accepted> accept() {
        auto promise = std::make_shared<std::promise<Accepted>>();
        auto future = promise->get_future();
        server->acceptConnection([promise](Accepted result) { promise->set_value(std::move(result)); });
        return future;
    }

    // A client that connects and sends its token line, then `after`; and the connection
    // the server accepted for it (an error when none came within 10 s).
    struct Client {
        int fd;
        Accepted connection;
    };
    Client acceptClient(std::string_view after = {}) {
        auto accepted = accept();
        Client client{connectSocketClient(socketPath), unexpected(std::string("no connection within 10 s"))};
        sendSocketBytes(client.fd, token.hex() + "\n" + std::string(after));
        if (accepted.wait_for(10s) == std::future_status::ready) client.connection = accepted.get();
        return client;
    }

    std::vector<std::string> reasons() const {
        std::vector<std::string> out;
        for (const auto& entry : audit->recent(100)) out.push_back(entry.reason.value_or(""));
        return out;
    }

    // Receives one message from a connection, waiting at most 10 s.
    static std::optional<std::string> receiveOne(zavon::Transport& connection) {
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = promise->get_future();
        connection.receive([promise](std::optional<std::string> m) { promise->set_value(std::move(m)); });
        if (future.wait_for(10s) != std::future_status::ready) return std::string("<no answer>");
        return future.get();
    }
};

UnixSocketSystemCalls callsWithDeadline(std::chrono::milliseconds deadline) {
    auto calls = UnixSocketSystemCalls::live();
    calls.authenticationDeadline = deadline;
    return calls;
}

TEST(UnixSocketServer, ListensOwnerOnlyAndRemovesItsSocket) {
    SocketServerFixture fixture;
    struct stat status{};
    ASSERT_EQ(::lstat(fixture.socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(description(fixture.server->listen().error()), "socket transport is already connected");
    auto second = std::make_shared<UnixSocketServerTransport>(fixture.socketPath, SessionToken::generate());
    auto busy = second->listen();
    ASSERT_FALSE(busy);
    EXPECT_EQ(description(busy.error()), "endpoint is already live: " + fixture.socketPath);
    fixture.server->close();
    EXPECT_FALSE(fs::exists(fixture.socketPath));
}

TEST(UnixSocketServer, ReplacesAStaleSocket) {
    test::TempDir temp;
    const std::string path = (temp.path() / "Vesk" / "mcp.sock").string();
    fs::create_directories(temp.path() / "Vesk");
    ::chmod((temp.path() / "Vesk").c_str(), 0700);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale); // bound, never listening: what a crashed server leaves
    auto server = std::make_shared<UnixSocketServerTransport>(path, SessionToken::generate());
    EXPECT_TRUE(server->listen());
    server->close();
}

TEST(UnixSocketServer, KeepsTheSocketPathLimit) {
    test::TempDir temp;
    const std::string folder = (temp.path() / "Vesk").string() + "/";
    const std::string at103 = folder + std::string(103 - folder.size(), 's');
    const std::string at104 = at103 + "s";
    auto tooLong = std::make_shared<UnixSocketServerTransport>(at104, SessionToken::generate());
    auto refused = tooLong->listen();
    ASSERT_FALSE(refused);
    EXPECT_EQ(description(refused.error()), "socket path too long (104 > 103): " + at104);
    EXPECT_FALSE(fs::exists(temp.path() / "Vesk"));
    auto fits = std::make_shared<UnixSocketServerTransport>(at103, SessionToken::generate());
    EXPECT_TRUE(fits->listen());
    fits->close();
}

TEST(UnixSocketServer, RequiresAToken) {
    test::TempDir temp;
    auto server = std::make_shared<UnixSocketServerTransport>((temp.path() / "Vesk/mcp.sock").string(), SessionToken(""));
    EXPECT_FALSE(server->listen());
}

TEST(UnixSocketServer, CutsOffHostileClientsWithoutAByteAndRecordsThem) {
    struct Row {
        const char* name;
        std::chrono::milliseconds deadline;
        std::function<void(int fd, const SessionToken&)> act;
        const char* reason;
        std::optional<uid_t> peer = std::nullopt;
    };
    const std::vector<Row> rows = {
        {"closes at once", 60s, [](int fd, const SessionToken&) { ::shutdown(fd, SHUT_WR); }, "authentication:malformed"},
        {"says nothing", 100ms, [](int, const SessionToken&) {}, "authentication:timeout"},
        {"wrong token", 60s, [](int fd, const SessionToken&) { sendSocketBytes(fd, std::string(64, '0') + "\n"); },
         "authentication:token-mismatch"},
        {"token with CR LF", 60s, [](int fd, const SessionToken& t) { sendSocketBytes(fd, t.hex() + "\r\n"); },
         "authentication:malformed"},
        {"65 bytes without LF", 60s, [](int fd, const SessionToken&) { sendSocketBytes(fd, std::string(65, 'a')); },
         "authentication:malformed"},
        {"dribbles the token", 100ms,
         [](int fd, const SessionToken& t) {
             for (int i = 0; i < 10; ++i) sendSocketBytes(fd, t.hex().substr(std::size_t(i), 1));
         },
         "authentication:timeout"},
        {"closes before its LF", 60s,
         [](int fd, const SessionToken& t) {
             sendSocketBytes(fd, t.hex());
             ::shutdown(fd, SHUT_WR);
         },
         "authentication:malformed"},
        {"another user", 60s, [](int fd, const SessionToken& t) { sendSocketBytes(fd, t.hex() + "\n"); },
         "authentication:malformed", ::geteuid() + 1},
    };
    for (const auto& row : rows) {
        auto calls = callsWithDeadline(row.deadline);
        // The foreign peer is the first client only, so the next one shows the accept went on.
        auto first = std::make_shared<bool>(true);
        if (row.peer)
            calls.peerUser = [uid = *row.peer, first](int) {
                const bool foreign = std::exchange(*first, false);
                return std::optional<uid_t>(foreign ? uid : ::geteuid());
            };
        SocketServerFixture fixture(calls);
        auto accepted = fixture.accept();
        const int hostile = connectSocketClient(fixture.socketPath);
        row.act(hostile, fixture.token);
        EXPECT_EQ(readUntilClosed(hostile), std::string()) << row.name; // closed, nothing sent
        ::close(hostile);
        // The accept goes on and serves the next client (after recording the rejection).
        const int good = connectSocketClient(fixture.socketPath);
        sendSocketBytes(good, fixture.token.hex() + "\n");
        ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready) << row.name;
        EXPECT_TRUE(accepted.get()) << row.name;
        ::close(good);
        EXPECT_EQ(fixture.reasons(), std::vector<std::string>{row.reason}) << row.name;
    }
}

TEST(UnixSocketServer, DeliversBytesAfterTheTokenLineFirst) {
    SocketServerFixture fixture;
    const auto [client, connection] = fixture.acceptClient("{\"first\":1}\n\n{\"sec");
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->connect());
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), "{\"first\":1}");
    sendSocketBytes(client, "ond\":2}\r\n");
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), "{\"second\":2}\r");
    EXPECT_TRUE((*connection)->send("{\"answer\":true}"));
    EXPECT_EQ(readSocketLine(client), "{\"answer\":true}\n");
    ::close(client);
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), std::nullopt);
    EXPECT_FALSE((*connection)->send("late"));
}

TEST(UnixSocketServer, APeerThatClosedHasNothingMoreDelivered) {
    SocketServerFixture fixture;
    const auto [client, connection] = fixture.acceptClient("{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n");
    ASSERT_TRUE(connection);
    ::close(client);
    std::promise<void> closed;
    (*connection)->whenClosed([&closed] { closed.set_value(); });
    ASSERT_TRUE((*connection)->connect());
    ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
    // Nobody can read an answer any more: what the peer sent before it left is not run.
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), std::nullopt);
}

// Message `index` of a run: its index first, padded to `size` bytes.
std::string slowReaderMessage(std::size_t index, std::size_t size) {
    std::string message = "{\"id\":" + std::to_string(index) + ",\"pad\":\"";
    message.append(size > message.size() + 2 ? size - message.size() - 2 : 0, 'x');
    return message + "\"}";
}

struct SlowReaderRow {
    const char* what;
    std::size_t count;
    std::function<std::size_t(std::size_t)> sizeOf;
    bool cut; // part of the failed answer certainly went out
};

void checkSlowReaderRow(const SlowReaderRow& row) {
    auto calls = UnixSocketSystemCalls::live();
    calls.sendTimeout = 20ms; // what the reader's stillness outlasts
    SocketServerFixture fixture(calls);
    const auto agent = fixture.acceptClient();
    const int client = agent.fd;
    const Accepted& connection = agent.connection;
    ASSERT_TRUE(connection);
    std::atomic<int> closings{0};
    (*connection)->whenClosed([&closings] { ++closings; });
    ASSERT_TRUE((*connection)->connect());

    std::vector<std::string> messages;
    for (std::size_t i = 0; i < row.count; ++i) messages.push_back(slowReaderMessage(i, row.sizeOf(i)));
    // The client holds still: sends go on until one fails.
    std::size_t failedAt = 0;
    while (failedAt < messages.size() && (*connection)->send(messages[failedAt])) ++failedAt;
    ASSERT_LT(failedAt, messages.size()) << "every answer fitted in the socket";
    EXPECT_EQ(closings.load(), 1) << "the failed send did not end the connection";

    // The client reads at last while the session still has answers to send.
    auto reading = std::async(std::launch::async, [client] { return readUntilClosed(client); });
    const std::size_t later = std::min(messages.size(), failedAt + 5);
    for (std::size_t i = failedAt + 1; i < later; ++i)
        EXPECT_FALSE((*connection)->send(messages[i])) << "message " << i << " went out after a broken one";
    // The agent's place is free already: the next agent is accepted.
    const auto next = fixture.acceptClient();
    EXPECT_TRUE(next.connection) << (next.connection ? "" : next.connection.error());
    (*connection)->disconnect(); // ends it here at the latest, so the reading ends too
    const auto got = reading.get();
    ::close(client);
    ::close(next.fd);
    ASSERT_TRUE(got) << "the client never saw the end of the connection";

    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t lf; (lf = got->find('\n', start)) != std::string::npos; start = lf + 1, ++lines) {
        const std::string_view line = std::string_view(*got).substr(start, lf - start);
        const std::string shown = "line " + std::to_string(lines) + " (" + std::to_string(line.size()) + " bytes, " +
                                  std::string(line.substr(0, 24)) + "...)";
        ASSERT_LT(lines, failedAt) << shown << " follows the last answer that went out whole";
        ASSERT_TRUE(line == messages[lines]) << shown << " is not answer " << lines << " whole";
    }
    EXPECT_EQ(lines, failedAt) << "an answer that went out is missing";
    const std::string_view rest = std::string_view(*got).substr(start);
    EXPECT_LT(rest.size(), messages[failedAt].size());
    EXPECT_EQ(messages[failedAt].compare(0, rest.size(), rest), 0) << "what follows the last line is not the failed answer's start";
    if (row.cut) {
        EXPECT_FALSE(rest.empty());
    }
    EXPECT_EQ(closings.load(), 1);
}

// A client that reads nothing while answers larger than the socket can hold are sent:
// the first answer the send time-out ends (cut after its start, or dropped before its
// first byte) ends the connection at once and frees the agent's place. What the client
// then reads is whole answers, in order, and at most the start of the failed one before
// the end: nothing is written after the broken line.
TEST(UnixSocketServer, AnAnswerLeftUnreadPastTheSendTimeOutEndsTheConnection) {
    const std::vector<SlowReaderRow> rows = {
        {"a message cut after its start", 8,
         [](std::size_t i) { return i == 1 ? std::size_t(4) << 20 : std::size_t(64); }, true},
        {"whole messages dropped", 256, [](std::size_t) { return std::size_t(16384); }, false},
        {"many small messages", 40000, [](std::size_t) { return std::size_t(48); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        checkSlowReaderRow(row);
    }
}

// Each client has its own deadline: a row of silent ones (which never time out here)
// holds back neither an agent with the token nor anything else.
TEST(UnixSocketServer, SilentClientsDoNotHoldBackOneThatAuthenticates) {
    SocketServerFixture fixture(callsWithDeadline(3600s));
    auto accepted = fixture.accept();
    std::vector<int> silent;
    for (std::size_t i = 0; i + 1 < kMaximumWaitingClients; ++i) silent.push_back(connectSocketClient(fixture.socketPath));
    const int agent = connectSocketClient(fixture.socketPath);
    sendSocketBytes(agent, fixture.token.hex() + "\n");
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    auto connection = accepted.get();
    ASSERT_TRUE(connection);
    for (int fd : silent) {
        pollfd wait{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&wait, 1, 0), 0) << "still waiting, neither answered nor closed";
    }
    EXPECT_TRUE(fixture.reasons().empty());
    for (int fd : silent) ::close(fd);
    ::close(agent);
}

// Silent connections held open by another thread, each reopened as soon as the server
// closes it (when `reopen`); counts the closes and whatever the server sent before them.
class SilentConnectionHolder {
public:
    SilentConnectionHolder(std::string path, std::size_t count, bool reopen) : path_(std::move(path)) {
        for (std::size_t i = 0; i < count; ++i) held_.push_back(connectSocketClient(path_));
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        if (reopen) thread_ = std::thread([this] { holdAndReopen(); });
    }
    ~SilentConnectionHolder() {
        stop();
        for (int fd : held_) ::close(fd);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    // Stops reopening; what was counted stays.
    void stop() {
        if (!thread_.joinable()) return;
        [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
        thread_.join();
    }
    const std::vector<int>& held() const { return held_; }
    std::size_t closes() const { return closes_; }
    std::size_t bytesBeforeClosing() const { return bytes_; }

private:
    void holdAndReopen() {
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
            for (int fd : held_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) return;
            for (std::size_t i = 0; i < held_.size(); ++i) {
                if (fds[i + 1].revents == 0) continue;
                char chunk[256];
                const ssize_t n = ::read(held_[i], chunk, sizeof chunk);
                if (n > 0) {
                    bytes_ += std::size_t(n);
                    continue;
                }
                ::close(held_[i]);
                ++closes_;
                held_[i] = connectSocketClient(path_);
            }
        }
    }

    std::string path_;
    std::vector<int> held_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::size_t closes_ = 0;
    std::size_t bytes_ = 0;
};

// What the trail holds of clients that did not authenticate in time, and whether it
// holds anything else.
std::pair<std::int64_t, bool> recordedAuthenticationTimeouts(AuditLog& audit) {
    std::int64_t timeouts = 0;
    bool others = false;
    for (const auto& entry : audit.recent(100)) {
        if (entry.reason == "authentication:timeout" && entry.detail == "Agent authentication failed.")
            timeouts += entry.count;
        else
            others = true;
    }
    return {timeouts, others};
}

// Every waiting place taken by connections that never send a byte, held open and
// reopened as soon as they are closed: an agent that sends its token at once is still
// served. Room is made by closing, without a byte, the connection that has waited
// longest, and each one closed so is on record as not authenticated in time.
TEST(UnixSocketServer, AFullWaitingRoomMakesRoomByClosingWhoWaitedLongest) {
    struct Row {
        const char* name;
        std::size_t silent;
        bool reopen;
    };
    const std::vector<Row> rows = {
        {"16 held", kMaximumWaitingClients, false},
        {"16 held and reopened", kMaximumWaitingClients, true},
        {"20 reopened as soon as closed", kMaximumWaitingClients + 4, true},
    };
    // A row of its own, so a failed assertion ends only its row.
    auto check = [](const Row& row) {
        SCOPED_TRACE(row.name);
        SocketServerFixture fixture(callsWithDeadline(3600s));
        auto accepted = fixture.accept();
        SilentConnectionHolder silent(fixture.socketPath, row.silent, row.reopen);
        const int agent = connectSocketClient(fixture.socketPath);
        sendSocketBytes(agent, fixture.token.hex() + "\n{\"id\":1}\n");
        ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
        auto connection = accepted.get();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->connect());
        EXPECT_EQ(SocketServerFixture::receiveOne(**connection), "{\"id\":1}");
        // Room was made for every client that came after the places were full.
        const auto [timeouts, others] = recordedAuthenticationTimeouts(*fixture.audit);
        EXPECT_GE(timeouts, std::int64_t(row.silent + 1 - kMaximumWaitingClients));
        EXPECT_FALSE(others);
        if (!row.reopen) {
            // Exactly one had to go: the first, which had waited longest.
            EXPECT_EQ(timeouts, 1);
            EXPECT_EQ(readUntilClosed(silent.held().front()), std::string());
            for (std::size_t i = 1; i < silent.held().size(); ++i) {
                pollfd wait{silent.held()[i], POLLIN, 0};
                EXPECT_EQ(::poll(&wait, 1, 0), 0) << i << " is still waiting";
            }
        }
        silent.stop();
        fixture.server->close(); // the accept thread has recorded all it closed
        EXPECT_EQ(silent.bytesBeforeClosing(), 0u);
        const auto [recorded, recordedOthers] = recordedAuthenticationTimeouts(*fixture.audit);
        EXPECT_GE(recorded, std::int64_t(silent.closes()));
        EXPECT_FALSE(recordedOthers);
        ::close(agent);
    };
    for (const auto& row : rows) check(row);
}

// A newcomer keeps its place a while however many come after it: behind it sixteen more
// connect at once and take every other place, and it still has its chance to send its
// token.
TEST(UnixSocketServer, LaterClientsDoNotTakeANewcomersPlaceAtOnce) {
    SocketServerFixture fixture(callsWithDeadline(3600s));
    auto accepted = fixture.accept();
    SilentConnectionHolder first(fixture.socketPath, kMaximumWaitingClients, false);
    const int agent = connectSocketClient(fixture.socketPath);
    SilentConnectionHolder later(fixture.socketPath, kMaximumWaitingClients, false);
    // All the first ones go, to make room for the agent and those behind it.
    for (int fd : first.held()) ASSERT_EQ(readUntilClosed(fd), std::string());
    sendSocketBytes(agent, fixture.token.hex() + "\n");
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
    EXPECT_EQ(recordedAuthenticationTimeouts(*fixture.audit), std::make_pair(std::int64_t(kMaximumWaitingClients), false));
    ::close(agent);
}

// A second agent with the token, while one is connected, is answered at its first
// request and closed, and the refusal is on record; the connected one goes on.
TEST(UnixSocketServer, RefusesASecondAgentAtItsFirstRequest) {
    const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})";
    struct Row {
        const char* name;
        std::vector<std::string> writes; // after the token line
        json::Value id;
    };
    const std::vector<Row> rows = {
        {"with the token", {request + "\n"}, 7},
        {"later, in pieces", {"", "\n\n" + request.substr(0, 20), request.substr(20) + "\n"}, 7},
        {"a string id", {R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n"}, "a"},
        {"no id", {R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"}, nullptr},
        {"not JSON", {"hello\n"}, nullptr},
    };
    SocketServerFixture fixture(callsWithDeadline(3600s));
    auto first = fixture.accept();
    const int one = connectSocketClient(fixture.socketPath);
    sendSocketBytes(one, fixture.token.hex() + "\n");
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    auto connection = first.get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->connect());
    // The refusals, with nothing else recorded between them, are one entry that counts them.
    const std::vector<std::string> refused = {"connection:refused"};
    std::int64_t refusals = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int two = connectSocketClient(fixture.socketPath);
        sendSocketBytes(two, fixture.token.hex() + "\n" + row.writes.front());
        for (std::size_t i = 1; i < row.writes.size(); ++i) sendSocketBytes(two, row.writes[i]);
        const auto answer = readUntilClosed(two);
        ASSERT_TRUE(answer) << "no answer, or not closed";
        ASSERT_FALSE(answer->empty());
        EXPECT_EQ(answer->back(), '\n');
        const auto parsed = json::parse(*answer);
        ASSERT_TRUE(parsed) << *answer;
        EXPECT_EQ(*parsed, (json::Value{{"jsonrpc", "2.0"},
                                        {"id", row.id},
                                        {"error", {{"code", -32000}, {"message", kAnotherAgentConnectedMessage}}}}));
        ::close(two);
        ++refusals;
        EXPECT_EQ(fixture.reasons(), refused);
        EXPECT_EQ(fixture.audit->recent(1).at(0).count, refusals);
    }
    auto still = fixture.accept();
    ASSERT_EQ(still.wait_for(10s), std::future_status::ready);
    auto error = still.get();
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), "the previous socket connection is still active");
    sendSocketBytes(one, "{\"from\":1}\n");
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), "{\"from\":1}");
    // Once the first is gone, the next agent is served, whether it comes before the
    // host asks or after.
    (*connection)->disconnect();
    EXPECT_EQ(readUntilClosed(one), std::string());
    const int three = connectSocketClient(fixture.socketPath);
    sendSocketBytes(three, fixture.token.hex() + "\n{\"from\":3}\n");
    auto second = fixture.accept();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    auto next = second.get();
    ASSERT_TRUE(next);
    ASSERT_TRUE((*next)->connect());
    EXPECT_EQ(SocketServerFixture::receiveOne(**next), "{\"from\":3}");
    EXPECT_EQ(fixture.reasons(), refused);
    EXPECT_EQ(fixture.audit->recent(1).at(0).count, refusals);
    ::close(one);
    ::close(three);
}

TEST(UnixSocketServer, ClosesAnOversizedLineAndServesTheNextClient) {
    SocketServerFixture fixture;
    auto first = fixture.accept();
    const int big = connectSocketClient(fixture.socketPath);
    sendSocketBytes(big, fixture.token.hex() + "\n");
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    auto connection = first.get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->connect());
    std::thread sender([big] { sendSocketBytes(big, std::string(9u << 20, 'x') + "\n"); });
    EXPECT_EQ(SocketServerFixture::receiveOne(**connection), std::nullopt);
    EXPECT_EQ(readUntilClosed(big), std::string());
    sender.join();
    ::close(big);
    auto second = fixture.accept();
    const int next = connectSocketClient(fixture.socketPath);
    sendSocketBytes(next, fixture.token.hex() + "\n");
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(second.get());
    ::close(next);
}

TEST(UnixSocketServer, ClosingEndsAPendingAcceptAndACandidate) {
    SocketServerFixture fixture;
    auto pending = fixture.accept();
    const int halfway = connectSocketClient(fixture.socketPath);
    sendSocketBytes(halfway, fixture.token.hex().substr(0, 10));
    fixture.server->close();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no client connected");
    EXPECT_EQ(readUntilClosed(halfway), std::string());
    ::close(halfway);
    EXPECT_FALSE(fs::exists(fixture.socketPath));
    EXPECT_TRUE(fixture.reasons().empty());
}

} // namespace
} // namespace vesk::mcp

namespace vesk::mcp {
namespace {

TEST(UnixSocketServer, StopsReadingWhileSixtyFourMebibytesWaitUndelivered) {
    SocketServerFixture fixture;
    const auto agent = fixture.acceptClient();
    const int client = agent.fd;
    const Accepted& connection = agent.connection;
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->connect()); // nobody receives yet
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    const std::string line = std::string(65535, 'x') + "\n";
    // Sends until the server has not taken a byte for a second (or 256 MiB went out).
    auto sendUntilStuck = [&] {
        std::size_t sent = 0;
        std::size_t offset = 0;
        while (sent < (std::size_t(256) << 20)) {
            const ssize_t n = ::send(client, line.data() + offset, line.size() - offset, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
                offset = (offset + std::size_t(n)) % line.size();
                continue;
            }
            if (errno != EAGAIN) break;
            pollfd wait{client, POLLOUT, 0};
            if (::poll(&wait, 1, 1000) <= 0) break;
        }
        return sent;
    };
    const std::size_t sent = sendUntilStuck();
    EXPECT_GE(sent, std::size_t(64) << 20);
    EXPECT_LT(sent, std::size_t(96) << 20);
    // Taking messages makes room: the reader goes on and the client can send again.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(SocketServerFixture::receiveOne(**connection)->size(), 65535u) << i;
    EXPECT_GT(sendUntilStuck(), 0u);
    ::close(client);
}

// Hands every recorded reason to a pipe, so a forked server can report its trail.
class PipeAuditStorage final : public AuditLogStorage {
public:
    explicit PipeAuditStorage(int fd) : fd_(fd) {}
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry& entry) override {
        const std::string line = entry.reason.value_or("") + "\n";
        if (::write(fd_, line.data(), line.size()) != ssize_t(line.size()))
            return unexpected(AuditLog::PersistenceError::ioFailure);
        return std::optional<std::vector<AuditLog::Entry>>();
    }

private:
    int fd_;
};

TEST(UnixSocketServer, ClosesAPeerOfAnotherUserUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user; the peer seam covers it";
    test::TempDir temp;
    const uid_t nobody = 65534;
    ::chmod(temp.path().c_str(), 0711);
    fs::create_directories(temp.path() / "other");
    ASSERT_EQ(::chown((temp.path() / "other").c_str(), nobody, nobody), 0);
    const std::string path = (temp.path() / "other" / "Vesk" / "mcp.sock").string();
    const SessionToken token = SessionToken::generate();
    int ready[2], trail[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(trail), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(trail[0]);
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) ::_exit(2);
        auto server = std::make_shared<UnixSocketServerTransport>(path, token);
        server->installAuditLog(std::make_shared<AuditLog>(std::make_unique<PipeAuditStorage>(trail[1]),
                                                           std::vector<AuditLog::Entry>{},
                                                           AuditLog::RetentionPolicy(100, 1 << 20, 0)));
        if (!server->listen()) ::_exit(3);
        server->acceptConnection([](Accepted) {});
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        for (;;) ::pause(); // serves on its threads until the parent kills it
    }
    ::close(ready[1]);
    ::close(trail[1]);
    char byte = 0;
    pollfd waitReady{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&waitReady, 1, 10000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int root = connectSocketClient(path);
    sendSocketBytes(root, token.hex() + "\n");
    EXPECT_EQ(readUntilClosed(root), std::string()); // closed without a byte
    ::close(root);
    std::string reasons;
    while (reasons.find('\n') == std::string::npos) {
        pollfd waitTrail{trail[0], POLLIN, 0};
        if (::poll(&waitTrail, 1, 10000) != 1 || ::read(trail[0], &byte, 1) != 1) break;
        reasons.push_back(byte);
    }
    EXPECT_EQ(reasons, "authentication:malformed\n");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(trail[0]);
}

} // namespace
} // namespace vesk::mcp
