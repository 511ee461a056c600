// What the shell does with the agent service: made on first use by the factory it was
// given, its pane as the settings window's first tab, and the launch switch that turns
// it on.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>

#include "../../MCP/Host/HostTestSupport.h"
#include "App/MCP/MCPShellService.h"
#include "App/Shell/LaunchSwitches.h"
#include "App/Shell/QuitPath.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "App/Shell/SettingsWindow.h"
#include "App/Shell/ShellServices.h"
#include "App/Shell/VeskApp.h"
#include "FakeEditorHost.h"
#include "Platform/Preferences/Preferences.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

class ScriptedMCPService final : public MCPService {
public:
    bool comesOn = true;
    std::vector<std::pair<bool, bool>> switchOns;
    int panesMade = 0;
    QWidget* makeSettingsPane() override {
        ++panesMade;
        return new QLabel("agent pane");
    }
    void switchOn(bool writes, bool masks, std::function<void(bool)> done) override {
        switchOns.emplace_back(writes, masks);
        done(comesOn);
    }
};

TEST(MCPLaunchSwitch, ExactValuesSwitchOnAndAnnounceIt) {
    struct Case {
        std::optional<std::string> value;
        bool comesOn;
        std::vector<std::pair<bool, bool>> calls;
        std::vector<std::string> lines;
    };
    const std::string bad = "vesk: VESK_MCP_AUTOSTART must be read, writes or masks";
    const Case cases[] = {
        {std::nullopt, true, {}, {}},
        {"", true, {}, {}},
        {"read", true, {{false, false}}, {"vesk: MCP server switched on by VESK_MCP_AUTOSTART (read)"}},
        {"writes", true, {{true, false}}, {"vesk: MCP server switched on by VESK_MCP_AUTOSTART (writes)"}},
        {"masks", true, {{true, true}}, {"vesk: MCP server switched on by VESK_MCP_AUTOSTART (masks)"}},
        {"masks", false, {{true, true}}, {}},
        {"write", true, {}, {bad}},
        {"READ", true, {}, {bad}},
        {"read ", true, {}, {bad}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        PackagingProbe::Environment environment{{"HOME", "/home/u"}};
        if (c.value) environment["VESK_MCP_AUTOSTART"] = *c.value;
        ScriptedMCPService service;
        service.comesOn = c.comesOn;
        std::vector<std::string> lines;
        LaunchSwitches::switchOnMCPIfRequested(
            environment, [&]() -> MCPService& { return service; }, [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(service.switchOns, c.calls);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(MCPSettingsTab, TheFirstTabIsTheServicePaneOrThePlaceholder) {
    test::qtApplication<QApplication>();
    int made = 0;
    QLabel* pane = nullptr;
    SettingsWindow window(Preferences::inMemory(), nullptr, nullptr, [&]() -> QWidget* {
        ++made;
        return pane = new QLabel("agent pane");
    });
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(tabs->widget(0), pane);
    EXPECT_EQ(tabs->tabText(0).toStdString(), "AI agent (MCP)");
    EXPECT_FALSE(tabs->tabIcon(0).isNull());

    // The null service makes no pane: the placeholder stays.
    NullMCPService none;
    SettingsWindow placeholder(Preferences::inMemory(), nullptr, nullptr, [&] { return none.makeSettingsPane(); });
    auto* label = placeholder.findChild<QTabWidget*>()->widget(0)->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "The agent connection settings appear here.");
}

TEST(MCPShellService, MadeOnFirstUseAndSwitchedOnAtFirstAppearance) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    VeskApp app({{"HOME", dir.path().string()}, {"VESK_MCP_AUTOSTART", "writes"}});
    app.setSessionBus(QDBusConnection("no-session-bus")); // nothing reaches the desktop's bus
    ScriptedMCPService* made = nullptr;
    int factoryCalls = 0;
    ShellEditorHost* seen = nullptr;
    app.build([](const EditorParts&) { return std::make_unique<test::FakeEditorHost>(); },
              [&](ShellEditorHost& editor) -> std::unique_ptr<MCPService> {
                  ++factoryCalls;
                  seen = &editor;
                  auto service = std::make_unique<ScriptedMCPService>();
                  made = service.get();
                  return service;
              },
              {}, false);
    EXPECT_EQ(factoryCalls, 0) << "made on first use";
    app.showSettings();
    ASSERT_EQ(factoryCalls, 1);
    EXPECT_EQ(seen, &app.editor());
    EXPECT_EQ(made->panesMade, 1);
    EXPECT_EQ(&app.mcp(), made);

    app.showMainWindow();
    for (int i = 0; i < 5 && made->switchOns.empty(); ++i) QCoreApplication::processEvents();
    EXPECT_EQ(made->switchOns, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(factoryCalls, 1);
    app.tearDown();
}

// The endpoint as the service holds it, over a host serving a fake listener; like the
// real one, it keeps its host until the stop is done.
struct QuitHostSession final : editor_mcp::VeskMCPServiceSession {
    explicit QuitHostSession(std::shared_ptr<mcp::MCPServerHost> host) : host(std::move(host)) {}
    void stop(std::function<void()> done) override {
        host->stop([host = host, done = std::move(done)] { done(); });
    }
    std::shared_ptr<mcp::MCPServerHost> host;
};

class MCPQuitTest : public test::EditorFixture {
protected:
    void SetUp() override {
        test::qtApplication<QApplication>();
        EditorFixture::SetUp();
    }
    // Until the main queue and the host's own thread have nothing more to do.
    void drain() {
        for (;;) {
            bool hostBusy = false;
            if (hostQueue) {
                hostQueue->sync([] {});
                auto* queue = dynamic_cast<SerialQueue*>(hostQueue);
                hostBusy = queue && queue->pendingCount() > 0;
            }
            if (main.runReady() == 0 && !hostBusy) return;
        }
    }
    // The host's queue is a thread of its own: a job it is running is not pending, so
    // both queues may look idle while its answer is still on the way. Drains until what
    // the step must bring about is there (false if it never comes).
    template <typename Done> bool drainUntil(Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
        }
    }

    // Builds `app` with the agent service over `log` as its service, whose hosts serve
    // `listener`.
    editor_mcp::VeskMCPService& buildWithService(VeskApp& app, const mcp::MCPLocalEndpointPaths& paths,
                                                 std::shared_ptr<mcp::AuditLog> log) {
        auto starter = [this](std::shared_ptr<mcp::MCPServerHost> host, const mcp::MCPLocalEndpointPaths&,
                              editor_mcp::VeskMCPService::StartDone done) {
            hostQueue = &host->queue();
            host->start(listener, [host, done](Expected<void, mcp::MCPServerHost::StartError> r) {
                if (!r) return done(unexpected(r.error().message));
                done(std::shared_ptr<editor_mcp::VeskMCPServiceSession>(std::make_shared<QuitHostSession>(host)));
            });
        };
        auto made = std::make_unique<editor_mcp::VeskMCPService>(*editor, paths, std::move(log),
                                                                  std::string("0.0.0-dev"), starter,
                                                                  [](const mcp::MCPLocalEndpointPaths&) {});
        editor_mcp::VeskMCPService& service = *made;
        app.build([](const EditorParts&) { return std::make_unique<test::FakeEditorHost>(); },
                  [&made](ShellEditorHost&) -> std::unique_ptr<MCPService> {
                      return std::make_unique<MCPShellService>(std::move(made));
                  },
                  {}, false);
        EXPECT_EQ(&static_cast<MCPShellService&>(app.mcp()).service(), &service);
        return service;
    }

    mcp::MCPLocalEndpointPaths endpoint{dir / "Vesk"};
    std::shared_ptr<mcp::hosttest::FakeListener> listener = std::make_shared<mcp::hosttest::FakeListener>();
    SerialExecutor* hostQueue = nullptr; // the hosts' queue lives as long as the process
};

TEST_F(MCPQuitTest, QuittingWithAnAgentConnectedRecordsItsEndAndTheServers) {
    auto opened = editor_mcp::VeskMCPService::openAuditLog(endpoint.auditLogURL);
    ASSERT_TRUE(opened);
    std::shared_ptr<mcp::AuditLog> log = *opened;
    VeskApp app({{"HOME", dir.path().string()}});
    editor_mcp::VeskMCPService& service = buildWithService(app, endpoint, log);
    service.setEnabled(true);
    ASSERT_TRUE(drainUntil([&] { return service.consent().enabled(); }));
    listener->offer();
    ASSERT_TRUE(drainUntil(
        [&] { return service.consent().connection() == mcp::ConsentState::Connection::connected(); }));

    EXPECT_TRUE(app.quitPath().requestQuit());
    EXPECT_TRUE(drainUntil([&] { return !service.isRunning(); }));
    EXPECT_TRUE(listener->disconnected);
    std::vector<std::string> reasons;
    for (const auto& entry : log->recent(1000)) reasons.push_back(entry.reason.value_or(""));
    EXPECT_EQ(reasons, (std::vector<std::string>{"consent:enabled", "connection:opened", "consent:disabled",
                                                 "connection:closed"}));
    app.tearDown();
}

// Turning the server off while an agent's write is executing (its sidecar write waits
// on the save queue): the server is off only once the write's outcome is on record,
// before the connection's close; a write that has not ended after two seconds of the
// main queue's clock is recorded as failed because the editor quit, at quit, and left
// to record its own outcome when the pane's switch turned the server off.
TEST_F(MCPQuitTest, AWriteExecutingWhenTheServerGoesOffHasItsOutcomeOnRecord) {
    const std::filesystem::path folder = makeFolder("shoot", 1);
    openFolder(folder);
    ASSERT_TRUE(editor->selectedImageIsEditable());
    const std::filesystem::path photo1 = photo(folder, 1);
    const std::string tool = "set_adjustment";
    struct Case {
        const char* name;
        bool quit;              // the quit's path; otherwise the pane's switch
        bool writeEndsInTime;   // the sidecar write ends before the two seconds are up
        double value;
        std::vector<std::string> trail;     // "phase reason" once the server is off
        std::vector<std::string> lateTrail; // once the write has ended after all
    };
    const std::vector<std::string> before = {"allowed consent:enabled", "allowed connection:opened", "requested -",
                                             "allowed -", "denied consent:disabled"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = before;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"quit_write_ends", true, true, 0.5, with({"completed -", "completed connection:closed"}), {}},
        {"quit_write_hangs", true, false, 0.25,
         with({"failed execution:editor-quit", "completed connection:closed"}), {}},
        {"switch_write_hangs", false, false, 0.75, with({"completed connection:closed"}), {"completed -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mcp::MCPLocalEndpointPaths paths{dir / c.name};
        listener = std::make_shared<mcp::hosttest::FakeListener>();
        auto opened = editor_mcp::VeskMCPService::openAuditLog(paths.auditLogURL);
        ASSERT_TRUE(opened);
        std::shared_ptr<mcp::AuditLog> log = *opened;
        VeskApp app({{"HOME", dir.path().string()}});
        editor_mcp::VeskMCPService& service = buildWithService(app, paths, log);
        service.setEnabled(true);
        ASSERT_TRUE(drainUntil([&] { return service.consent().enabled(); }));
        service.consent().setAllowWrites(true);
        auto client = listener->offer();
        ASSERT_TRUE(drainUntil(
            [&] { return service.consent().connection() == mcp::ConsentState::Connection::connected(); }));
        client->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        client->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        ASSERT_TRUE(drainUntil([&] { return client->queuedCount() > 0; }));
        const json::Value arguments{{"name", "contrast"}, {"value", c.value}};
        const json::Value call{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}};
        client->send(call.dump());
        // Executing: the edit is made, its sidecar write waits on the save queue.
        ASSERT_TRUE(drainUntil([&] { return saveQueue->pendingCount() > 0; }));

        bool off = false;
        if (c.quit) {
            ASSERT_TRUE(app.quitPath().requestQuit());
        } else {
            service.setEnabled(false);
        }
        service.waitForPendingTransition([&] { off = true; });
        ASSERT_TRUE(drainUntil([&] { return listener->disconnected; }));
        main.advanceSeconds(editor_mcp::VeskMCPService::kRunningCallGraceSeconds - 0.1);
        drain();
        EXPECT_FALSE(off) << "off while the write was still executing";

        if (c.writeEndsInTime)
            saveQueue->runAll();
        else
            main.advanceSeconds(0.1);
        EXPECT_TRUE(drainUntil([&] { return off; }));
        auto trail = [&] {
            std::vector<std::string> out;
            for (const auto& entry : log->recent(1000)) {
                // The call's entries without a reason show as "-".
                const bool isCall = entry.tool == tool;
                out.push_back(std::string(mcp::rawValue(entry.phase)) + " " +
                              (isCall && !entry.reason ? "-" : entry.reason.value_or("")));
            }
            return out;
        };
        EXPECT_EQ(trail(), c.trail);

        // The write ends after all: recorded only where the server's end did not close it.
        saveQueue->runAll();
        drain();
        std::vector<std::string> all = c.trail;
        all.insert(all.end(), c.lateTrail.begin(), c.lateTrail.end());
        EXPECT_EQ(trail(), all);
        const auto written = sidecarOf(photo1);
        ASSERT_TRUE(written);
        EXPECT_DOUBLE_EQ(written->global.contrast, c.value) << "the write itself went ahead";
        app.tearDown();
    }
}

} // namespace
