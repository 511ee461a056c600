// The agent pane offscreen over a real service on the headless editor (an injected
// endpoint starter, a real audit log): every state it shows, updated in place.

#include "App/MCP/MCPSettingsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "App/MCP/MCPAuditPresentation.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Localization/L10n.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using editor_mcp::VeskMCPService;
using mcp::AuditLog;

// A session whose stop calls its callback at once, so turning the service off finishes without any
// real server to shut down.
struct PaneFakeSession final : editor_mcp::VeskMCPServiceSession {
    void stop(std::function<void()> done) override { done(); }
};

// Fixture that builds a VeskMCPService on the fixture's editor with an injected starter, so each
// test decides whether enabling succeeds; tests then drive the pane by clicking its widgets and
// calling settle() to let the results arrive.
class MCPPaneTest : public test::EditorFixture {
protected:
    // The QApplication is created before the editor fixture sets up, because the pane under test
    // is a widget and needs an application object.
    void SetUp() override {
        test::qtApplication<QApplication>();
        EditorFixture::SetUp();
    }
    // With withAudit false the service gets a null audit log, which the pane reports as
    // unavailable and which keeps enabling from succeeding. A nullopt bridge makes the pane show
    // the missing-bridge text instead of copy buttons.
    std::unique_ptr<VeskMCPService> make(bool withAudit, std::optional<fs::path> bridge) {
        std::shared_ptr<AuditLog> audit;
        if (withAudit) {
            // The log is opened at the endpoint's audit path, the same file the crash test fills
            // beforehand, so entries already there are what the pane reads.
            auto opened = VeskMCPService::openAuditLog(endpoint.auditLogURL);
            EXPECT_TRUE(opened);
            audit = std::move(*opened);
        }
        // The fixture keeps its own reference so tests can record entries straight into the
        // service's log and later drop it with log.reset().
        log = audit;
        // startFailure is read each time the starter runs, so a test can change it between clicks.
        // When it is set, the start completes with that message as an error; when it is empty, the
        // start hands back a PaneFakeSession as the running session.
        auto starter = [this](std::shared_ptr<mcp::MCPServerHost>, const mcp::MCPLocalEndpointPaths&,
                              VeskMCPService::StartDone done) {
            if (startFailure) return done(unexpected(*startFailure));
            done(std::shared_ptr<editor_mcp::VeskMCPServiceSession>(std::make_shared<PaneFakeSession>()));
        };
        // The service holds the editor and shares the audit pointer with log. The second callback
        // ignores the endpoint paths it receives, and the Dialogs are default-constructed.
        return std::make_unique<VeskMCPService>(*editor, endpoint, audit, std::string("0.0.0-dev"), starter,
                                                [](const mcp::MCPLocalEndpointPaths&) {}, VeskMCPService::Dialogs{},
                                                bridge);
    }
    // isVisible is true only when the widget and all its ancestors are shown, so these checks rely
    // on view.show() having been called first.
    static bool shows(const QWidget* w) { return w->isVisible(); }
    static std::string text(const QLabel* l) { return l->text().toStdString(); }

    // Endpoint paths are rooted at "Vesk" under the fixture's temp dir; the unwritable-log test
    // swaps that folder for a file.
    mcp::MCPLocalEndpointPaths endpoint{dir / "Vesk"};
    std::shared_ptr<AuditLog> log;
    // Unset by default, so the injected start succeeds.
    std::optional<std::string> startFailure;
};

// One open pane is taken through every state: off, waiting, writes and masks, connected and
// running, copying, a full activity list, a start error and recovery. Each change is checked in
// place, without rebuilding the view.
TEST_F(MCPPaneTest, WalksEveryStateInPlace) {
    const fs::path bridge = dir / "bin/zavon-mcp-bridge";
    auto service = make(true, bridge);
    MCPSettingsView view(*service);
    view.show();
    // Lets pending queued work run before the first checks.
    settle();

    // Off: heading, explanation, the switch off, the activity section and its empty text.
    EXPECT_EQ(view.size(), QSize(520, 560));
    EXPECT_EQ(view.mainSwitch()->text().toStdString(), "Allow an AI agent to control Zavon Photo");
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_FALSE(shows(view.writeSwitch()));
    EXPECT_FALSE(shows(view.statusLabel()));
    EXPECT_FALSE(shows(view.startErrorLabel()));
    EXPECT_TRUE(shows(view.emptyActivityLabel()));
    EXPECT_EQ(text(view.emptyActivityLabel()), "No agent activity yet.");
    EXPECT_TRUE(view.exportButton()->isEnabled());
    EXPECT_FALSE(shows(view.auditErrorLabel()));

    // The switch shows consent, not the request: off until the server runs.
    view.mainSwitch()->click();
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    settle();
    EXPECT_TRUE(view.mainSwitch()->isChecked());
    EXPECT_TRUE(shows(view.writeSwitch()));
    EXPECT_FALSE(shows(view.maskSwitch())) << "the mask switch only while writes are on";
    EXPECT_EQ(text(view.statusLabel()), "Waiting for an agent to connect");
    EXPECT_EQ(view.statusSymbolShown(), "dot.radiowaves.left.and.right");
    // The shown command and snippet are the service's strings verbatim.
    EXPECT_EQ(text(view.commandValue()), *service->claudeCodeCommand());
    EXPECT_EQ(text(view.snippetValue()), *service->configSnippet());
    EXPECT_TRUE(shows(view.commandCopyButton()));
    EXPECT_FALSE(shows(view.missingBridgeLabel()));
    // The first entry replaced the empty text without reopening.
    ASSERT_EQ(view.visibleRows().size(), 1u);
    EXPECT_FALSE(shows(view.emptyActivityLabel()));
    EXPECT_EQ(view.visibleRows()[0]->detailText().toStdString(), "MCP service enabled.");

    // Writes on shows the mask switch; writes off hides it and takes masks off.
    view.writeSwitch()->click();
    EXPECT_TRUE(service->consent().allowWrites());
    EXPECT_TRUE(shows(view.maskSwitch()));
    view.maskSwitch()->click();
    EXPECT_TRUE(service->maskWrites().allowed());
    view.writeSwitch()->click();
    EXPECT_FALSE(shows(view.maskSwitch()));
    EXPECT_FALSE(service->maskWrites().allowed());
    view.writeSwitch()->click();
    EXPECT_FALSE(view.maskSwitch()->isChecked());

    // Connected, then a tool call running.
    service->consent().clientConnected(1);
    EXPECT_EQ(text(view.statusLabel()), "An agent is connected");
    EXPECT_EQ(view.statusSymbolShown(), "link");
    service->consent().beginActing("set_adjustment", 1);
    EXPECT_EQ(text(view.statusLabel()), "Agent is running “set_adjustment”");
    EXPECT_EQ(view.statusSymbolShown(), "bolt.fill");
    service->consent().endActing(1);
    EXPECT_EQ(text(view.statusLabel()), "An agent is connected");

    // A copy button replaces whatever the clipboard held with exactly the shown value.
    QGuiApplication::clipboard()->setText("something else");
    view.commandCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *service->claudeCodeCommand());
    view.snippetCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *service->configSnippet());

    // Sixty entries: fifty rows, newest first, while the pane stays open.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(log->record(AuditLog::Entry::make(AuditLog::now() + i, i == 59 ? "set_adjustment" : "get_recipe",
                                                      mcp::ToolTier::read, AuditLog::Entry::Phase::completed,
                                                      "Entry " + std::to_string(i), std::nullopt)));
    settle();
    const auto rows = view.visibleRows();
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[0]->toolText().toStdString(), "set_adjustment");
    EXPECT_EQ(rows[0]->detailText().toStdString(), "Entry 59");
    EXPECT_EQ(rows[49]->detailText().toStdString(), "Entry 10");
    // The accessible name joins the tool and the phase text with a comma, and the accessible
    // description is the detail.
    EXPECT_EQ(rows[0]->accessibleName().toStdString(), "set_adjustment, Completed");
    EXPECT_EQ(rows[0]->accessibleDescription().toStdString(), "Entry 59");
    EXPECT_FALSE(rows[0]->timeText().isEmpty());

    // A start error shows under the switch, which falls back to off; off clears it.
    view.mainSwitch()->click();
    settle();
    EXPECT_FALSE(shows(view.writeSwitch()));
    // The message ends with the session lock path, which gives it slashes to wrap after.
    startFailure = "local MCP endpoint is busy: " + endpoint.sessionLockURL.string();
    view.mainSwitch()->click();
    settle();
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_TRUE(shows(view.startErrorLabel()));
    // Shown whole; it may wrap after each "/".
    EXPECT_EQ(view.startErrorLabel()->text().remove(QChar(0x200B)).toStdString(), *startFailure);
    EXPECT_EQ(view.startErrorLabel()->accessibleName().toStdString(), *startFailure);
    // With the failure cleared, the next click restarts the service, and success hides the error
    // label.
    startFailure.reset();
    view.mainSwitch()->click();
    settle();
    EXPECT_TRUE(view.mainSwitch()->isChecked());
    EXPECT_FALSE(shows(view.startErrorLabel()));
}

// Two separate services are checked. The first, in its own scope, is switched off through the
// service and settled before it and its view are destroyed.
TEST_F(MCPPaneTest, WithoutBridgeOrAuditLog) {
    // No bridge: the missing-bridge text and no copy buttons.
    {
        auto service = make(true, std::nullopt);
        MCPSettingsView view(*service);
        view.show();
        view.mainSwitch()->click();
        settle();
        EXPECT_TRUE(view.mainSwitch()->isChecked());
        EXPECT_TRUE(shows(view.missingBridgeLabel()));
        EXPECT_EQ(text(view.missingBridgeLabel()), "The bridge helper isn’t bundled in this build.");
        EXPECT_FALSE(shows(view.commandCopyButton()));
        EXPECT_FALSE(shows(view.snippetCopyButton()));
        service->setEnabled(false);
        settle();
    }
    // No audit log: its message under the header, export disabled, the switch stays off.
    log.reset();
    auto service = make(false, dir / "bin/zavon-mcp-bridge");
    MCPSettingsView view(*service);
    view.show();
    EXPECT_TRUE(shows(view.auditErrorLabel()));
    EXPECT_EQ(text(view.auditErrorLabel()), "Recent agent activity is unavailable.");
    EXPECT_FALSE(view.exportButton()->isEnabled());
    // Without an audit log, enabling is refused: the switch stays off and the write switch stays
    // hidden.
    view.mainSwitch()->click();
    settle();
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_FALSE(shows(view.writeSwitch()));
}

// Writes a log the way a run killed mid-call would leave it, then opens a service on the same file
// and checks how the pane presents the leftovers.
TEST_F(MCPPaneTest, CallsACrashLeftShowTheirOutcomeAsUnknown) {
    using Phase = AuditLog::Entry::Phase;
    {
        // A run killed during its writes: one finished, one left at allowed, one at requested.
        auto crashed = AuditLog::openPersistent(endpoint.auditLogURL.string(), AuditLog::RetentionPolicy(500, 1048576, 1));
        ASSERT_TRUE(crashed);
        auto record = [&](const char* tool, Phase phase, const char* detail) {
            ASSERT_TRUE((*crashed)->record(AuditLog::Entry::make(AuditLog::now(), tool, mcp::ToolTier::write, phase,
                                                                 detail, std::nullopt)));
        };
        // This system event ends up as the oldest row, shown with the phase "Allowed".
        ASSERT_TRUE((*crashed)->record(AuditLog::SystemEvent::connectionOpened, AuditLog::now()));
        // Three calls are recorded. The first goes requested, allowed, completed. The second stops
        // at allowed, and the third stops at requested. Only the second and third are unfinished.
        record("set_adjustment", Phase::requested, "Set exposure to 1");
        record("set_adjustment", Phase::allowed, "Set exposure to 1");
        record("set_adjustment", Phase::completed, "Set exposure to 1");
        record("set_adjustment", Phase::requested, "Set exposure to 2");
        record("set_adjustment", Phase::allowed, "Set exposure to 2");
        record("set_adjustment", Phase::requested, "Set exposure to 3");
    }
    auto service = make(true, std::nullopt);
    MCPSettingsView view(*service);
    view.show();
    settle();
    // Each entry of an unfinished call is shown as "Outcome unknown": the second call's two
    // entries and the third call's one. A newest summary row counts the calls, 2, not the 3
    // entries. The finished first call keeps its real phases.
    std::vector<std::pair<std::string, std::string>> shown; // status, detail; newest first
    for (const MCPActivityRow* row : view.visibleRows())
        shown.emplace_back(row->phaseText().toStdString(), row->detailText().toStdString());
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"Outcome unknown", "Vesk stopped before these calls finished; their outcome is unknown (2)."},
                         {"Outcome unknown", "Set exposure to 3"},
                         {"Outcome unknown", "Set exposure to 2"},
                         {"Outcome unknown", "Set exposure to 2"},
                         {"Completed", "Set exposure to 1"},
                         {"Allowed", "Set exposure to 1"},
                         {"Requested", "Set exposure to 1"},
                         {"Allowed", "Agent connection opened."},
                     }));
    // Newest first, index 2 is the second call's allowed entry. Its accessible name also uses the
    // replaced phase text.
    EXPECT_EQ(view.visibleRows()[2]->accessibleName().toStdString(), "set_adjustment, Outcome unknown");
}

// Breaking the log while an agent is connected stops the service at once. A later turn-on retries
// opening the log, fails while the cause remains and succeeds once it is gone.
TEST_F(MCPPaneTest, AnActivityLogThatCannotBeWrittenEndsAgentAccessAtOnceAndTurningOnTriesItAgain) {
    const fs::path bridge = dir / "bin/zavon-mcp-bridge";
    auto service = make(true, bridge);
    MCPSettingsView view(*service);
    view.show();
    view.mainSwitch()->click();
    settle();
    service->consent().clientConnected(1);
    ASSERT_EQ(text(view.statusLabel()), "An agent is connected");

    // The log's folder turns into a file: no write reaches the log, for root as for anyone.
    const fs::path folder = endpoint.applicationSupportDirectory;
    fs::rename(folder, dir / "Vesk.away");
    dir.write("Vesk", "in the way");
    // This failed record is what the service reacts to once settle() runs.
    EXPECT_FALSE(log->record(AuditLog::Entry::make(AuditLog::now(), "set_adjustment", mcp::ToolTier::write,
                                                   AuditLog::Entry::Phase::requested, "Set exposure to 1",
                                                   std::nullopt)));
    log.reset(); // the host that wrote it is gone with its server
    settle();
    const std::string stopped = "Agent access stopped because the activity log couldn’t be written.";
    // After settling, consent is off and the server has stopped. The start error carries the stop
    // message, and the audit error reports the log as unavailable.
    EXPECT_FALSE(service->consent().enabled());
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(service->startErrorMessage(), stopped);
    EXPECT_EQ(service->auditErrorMessage(), "Recent agent activity is unavailable.");
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_FALSE(shows(view.statusLabel())) << "no agent is shown at work";
    EXPECT_TRUE(shows(view.startErrorLabel()));
    EXPECT_EQ(view.startErrorLabel()->accessibleName().toStdString(), stopped);
    EXPECT_EQ(text(view.auditErrorLabel()), "Recent agent activity is unavailable.");

    // Turning on while the cause stays: still off, with the reason.
    view.mainSwitch()->click();
    settle();
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_EQ(service->startErrorMessage(), stopped);

    // The cause removed, turning on opens the log afresh.
    fs::remove(folder);
    fs::rename(dir / "Vesk.away", folder);
    view.mainSwitch()->click();
    settle();
    EXPECT_TRUE(view.mainSwitch()->isChecked());
    EXPECT_TRUE(service->isRunning());
    EXPECT_FALSE(shows(view.startErrorLabel()));
    EXPECT_FALSE(shows(view.auditErrorLabel()));
    EXPECT_TRUE(view.exportButton()->isEnabled());
    EXPECT_EQ(text(view.statusLabel()), "Waiting for an agent to connect");
    ASSERT_FALSE(service->recentActivity().empty());
    // The newest entry in the freshly opened log is the enable event, recorded as the service
    // turned on.
    EXPECT_EQ(service->recentActivity().front().reason, std::optional<std::string>("consent:enabled"));
    // The service is turned off and settled before the fixture tears down.
    service->setEnabled(false);
    settle();
}

// Checks the words and sentences the pane uses for phases and reasons, in English and then through
// a test translation table.
TEST(MCPAuditPresentation, PhasesEventsAndLanguages) {
    using Phase = AuditLog::Entry::Phase;
    const std::pair<Phase, const char*> phases[] = {
        {Phase::requested, "Requested"}, {Phase::allowed, "Allowed"}, {Phase::denied, "Denied"},
        {Phase::started, "Started"},     {Phase::skipped, "Skipped"}, {Phase::completed, "Completed"},
        {Phase::failed, "Failed"},
    };
    // Each phase maps to its English word.
    for (const auto& [phase, word] : phases) EXPECT_EQ(MCPAuditPresentation::phaseText(phase), word);

    // Known reasons map to fixed sentences, and the three authentication reasons share one. Any
    // other reason, or none, falls back to the stored detail.
    const std::pair<std::optional<std::string>, const char*> details[] = {
        {"consent:enabled", "MCP service enabled."},
        {"consent:disabled", "MCP service disabled."},
        {"connection:opened", "Agent connection opened."},
        {"connection:closed", "Agent connection closed."},
        {"authentication:token-mismatch", "Agent authentication failed."},
        {"authentication:timeout", "Agent authentication failed."},
        {"authentication:malformed", "Agent authentication failed."},
        {"connection:refused", "Agent refused: another agent is connected."},
        {"consent-masks", "Stored detail"},  // a tool's reason: the stored detail
        {"no:such-event", "Stored detail"},  // an unknown reason too
        {std::nullopt, "Stored detail"},
    };
    for (const auto& [reason, sentence] : details) {
        const auto entry = AuditLog::Entry::make(0, "set_adjustment", mcp::ToolTier::write, Phase::completed,
                                                 "Stored detail", reason);
        EXPECT_EQ(MCPAuditPresentation::detailText(entry), sentence) << reason.value_or("<none>");
    }

    // An entry standing for a run of failed authentications or refused agents says how many.
    auto flood = AuditLog::Entry::make(0, "connection", mcp::ToolTier::read, Phase::denied, "x",
                                       std::string("authentication:timeout"));
    flood.count = 300;
    EXPECT_EQ(MCPAuditPresentation::detailText(flood), "Agent authentication failed. (300 times)");
    auto refusals = AuditLog::Entry::make(0, "connection", mcp::ToolTier::read, Phase::denied, "x",
                                          std::string("connection:refused"));
    refusals.count = 1000;
    EXPECT_EQ(MCPAuditPresentation::detailText(refusals), "Agent refused: another agent is connected. (1000 times)");

    // A temporary bundle with German strings for some keys. "Failed" is left out to check the
    // fallback to the English key.
    test::TempDir dir;
    dir.write("bundle/de.lproj/Localizable.json",
              R"({"Completed": "Abgeschlossen", "MCP service disabled.": "MCP-Dienst ausgeschaltet.",)"
              R"j( "Agent authentication failed.": "Anmeldung fehlgeschlagen.", "%@ (%lld times)": "%@ (%lld-mal)",)j"
              R"j( "Agent refused: another agent is connected.":)j"
              R"j( "Agent abgewiesen: Ein anderer Agent ist verbunden.",)j"
              R"j( "Vesk stopped before these calls finished; their outcome is unknown (%lld).":)j"
              R"j( "Vesk wurde beendet, bevor diese Aufrufe fertig waren; ihr Ergebnis ist unbekannt (%lld).",)j"
              R"j( "Agent access stopped before these calls finished; their outcome is unknown (%lld).":)j"
              R"j( "Der Zugriff für Agenten wurde beendet, bevor diese Aufrufe fertig waren; ihr Ergebnis ist unbekannt (%lld)."})j");
    // The resource bundle is global, so it is reset to nullopt at the end to keep other tests on
    // the untranslated strings.
    L10n::setResourceBundle(dir / "bundle");
    EXPECT_EQ(MCPAuditPresentation::detailText(flood, "de"), "Anmeldung fehlgeschlagen. (300-mal)");
    EXPECT_EQ(MCPAuditPresentation::detailText(refusals, "de"),
              "Agent abgewiesen: Ein anderer Agent ist verbunden. (1000-mal)");
    EXPECT_EQ(MCPAuditPresentation::phaseText(Phase::completed, "de"), "Abgeschlossen");
    EXPECT_EQ(MCPAuditPresentation::phaseText(Phase::failed, "de"), "Failed") << "missing in the table: the key";
    EXPECT_EQ(MCPAuditPresentation::detailText(AuditLog::Entry::make(0, "mcp", mcp::ToolTier::read, Phase::completed,
                                                                    "x", std::string("consent:disabled")),
                                               "de"),
              "MCP-Dienst ausgeschaltet.");
    // The outcome-unknown entry's stored English sentence, with its number, in the
    // window's language; a detail of another form is shown as stored.
    const auto unknown = [](std::string detail) {
        return AuditLog::Entry::make(0, "service", mcp::ToolTier::read, Phase::failed, detail,
                                     std::string(mcp::kAuditOutcomeUnknownReason));
    };
    EXPECT_EQ(MCPAuditPresentation::detailText(
                  unknown("Vesk stopped before these calls finished; their outcome is unknown (11)."), "de"),
              "Vesk wurde beendet, bevor diese Aufrufe fertig waren; ihr Ergebnis ist unbekannt (11).");
    EXPECT_EQ(MCPAuditPresentation::detailText(
                  unknown("Agent access stopped before these calls finished; their outcome is unknown (3)."), "de"),
              "Der Zugriff für Agenten wurde beendet, bevor diese Aufrufe fertig waren; ihr Ergebnis ist unbekannt (3).");
    EXPECT_EQ(MCPAuditPresentation::detailText(
                  unknown("Vesk stopped before these calls finished; their outcome is unknown (x)."), "de"),
              "Vesk stopped before these calls finished; their outcome is unknown (x).");
    // An unrecognized language identifier falls back to the English key. With no identifier, the
    // current locale is used, which gives English here.
    EXPECT_EQ(MCPAuditPresentation::phaseText(Phase::completed, "xx"), "Completed");
    EXPECT_EQ(MCPAuditPresentation::phaseText(Phase::completed), "Completed") << "no identifier: current locale";
    // Clears the global bundle so later tests are unaffected.
    L10n::setResourceBundle(std::nullopt);
}

} // namespace
} // namespace vesk
