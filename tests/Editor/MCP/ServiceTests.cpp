// The MCP service on the headless editor: transitions driven on the manual main queue
// with an injected endpoint starter (a fake session that counts its stops) and a real
// audit log.

#include "Editor/MCP/VeskMCPService.h"

#include <sys/stat.h>

#include "Editor/State/EditorStateTestSupport.h"
#include "MCP/Audit/AuditFileStorage.h"

namespace vesk::editor_mcp {
namespace {

namespace fs = std::filesystem;
using mcp::AuditLog;

// Each stop adds one to a shared counter and calls `done` at once. The counter is shared through a
// pointer, so the fixture can read it after the session itself is gone.
struct ServiceFakeSession final : VeskMCPServiceSession {
    explicit ServiceFakeSession(std::shared_ptr<int> stops) : stops(std::move(stops)) {}
    void stop(std::function<void()> done) override {
        ++*stops;
        done();
    }
    std::shared_ptr<int> stops;
};

// An audit storage in memory that can act while an entry is being recorded.
class ServiceHookStorage final : public mcp::AuditLogStorage {
public:
    // Runs before the failure check, so the hook sees the entry even when the append then fails. A
    // hook may call back into the service while the entry is being recorded.
    std::function<void(const AuditLog::Entry&)> onAppend;
    // While set, every append fails with ioFailure. It stays set until the test changes it.
    bool failNext = false;
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry& entry) override {
        if (onAppend) onAppend(entry);
        if (failNext) return unexpected(AuditLog::PersistenceError::ioFailure);
        // Success returns an empty optional: the storage hands no entries back.
        return std::optional<std::vector<AuditLog::Entry>>{};
    }
};

class ServiceTest : public test::EditorFixture {
protected:
    // The starter: records every request; answers at once unless `holdStarts`.
    VeskMCPService::StartSession starter() {
        // Every start request must name the fixture's endpoint and carry a host. If `holdStarts`
        // is set, the completion is parked in `heldStarts` for the test to call later. Otherwise a
        // set `startFailure` answers with that error, and in all other cases a new fake session is
        // handed back.
        return [this](std::shared_ptr<mcp::MCPServerHost> host, const mcp::MCPLocalEndpointPaths& paths,
                      VeskMCPService::StartDone done) {
            ++startRequests;
            EXPECT_EQ(paths, endpoint);
            EXPECT_NE(host, nullptr);
            if (holdStarts) {
                heldStarts.push_back(std::move(done));
                return;
            }
            if (startFailure) return done(unexpected(*startFailure));
            done(std::shared_ptr<VeskMCPServiceSession>(std::make_shared<ServiceFakeSession>(stops)));
        };
    }

    // Builds the service with the fixture's starter and a reaper that only counts its calls. The
    // version defaults to "0.0.0-dev" and the dialogs to empty.
    std::unique_ptr<VeskMCPService> make(std::shared_ptr<AuditLog> audit,
                                         std::optional<std::string> version = std::string("0.0.0-dev"),
                                         VeskMCPService::Dialogs dialogs = {}) {
        return std::make_unique<VeskMCPService>(
            *editor, endpoint, std::move(audit), std::move(version), starter(),
            [this](const mcp::MCPLocalEndpointPaths&) { ++reaps; }, std::move(dialogs));
    }
    std::shared_ptr<AuditLog> fileLog() {
        auto opened = AuditLog::openPersistent(endpoint.auditLogURL.string(), AuditLog::RetentionPolicy(500, 1048576, 1));
        EXPECT_TRUE(opened);
        // Gives null when the log cannot be opened, so callers can ASSERT on the result.
        return opened ? std::shared_ptr<AuditLog>(std::move(*opened)) : nullptr;
    }
    std::shared_ptr<AuditLog> hookLog() {
        auto storage = std::make_unique<ServiceHookStorage>();
        // Keeps a raw pointer to the storage, which the log then owns. It stays usable only as
        // long as that log lives.
        hook = storage.get();
        return std::make_shared<AuditLog>(std::move(storage), std::vector<AuditLog::Entry>{},
                                          AuditLog::RetentionPolicy(500, 1048576, 1));
    }
    // Counts the entries, among the newest 1000, whose reason equals `reason`.
    static int recorded(const AuditLog& log, const char* reason) {
        int n = 0;
        for (const auto& e : log.recent(1000)) n += e.reason == std::optional<std::string>(reason);
        return n;
    }

    // Built from the fixture's temporary folder. Test cases that need a fresh log give it a new
    // folder.
    mcp::MCPLocalEndpointPaths endpoint{dir / "Vesk"};
    int startRequests = 0;
    int reaps = 0;
    std::shared_ptr<int> stops = std::make_shared<int>(0);
    bool holdStarts = false;
    std::vector<VeskMCPService::StartDone> heldStarts;
    std::optional<std::string> startFailure;
    ServiceHookStorage* hook = nullptr;
};

// `setEnabled` calls with no queue turn between them collapse into the last one. Only a state
// reached after settling starts or stops the endpoint or writes an audit entry. For example, "on,
// settled, off, on" starts twice, stops once, records enabling twice and records disabling once.
// "on then off at once" starts nothing and records nothing.
TEST_F(ServiceTest, TransitionsCollapseToTheLastRequestAndRecordEachSwitchOnce) {
    struct Case {
        const char* name;
        std::vector<bool> requests; // setEnabled calls without a queue turn between them
        bool settleFirst;           // settle after the first request
        bool on;
        int starts, stops, enabledRecords, disabledRecords;
    };
    const Case cases[] = {
        {"on", {true}, false, true, 1, 0, 1, 0},
        {"on then off at once", {true, false}, false, false, 0, 0, 0, 0},
        {"on twice", {true, true}, false, true, 1, 0, 1, 0},
        {"on, off, on", {true, false, true}, false, true, 1, 0, 1, 0},
        {"on, settled, off", {true, false}, true, false, 1, 1, 1, 1},
        {"on, settled, off, on", {true, false, true}, true, true, 2, 1, 2, 1},
        {"on, settled, off twice", {true, false, false}, true, false, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so its log starts empty and the record counts belong to
        // that case alone.
        test::TempDir logDir;
        endpoint = mcp::MCPLocalEndpointPaths(logDir / "Vesk");
        startRequests = 0;
        *stops = 0;
        auto log = fileLog();
        ASSERT_TRUE(log);
        auto service = make(log);
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            service->setEnabled(c.requests[i]);
            // Off takes consent away at once, before any queued step.
            if (!c.requests[i]) {
                EXPECT_FALSE(service->consent().enabled());
            }
            // Settling after the first request lets the start and its audit entry finish before
            // the later requests arrive.
            if (i == 0 && c.settleFirst) {
                settle();
                EXPECT_TRUE(service->consent().enabled());
            }
        }
        settle();
        EXPECT_EQ(service->consent().enabled(), c.on);
        EXPECT_EQ(service->isRunning(), c.on);
        EXPECT_EQ(startRequests, c.starts);
        EXPECT_EQ(*stops, c.stops);
        EXPECT_EQ(recorded(*log, "consent:enabled"), c.enabledRecords);
        EXPECT_EQ(recorded(*log, "consent:disabled"), c.disabledRecords);
        if (c.on) {
            EXPECT_EQ(service->consent().connection(), mcp::ConsentState::Connection::listening());
        }
        // Destroys the service and then drains the queue, so nothing queued by this case runs
        // during the next one.
        service.reset();
        settle();
    }
}

// The endpoint's start is held open until after off was requested. The session that arrives late
// is stopped. Enabling never took effect, so neither switch is recorded.
TEST_F(ServiceTest, OffWhileTheEndpointStartsStopsItAndRecordsNothing) {
    auto log = fileLog();
    auto service = make(log);
    holdStarts = true;
    service->setEnabled(true);
    settle();
    ASSERT_EQ(heldStarts.size(), 1u);
    service->setEnabled(false);
    // Completes the parked start with a session only after `setEnabled(false)` has already run.
    heldStarts[0](std::shared_ptr<VeskMCPServiceSession>(std::make_shared<ServiceFakeSession>(stops)));
    settle();
    EXPECT_EQ(*stops, 1) << "the endpoint that came up late is stopped";
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(recorded(*log, "consent:enabled"), 0);
    EXPECT_EQ(recorded(*log, "consent:disabled"), 0);
}

TEST_F(ServiceTest, OffWhileEnablingIsRecordedRecordsDisablingOnce) {
    auto log = hookLog();
    auto service = make(log);
    // Turns the service off from inside the append that records enabling. The result is one
    // enabled entry, one disabled entry and one stop, and consent ends off.
    hook->onAppend = [&](const AuditLog::Entry& e) {
        if (e.reason == std::optional<std::string>("consent:enabled")) service->setEnabled(false);
    };
    service->setEnabled(true);
    settle();
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(*stops, 1);
    EXPECT_EQ(recorded(*log, "consent:enabled"), 1);
    EXPECT_EQ(recorded(*log, "consent:disabled"), 1);
}

TEST_F(ServiceTest, FailuresOnTheWayLeaveConsentOff) {
    // No audit log: the message, no reaping, no start.
    {
        auto service = make(nullptr);
        // With no audit log, the message is there right after construction, before any attempt to
        // turn on.
        EXPECT_EQ(service->auditErrorMessage(), "Recent agent activity is unavailable.");
        EXPECT_FALSE(service->auditAvailable());
        service->setEnabled(true);
        settle();
        EXPECT_FALSE(service->consent().enabled());
        EXPECT_EQ(startRequests, 0);
        EXPECT_EQ(reaps, 0);
        // Export fails too, because there is no log to export.
        EXPECT_FALSE(service->exportAudit(dir / "out.json"));
    }
    // No version (one of spaces), or one the identity refuses: off, no message.
    for (auto version : {VeskMCPService::resolveServerVersion(std::string("   "), false),
                         std::optional<std::string>("1.0 beta")}) {
        auto service = make(fileLog(), version);
        // Constructing a service with a log reaps the endpoint once, while the null-log service
        // above never reaped. The counter is reset for the next loop pass.
        EXPECT_EQ(reaps, 1);
        reaps = 0;
        service->setEnabled(true);
        settle();
        EXPECT_FALSE(service->consent().enabled());
        EXPECT_EQ(startRequests, 0);
        EXPECT_EQ(service->auditErrorMessage(), std::nullopt);
        EXPECT_EQ(service->startErrorMessage(), std::nullopt);
    }
    // Recording the enabling fails: the endpoint is stopped, the audit message shows.
    {
        auto log = hookLog();
        auto service = make(log);
        // Makes the append of "consent:enabled" fail after the session has started, so that
        // session is stopped again.
        hook->failNext = true;
        service->setEnabled(true);
        settle();
        EXPECT_FALSE(service->consent().enabled());
        EXPECT_EQ(*stops, 1);
        EXPECT_EQ(service->auditErrorMessage(), "Recent agent activity is unavailable.");
    }
}

// `messagesChanged` fires only when the start message changes. The first failure announces (1).
// Repeating the same failure keeps the text without a signal. The success that clears it announces
// again (2).
TEST_F(ServiceTest, AFailedStartSaysWhyUntilTheNextStartOrOff) {
    auto service = make(fileLog());
    int announced = 0;
    QObject::connect(service.get(), &VeskMCPService::messagesChanged, [&] { ++announced; });
    startFailure = "local MCP endpoint is busy: /home/u/.local/share/Vesk/.mcp-session.lock";
    service->setEnabled(true);
    settle();
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_EQ(service->startErrorMessage(), startFailure);
    EXPECT_EQ(announced, 1);
    // Trying again with the same failure keeps it; a success clears it.
    service->setEnabled(true);
    settle();
    EXPECT_EQ(service->startErrorMessage(), startFailure);
    startFailure.reset();
    service->setEnabled(true);
    settle();
    EXPECT_TRUE(service->consent().enabled());
    EXPECT_EQ(service->startErrorMessage(), std::nullopt);
    EXPECT_EQ(announced, 2);
    // Turning off clears it as well.
    service->setEnabled(false);
    settle();
    startFailure = "socket path too long";
    service->setEnabled(true);
    settle();
    EXPECT_EQ(service->startErrorMessage(), "socket path too long");
    service->setEnabled(false);
    // Off clears the start message at once, before the queue is settled.
    EXPECT_EQ(service->startErrorMessage(), std::nullopt);
    settle();
}

// Turning writes off also clears the mask-write opt-in. Turning writes back on leaves masks off
// until they are allowed again.
TEST_F(ServiceTest, WritesOffTakesTheMaskSwitchWithIt) {
    auto service = make(fileLog());
    service->setEnabled(true);
    settle();
    int announced = 0;
    QObject::connect(service.get(), &VeskMCPService::consentChanged, [&] { ++announced; });
    service->consent().setAllowWrites(true);
    service->maskWrites().setAllowed(true);
    EXPECT_TRUE(service->maskWrites().allowed());
    // GE rather than EQ: each setter announces at least once, and further announcements are
    // allowed.
    EXPECT_GE(announced, 2);
    service->consent().setAllowWrites(false);
    EXPECT_FALSE(service->maskWrites().allowed());
    service->consent().setAllowWrites(true);
    EXPECT_FALSE(service->maskWrites().allowed()) << "writes back on leave masks off";
    // Off withdraws every opt-in.
    service->maskWrites().setAllowed(true);
    // Off clears both opt-ins at once, before any queued step runs.
    service->setEnabled(false);
    EXPECT_FALSE(service->consent().allowWrites());
    EXPECT_FALSE(service->maskWrites().allowed());
    settle();
}

TEST_F(ServiceTest, ConfirmationAndExportGoThroughTheInjectedDialogs) {
    std::vector<VeskMCPService::Confirmation> asked;
    bool answer = true;
    std::optional<fs::path> chosen;
    std::vector<std::pair<std::string, std::string>> panels;
    // The confirmation dialog records what it was shown and returns `answer`. The save panel
    // records its title and suggested name, and returns `chosen`, where nothing means cancelled.
    VeskMCPService::Dialogs dialogs{[&](const VeskMCPService::Confirmation& c) {
                                        asked.push_back(c);
                                        return answer;
                                    },
                                    [&](const std::string& title, const std::string& name) {
                                        panels.emplace_back(title, name);
                                        return chosen;
                                    }};
    auto log = fileLog();
    auto service = make(log, std::string("0.0.0-dev"), dialogs);
    EXPECT_TRUE(service->confirmDestructive("delete_all", "Deletes \"everything\"."));
    answer = false;
    EXPECT_FALSE(service->confirmDestructive("delete_all", "x"));
    ASSERT_EQ(asked.size(), 2u);
    // The tool name is wrapped in typographic quotes. The informative text is passed through
    // unchanged, straight quotes included.
    EXPECT_EQ(asked[0].message, "Allow the AI agent to run “delete_all”?");
    EXPECT_EQ(asked[0].informative, "Deletes \"everything\".");
    EXPECT_EQ(asked[0].allow, "Allow");
    EXPECT_EQ(asked[0].deny, "Deny");

    // Cancelled: nothing written. Chosen: a private JSON array of the entries.
    service->chooseAuditExportDestination();
    settle();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0], std::make_pair(std::string("Export agent activity"), std::string("Vesk-agent-activity.json")));
    // Turning on records "consent:enabled", which is the entry the export is checked for at index
    // 0.
    service->setEnabled(true);
    settle();
    chosen = dir / "activity.json";
    service->chooseAuditExportDestination();
    settle();
    struct stat st{};
    ASSERT_EQ(::stat(chosen->c_str(), &st), 0);
    // The exported file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    auto exported = json::parse(test::readFile(*chosen));
    ASSERT_TRUE(exported && exported->is_array());
    EXPECT_EQ((*exported)[0]["reason"], "consent:enabled");
    // A folder in the way: the export message, the switch untouched.
    EXPECT_FALSE(service->exportAudit(dir.path()));
    EXPECT_EQ(service->auditErrorMessage(), "The activity export couldn’t be saved.");
    EXPECT_TRUE(service->exportAudit(dir / "again.json"));
    EXPECT_EQ(service->auditErrorMessage(), std::nullopt);
    EXPECT_TRUE(service->consent().enabled());
}

// Opening the log closes the calls that a killed run left without an outcome, using a single
// "service" entry with the count. In the first case two calls are still open: the second
// set_adjustment and the get_recipe. Reopening must not add a second closing entry.
TEST_F(ServiceTest, CallsLeftWithoutAnOutcomeAreClosedOnceWhenTheLogOpens) {
    using Phase = AuditLog::Entry::Phase;
    struct Step {
        const char* tool;
        Phase phase;
        const char* detail;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::string> closing; // the entry's detail, or none
    };
    const std::vector<Case> cases = {
        {"left at requested and at allowed",
         {{"set_adjustment", Phase::requested, "Set exposure to 1"},
          {"set_adjustment", Phase::allowed, "Set exposure to 1"},
          {"set_adjustment", Phase::completed, "Set exposure to 1"},
          {"set_adjustment", Phase::requested, "Set exposure to 2"},
          {"set_adjustment", Phase::allowed, "Set exposure to 2"},
          {"get_recipe", Phase::requested, "Read the recipe"}},
         "Vesk stopped before these calls finished; their outcome is unknown (2)."},
        {"every call closed",
         {{"set_adjustment", Phase::requested, "Set exposure to 1"},
          {"set_adjustment", Phase::allowed, "Set exposure to 1"},
          {"set_adjustment", Phase::failed, "Set exposure to 1"},
          {"get_recipe", Phase::requested, "args:0"},
          {"get_recipe", Phase::denied, "args:0"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir logDir;
        const fs::path path = logDir / "Vesk" / "mcp-audit.jsonl";
        {
            // What a run that was killed left on disk.
            auto crashed = AuditLog::openPersistent(path.string(), AuditLog::RetentionPolicy(500, 1048576, 1));
            // The inner scope closes this log before the service opens the same file.
            ASSERT_TRUE(crashed);
            // A connection-opened event at time 10, followed by the steps at time 11.
            ASSERT_TRUE((*crashed)->record(AuditLog::SystemEvent::connectionOpened, 10));
            for (const Step& step : c.steps)
                ASSERT_TRUE((*crashed)->record(
                    AuditLog::Entry::make(11, step.tool, mcp::ToolTier::write, step.phase, step.detail, std::nullopt)));
        }
        // The second opening checks that the closing entry written by the first is not repeated.
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(opening);
            auto log = VeskMCPService::openAuditLog(path);
            ASSERT_TRUE(log);
            const auto entries = (*log)->recent(1000);
            // Expected count: the steps, plus the connection event, plus one closing entry when
            // calls were left open.
            EXPECT_EQ(entries.size(), c.steps.size() + 1 + (c.closing ? 1 : 0)) << "no second entry for the same calls";
            EXPECT_EQ(recorded(**log, mcp::kAuditOutcomeUnknownReason), c.closing ? 1 : 0);
            if (!c.closing) continue;
            // The closing entry is the newest one and is recorded as a failed step of the
            // "service" tool.
            const AuditLog::Entry& closing = entries.back();
            EXPECT_EQ(closing.tool, "service");
            EXPECT_EQ(closing.phase, Phase::failed);
            EXPECT_EQ(closing.detail, *c.closing);
            // Any reader of the file knows every field of it.
            EXPECT_EQ(AuditLog::Entry::fromJson(closing.toJson()), closing);
        }
    }
}

TEST_F(ServiceTest, CallsCutOffByALogThatFailedAreClosedWithoutSayingVeskStopped) {
    auto log = fileLog();
    ASSERT_TRUE(log);
    auto service = make(log);
    service->setEnabled(true);
    settle();
    ASSERT_TRUE(service->consent().enabled());
    // Records a requested step straight into the log, bypassing the service, and reports whether
    // the record succeeded.
    auto write = [&](const char* detail) {
        return bool(log->record(AuditLog::Entry::make(AuditLog::now(), "set_adjustment", mcp::ToolTier::write,
                                                      AuditLog::Entry::Phase::requested, detail, std::nullopt)));
    };
    ASSERT_TRUE(write("Set exposure to 1"));

    // The log's folder turns into a file: the next write fails for root as for anyone,
    // and agent access ends with the call above left open.
    const fs::path folder = endpoint.applicationSupportDirectory;
    fs::rename(folder, dir / "Vesk.away");
    dir.write("Vesk", "in the way");
    EXPECT_FALSE(write("Set exposure to 2"));
    // Drops the test's own reference to the log, then settles. The failed write has ended agent
    // access, so consent is off.
    log.reset();
    settle();
    ASSERT_FALSE(service->consent().enabled());

    // Vesk kept running: turning on again opens the log afresh, and the entry that
    // closes the open call says that agent access stopped, not Vesk.
    fs::remove(folder);
    fs::rename(dir / "Vesk.away", folder);
    service->setEnabled(true);
    settle();
    ASSERT_TRUE(service->consent().enabled());
    std::vector<std::string> closing;
    for (const auto& entry : service->recentActivity())
        if (entry.reason == std::optional<std::string>(mcp::kAuditOutcomeUnknownReason))
            closing.push_back(entry.detail);
    // One closing entry for the single open call, worded as agent access having stopped rather
    // than Vesk.
    EXPECT_EQ(closing, std::vector<std::string>{
                           "Agent access stopped before these calls finished; their outcome is unknown (1)."});
    service->setEnabled(false);
    settle();
}

// The mirror keeps the newest fifty entries, newest first. Of the 60 recorded, tool59 comes first
// and tool10 (59 − 49) comes last.
TEST_F(ServiceTest, RecentActivityMirrorsTheNewestFiftyNewestFirst) {
    auto log = fileLog();
    auto service = make(log);
    // Settles first, so the empty mirror is checked after any queued refresh has run.
    settle();
    EXPECT_TRUE(service->recentActivity().empty());
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(log->record(AuditLog::Entry::make(1000 + i, "tool" + std::to_string(i), mcp::ToolTier::read,
                                                      AuditLog::Entry::Phase::completed, "d", std::nullopt)));
    settle();
    ASSERT_EQ(service->recentActivity().size(), 50u);
    EXPECT_EQ(service->recentActivity().front().tool, "tool59");
    EXPECT_EQ(service->recentActivity().back().tool, "tool10");
}

// Surrounding whitespace is trimmed and a blank result becomes nothing. A missing version falls
// back to "0.0.0-dev" only when the build is not installed.
TEST(ServiceVersion, ResolvedFromTheBuildSetting) {
    struct Case {
        std::optional<std::string> full;
        bool installed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, true, std::nullopt},
        {std::nullopt, false, "0.0.0-dev"},
        {"1.4.2", true, "1.4.2"},
        {" \t1.4.2 (77)\n", false, "1.4.2 (77)"},
        {"   ", true, std::nullopt},
        {"\n\r\t", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VeskMCPService::resolveServerVersion(c.full, c.installed), c.expected)
            << c.full.value_or("<none>") << " installed " << c.installed;
}

// The shell command puts each path in single quotes and writes an embedded quote as '\''. The
// snippet escapes quotes and backslashes as JSON does.
TEST(ServiceSetupTexts, QuotedForTheShellAndForJson) {
    EXPECT_EQ(VeskMCPService::claudeCodeCommand("/Apps/Bob's/zavon-mcp-bridge", "/h/mcp-handshake.json"),
              "claude mcp add vesk -- '/Apps/Bob'\\''s/zavon-mcp-bridge' '/h/mcp-handshake.json'");
    EXPECT_EQ(VeskMCPService::configSnippet("/a\"b\\c/zavon-mcp-bridge", "/h/mcp-handshake.json"),
              "{\n  \"mcpServers\": {\n    \"vesk\": { \"command\": \"/a\\\"b\\\\c/zavon-mcp-bridge\", \"args\": "
              "[\"/h/mcp-handshake.json\"] }\n  }\n}");
    // Every path parses back as the same JSON, control characters included.
    for (std::string bridge : {std::string("/Apps/Bob's/zavon-mcp-bridge"), std::string("/a\"b\\c/x"),
                               std::string("/tab\there/x"), std::string("/line\nfeed/\x01\x1f/x")}) {
        const std::string handshake = bridge + "/mcp-handshake.json";
        auto parsed = json::parse(VeskMCPService::configSnippet(bridge, handshake));
        ASSERT_TRUE(parsed) << bridge;
        EXPECT_EQ(*parsed, json::Value({{"mcpServers",
                                         {{"vesk", {{"command", bridge}, {"args", json::Value::array({handshake})}}}}}}));
    }
    EXPECT_NE(VeskMCPService::configSnippet("/tab\there", "/h").find("/tab\\u0009here"), std::string::npos);
}

// The bridge is an executable regular file, either in bin itself or in ../libexec/vesk beside it.
// The one in bin is preferred. A prefix that holds CMakeCache.txt is not an installed build.
TEST_F(ServiceTest, TheBridgeIsAnExecutableFileBesideOrInLibexec) {
    const fs::path bin = dir / "prefix/bin";
    fs::create_directories(bin);
    // An empty bin folder has no bridge, and with no CMakeCache.txt it counts as installed.
    EXPECT_EQ(VeskMCPService::locateBridge(bin), std::nullopt);
    EXPECT_TRUE(VeskMCPService::isInstalledBuild(bin));
    // Not executable, or a folder: not a bridge.
    const fs::path libexec = dir.write("prefix/libexec/vesk/zavon-mcp-bridge", "#!/bin/sh\n");
    EXPECT_EQ(VeskMCPService::locateBridge(bin), std::nullopt);
    fs::permissions(libexec, fs::perms::owner_all);
    EXPECT_EQ(VeskMCPService::locateBridge(bin), fs::path(dir / "prefix/libexec/vesk/zavon-mcp-bridge"));
    // A folder named like the bridge in bin is skipped, and the search falls back to libexec.
    fs::create_directories(bin / "zavon-mcp-bridge");
    EXPECT_EQ(VeskMCPService::locateBridge(bin), fs::path(dir / "prefix/libexec/vesk/zavon-mcp-bridge"));
    fs::remove(bin / "zavon-mcp-bridge");
    const fs::path beside = dir.write("prefix/bin/zavon-mcp-bridge", "#!/bin/sh\n");
    fs::permissions(beside, fs::perms::owner_all);
    // Once an executable bridge exists in bin, it wins over the one in libexec.
    EXPECT_EQ(VeskMCPService::locateBridge(bin), beside);
    dir.write("prefix/CMakeCache.txt", "");
    EXPECT_FALSE(VeskMCPService::isInstalledBuild(bin));

    // Without a bridge there are no set-up texts; with one they name the handshake file.
    auto none = std::make_unique<VeskMCPService>(*editor, endpoint, nullptr, std::nullopt);
    EXPECT_EQ(none->claudeCodeCommand(), std::nullopt);
    EXPECT_EQ(none->configSnippet(), std::nullopt);
    // Built with the bridge in bin, the texts name that bridge and the endpoint's handshake file.
    auto with = std::make_unique<VeskMCPService>(*editor, endpoint, nullptr, std::nullopt, nullptr, nullptr,
                                                 VeskMCPService::Dialogs{}, beside);
    EXPECT_EQ(with->claudeCodeCommand(), VeskMCPService::claudeCodeCommand(beside.string(),
                                                                           endpoint.handshakeURL.string()));
    EXPECT_NE(with->configSnippet()->find(endpoint.handshakeURL.string()), std::string::npos);
}

} // namespace
} // namespace vesk::editor_mcp
