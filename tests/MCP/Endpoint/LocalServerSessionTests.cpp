/*
 * Drives MCPLocalServerSession end to end. A fixture builds a host over a fake adapter, starts the
 * session in a temporary folder and waits on a promise for the asynchronous start result. Agents
 * are played by raw Unix-socket clients that send the token line followed by JSON-RPC lines and
 * read newline-ended answers. Other tests arrange crash leftovers, a held lock or injected
 * failures, then check what start, reapStale and stop leave on disk and in the audit log.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "../Host/HostTestSupport.h"
#include "MCP/Endpoint/LocalServerSession.h"
#include "SocketClientSupport.h"
#include "TestSupport/TempDir.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Started = Expected<std::shared_ptr<MCPLocalServerSession>, std::string>;

// One temporary data folder with its endpoint paths and an audit log opened there. audit stays
// null if opening fails, after EXPECT_TRUE has already recorded the failure.
struct SessionFixture {
    test::TempDir temp;
    MCPLocalEndpointPaths paths{temp.path() / "Vesk"};
    std::shared_ptr<AuditLog> audit;

    SessionFixture() {
        // Opened before any session starts, so the session appends to the same file the tests
        // later read back.
        auto opened = AuditLog::openPersistent(paths.auditLogURL.string(), AuditLog::RetentionPolicy(500, 1 << 20, 1));
        EXPECT_TRUE(opened);
        if (opened) audit = std::move(*opened);
    }

    // The authorization callback answers at once with a fixed consent snapshot, and the second
    // callback always answers false; both call done synchronously.
    std::shared_ptr<MCPServerHost> makeHost(std::shared_ptr<MCPAppAdapter> adapter, MCPConnectionObserver observer) {
        HostDependencies deps(
            [](HostDependencies::AuthorizationDone done) { done(AuthorizationSnapshot{ConsentSnapshot{true, false, false}}); },
            [](std::string, std::string, std::function<void(bool)> done) { done(false); });
        return MCPServerHost::create(*MCPServerIdentity::make(AppProduct::vesk(), "1.0"), std::move(adapter), audit,
                                     std::move(deps), std::move(observer));
    }

    Started start(MCPBridgeHandshakeSystemCalls calls = MCPBridgeHandshakeSystemCalls::live(),
                  UnixSocketSystemCalls socketCalls = UnixSocketSystemCalls::live(),
                  std::shared_ptr<MCPAppAdapter> adapter = std::make_shared<hosttest::FakeAdapter>(),
                  MCPConnectionObserver observer = MCPConnectionObserver()) {
        // Start reports through a callback; the promise turns that into a value, and is held in a
        // shared_ptr so the callback can still reach it after this frame returns.
        auto promise = std::make_shared<std::promise<Started>>();
        auto future = promise->get_future();
        MCPLocalServerSession::start(makeHost(std::move(adapter), std::move(observer)), paths,
                                     [promise](Started r) { promise->set_value(std::move(r)); }, calls,
                                     socketCalls);
        // Gives up after 10 s with "no answer" instead of blocking the test run.
        if (future.wait_for(10s) != std::future_status::ready) return unexpected(std::string("no answer"));
        return future.get();
    }

    // Waits up to 10 s for stop's completion callback.
    static void stop(MCPLocalServerSession& session) {
        std::promise<void> stopped;
        session.stop([&] { stopped.set_value(); });
        EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
    }
};


// Leaves a socket file with no listener: bind creates the node and close drops the only
// descriptor, so the path exists but nobody accepts on it.
void makeStaleSocket(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    ::chmod(fs::path(path).parent_path().c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the path without a terminator; address was zero-filled, so a path shorter than
    // sun_path stays terminated.
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0600);
    ::close(fd);
}

// Writes the bytes with folder mode 0700 and file mode 0600, so each leftover row fails only for
// its own planted defect.
void writePrivate(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    std::ofstream(path) << bytes;
    ::chmod(path.c_str(), 0600);
}

// A full agent round on one connection, then a second agent, then checks on reaping, stopping and
// the audit trail.
TEST(LocalServerSession, ServesAnAgentEndToEndAndRecordsTheConnection) {
    SessionFixture fixture;
    auto session = fixture.start();
    ASSERT_TRUE(session) << session.error();
    auto handshake = MCPBridgeHandshake::read(fixture.paths.handshakeURL.string());
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->socketPath, fixture.paths.socketURL.string());

    const int client = socketclient::connectSocketClient(handshake->socketPath);
    // The first line is the token read from the handshake; initialize, the initialized
    // notification and a tools/call follow, all sent in a single write.
    const std::string messages =
        handshake->token + "\n" +
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})"
        "\n";
    ASSERT_EQ(::send(client, messages.data(), messages.size(), MSG_NOSIGNAL), ssize_t(messages.size()));
    // Answers come one per line; the notification has no id and gets no answer, so the second line
    // is the answer to id 2.
    EXPECT_NE(socketclient::readSocketLine(client).find("\"id\":1"), std::string::npos);
    EXPECT_NE(socketclient::readSocketLine(client).find("\"id\":2"), std::string::npos);
    ::close(client);
    // The host takes the next agent only after it recorded the end of the previous one.
    const int next = socketclient::connectSocketClient(handshake->socketPath);
    // Drops the first agent's token line (everything up to the first '\n') and puts the token in
    // front of the same requests again.
    const std::string hello = handshake->token + "\n" + messages.substr(messages.find('\n') + 1);
    ASSERT_EQ(::send(next, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
    // An initialize answer shows that the host accepted the second agent.
    EXPECT_NE(socketclient::readSocketLine(next).find("\"id\":1"), std::string::npos);
    ::close(next);

    // While the session runs, reapStale finds the lock held and reports busy.
    EXPECT_EQ(MCPLocalServerSession::reapStale(fixture.paths).value(), ReapResult::busy);
    SessionFixture::stop(**session);
    SessionFixture::stop(**session); // a second stop does nothing
    // After stop, the handshake and socket are gone, while the lock file remains and is empty.
    EXPECT_FALSE(fs::exists(fixture.paths.handshakeURL));
    EXPECT_FALSE(fs::exists(fixture.paths.socketURL));
    EXPECT_EQ(fs::file_size(fixture.paths.sessionLockURL), 0u);
    const std::string trail = test::readFile(fixture.paths.auditLogURL);
    EXPECT_NE(trail.find("\"reason\":\"connection:opened\""), std::string::npos) << trail;
    EXPECT_NE(trail.find("\"reason\":\"connection:closed\""), std::string::npos) << trail;
    // The opening is logged before the closing.
    EXPECT_LT(trail.find("connection:opened"), trail.find("connection:closed"));
}

// Everything the endpoint sends until it closes, waiting at most 10 s for each read;
// nothing when it did not close in time.
std::optional<std::string> readSessionUntilEnd(int fd) {
    std::string got;
    char chunk[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        // A poll timeout or error means the endpoint did not close in time, reported as nullopt.
        if (::poll(&wait, 1, 10000) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read of 0 is end of stream; an error also ends the loop and returns what was gathered
        // so far.
        if (n <= 0) return got;
        got.append(chunk, std::size_t(n));
    }
}

std::size_t countInTrail(const std::string& trail, const std::string& what) {
    std::size_t count = 0;
    // Searching restarts one past each match, so overlapping occurrences are counted too.
    for (std::size_t at = trail.find(what); at != std::string::npos; at = trail.find(what, at + 1)) ++count;
    return count;
}

// An agent that asks for large answers and then reads nothing past the send time-out:
// its connection ends and is recorded as closed once; what it reads afterwards is whole
// answers in order, then the end; and the next agent is served, not refused.
TEST(LocalServerSession, AnAgentThatStopsReadingSeesItsConnectionEnd) {
    SessionFixture fixture;
    auto adapter = std::make_shared<hosttest::FakeAdapter>();
    // Each tool call answers with 120000 characters, so forty answers far exceed what the socket
    // buffers while the agent reads nothing.
    adapter->executeResult = MCPToolCallOutcome::success({textContent(std::string(120000, 'r'))});
    auto closed = std::make_shared<std::promise<void>>();
    auto closings = std::make_shared<std::atomic<int>>(0);
    MCPConnectionObserver observer;
    // set_value may be called only once, so only the first closing fulfils the promise; later
    // closings are just counted.
    observer.connectionDidClose = [closed, closings](std::uint64_t, MCPConnectionObserver::Done done) {
        done();
        if (++*closings == 1) closed->set_value();
    };
    auto socketCalls = UnixSocketSystemCalls::live();
    socketCalls.sendTimeout = 20ms; // what the agent's stillness outlasts
    auto session = fixture.start(MCPBridgeHandshakeSystemCalls::live(), socketCalls, adapter, observer);
    ASSERT_TRUE(session) << session.error();
    auto handshake = MCPBridgeHandshake::read(fixture.paths.handshakeURL.string());
    ASSERT_TRUE(handshake);

    const std::string hello =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    // initialize uses id 1, and the calls use ids 2 through 41.
    const int calls = 40;
    std::string requests = handshake->token + "\n" + hello;
    for (int id = 2; id < 2 + calls; ++id)
        requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})" + "\n";
    const int slow = socketclient::connectSocketClient(handshake->socketPath);
    ASSERT_EQ(::send(slow, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
    // The agent reads nothing before the close is observed, so the session must have ended through
    // the send timeout.
    ASSERT_EQ(closed->get_future().wait_for(10s), std::future_status::ready) << "the session never ended";

    const auto got = readSessionUntilEnd(slow);
    ::close(slow);
    ASSERT_TRUE(got) << "the agent never saw the end of its connection";
    int answers = 0;
    std::size_t start = 0;
    // Splits at each newline. Every piece must parse as a whole JSON object, and ids must run 1,
    // 2, 3 without a gap, so no answer was dropped in the middle or cut in half.
    for (std::size_t lf; (lf = got->find('\n', start)) != std::string::npos; start = lf + 1) {
        const auto answer = json::parse(std::string_view(*got).substr(start, lf - start));
        ASSERT_TRUE(answer && answer->is_object()) << "answer " << answers << " is not one whole message";
        ++answers;
        EXPECT_EQ(answer->value("id", 0), answers) << "an answer is missing";
    }
    EXPECT_GE(answers, 1);          // the handshake's answer went out
    EXPECT_LT(answers, 1 + calls); // and not every call's: the answers outgrew the socket
    // Nothing follows the last newline, so no partial answer was sent before the close.
    EXPECT_EQ(got->find('\n', start), std::string::npos);

    // The next agent is served: the end was recorded and the place is free.
    const int next = socketclient::connectSocketClient(handshake->socketPath);
    const std::string nextHello = handshake->token + "\n" + hello;
    ASSERT_EQ(::send(next, nextHello.data(), nextHello.size(), MSG_NOSIGNAL), ssize_t(nextHello.size()));
    const std::string nextAnswer = socketclient::readSocketLine(next);
    EXPECT_NE(nextAnswer.find("\"id\":1"), std::string::npos) << nextAnswer;
    EXPECT_NE(nextAnswer.find("\"result\""), std::string::npos) << nextAnswer;
    const std::string trail = test::readFile(fixture.paths.auditLogURL);
    // The stalled connection's close is recorded exactly once, and both agents' openings are
    // recorded.
    EXPECT_EQ(countInTrail(trail, "\"reason\":\"connection:closed\""), 1u) << trail.substr(0, 2000);
    EXPECT_EQ(countInTrail(trail, "\"reason\":\"connection:opened\""), 2u);
    EXPECT_EQ(closings->load(), 1);
    ::close(next);
    SessionFixture::stop(**session);
}

// A second start on the same folder fails on the lock, and the error names the lock file; the
// first session is then stopped normally.
TEST(LocalServerSession, ASecondServerForTheFolderIsBusy) {
    SessionFixture fixture;
    auto first = fixture.start();
    ASSERT_TRUE(first) << first.error();
    auto second = fixture.start();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "local MCP endpoint is busy: " + fixture.paths.sessionLockURL.string());
    SessionFixture::stop(**first);
}

TEST(LocalServerSession, AFailedPublicationRollsBack) {
    SessionFixture fixture;
    auto calls = MCPBridgeHandshakeSystemCalls::live();
    // Every rename reports EEXIST, so publication fails; start must remove the socket and release
    // the lock, which acquire succeeding shows.
    calls.rename = [](int, const char*, int, const char*) {
        errno = EEXIST;
        return -1;
    };
    auto failed = fixture.start(calls);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "publish handshake failed: errno 17 (File exists)");
    EXPECT_FALSE(fs::exists(fixture.paths.socketURL));
    EXPECT_TRUE(EndpointSessionLock::acquire(fixture.paths.sessionLockURL.string())); // released
}

TEST(EndpointReaper, RemovesWhatACrashLeftAndOnlyThat) {
    test::TempDir temp;
    const MCPLocalEndpointPaths paths(temp.path() / "Vesk");
    // Recreates what a crash leaves: a dead socket, a handshake naming it, and three temporaries.
    makeStaleSocket(paths.socketURL.string());
    writePrivate(paths.handshakeURL, MCPBridgeHandshake{paths.socketURL.string(), "t"}.encoded());
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const fs::path old = temp.path() / "Vesk" / (".mcp-handshake.json." + uuid + ".tmp");
    // Of the three, only the old one with an uppercase name is removed: the young one is recent,
    // and the lowercase one is kept even though it is old.
    const fs::path young = temp.path() / "Vesk" / (".mcp-handshake.json.0C247A3E-C36C-495A-93FC-0C247A3E6E5F.tmp");
    const fs::path lower = temp.path() / "Vesk" / (".mcp-handshake.json.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp");
    for (const auto& path : {old, young, lower}) writePrivate(path, "{}");
    // Sets both access and modification times two days back.
    const timespec twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    ::utimensat(AT_FDCWD, old.c_str(), twoDaysAgo, 0);
    ::utimensat(AT_FDCWD, lower.c_str(), twoDaysAgo, 0);
    EXPECT_EQ(MCPLocalServerSession::reapStale(paths).value(), ReapResult::reaped);
    EXPECT_FALSE(fs::exists(paths.socketURL));
    EXPECT_FALSE(fs::exists(paths.handshakeURL));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(lower));
    // A second reap reports nothing to reap, although the young and lowercase temporaries are
    // still present.
    EXPECT_EQ(MCPLocalServerSession::reapStale(paths).value(), ReapResult::nothingToReap);
}

TEST(EndpointReaper, RefusesUnsafeLeftovers) {
    // Each row plants one defect. start must refuse with the "refusing unsafe local MCP endpoint "
    // prefix and a reason containing the row's text.
    struct Row {
        const char* what;
        std::function<void(const MCPLocalEndpointPaths&)> arrange;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"handshake naming another socket",
         [](const MCPLocalEndpointPaths& p) {
             makeStaleSocket(p.socketURL.string());
             writePrivate(p.handshakeURL, MCPBridgeHandshake{"/elsewhere/mcp.sock", "t"}.encoded());
         },
         "handshake socket path mismatch"},
        {"empty handshake", [](const MCPLocalEndpointPaths& p) { writePrivate(p.handshakeURL, ""); },
         "invalid handshake size"},
        {"oversized handshake",
         [](const MCPLocalEndpointPaths& p) { writePrivate(p.handshakeURL, std::string(65537, ' ')); },
         "invalid handshake size"},
        {"garbage handshake", [](const MCPLocalEndpointPaths& p) { writePrivate(p.handshakeURL, "{"); },
         "invalid handshake JSON"},
        {"lock with content", [](const MCPLocalEndpointPaths& p) { writePrivate(p.sessionLockURL, "x"); },
         "session lock is not empty"},
        {"loose lock",
         [](const MCPLocalEndpointPaths& p) {
             writePrivate(p.sessionLockURL, "");
             ::chmod(p.sessionLockURL.c_str(), 0644);
         },
         "endpoint permissions are not 600: "},
    };
    for (const auto& row : rows) {
        SessionFixture fixture;
        row.arrange(fixture.paths);
        auto started = fixture.start();
        ASSERT_FALSE(started) << row.what;
        EXPECT_NE(started.error().find(row.reason), std::string::npos) << row.what << ": " << started.error();
        EXPECT_EQ(started.error().rfind("refusing unsafe local MCP endpoint ", 0), 0u) << started.error();
        // When the handshake names another socket, the dead socket at the expected path is kept,
        // so this refusal removes nothing.
        if (std::string(row.what) == "handshake naming another socket") {
            EXPECT_TRUE(fs::exists(fixture.paths.socketURL));
        }
    }
}

} // namespace
} // namespace vesk::mcp
