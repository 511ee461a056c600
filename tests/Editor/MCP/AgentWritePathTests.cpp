// The agent's writes in the user's history, the direct write path, preparation's
// refusals and bindings, and the refusals once more through the host's pipeline,
// as the agent reads them.

#include "Editor/MCP/AgentWriteTestSupport.h"
#include "Editor/MCP/VeskMCPWrite.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "MCP/Audit/AuditLog.h"
#include "MCP/Host/MCPServerHost.h"
#include "MCP/Tools/Consent.h"
#include "../../MCP/Host/HostTestSupport.h"

namespace vesk::editor_mcp::agenttest {
namespace {

using F = AgentWriteFixture;

// A tool result that is an error with this text.
std::pair<std::string, bool> refusedWith(const std::string& text) { return {text, true}; }

// The user's contrast edit, the agent's exposure write and the user's tint edit come 0.2 s apart.
// The undos below show each one is still its own step. Both the editor's Undo and Redo and the
// agent's undo and redo tools are then checked against that one stack.
TEST_F(AgentWrites, TheAgentsEditIsOneStepOfTheUsersHistoryAndItsUndoWalksIt) {
    const auto& contrast = AdjustmentDescriptor::contrast().keyPath;
    const auto& tint = AdjustmentDescriptor::tint().keyPath;
    // Runs one tool through both phases and checks three things: the answer came only after the
    // save queue ran, the outcome did not fail, and the sidecar on disk equals the session recipe.
    // It returns the reply so a caller can compare its text.
    auto agentWrite = [&](const std::string& tool, const char* arguments) {
        Prepared prepared = prepare(tool, *json::parse(arguments));
        EXPECT_TRUE(prepared);
        const AgentReply reply = replyOf(execute(tool, *prepared));
        // Reads the flag that execute set on the line above, so it must follow that call.
        EXPECT_FALSE(answeredBeforeSave) << tool << " answered before the save queue ran";
        EXPECT_FALSE(reply.failed) << reply.text;
        EXPECT_TRUE(sidecarOf(a) == editor->session().recipe()) << tool << " left the sidecar behind";
        return reply;
    };
    editor->activeAdjustmentService().setGlobalAdjustmentValue(contrast, 0.1); // the user, 0.2 s before
    // The 0.2 s gaps put the agent's edit close in time to the user's on both sides.
    advance(0.2);
    agentWrite("set_adjustment", R"({"name":"exposureEV","value":0.5})");
    advance(0.2);
    editor->activeAdjustmentService().setGlobalAdjustmentValue(tint, 0.3); // and 0.2 s after
    advance(1);

    // The editor's Undo takes the steps back one by one, the agent's exactly.
    editor->session().undo();
    // Tint is back to 0 while the agent's 0.5 exposure remains: only the user's last step was
    // taken back.
    EXPECT_EQ(editor->session().recipe().global.tint, 0);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    editor->session().undo();
    // The second undo removes exactly the agent's exposure and leaves the user's earlier contrast
    // of 0.1.
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.1);
    editor->session().redo();
    // The two redos reapply exposure and then tint, restoring the full three-step state.
    editor->session().redo();
    EXPECT_EQ(editor->session().recipe().global.tint, 0.3);
    advance(1);

    // The agent's undo and redo walk the same history.
    EXPECT_EQ(agentWrite("undo", "{}").text, response("undo", "recipe", std::nullopt, true, a));
    EXPECT_EQ(editor->session().recipe().global.tint, 0);
    agentWrite("undo", "{}");
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.1);
    agentWrite("redo", "{}");
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    // The redone exposure reaches the sidecar on disk, not only the session.
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.5);
}

// callTool answers in one call without a separate preparation, and refuses for reasons in a
// different order than preparation does.
TEST_F(AgentWrites, TheDirectPathWritesTheSelectedPhotoAndRefusesInItsOwnOrder) {
    auto written = direct("set_adjustment", R"({"name":"exposureEV","value":0.5})");
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[0]["text"], response("set_adjustment", "exposureEV", 0.5, true, a));
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.5);

    // Bound to the revision its own target check saw.
    adapter->setBeforeDurableMCPCommitForTesting([&](const fs::path&) { editor->select(b); });
    auto moved = direct("set_adjustment", R"({"name":"exposureEV","value":1})");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, AdapterError::preparedWriteContextInvalidated().description());
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.5);
    EXPECT_EQ(sidecarBytes(b), "<none>");
    // Clearing the hook lets later direct calls commit normally.
    adapter->setBeforeDurableMCPCommitForTesting(nullptr);

    // Mask consent before anything; then the selection before the arguments.
    masksAllowed = false;
    editor->closeFolder();
    settle();
    // No folder is open and mask consent is off, and the refusal is consent-masks as a preflight
    // rejection. On this path consent is checked before the selection.
    auto consent = direct("remove_mask", "{}");
    ASSERT_FALSE(consent);
    EXPECT_EQ(consent.error().kind, mcp::AdapterError::Kind::preflightRejection);
    EXPECT_EQ(consent.error().reason, "consent-masks");
    // These arguments are invalid (no name, and a string value), yet the error is noSelection. On
    // the direct path the selection is checked before the arguments are decoded.
    auto nothing = direct("set_adjustment", R"({"value":"high"})");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, AdapterError::noSelection().description());
}

TEST_F(AgentWrites, PreparationRefusesInItsOrderAndBindsThePhotoAndMask) {
    // The arguments before the selection.
    editor->closeFolder();
    settle();
    // With no folder open, a missing value is reported as a bad argument and not as no selection.
    // Preparation reads the arguments first, the reverse of the direct path.
    Prepared missing = prepare("set_adjustment", *json::parse(R"({"name":"exposureEV"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Bad argument: missing number 'value'");
    openFolder(folder);

    // Still decoding.
    editor->select(b);
    // Photo b was just selected and nothing has settled, so its image is still decoding and
    // preparation refuses with image-not-ready. The settle call afterwards lets decoding finish.
    Prepared decoding = prepare("set_adjustment", *json::parse(R"({"name":"exposureEV","value":1})"));
    ASSERT_FALSE(decoding);
    EXPECT_EQ(decoding.error().reason, "image-not-ready");
    settle();

    // A folder that cannot take a sidecar; a missing sidecar does not block.
    ASSERT_EQ(sidecarBytes(b), "<none>");
    // The probe reports every folder as unwritable.
    editor->session().editor().setFolderWritableProbe([](const fs::path&) { return false; });
    Prepared readOnly = prepare("set_adjustment", *json::parse(R"({"name":"exposureEV","value":1})"));
    ASSERT_FALSE(readOnly);
    EXPECT_EQ(readOnly.error().reason, "persistence-unavailable");
    // Calling the target check directly shows that its payload names the folder that failed the
    // probe.
    EXPECT_EQ(VeskMCPWrite::requireWritableRecipeTarget(*editor).error().payload(),
              "sidecar directory is unavailable or read-only: " + folder.string());
    // An empty probe restores the default check for the rest of the test.
    editor->session().editor().setFolderWritableProbe({});

    // What a write is bound to.
    editor->maskLifecycleService().addMask(LocalAdjustment::newBrush());
    advance(1);
    Prepared mask = prepare("set_mask_adjustment", *json::parse(R"({"index":0,"name":"dehaze","value":1})"));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->summary, "Set mask 0 dehaze to 1 on IMG_2.dng");
    // Decoding the opaque context shows what the write is bound to. It holds photo b, the
    // photo-target revision at preparation time, and the mask's id rather than the index the agent
    // passed.
    auto context = PreparedWriteContext::decode(mask->context);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->rawURL, b);
    EXPECT_EQ(context->photoRevision, editor->mcpPhotoTargetRevision());
    EXPECT_EQ(context->target.maskID, editor->session().recipe().locals[0].id);
    EXPECT_TRUE(context->maskWritesAllowed);
    Prepared photo = prepare("set_adjustment", *json::parse(R"({"name":"exposureEV","value":1})"));
    ASSERT_TRUE(photo);
    // A photo-level write's context omits maskWritesAllowed and names its target as "photo".
    EXPECT_FALSE(photo->context->contains("maskWritesAllowed"));
    EXPECT_EQ((*photo->context)["target"], "photo");

    // A context that does not decode, or names another tool, never runs.
    mcp::MCPPreparedToolCall garbled = *photo;
    // An empty object as context fails to decode.
    garbled.context = json::Value::object();
    EXPECT_EQ(replyOf(execute("set_adjustment", garbled)).reason, "context-invalidated");
    // A valid context presented under another tool's name is refused with the same reason. Photo
    // b's exposure stays 0.
    EXPECT_EQ(replyOf(execute("apply_preset", *photo)).reason, "context-invalidated");
    EXPECT_EQ(sidecarOf(b)->global.exposureEV, 0);
}

TEST_F(AgentWrites, APhotoNameThatIsNotUtf8IsWrittenAndItsReceiptSaysSo) {
    // The file name holds a byte that is not valid UTF-8; the file is created on disk so the
    // folder lists and selects it.
    const fs::path odd = dir / "odd" / std::string("IMG_\xff.dng");
    fs::create_directories(odd.parent_path());
    dir.write("odd/" + std::string("IMG_\xff.dng"), "stub");
    openFolder(odd.parent_path());
    ASSERT_EQ(editor->sessionLibrary().selectedURL(), odd);

    Prepared prepared = prepare("set_adjustment", *json::parse(R"({"name":"exposureEV","value":0.5})"));
    ASSERT_TRUE(prepared);
    // photoURL is a JSON string, and the test expects the odd byte percent-encoded inside it.
    const std::string url = (*prepared->context)["photoURL"].get<std::string>();
    EXPECT_NE(url.find("IMG_%FF.dng"), std::string::npos) << url;
    const AgentReply reply = replyOf(execute("set_adjustment", *prepared));
    ASSERT_FALSE(reply.failed) << reply.text;
    // The receipt names the sidecar with a fixed three-byte sequence where the odd byte was. The
    // value read back from the real sidecar shows the write still landed on the actual file.
    EXPECT_NE(reply.text.find("IMG_\xEF\xBF\xBD.dng.vesk.json"), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find(R"("state":"committed")"), std::string::npos);
    EXPECT_EQ(sidecarOf(odd)->global.exposureEV, 0.5);
}

// --- Through the host's pipeline ---------------------------------------------------

// A host on the manual queues and the agent's end of its connection: what both
// fixtures below share.
class AgentHostFixture : public AgentWriteFixture {
public:
    // Stops the host and pumps so the work that stopping queues actually runs.
    void TearDown() override {
        host->stop([] {});
        pump();
    }
    void pump() {
        // Loops until one full pass over all three queues runs nothing. Work on one queue can post
        // to another, so a single pass is not enough.
        while (hostQueue->runAll() + main.runReady() + saveQueue->runAll() > 0) {}
    }
    void send(const std::string& line) {
        client->send(line);
        pump();
    }

    std::shared_ptr<mcp::AuditLog> audit = std::make_shared<mcp::AuditLog>(1000);
    // A manual queue, so host work runs only when a test pumps or runs it.
    std::shared_ptr<ManualSerialQueue> hostQueue = std::make_shared<ManualSerialQueue>("zavon.mcp.host");
    std::shared_ptr<mcp::MCPServerHost> host;
    std::shared_ptr<zavon::InMemoryTransport> client;
};

class AgentPipeline : public AgentHostFixture {
public:
    // Authorisation answers at once with the current consent member, so a test can change consent
    // before a call. The second dependency always answers true.
    void SetUp() override {
        AgentWriteFixture::SetUp();
        mcp::HostDependencies deps([this](mcp::HostDependencies::AuthorizationDone done) { done(mcp::AuthorizationSnapshot{consent}); },
                              [](std::string, std::string, std::function<void(bool)> done) { done(true); });
        mcp::MCPServerHostOptions options;
        options.queue = hostQueue;
        options.allowEphemeralAuditForTesting = true;
        options.clock = [] { return 0.0; };
        host = mcp::MCPServerHost::create(mcp::MCPServerIdentity{"app.zavon.vesk", "Zavon Photo", "9.9"}, adapter,
                                          audit, std::move(deps),
                                          mcp::MCPConnectionObserver::uncheckedInert(), options);
        // The client end stays with the test. The server end goes to the host, which starts and
        // needs a pump to run.
        auto [clientEnd, serverEnd] = zavon::InMemoryTransport::makePair();
        client = clientEnd;
        host->start(serverEnd, [](Expected<void, mcp::MCPServerHost::StartError>) {});
        pump();
        // The handshake comes first, then the initialized notification. Draining the replies
        // afterwards leaves toolsCall seeing only its own.
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        replies();
    }

    // Drains every queued message; a receive that yields nothing adds an empty string.
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        while (client->queuedCount() > 0)
            client->receive([&](std::optional<std::string> m) { out.push_back(m.value_or("")); });
        return out;
    }
    // What the agent reads: the first text and whether the result is an error.
    std::pair<std::string, bool> toolsCall(const std::string& tool, const char* arguments) {
        json::Value request{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", "tools/call"},
                            {"params", {{"name", tool}, {"arguments", *json::parse(arguments)}}}};
        send(request.dump());
        auto got = replies();
        if (got.empty()) return {"<no reply>", true};
        json::Value result = (*json::parse(got.back()))["result"];
        // An absent isError counts as false.
        return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
    }

    mcp::ConsentSnapshot consent{true, true, false};
};

TEST_F(AgentPipeline, AWriteIsCommittedToTheSidecar) {
    auto [text, isError] = toolsCall("set_adjustment", R"({"name":"exposureEV","value":0.5})");
    EXPECT_FALSE(isError);
    EXPECT_EQ(text, response("set_adjustment", "exposureEV", 0.5, true, a));
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.5);
}

// Every entry of a write (and so the activity list, which shows their details) names
// the value the photo got, and the one asked beside it when the range moved it.
TEST_F(AgentPipeline, TheEntriesOfAWriteNameTheValueWritten) {
    struct Row {
        const char* arguments;
        double written;
        std::string detail;
    };
    // Exposure is clamped into the range from -2 to 2 here. So 1e308 is written as 2 and -3 as -2,
    // and only those rows add "(asked …)" to the detail.
    const std::vector<Row> rows = {
        {R"({"name":"exposureEV","value":1e308})", 2, "Set exposureEV to 2 (asked 1e+308) on IMG_1.dng"},
        {R"({"name":"exposureEV","value":-3})", -2, "Set exposureEV to -2 (asked -3) on IMG_1.dng"},
        {R"({"name":"exposureEV","value":0.5})", 0.5, "Set exposureEV to 0.5 on IMG_1.dng"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.detail);
        // The count is taken before the call so the check below proves each write adds exactly
        // three entries.
        const std::size_t before = audit->count();
        auto [text, isError] = toolsCall("set_adjustment", row.arguments);
        EXPECT_FALSE(isError);
        EXPECT_EQ(text, response("set_adjustment", "exposureEV", row.written, true, a));
        EXPECT_EQ(sidecarOf(a)->global.exposureEV, row.written);
        const auto entries = audit->recent(3);
        ASSERT_EQ(audit->count(), before + 3);
        ASSERT_EQ(entries.size(), 3u);
        using Phase = mcp::AuditLog::Entry::Phase;
        // Each write logs requested, allowed and completed, in that order, all with the same
        // detail text.
        const Phase phases[] = {Phase::requested, Phase::allowed, Phase::completed};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(entries[i].phase, phases[i]);
            EXPECT_EQ(entries[i].detail, row.detail);
        }
    }
}

// The pipeline turns each preparation refusal into the text "Tool preparation failed. Reason: X."
// with isError set.
TEST_F(AgentPipeline, RefusalsAsTheAgentReadsThem) {
    masksAllowed = false;
    EXPECT_EQ(toolsCall("add_mask", R"({"kind":"radial"})"),
              refusedWith("Tool preparation failed. Reason: consent-masks."));

    // The probe makes every folder unwritable until it is reset two lines below.
    editor->session().editor().setFolderWritableProbe([](const fs::path&) { return false; });
    EXPECT_EQ(toolsCall("set_adjustment", R"({"name":"exposureEV","value":0.5})"),
              refusedWith("Tool preparation failed. Reason: persistence-unavailable."));
    editor->session().editor().setFolderWritableProbe({});

    editor->select(b); // not decoded yet: the pipeline's pump runs only the host, main and save queues
    EXPECT_EQ(toolsCall("set_adjustment", R"({"name":"exposureEV","value":0.5})"),
              refusedWith("Tool preparation failed. Reason: image-not-ready."));

    // With the folder closed, set_adjustment gets no-selection. Yet remove_mask still gets
    // consent-masks, since masksAllowed stays false from the top and consent is checked first.
    editor->closeFolder();
    settle();
    EXPECT_EQ(toolsCall("set_adjustment", R"({"name":"exposureEV","value":0.5})"),
              refusedWith("Tool preparation failed. Reason: no-selection."));
    EXPECT_EQ(toolsCall("remove_mask", R"({"index":0})"),
              refusedWith("Tool preparation failed. Reason: consent-masks."));
    // None of the refusals wrote a sidecar for either photo.
    EXPECT_EQ(sidecarBytes(a), "<none>");
    EXPECT_EQ(sidecarBytes(b), "<none>");
}

// --- One agent connection, as the service serves it ----------------------------------

// A listening host on the manual queues with the consent state's own observer and
// authorisation, and one agent connected and initialised with writes allowed.
class AgentConnection : public AgentHostFixture {
public:
    // Consent is enabled and authorisation is posted to the main queue, so it reads the consent
    // snapshot only when main runs. The second dependency always answers false. Writes are allowed
    // only after the handshake.
    void SetUp() override {
        AgentWriteFixture::SetUp();
        consent = std::make_unique<mcp::ConsentState>();
        consent->enable();
        mcp::HostDependencies deps(
            [this](mcp::HostDependencies::AuthorizationDone done) {
                main.post([this, done] { done(mcp::AuthorizationSnapshot{consent->snapshot()}); });
            },
            [](std::string, std::string, std::function<void(bool)> done) { done(false); });
        mcp::MCPServerHostOptions options;
        options.queue = hostQueue;
        options.allowEphemeralAuditForTesting = true;
        options.clock = [] { return 0.0; };
        host = mcp::MCPServerHost::create(mcp::MCPServerIdentity{"app.zavon.vesk", "Zavon Photo", "9.9"}, adapter, audit,
                                          std::move(deps), consent->connectionObserver(main), options);
        host->start(listener, [](Expected<void, mcp::MCPServerHost::StartError>) {});
        pump();
        // The fake listener hands out the client end once the host is listening.
        client = listener->offer();
        pump();
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        consent->setAllowWrites(true);
    }
    // Builds a set_adjustment call for exposure with the given request id and value.
    static std::string setExposure(int id, double value) {
        return json::Value{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "tools/call"},
                           {"params", {{"name", "set_adjustment"}, {"arguments", {{"name", "exposureEV"}, {"value", value}}}}}}
            .dump();
    }
    int recorded(const char* reason) const {
        int n = 0;
        // Compares with an optional, so entries without a reason never match. Each match adds one
        // to the count, across up to 1000 recent entries.
        for (const auto& e : audit->recent(1000)) n += e.reason == std::optional<std::string>(reason);
        return n;
    }

    std::shared_ptr<mcp::hosttest::FakeListener> listener = std::make_shared<mcp::hosttest::FakeListener>();
    std::unique_ptr<mcp::ConsentState> consent;
};

TEST_F(AgentConnection, WritesStillQueuedWhenTheAgentLeavesNeverReachThePhoto) {
    send(setExposure(1, 0.5));
    // The first write is committed before the disconnect, setting the baseline of 0.5.
    ASSERT_EQ(sidecarOf(a)->global.exposureEV, 0.5);
    // Four more reach the host while the editor has not had a turn yet; then the agent goes.
    for (int i = 0; i < 4; ++i) {
        // Sends ids 2 to 5 with values 1 to 4. Only the host queue runs, so the host takes them in
        // while the editor never gets a turn.
        client->send(setExposure(2 + i, 1.0 + i));
        hostQueue->runAll();
    }
    // The main queue first runs after the close, when the four queued writes can no longer apply.
    client->disconnect();
    pump();
    advance(1);
    // The session and the sidecar both keep 0.5. Each of the four writes is audited as cancelled,
    // and the close itself is logged once.
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0.5);
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0.5);
    EXPECT_EQ(recorded("cancelled:connection-closed"), 4);
    EXPECT_EQ(recorded("connection:closed"), 1);
    EXPECT_FALSE(consent->allowWrites()) << "the permission ended with the connection";
}

} // namespace
} // namespace vesk::editor_mcp::agenttest
