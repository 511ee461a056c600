#pragma once
// The editor's one owner of its local MCP server: the user's consent and mask-write
// switch (never stored), the adapter, the persistent audit log with a mirror of its
// newest entries, and while the server is on one running endpoint. It turns the server
// on and off, confirms destructive calls, exports the agents' activity and offers the
// texts an outside client is set up with.
//
// Main thread only. Turning on or off is a transition: a chain of main-queue steps
// that starts only after the previous transition has finished, so starting and
// stopping never interleave. Every request bumps a generation that a start compares
// after each step it waited for; turning off withdraws consent at once, before
// anything is waited for, so the host refuses new calls immediately.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Editor/MCP/VeskMCPAdapter.h"
#include "Editor/MCP/VeskMCPMaskWriteConsent.h"
#include "MCP/Audit/AuditLog.h"
#include "MCP/Endpoint/Handshake.h"
#include "MCP/Endpoint/LocalServerSession.h"
#include "MCP/Host/MCPServerHost.h"
#include "MCP/Tools/Consent.h"

namespace vesk::editor_mcp {

// One running endpoint, as the service holds it, so a substitute can be injected.
class VeskMCPServiceSession {
public:
    virtual ~VeskMCPServiceSession() = default;
    // `done` runs once the endpoint is torn down, on any thread.
    virtual void stop(std::function<void()> done) = 0;
};

class VeskMCPService : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t recentActivityLimit = 50;
    // Connection noise that is still counting must be in the list the pane shows.
    static_assert(std::int64_t(mcp::AuditLog::noiseJoinWindow) <= recentActivityLimit);
    static constexpr const char* kBridgeName = "zavon-mcp-bridge";
    // How long, on the main queue's clock, turning off waits for a call that is still
    // executing to end with its outcome on record.
    static constexpr double kRunningCallGraceSeconds = 2.0;
    // The reason a call still executing when that wait ends at quit is recorded as
    // failed with: whether its effect reached the photo was not seen.
    static constexpr const char* kEditorQuitReason = "execution:editor-quit";

    using StartDone = std::function<void(Expected<std::shared_ptr<VeskMCPServiceSession>, std::string>)>;
    // Starts one endpoint for a host; `done` once, from any thread, with the running
    // session or the description of why it could not start.
    using StartSession =
        std::function<void(std::shared_ptr<mcp::MCPServerHost>, const mcp::MCPLocalEndpointPaths&, StartDone)>;
    // Removes what an earlier, dead server left.
    using EndpointReaper = std::function<void(const mcp::MCPLocalEndpointPaths&)>;

    struct Confirmation {
        std::string message;     // "Allow the AI agent to run “<tool>”?"
        std::string informative; // the host's summary, unchanged
        std::string allow;       // first button
        std::string deny;        // second button
    };
    // The user's part, modal on the main thread: the confirmation alert (true only for
    // the first button) and the save panel (the chosen file, nothing when cancelled).
    struct Dialogs {
        std::function<bool(const Confirmation&)> confirm;
        std::function<std::optional<std::filesystem::path>(const std::string& title, const std::string& proposedName)>
            chooseSaveDestination;
    };

    // Why calls in the log have no outcome when it is opened: the run that made them
    // stopped in the middle of them, or (opening it again in the same run) agent access
    // stopped when the log could not be written.
    enum class CallsLeftOpen { byAnEarlierRun, byAgentAccessStopping };
    // The application's audit log at `path` (500 entries a file, 1 MiB a file, one
    // archive). Calls left without an outcome are closed by one entry saying that their
    // outcome is unknown, and why.
    static Expected<std::shared_ptr<mcp::AuditLog>, mcp::AuditLog::PersistenceError>
    openAuditLog(const std::filesystem::path& path, CallsLeftOpen left = CallsLeftOpen::byAnEarlierRun);

    // The production service: the endpoint folder under the resolved data home, the
    // audit log there (running without one when it cannot be opened), the program's
    // version (knownProgramVersion()) and the bridge beside the executable.
    static std::unique_ptr<VeskMCPService> live(EditorState& editor, Dialogs dialogs);

    // The injectable service. An empty `startSession` or `endpointReaper` means the
    // real endpoint's. `auditLog` may be null (no audit log).
    VeskMCPService(EditorState& editor, mcp::MCPLocalEndpointPaths endpointPaths, std::shared_ptr<mcp::AuditLog> auditLog,
                   std::optional<std::string> serverVersion, StartSession startSession = {},
                   EndpointReaper endpointReaper = {}, Dialogs dialogs = {},
                   std::optional<std::filesystem::path> bridgePath = std::nullopt);
    ~VeskMCPService() override;

    mcp::ConsentState& consent() { return *consent_; }
    const mcp::ConsentState& consent() const { return *consent_; }
    VeskMCPMaskWriteConsent& maskWrites() { return *maskWrites_; }
    const VeskMCPMaskWriteConsent& maskWrites() const { return *maskWrites_; }
    const std::shared_ptr<VeskMCPAdapter>& adapter() const { return adapter_; }
    const mcp::MCPLocalEndpointPaths& endpointPaths() const { return endpointPaths_; }
    const std::optional<std::string>& serverVersion() const { return serverVersion_; }

    // The newest audit entries, newest first, at most recentActivityLimit.
    const std::vector<mcp::AuditLog::Entry>& recentActivity() const { return recentActivity_; }
    // The warning above the activity list.
    const std::optional<std::string>& auditErrorMessage() const { return auditErrorMessage_; }
    // Why the server is off although the user turned it on: the last start failed (as
    // the endpoint described it), or agent access stopped because the activity log could
    // not be written. Cleared by a successful start and by turning the server off.
    const std::optional<std::string>& startErrorMessage() const { return startErrorMessage_; }
    bool auditAvailable() const { return auditLog_ != nullptr; }
    bool desiredEnabled() const { return desiredEnabled_; }
    bool isRunning() const { return session_ != nullptr; }

    // The only way to turn the server on or off. Turning off waits for a call already
    // executing, kRunningCallGraceSeconds at most; after that it lets it record its own
    // outcome whenever that comes.
    void setEnabled(bool enabled);
    // Turning off as the application quits, when the log closes right after: the same,
    // except that a call still executing when the wait ends is recorded as failed with
    // kEditorQuitReason. `done` runs on the main queue once the server is off.
    void switchOffForQuit(std::function<void()> done);
    // Runs `done` on the main queue once the latest transition has finished (at the
    // next turn when none is pending).
    void waitForPendingTransition(std::function<void()> done);

    // Writes the activity export; answers whether it was written.
    bool exportAudit(const std::filesystem::path& destination);
    // Asks the user for a file and exports there.
    void chooseAuditExportDestination();

    // The confirmation the host asks for before a destructive call: true only when the
    // user chose "Allow". The host's summary is shown unchanged.
    bool confirmDestructive(const std::string& tool, const std::string& summary);

    // The bridge program this build ships, nothing when there is none.
    const std::optional<std::filesystem::path>& bridgePath() const { return bridgePath_; }
    // The client set-up texts; nothing without a bridge.
    std::optional<std::string> claudeCodeCommand() const;
    std::optional<std::string> configSnippet() const;

    // The texts themselves for a bridge and a handshake file.
    static std::string claudeCodeCommand(const std::string& bridge, const std::string& handshake);
    static std::string configSnippet(const std::string& bridge, const std::string& handshake);
    // The version the server reports: a given version trimmed (nothing when only blanks
    // are left); without one, nothing in an installed build and "0.0.0-dev" elsewhere
    // (resolveProgramVersion).
    static std::optional<std::string> resolveServerVersion(const std::optional<std::string>& fullVersion,
                                                           bool isInstalledBuild);
    // The bridge of the executable in `executableFolder`: beside it, else in
    // ../libexec/vesk; only an executable regular file counts.
    static std::optional<std::filesystem::path> locateBridge(const std::filesystem::path& executableFolder);
    // Whether the executable in `executableFolder` is installed: a build tree has its
    // CMakeCache.txt above bin/.
    static bool isInstalledBuild(const std::filesystem::path& executableFolder);

signals:
    // Any change of consent, its connection or the mask-write switch.
    void consentChanged();
    void recentActivityChanged();
    // auditErrorMessage or startErrorMessage.
    void messagesChanged();

private:
    struct Transition;

    void runTransition(const std::shared_ptr<Transition>& transition);
    void finishTransition(const std::shared_ptr<Transition>& transition);
    bool isCurrent(std::uint64_t generation) const;
    // Posts `step` with the service, if it still exists.
    void then(std::function<void(VeskMCPService&)> step);

    void start(std::uint64_t generation, std::function<void()> done);
    void startWithSession(std::uint64_t generation, std::shared_ptr<VeskMCPServiceSession> started,
                          std::weak_ptr<mcp::MCPServerHost> host, std::function<void()> done);
    void stop(std::function<void()> done);
    void observeAuditLog();
    // A write of the log failed: agent access ends at once, and the pane says why.
    void auditLogFailed();
    // Opens the log afresh in place of one that failed; false when it cannot be.
    bool reopenAuditLog();
    void markAuditUnavailable();
    void setAuditErrorMessage(std::optional<std::string> message);
    void setStartErrorMessage(std::optional<std::string> message);

    MainQueue& mainQueue_;
    mcp::ConsentState* consent_;
    VeskMCPMaskWriteConsent* maskWrites_;
    std::vector<mcp::AuditLog::Entry> recentActivity_;
    std::optional<std::string> auditErrorMessage_;
    std::optional<std::string> startErrorMessage_;
    std::shared_ptr<VeskMCPAdapter> adapter_;
    mcp::MCPLocalEndpointPaths endpointPaths_;
    std::shared_ptr<mcp::AuditLog> auditLog_;
    std::optional<std::string> serverVersion_;
    StartSession startSession_;
    EndpointReaper reapStaleEndpoints_;
    Dialogs dialogs_;
    std::optional<std::filesystem::path> bridgePath_;
    std::shared_ptr<mcp::AuditLog::Observation> activityObservation_;
    std::shared_ptr<mcp::AuditLog::Observation> failureObservation_;
    // The service was given a log: one that fails is opened again at the next start.
    bool auditLogReopenable_ = false;
    std::shared_ptr<VeskMCPServiceSession> session_;
    // The host serving in session_: a stop that cannot wait any longer tells it so.
    std::weak_ptr<mcp::MCPServerHost> sessionHost_;
    bool quitting_ = false;
    bool consentEnableWasAudited_ = false;
    bool auditPersistenceUnavailable_ = false;
    std::shared_ptr<Transition> transition_;
    bool desiredEnabled_ = false;
    std::uint64_t transitionGeneration_ = 0;
};

} // namespace vesk::editor_mcp
