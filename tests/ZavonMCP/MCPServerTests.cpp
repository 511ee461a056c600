/*
 * Drives an MCPServer over an in-memory transport pair. A manual serial queue runs server work
 * only when the test calls runAll, so each step happens at a point the test chooses. HeldSession
 * registers a "hold" method whose handler stores the reply callback instead of answering. Holding
 * replies this way keeps requests open, so the tests can check the limit of sixteen open requests,
 * that end of input waits for open requests, and that a reply is sent at most once and never after
 * stop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Dispatch/SerialQueue.h"
#include "ZavonMCP/MCPServer.h"

namespace vesk::zavon {
namespace {

// A session whose "hold" method keeps every reply until the test releases it.
struct HeldSession {
    // Because the manual queue runs nothing until runAll, the state checked after send is the
    // state after all work queued so far.
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("zavon.mcp.host");
    std::shared_ptr<InMemoryTransport> client, serverEnd;
    std::shared_ptr<MCPServer> server;
    std::vector<MCPServer::Reply> held;
    int handled = 0;
    bool ended = false;

    HeldSession() {
        std::tie(client, serverEnd) = InMemoryTransport::makePair();
        server = MCPServer::create({"app.zavon.vesk", "Zavon Photo", "1.0"}, json::Value::object(), queue);
        server->onMethod("hold", [this](const json::Value&, MCPServer::Reply reply) {
            ++handled;
            held.push_back(std::move(reply));
        });
        // The end callback sets ended, which is how the tests see the session finish.
        EXPECT_TRUE(server->start(serverEnd, [this] { ended = true; }));
    }
    void send(const std::string& line) {
        client->send(line);
        queue->runAll();
    }
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        // Drains everything the server has sent. An end of stream is recorded as "<end>".
        while (client->queuedCount() > 0)
            client->receive([&](std::optional<std::string> m) { out.push_back(m.value_or("<end>")); });
        return out;
    }
};

TEST(MCPServerSession, SeventeenthRequestWaitsUntilOneEnds) {
    HeldSession s;
    for (int i = 1; i <= 17; ++i) s.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"hold"})");
    // Sixteen requests are taken and left open. The seventeenth stays unread until one of them is
    // answered.
    EXPECT_EQ(s.handled, 16);
    EXPECT_EQ(s.server->requestsInFlight(), 16u);
    EXPECT_EQ(s.serverEnd->queuedCount(), 1u); // the 17th was not taken from the transport
    // Answering id 4 frees a place, so the next runAll reads and handles the seventeenth. Only id
    // 4's reply is on the wire, because all the others stay held.
    s.held[3](json::Value::object());
    s.queue->runAll();
    EXPECT_EQ(s.handled, 17);
    EXPECT_EQ(s.replies(), (std::vector<std::string>{R"({"id":4,"jsonrpc":"2.0","result":{}})"}));
}

TEST(MCPServerSession, EndOfInputWaitsForOpenRequests) {
    HeldSession s;
    s.send(R"({"jsonrpc":"2.0","id":"x","method":"hold"})");
    // The disconnect ends the input, but the session does not end while the request with id "x" is
    // unanswered.
    s.client->disconnect();
    s.queue->runAll();
    EXPECT_FALSE(s.ended);
    s.held[0](json::Value{{"ok", true}});
    s.queue->runAll();
    EXPECT_TRUE(s.ended);
}

TEST(MCPServerSession, AClosedConnectionIsReadNoFurtherAndSaysSo) {
    HeldSession s;
    int closings = 0;
    s.server->onConnectionClosed([&] { ++closings; });
    s.client->send(R"({"jsonrpc":"2.0","id":1,"method":"hold"})"); // taken at once
    s.client->send(R"({"jsonrpc":"2.0","id":2,"method":"hold"})"); // still in the transport
    s.client->disconnect();
    // After the close the second request is never read: handled stays at 1. The close callback
    // runs once and does not run again when the session later ends.
    s.queue->runAll();
    EXPECT_EQ(s.handled, 1);
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(s.ended) << "the open request still ends first";
    s.held[0](json::Value::object());
    s.queue->runAll();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(closings, 1);
}

TEST(MCPServerSession, AReplyIsSentOnceAndNotAfterStop) {
    HeldSession s;
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"hold"})");
    s.send(R"({"jsonrpc":"2.0","id":2,"method":"hold"})");
    s.held[0](json::Value::object());
    // Calling the same reply object a second time sends nothing.
    s.held[0](json::Value{{"again", true}});
    s.queue->runAll();
    EXPECT_EQ(s.replies().size(), 1u);
    // stop ends the session at once, with request 2 still held, and its late reply is dropped.
    s.server->stop();
    EXPECT_TRUE(s.ended);
    s.held[1](json::Value::object());
    s.queue->runAll();
    EXPECT_TRUE(s.replies().empty());
}

TEST(MCPServerSession, NegotiatesTheProtocolVersion) {
    // A known version is echoed back. An unrecognised one is answered with a fixed version the
    // server chooses.
    EXPECT_EQ(negotiatedProtocolVersion("2024-11-05"), "2024-11-05");
    EXPECT_EQ(negotiatedProtocolVersion("2025-06-18"), "2025-06-18");
    EXPECT_EQ(negotiatedProtocolVersion("2099-01-01"), "2025-11-25");
}

} // namespace
} // namespace vesk::zavon
