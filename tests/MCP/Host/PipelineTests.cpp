/*
 * Drives tool calls through a HostRig and checks the reply text, the isError flag, the audit
 * trail, the adapter's call counts and the observer's begin/end marks. The rig holds a scripted
 * adapter, consent switches, confirmation answers and an observer. Each test starts the host,
 * usually completes the handshake, adjusts the rig, then sends a call either as a JSON-RPC message
 * or by calling ToolCallPipeline::run directly on the rig's queue. The trail always follows one
 * order: a requested entry, then an allowed, denied or failed entry, then a terminal entry only
 * after execution. Held prepare, confirm and execute steps let tests change consent, stop the host
 * or release it in the middle of a call.
 */
#include <gtest/gtest.h>

#include <functional>

#include "HostTestSupport.h"

namespace vesk::mcp {
namespace {

using hosttest::firstText;
using hosttest::HostRig;
using Trail = std::vector<std::string>;

// Shared by the table row and the consent-withdrawal test, which must both give this same refusal
// for the write tier.
const char* kNotPermittedWrite = "Not permitted: write-tier tools are not enabled for this session.";

// Each row sets up one rig and expects one reply and one trail. Entries name the step, tier and
// tool. They then show "args:0" or "args:1" while the call is not yet prepared, or the prepared
// description ("do echo") once it is. A last word gives the reason.
TEST(ToolCallPipeline, StepAndFailureTable) {
    struct Row {
        const char* name;
        std::function<void(HostRig&)> setup;
        std::string tool;
        const char* arguments;
        std::string text;
        bool isError;
        Trail trail;
        // The expected adapter executeCalls count; it also decides whether the observer must have
        // seen a begin mark.
        int executed;
    };
    const std::vector<Row> rows = {
        {"unknown tool, no entry even when disabled", [](HostRig& r) { r.consent.enabled = false; }, "nope",
         R"({})", "Unknown tool.", true, {}, 0},
        {"consent off refuses a read", [](HostRig& r) { r.consent.enabled = false; }, "echo", R"({"text":"a"})",
         "Not permitted: read-tier tools are not enabled for this session.", true,
         {"requested read echo args:1", "denied read echo args:1 consent:read"}, 0},
        {"writes not allowed", [](HostRig&) {}, "count", R"({"by":1})", kNotPermittedWrite, true,
         {"requested write count args:1", "denied write count args:1 consent:write"}, 0},
        {"writes allowed do not allow destructive", [](HostRig& r) { r.consent.allowWrites = true; }, "reset", nullptr,
         "Not permitted: destructive-tier tools are not enabled for this session.", true,
         {"requested destructive reset args:0", "denied destructive reset args:0 consent:destructive"}, 0},
        {"destructive allowed without writes runs", [](HostRig& r) { r.consent.allowDestructive = true; }, "reset",
         nullptr, "ran", false,
         {"requested destructive reset do reset", "allowed destructive reset do reset",
          "completed destructive reset do reset"},
         1},
        {"schema violation", [](HostRig&) {}, "echo", R"({"text":7})", "arguments.text: expected string, got number",
         true, {"requested read echo args:1", "failed read echo args:1 input-schema"}, 0},
        {"missing arguments validate as an empty object", [](HostRig&) {}, "echo", nullptr,
         "arguments.text: required property is missing", true,
         {"requested read echo args:0", "failed read echo args:0 input-schema"}, 0},
        {"preflight rejection",
         [](HostRig& r) { r.adapter->prepareError = AdapterError::rejection(MCPPreflightRejection("no-selection")); },
         "echo", R"({"text":"a"})", "Tool preparation failed. Reason: no-selection.", true,
         {"requested read echo args:1", "failed read echo args:1 preflight:no-selection"}, 0},
        {"other preparation error", [](HostRig& r) { r.adapter->prepareError = AdapterError::other("boom"); }, "echo",
         R"({"text":"a"})", "Tool preparation failed.", true,
         {"requested read echo args:1", "failed read echo args:1 preflight"}, 0},
        {"destructive declined",
         [](HostRig& r) {
             // Destructive consent alone lets the call reach confirmation, where the rig answers
             // no, so the denial carries the prepared description and "unconfirmed".
             r.consent.allowDestructive = true;
             r.confirmAnswer = false;
         },
         "reset", nullptr, "The destructive action was not confirmed.", true,
         {"requested destructive reset do reset", "denied destructive reset do reset unconfirmed"}, 0},
        {"success", [](HostRig&) {}, "echo", R"({"text":"a"})", "ran", false,
         {"requested read echo do echo", "allowed read echo do echo", "completed read echo do echo"}, 1},
        {"started keeps its reason",
         [](HostRig& r) { r.adapter->executeResult = MCPToolCallOutcome::started({textContent("s")}, "Queued"); },
         "echo", R"({"text":"a"})", "s", false,
         {"requested read echo do echo", "allowed read echo do echo", "started read echo do echo queued"}, 1},
        {"skipped is not an error",
         [](HostRig& r) { r.adapter->executeResult = MCPToolCallOutcome::skipped("same", {textContent("k")}); },
         "echo", R"({"text":"a"})", "k", false,
         {"requested read echo do echo", "allowed read echo do echo", "skipped read echo do echo same"}, 1},
        {"failed outcome without a reason",
         [](HostRig& r) {
             // Built field by field because the row needs a failed status with no reason, which
             // the trail records as business:unspecified; the next row's reason "Stale!" is
             // recorded as stale-, lowercased with the punctuation replaced.
             MCPToolCallOutcome failed{MCPToolCallOutcome::Status::failed, {textContent("no")}, std::nullopt};
             r.adapter->executeResult = failed;
         },
         "echo", R"({"text":"a"})", "no", true,
         {"requested read echo do echo", "allowed read echo do echo", "failed read echo do echo business:unspecified"},
         1},
        {"failed outcome with a reason",
         [](HostRig& r) { r.adapter->executeResult = MCPToolCallOutcome::failed("Stale!", {textContent("no")}); },
         "echo", R"({"text":"a"})", "no", true,
         {"requested read echo do echo", "allowed read echo do echo", "failed read echo do echo business:stale-"}, 1},
        {"execution error",
         [](HostRig& r) { r.adapter->executeResult = unexpected(AdapterError::other("disk on fire")); }, "echo",
         R"({"text":"a"})", "Tool execution failed.", true,
         {"requested read echo do echo", "allowed read echo do echo", "failed read echo do echo execution"}, 1},
    };
    // A fresh rig per row keeps consent, adapter results and counters from carrying over between
    // rows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostRig rig;
        rig.startGeneric();
        rig.handshake();
        // setup runs after the handshake, so whatever it changes affects only the call.
        row.setup(rig);
        const json::Value result = rig.callTool(row.tool, row.arguments);
        EXPECT_EQ(firstText(result), row.text);
        EXPECT_EQ(result["isError"], row.isError);
        EXPECT_EQ(rig.trail(), row.trail);
        EXPECT_EQ(rig.adapter->executeCalls, row.executed);
        // rfind at position 0 only matches a prefix, so this asks whether any observer event
        // starts with "begin"; one must appear exactly when the adapter executed.
        const bool began = std::any_of(rig.observed.begin(), rig.observed.end(),
                                       [](const std::string& e) { return e.rfind("begin", 0) == 0; });
        EXPECT_EQ(began, row.executed == 1);
    }
}

// A preflight rejection's reason is carried under _meta as its own key as well as inside the reply
// text.
TEST(ToolCallPipeline, PreflightReasonTravelsInMetadata) {
    HostRig rig;
    rig.startGeneric();
    rig.handshake();
    rig.adapter->prepareError = AdapterError::rejection(MCPPreflightRejection("no-selection"));
    const json::Value result = rig.callTool("echo", R"({"text":"a"})");
    EXPECT_EQ(result["_meta"], (json::Value{{"app.zavon/preflightReason", "no-selection"}}));
}

// Even a failed execution is bracketed: begin carries the host's current generation and the tool
// name, and end carries the same generation.
TEST(ToolCallPipeline, ObserverBracketsExecutionWithTheSessionGeneration) {
    HostRig rig;
    rig.startGeneric();
    rig.handshake();
    rig.adapter->executeResult = unexpected(AdapterError::other("x"));
    rig.callTool("echo", R"({"text":"a"})");
    const std::string id = std::to_string(rig.host->generation());
    EXPECT_EQ(rig.observed, (std::vector<std::string>{"begin " + id + " echo", "end " + id}));
}

// Consent is checked again after preparation. Writes are allowed when the call arrives,
// preparation is held, and consent is then withdrawn. The released preparation must end in a
// denial with no execution.
TEST(ToolCallPipeline, ConsentWithdrawnDuringPreparationStopsTheCall) {
    HostRig rig;
    rig.consent.allowWrites = true;
    rig.adapter->holdPrepare = true;
    rig.startGeneric();
    rig.handshake();
    rig.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"count","arguments":{"by":2}}})");
    ASSERT_EQ(rig.adapter->heldPrepares.size(), 1u);
    rig.consent.allowWrites = false;
    rig.adapter->releasePrepare();
    rig.run();
    const auto reply = hosttest::jsonOf(rig.replies().at(0).c_str());
    EXPECT_EQ(firstText(reply["result"]), kNotPermittedWrite);
    // Both entries carry the prepared description, so the requested entry is written after
    // preparation and the denial comes from the second check.
    EXPECT_EQ(rig.trail(), (Trail{"requested write count do held", "denied write count do held consent:write"}));
    EXPECT_EQ(rig.adapter->executeCalls, 0);
}

// A host stop that completes while a destructive confirmation is pending wins over a later yes.
// The call answers Server unavailable and logs a skip cancelled by the closed connection.
TEST(ToolCallPipeline, StopDuringConfirmationWins) {
    HostRig rig;
    rig.consent.allowDestructive = true;
    rig.holdConfirm = true;
    rig.startGeneric();
    rig.handshake();
    std::optional<zavon::MCPServer::Result> answer;
    // The completion is captured by reference so its value can be inspected once the queue has
    // drained.
    rig.queue->async([&] {
        ToolCallPipeline::run(*rig.host, json::Value{{"name", "reset"}}, rig.host->generation(),
                              [&](zavon::MCPServer::Result r) { answer = std::move(r); });
    });
    rig.run();
    ASSERT_EQ(rig.heldConfirms.size(), 1u);
    bool stopped = false;
    // stop must finish while the confirmation is still held; the held confirm is answered only
    // afterwards.
    rig.host->stop([&] { stopped = true; });
    rig.run();
    EXPECT_TRUE(stopped);
    rig.heldConfirms[0](true);
    rig.run();
    // The answer must have arrived and test true, so the refusal reaches the client as a result.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(firstText(**answer), "Server unavailable");
    EXPECT_EQ(rig.adapter->executeCalls, 0);
    EXPECT_EQ(rig.trail(), (Trail{"requested destructive reset do reset",
                                  "skipped destructive reset do reset cancelled:connection-closed"}));
}

// A generation older than the host's current one is refused before any audit entry is written;
// this path needs no handshake.
TEST(ToolCallPipeline, StaleGenerationAnswersServerUnavailableWithoutAnEntry) {
    HostRig rig;
    rig.startGeneric();
    std::optional<zavon::MCPServer::Result> answer;
    rig.queue->async([&] {
        ToolCallPipeline::run(*rig.host, json::Value{{"name", "echo"}}, rig.host->generation() - 1,
                              [&](zavon::MCPServer::Result r) { answer = std::move(r); });
    });
    rig.run();
    EXPECT_EQ(firstText(**answer), "Server unavailable");
    EXPECT_TRUE(rig.trail().empty());
}

// HostRig(n) makes the n-th audit write fail. Failures at the requested or allowed entry stop the
// call before execution. A failure at the terminal entry comes after the adapter ran, so that
// reply warns the action may have run.
TEST(ToolCallPipeline, AuditFailuresFailClosed) {
    struct Row {
        const char* name;
        int failAt;
        std::string text;
        int executed;
        Trail trail;
    };
    // The log latches after its failed write; entries before it are kept.
    const std::vector<Row> rows = {
        {"requested", 1, "Audit unavailable.", 0, {}},
        {"allowed", 2, "Audit unavailable.", 0, {"requested read echo do echo"}},
        {"terminal", 3, "Audit unavailable. The action may have run.", 1,
         {"requested read echo do echo", "allowed read echo do echo"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostRig rig(row.failAt);
        rig.startGeneric();
        rig.handshake();
        EXPECT_EQ(firstText(rig.callTool("echo", R"({"text":"a"})")), row.text);
        EXPECT_EQ(rig.adapter->executeCalls, row.executed);
        EXPECT_EQ(rig.trail(), row.trail);
        EXPECT_FALSE(rig.host->auditHealthy());
        // Every later call is refused at once, and nothing is listed.
        EXPECT_EQ(firstText(rig.callTool("echo", R"({"text":"a"})")), "Audit unavailable.");
        // prepareCalls stays at one in every row, even when the first write fails, so preparation
        // runs before the requested entry and the refused second call never reaches it.
        EXPECT_EQ(rig.adapter->prepareCalls, 1);
        const auto listed = hosttest::jsonOf(rig.exchange(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})").c_str());
        // An unhealthy audit also hides every tool from tools/list.
        EXPECT_EQ(listed["result"]["tools"], json::Value::array());
    }
}

// The observer still gets its end mark when the terminal audit write fails after execution.
TEST(ToolCallPipeline, TerminalAuditFailureStillEndsTheCallForTheObserver) {
    HostRig rig(3);
    rig.startGeneric();
    rig.handshake();
    rig.callTool("echo", R"({"text":"a"})");
    const std::string id = std::to_string(rig.host->generation());
    EXPECT_EQ(rig.observed, (std::vector<std::string>{"begin " + id + " echo", "end " + id}));
}

} // namespace
} // namespace vesk::mcp

namespace vesk::mcp {
namespace {

// The held execute completion is invoked twice; only the first outcome reaches the reply, the
// trail and the observer.
TEST(ToolCallPipelineCompletions, AnExecutionAnsweredTwiceMovesTheCallOnOnce) {
    HostRig rig;
    rig.adapter->holdExecute = true;
    rig.startGeneric();
    rig.handshake();
    rig.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"}}})");
    ASSERT_EQ(rig.adapter->heldExecutes.size(), 1u);
    rig.adapter->heldExecutes[0](MCPToolCallOutcome::success({textContent("first")}));
    rig.adapter->heldExecutes[0](MCPToolCallOutcome::success({textContent("second")}));
    rig.run();
    const auto replies = rig.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(hosttest::firstText(hosttest::jsonOf(replies[0].c_str())["result"]), "first");
    // Three entries (requested, allowed, completed) and two observer events (begin, end) show that
    // the second completion was ignored.
    EXPECT_EQ(rig.trail().size(), 3u);
    EXPECT_EQ(rig.observed.size(), 2u);
}

// The host is destroyed while preparation is held, and the pending call must still be answered
// with Server unavailable instead of going on to execute.
TEST(ToolCallPipelineCompletions, AReleasedHostAnswersServerUnavailable) {
    HostRig rig;
    rig.adapter->holdPrepare = true;
    rig.startGeneric();
    std::optional<zavon::MCPServer::Result> answer;
    rig.queue->async([&] {
        ToolCallPipeline::run(*rig.host, json::Value{{"name", "echo"}, {"arguments", {{"text", "a"}}}},
                              rig.host->generation(), [&](zavon::MCPServer::Result r) { answer = std::move(r); });
    });
    rig.run();
    ASSERT_EQ(rig.adapter->heldPrepares.size(), 1u);
    rig.host.reset();
    rig.adapter->releasePrepare();
    rig.run();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(hosttest::firstText(**answer), "Server unavailable");
    EXPECT_EQ(rig.adapter->executeCalls, 0);
}

} // namespace
} // namespace vesk::mcp
