/*
 * Feeds the host raw JSON-RPC lines over its generic in-memory path and checks each reply text
 * exactly. It covers malformed input, id handling, the initialize-then-notify order, parameter
 * checks, the fallback protocol version and the limit on calls executing at once. Every step runs
 * only when the rig drains its manual queue, so each send is fully answered before the next line
 * is checked.
 */
#include <gtest/gtest.h>

#include "HostTestSupport.h"

namespace vesk::mcp {
namespace {

using hosttest::HostRig;

// No id could be read from unparseable text, so the reply carries a null id.
const std::string kParseErrorReply = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
// Used when the line parses but is not a single request object with a usable id: a batch array, a
// scalar, an empty object, or a null, boolean or fractional id. The expected strings list keys in
// sorted order, and the comparison is exact text, so a change in the serializer's key order fails
// every row.
const std::string kInvalidNullReply = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";

// Only integer ids are built here; the id is spliced in as a bare number.
std::string invalidParamsReply(int id) {
    return R"({"error":{"code":-32602,"message":"Invalid params"},"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}
// Shares code -32600 with Invalid Request and differs only in its message.
std::string notInitializedReply(int id) {
    return R"({"error":{"code":-32600,"message":"Server is not initialized"},"id":)" + std::to_string(id) +
           R"(,"jsonrpc":"2.0"})";
}

// The rows form one session, so their order is part of the test: later rows depend on the
// initialize and notification rows before them.
TEST(ProtocolConformance, RawLinesInAndOut) {
    HostRig rig;
    rig.startGeneric();
    struct Row {
        std::string in;
        std::string out; // "" for no reply
    };
    // 100000 opening brackets must give a parse error rather than exhaust the parser. A readable
    // id is echoed even on Invalid Request (ids 5 and "m"). A message with "result" and no method
    // is a response and gets no reply. The id 9007199254740993 is above 2^53 and must come back
    // digit for digit. tools/list stays refused after a successful initialize until the
    // initialized notification arrives, and a second initialize is refused.
    const std::vector<Row> script = {
        {"{", kParseErrorReply},
        {std::string(100000, '['), kParseErrorReply},
        {"[]", kInvalidNullReply},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidNullReply},
        {R"("x")", kInvalidNullReply},
        {"7", kInvalidNullReply},
        {"null", kInvalidNullReply},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidNullReply},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidNullReply},
        {"{}", kInvalidNullReply},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidNullReply},
        {R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"m"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"m","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3,"result":{}})", ""},
        {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})",
         R"({"id":9007199254740993,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"no/such"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", notInitializedReply(2)},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})", invalidParamsReply(6)},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":42}})", invalidParamsReply(6)},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"resources":{"listChanged":false},"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"app.zavon.vesk","title":"Zavon Photo","version":"9.9"}}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", notInitializedReply(2)},
        {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"error":{"code":-32600,"message":"Server is already initialized"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})", ""},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", invalidParamsReply(8)},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[]}})",
         invalidParamsReply(8)},
        {R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{}})", invalidParamsReply(8)},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":[]})", invalidParamsReply(8)},
    };
    for (const auto& row : script) {
        // Cut to 80 characters so the 100000-character row does not flood the failure output.
        SCOPED_TRACE(row.in.substr(0, 80));
        rig.send(row.in);
        // replies() drains everything queued, so each row sees only the replies to its own line.
        const auto got = rig.replies();
        if (row.out.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            // ASSERT ends the test here so got[0] is never read from an empty vector.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], row.out);
        }
    }
    // Nothing of the above ran a tool: the call without an id was never executed.
    EXPECT_TRUE(rig.trail().empty());
    // Both adapter counters stay zero, so the id-less tools/call was not even prepared.
    EXPECT_EQ(rig.adapter->prepareCalls, 0);
    EXPECT_EQ(rig.adapter->executeCalls, 0);
}

// A version the host does not know is answered with the newest version it supports rather than
// with an error.
TEST(ProtocolConformance, UnknownVersionGetsTheNewest) {
    HostRig rig;
    rig.startGeneric();
    const auto reply = hosttest::jsonOf(
        rig.exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})")
            .c_str());
    EXPECT_EQ(reply["result"]["protocolVersion"], "2025-11-25");
}

// Every execute completion is parked, so none of the first 16 calls finishes. The 17th is accepted
// but not executed until a slot frees. Releasing the first call's completion lets the 17th start;
// that call is parked too, so the only reply is the one for id 1.
TEST(ProtocolConformance, SeventeenthHeldCallWaitsUntilOneEnds) {
    HostRig rig;
    rig.adapter->holdExecute = true;
    rig.startGeneric();
    rig.handshake();
    for (int i = 1; i <= 17; ++i)
        rig.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})");
    // Sixteen, not seventeen: the counter counts every call that reached the adapter, and the 17th
    // has not.
    EXPECT_EQ(rig.adapter->executeCalls, 16);
    rig.adapter->heldExecutes[0](MCPToolCallOutcome::success({textContent("one")}));
    rig.run();
    EXPECT_EQ(rig.adapter->executeCalls, 17);
    const auto got = rig.replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hosttest::jsonOf(got[0].c_str())["id"], 1);
}

} // namespace
} // namespace vesk::mcp
