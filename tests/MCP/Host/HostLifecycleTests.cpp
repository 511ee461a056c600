/*
 * Covers the host's start and stop, its generation counter, list filtering by consent, auditing of
 * resource reads, and sessions served through a listener. In the listener tests, each connection
 * gets one session. The next accept happens only after that session's close is on record. Audit
 * failures on the open or close record end the connection or the listener. A stop waits for a call
 * that is still executing. Results are checked through rig.trail(), which lists the audit entries
 * as text, and rig.observed, which lists the connection observer's events, after rig.run() has
 * drained the manual queue.
 */
#include <gtest/gtest.h>

#include "HostTestSupport.h"

namespace vesk::mcp {
namespace {

using hosttest::FakeListener;
using hosttest::HostRig;
using hosttest::jsonOf;
using LifeTrail = std::vector<std::string>;

// Starts the host on a listener and drains the queue before returning, because the callback writes
// to locals captured by reference. Returns the start error, or nullopt on success.
std::optional<MCPServerHost::StartError> startOnListener(HostRig& rig, const std::shared_ptr<FakeListener>& listener) {
    std::optional<MCPServerHost::StartError> error;
    bool answered = false;
    rig.host->start(listener, [&](Expected<void, MCPServerHost::StartError> r) {
        answered = true;
        if (!r) error = r.error();
    });
    rig.run();
    EXPECT_TRUE(answered);
    return error;
}

// A stop with nothing running leaves the generation at 0. A real stop advances it by exactly one,
// and a repeated stop does not advance it again.
TEST(ServerHostLifecycle, StopBumpsTheGenerationOnlyWhenSomethingRuns) {
    HostRig rig;
    rig.host->stop();
    rig.run();
    EXPECT_EQ(rig.host->generation(), 0u);
    rig.startGeneric();
    const auto started = rig.host->generation();
    rig.host->stop();
    rig.run();
    EXPECT_EQ(rig.host->generation(), started + 1);
    rig.host->stop();
    rig.run();
    EXPECT_EQ(rig.host->generation(), started + 1);
}

// Each block uses a fresh rig. A listening start is refused with the ignore observer, and refused
// when the ephemeral audit is not waived. A second start on a running host is refused without
// touching the first session. A bind failure's text is passed through as the error message.
TEST(ServerHostLifecycle, ListeningStartRefusals) {
    {
        HostRig rig(0, MCPConnectionObserver::ignore());
        auto error = startOnListener(rig, std::make_shared<FakeListener>());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->lifecycle, MCPServerHost::LifecycleError::connectionObserverRequired);
        EXPECT_EQ(error->message,
                  "A UDS MCPServerHost requires a connection-scoped consent observer (pass "
                  "consentState.connectionObserver()); refusing to start with the .ignore default so write/destructive "
                  "opt-ins cannot silently persist across reconnect.");
        EXPECT_FALSE(rig.host->isRunning());
        EXPECT_EQ(rig.host->generation(), 0u);
    }
    {
        HostRig rig(0, std::nullopt, false);
        auto error = startOnListener(rig, std::make_shared<FakeListener>());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->lifecycle, MCPServerHost::LifecycleError::persistentAuditRequired);
        EXPECT_EQ(error->message, "A UDS MCPServerHost requires a persistent app-owned audit log; refusing to bind "
                                  "with an ephemeral process-only audit trail.");
    }
    {
        // The accepted start hands the rig's own audit log object to the listener, as the pointer
        // comparison shows.
        HostRig rig; // in memory, waived for tests
        auto listener = std::make_shared<FakeListener>();
        EXPECT_FALSE(startOnListener(rig, listener));
        EXPECT_EQ(listener->installed, rig.audit);
        EXPECT_TRUE(rig.host->isRunning());
        auto again = startOnListener(rig, std::make_shared<FakeListener>());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->lifecycle, MCPServerHost::LifecycleError::alreadyRunning);
        EXPECT_EQ(again->message, "MCPServerHost is already running; stop it before starting another session.");
        EXPECT_TRUE(rig.host->isRunning());
        // The refused second start left the first listener's accept count at one.
        EXPECT_EQ(listener->accepts, 1);
    }
    {
        HostRig rig;
        auto listener = std::make_shared<FakeListener>();
        listener->failConnect = true;
        auto error = startOnListener(rig, listener);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "bind failed");
        EXPECT_FALSE(rig.host->isRunning());
        // The failed bind still moved the generation to 2, even though the host ended up not
        // running.
        EXPECT_EQ(rig.host->generation(), 2u);
    }
}

// The default consent has listing enabled with writes and destructive calls off. All three tools
// are still listed, including the write-tier "count" with readOnlyHint false, so tiers do not
// filter the list. Clearing enabled empties both lists on the next request, because the
// authorization hook reads rig.consent each time.
TEST(ServerHostLifecycle, ListsFollowConsentNotTiers) {
    HostRig rig;
    rig.startGeneric();
    rig.handshake();
    auto tools = jsonOf(rig.exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").c_str());
    ASSERT_EQ(tools["result"]["tools"].size(), 3u);
    EXPECT_EQ(tools["result"]["tools"][1]["name"], "count");
    EXPECT_EQ(tools["result"]["tools"][1]["annotations"]["readOnlyHint"], false);
    auto resources = jsonOf(rig.exchange(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})").c_str());
    EXPECT_EQ(resources["result"]["resources"][0]["uri"], "demo://status");
    rig.consent.enabled = false;
    tools = jsonOf(rig.exchange(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})").c_str());
    EXPECT_EQ(tools["result"]["tools"], json::Value::array());
    resources = jsonOf(rig.exchange(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})").c_str());
    EXPECT_EQ(resources["result"]["resources"], json::Value::array());
}

// Always sends id 5. The URI is placed through the JSON builder, so URIs of any length or content
// arrive escaped.
json::Value readResourceReply(HostRig& rig, const std::string& uri) {
    json::Value request{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "resources/read"}, {"params", {{"uri", uri}}}};
    return jsonOf(rig.exchange(request.dump()).c_str());
}

// Resource reads are audited in the read tier, with the tool named "resource:" plus the URI and an
// empty detail. That empty detail is why reasons follow two spaces. An unknown URI is recorded as
// "resource:unknown" with code -32002. A consent denial writes a single "denied" entry with no
// "requested" entry before it. An adapter failure answers -32603.
TEST(ServerHostResources, ReadsAreAudited) {
    HostRig rig;
    // Added before start so the host lists the 600-character URI and can read it.
    rig.adapter->resourceList.emplace_back("demo://" + std::string(600, 'u'), "long", std::nullopt, std::nullopt);
    rig.startGeneric();
    rig.handshake();

    auto ok = readResourceReply(rig, "demo://status");
    EXPECT_EQ(ok["result"]["contents"][0]["text"], "count=0");
    EXPECT_EQ(rig.trail(), (LifeTrail{"requested read resource:demo://status ", "allowed read resource:demo://status ",
                                      "completed read resource:demo://status "}));

    // Separate rigs, so each trail starts empty and can be compared whole.
    HostRig unknown;
    unknown.startGeneric();
    unknown.handshake();
    auto missing = readResourceReply(unknown, "demo://nothing");
    EXPECT_EQ(missing["error"], (json::Value{{"code", -32002}, {"message", "Resource not found"}}));
    EXPECT_EQ(unknown.trail(), (LifeTrail{"requested read resource:unknown ",
                                          "failed read resource:unknown  unknown-resource"}));

    HostRig disabled;
    disabled.consent.enabled = false;
    disabled.startGeneric();
    disabled.handshake();
    auto gated = readResourceReply(disabled, "demo://status");
    EXPECT_EQ(gated["error"]["code"], -32002);
    EXPECT_EQ(disabled.trail(), (LifeTrail{"denied read resource:demo://status  gate"}));

    rig.adapter->readError = AdapterError::other("x");
    auto failed = readResourceReply(rig, "demo://status");
    EXPECT_EQ(failed["error"], (json::Value{{"code", -32603}, {"message", "Resource read failed"}}));
    EXPECT_EQ(rig.trail().back(), "failed read resource:demo://status  adapter-error");

    rig.adapter->readError.reset();
    readResourceReply(rig, "demo://" + std::string(600, 'u'));
    const std::string name = rig.audit->recent(1)[0].tool;
    EXPECT_EQ(name, "resource:demo://" + std::string(495, 'u') + "\xE2\x80\xA6");
}

// The audit storage fails its first write, which here is the read's "requested" record. The read
// is refused with "Audit unavailable", and the host then reports its audit as unhealthy.
TEST(ServerHostResources, AuditFailureOnRequestedRefusesTheRead) {
    HostRig rig(1);
    rig.startGeneric();
    rig.handshake();
    EXPECT_EQ(readResourceReply(rig, "demo://status")["error"],
              (json::Value{{"code", -32603}, {"message", "Audit unavailable"}}));
    EXPECT_FALSE(rig.host->auditHealthy());
}

// One accept is issued at start, and no second accept is issued while the offered connection's
// session runs. That session needs its own handshake. After the client disconnects, the observer
// hears the close and the audit holds the open and close records before the listener is asked to
// accept again. The next connection gets a generation more than one past the first.
TEST(ServerHostSessions, OneSessionPerConnectionAndTheNextOnlyAfterTheCloseWasRecorded) {
    HostRig rig;
    auto listener = std::make_shared<FakeListener>();
    ASSERT_FALSE(startOnListener(rig, listener));
    EXPECT_EQ(listener->accepts, 1);
    auto client = listener->offer();
    rig.run();
    const auto first = rig.host->generation();
    EXPECT_EQ(rig.observed, (LifeTrail{"open " + std::to_string(first)}));
    EXPECT_EQ(listener->accepts, 1); // no second accept while the session runs

    // The session speaks the protocol with its own handshake.
    client->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    rig.run();
    std::string reply;
    // replies() is not used because the exchange goes through this client end, not rig.client.
    client->receive([&](std::optional<std::string> m) { reply = m.value_or(""); });
    EXPECT_NE(reply.find("Server is not initialized"), std::string::npos);

    client->disconnect();
    rig.run();
    EXPECT_EQ(rig.observed, (LifeTrail{"open " + std::to_string(first), "close " + std::to_string(first)}));
    EXPECT_EQ(rig.trail(), (LifeTrail{"allowed read connection Agent connection opened. connection:opened",
                                      "completed read connection Agent connection closed. connection:closed"}));
    EXPECT_EQ(listener->accepts, 2);
    EXPECT_TRUE(rig.host->isRunning());

    listener->offer();
    rig.run();
    EXPECT_GT(rig.host->generation(), first + 1); // a fresh generation for the next connection
}

// Write 1 is the open record and write 2 the close record. When the close record fails, the host
// stops listening instead of accepting a next agent.
TEST(ServerHostSessions, FailedCloseRecordShutsTheListener) {
    HostRig rig(2);
    auto listener = std::make_shared<FakeListener>();
    ASSERT_FALSE(startOnListener(rig, listener));
    auto client = listener->offer();
    rig.run();
    client->disconnect();
    rig.run();
    EXPECT_FALSE(rig.host->isRunning());
    EXPECT_TRUE(listener->disconnected);
    EXPECT_EQ(listener->accepts, 1);
}

// The failing first write is the open record. The connection is closed before the observer hears
// of it and before any protocol line is read, so the client's send fails.
TEST(ServerHostSessions, FailedOpenRecordClosesTheConnectionBeforeTheProtocol) {
    HostRig rig(1);
    auto listener = std::make_shared<FakeListener>();
    ASSERT_FALSE(startOnListener(rig, listener));
    auto client = listener->offer();
    rig.run();
    EXPECT_TRUE(rig.observed.empty());
    EXPECT_FALSE(rig.host->isRunning());
    EXPECT_FALSE(client->send("{}")); // closed
}

// The stop completion runs only after both the listener and the session have ended; the observer
// saw both open and close.
TEST(ServerHostSessions, StopEndsTheListenerAndTheSession) {
    HostRig rig;
    auto listener = std::make_shared<FakeListener>();
    ASSERT_FALSE(startOnListener(rig, listener));
    auto client = listener->offer();
    rig.run();
    bool stopped = false;
    rig.host->stop([&] { stopped = true; });
    rig.run();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(listener->disconnected);
    EXPECT_FALSE(rig.host->isRunning());
    EXPECT_EQ(rig.observed.size(), 2u); // opened and closed
    EXPECT_EQ(listener->accepts, 1);
}

// The connection's session with its handshake done; answers the client end.
std::shared_ptr<zavon::InMemoryTransport> connectAgent(HostRig& rig, FakeListener& listener) {
    // Stored in rig.client so that rig.send, rig.handshake and rig.replies talk on this
    // connection.
    rig.client = listener.offer();
    rig.run();
    rig.handshake();
    return rig.client;
}

std::string toolsCall(int id, const char* tool, const json::Value& arguments) {
    return json::Value{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}}
        .dump();
}

// With writes and destructive calls allowed, call 1 executes and stays parked. Call 2, the
// destructive reset, waits for confirmation. Calls 3 and 4 are parked in prepare. After the
// disconnect, releasing the prepares and confirming the reset must not execute any of them. Each
// one is recorded as skipped with reason cancelled:connection-closed. The executing call still
// completes, and only then are the session's end and close recorded and the next accept issued.
TEST(ServerHostSessions, AClosedConnectionDropsTheCallsThatHaveNotRun) {
    HostRig rig;
    rig.consent.allowWrites = true;
    rig.consent.allowDestructive = true;
    auto listener = std::make_shared<FakeListener>();
    ASSERT_FALSE(startOnListener(rig, listener));
    auto client = connectAgent(rig, *listener);
    const std::string id = std::to_string(rig.host->generation());
    // One call executes, one waits for the user's confirmation, two for preparation.
    rig.adapter->holdExecute = true;
    rig.send(toolsCall(1, "count", {{"by", 1}}));
    // Set only after call 1 was sent, so only the reset waits for the user; call 1 got its answer
    // without confirmation.
    rig.holdConfirm = true;
    rig.send(toolsCall(2, "reset", json::Value::object()));
    rig.adapter->holdPrepare = true;
    rig.send(toolsCall(3, "count", {{"by", 2}}));
    rig.send(toolsCall(4, "count", {{"by", 3}}));
    ASSERT_EQ(rig.adapter->heldPrepares.size(), 2u);
    ASSERT_EQ(rig.heldConfirms.size(), 1u);

    client->disconnect();
    rig.run();
    // What they waited for comes after the close: none of them runs.
    rig.adapter->releasePrepare(0);
    rig.adapter->releasePrepare(1);
    rig.heldConfirms[0](true);
    rig.run();
    // Still one: only call 1 ever reached execute.
    EXPECT_EQ(rig.adapter->executeCalls, 1);
    // The one that was executing ends normally, and then the session.
    rig.adapter->heldExecutes[0](MCPToolCallOutcome::success({textContent("ran")}));
    rig.run();
    EXPECT_EQ(rig.trail(), (LifeTrail{
                               "allowed read connection Agent connection opened. connection:opened",
                               "requested write count do count",
                               "allowed write count do count",
                               "requested destructive reset do reset",
                               "skipped destructive reset do reset cancelled:connection-closed",
                               "requested write count args:1",
                               "skipped write count args:1 cancelled:connection-closed",
                               "requested write count args:1",
                               "skipped write count args:1 cancelled:connection-closed",
                               "completed write count do count",
                               "completed read connection Agent connection closed. connection:closed",
                           }));
    EXPECT_EQ(rig.observed, (LifeTrail{"open " + id, "begin " + id + " count", "end " + id, "close " + id}));
    EXPECT_EQ(listener->accepts, 2) << "the next agent is taken";
}

// A call that is executing when the host is stopped: the stop waits for its outcome,
// which goes on record before the connection's close, until the owner stops waiting.
TEST(ServerHostSessions, StopWaitsForARunningCallsOutcomeUntilTheOwnerGivesUp) {
    const std::string opened = "allowed read connection Agent connection opened. connection:opened";
    const std::string closed = "completed read connection Agent connection closed. connection:closed";
    // Per case, the expected audit trail once the stop is done, the entries added when the parked
    // execution answers later, whether the agent got the call's "ran" result, and whether the
    // observer hears the call end before the connection closes.
    struct Case {
        const char* name;
        bool ownerGivesUp;
        std::optional<std::string> failedReason;
        LifeTrail trail;     // once the stop is done
        LifeTrail lateTrail; // once the execution has answered after all
        bool answered;       // the agent heard the call's own result
        bool endBeforeClose; // the observer hears the call end before the connection
    };
    // If the owner waits, the call completes before the close record and the agent hears it. If
    // the owner gives up with a reason, a failed entry with that reason is written before the
    // close, and the call's end is observed after the close. If the owner gives up without a
    // reason, nothing is written for the call until its late answer, which is then recorded as
    // completed after the close.
    const Case cases[] = {
        {"ends_while_waited_for", false, std::nullopt,
         {opened, "requested read echo do echo", "allowed read echo do echo", "completed read echo do echo", closed},
         {},
         true,
         true},
        {"given_up_with_a_reason", true, std::string("execution:editor-quit"),
         {opened, "requested read echo do echo", "allowed read echo do echo",
          "failed read echo do echo execution:editor-quit", closed},
         {},
         false,
         false},
        {"given_up_without_one", true, std::nullopt,
         {opened, "requested read echo do echo", "allowed read echo do echo", closed},
         {"completed read echo do echo"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRig rig;
        auto listener = std::make_shared<FakeListener>();
        ASSERT_FALSE(startOnListener(rig, listener));
        connectAgent(rig, *listener);
        const std::string id = std::to_string(rig.host->generation());
        rig.adapter->holdExecute = true;
        rig.send(toolsCall(1, "echo", {{"text", "a"}}));
        ASSERT_EQ(rig.adapter->heldExecutes.size(), 1u);
        // Its owner lets go of the host as soon as the stop is done, as the service does.
        bool stopped = false;
        // The completion drops the rig's only reference to the host, so after the stop the test
        // cannot reach the host through the rig. The late execution answer is still recorded.
        rig.host->stop([&] {
            stopped = true;
            rig.host.reset();
        });
        rig.run();
        EXPECT_FALSE(stopped) << "done while a call was still executing";
        EXPECT_TRUE(listener->disconnected) << "no new agent while the stop waits";
        EXPECT_EQ(rig.trail().back(), "allowed read echo do echo");

        if (c.ownerGivesUp) {
            // Called while stopped is still false, so rig.host has not been reset yet.
            rig.host->stopWaitingForRunningCalls(c.failedReason);
            rig.run();
            ASSERT_TRUE(stopped);
        }
        rig.adapter->heldExecutes[0](MCPToolCallOutcome::success({textContent("ran")}));
        rig.run();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(rig.host, nullptr);
        LifeTrail all = c.trail;
        all.insert(all.end(), c.lateTrail.begin(), c.lateTrail.end());
        EXPECT_EQ(rig.trail(), all);
        const LifeTrail observed =
            c.endBeforeClose ? LifeTrail{"open " + id, "begin " + id + " echo", "end " + id, "close " + id}
                             : LifeTrail{"open " + id, "begin " + id + " echo", "close " + id, "end " + id};
        EXPECT_EQ(rig.observed, observed);
        bool heard = false;
        // Looks for the "ran" text from FakeAdapter's execute result in anything the agent
        // received.
        for (const auto& reply : rig.replies()) heard = heard || reply.find("\"ran\"") != std::string::npos;
        EXPECT_EQ(heard, c.answered);
    }
}

} // namespace
} // namespace vesk::mcp
