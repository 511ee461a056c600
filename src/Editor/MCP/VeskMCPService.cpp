/*
 * Runs the editor's agent server. It owns the general and mask-write consent objects, the
 * persistent audit log and the running local endpoint, and moves between on and off. setEnabled
 * queues a transition; transitions run one at a time on the main queue and carry a generation, so
 * only the latest request to turn on actually starts. Starting checks or reopens the log, builds a
 * host whose questions are answered on the main thread, starts the session, records consent as
 * enabled and only then enables it. Stopping disables consent first, and a log failure switches
 * access off with a message.
 */
#include "Editor/MCP/VeskMCPService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <system_error>

#include "Editor/State/EditorState.h"
#include "Localization/L10n.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/ProgramVersion.h"


namespace vesk::editor_mcp {

namespace fs = std::filesystem;

namespace {

std::string auditUnavailableText() {
    return L10n::tr("Recent agent activity is unavailable.", "Generic persistent MCP audit error");
}

std::string agentAccessStoppedText() {
    return L10n::tr("Agent access stopped because the activity log couldn’t be written.",
                    "MCP server switched off by an audit failure");
}

const mcp::AuditLog::RetentionPolicy kAuditRetention(500, 1048576, 1);

// Single-quoted for a POSIX shell: only the quote itself needs care.
std::string shellQuoted(const std::string& text) {
    // Each quote closes the string, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A JSON string: the backslash and the double quote escaped, and every control
// character below U+0020 as \u00XX, since JSON allows none of them raw.
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (byte < 0x20) {
            // Six characters plus the terminating NUL.
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads the /proc/self/exe link. On error the empty path it returns makes locateBridge report no
// bridge.
fs::path executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// The running endpoint of the real local server.
class LocalSession final : public VeskMCPServiceSession {
public:
    // Adapts the shared local server session to the service's own session interface, forwarding
    // stop unchanged.
    explicit LocalSession(std::shared_ptr<mcp::MCPLocalServerSession> session) : session_(std::move(session)) {}
    void stop(std::function<void()> done) override { session_->stop(std::move(done)); }

private:
    std::shared_ptr<mcp::MCPLocalServerSession> session_;
};

// The default StartSession: it converts the local session's result and passes the error text
// through unchanged.
void startLocalSession(std::shared_ptr<mcp::MCPServerHost> host, const mcp::MCPLocalEndpointPaths& paths,
                       VeskMCPService::StartDone done) {
    mcp::MCPLocalServerSession::start(
        std::move(host), paths,
        [done = std::move(done)](Expected<std::shared_ptr<mcp::MCPLocalServerSession>, std::string> result) {
            if (!result) return done(unexpected(result.error()));
            done(std::shared_ptr<VeskMCPServiceSession>(std::make_shared<LocalSession>(std::move(*result))));
        });
}

} // namespace

// One requested switch. It holds the wanted state, the generation it was requested under, whether
// it has run to completion, and the closures to post once it has.
struct VeskMCPService::Transition {
    bool enabled = false;
    std::uint64_t generation = 0;
    bool finished = false;
    std::vector<std::function<void()>> waiters;
};

Expected<std::shared_ptr<mcp::AuditLog>, mcp::AuditLog::PersistenceError>
VeskMCPService::openAuditLog(const fs::path& path, CallsLeftOpen left) {
    // Every open, including a reopen, uses this same retention policy.
    auto opened = mcp::AuditLog::openPersistent(path.string(), kAuditRetention);
    if (!opened) return unexpected(opened.error());
    std::shared_ptr<mcp::AuditLog> log = std::move(*opened);
    // The editor stopped (a crash, a kill) in the middle of these calls, or their outcome
    // could not be written: whether their effect reached the photo can no longer be
    // told, and the trail says so once.
    const auto tally = mcp::tallyAuditCalls(log->recent(std::numeric_limits<std::int64_t>::max()));
    if (tally.unfinished > 0) {
        std::string detail = left == CallsLeftOpen::byAnEarlierRun ? mcp::kAuditOutcomeUnknownAfterStop
                                                                   : mcp::kAuditOutcomeUnknownAfterAccessStopped;
        // The count replaces the %lld placeholder; with 3 unfinished calls, 3 takes its place. The
        // result is recorded as a single failed entry from "service".
        detail.replace(detail.find("%lld"), 4, std::to_string(tally.unfinished));
        auto recorded = log->record(mcp::AuditLog::Entry::make(mcp::AuditLog::now(), "service", mcp::ToolTier::read,
                                                               mcp::AuditLog::Entry::Phase::failed, detail,
                                                               std::string_view(mcp::kAuditOutcomeUnknownReason)));
        // Failing to record this note is treated like failing to open: no log is returned.
        if (!recorded) return unexpected(recorded.error());
    }
    return log;
}

std::unique_ptr<VeskMCPService> VeskMCPService::live(EditorState& editor, Dialogs dialogs) {
    // The data home is resolved once, so a home that is a link works; below it the
    // endpoint follows no link.
    auto folder = mcp::resolvedEndpointDirectory();
    // Falls back to the application support folder when no resolved endpoint directory is
    // available.
    mcp::MCPLocalEndpointPaths endpoint(folder ? *folder : paths::applicationSupportDirectory());
    std::shared_ptr<mcp::AuditLog> audit;
    // Without a log the service still runs: it says why and never switches on.
    if (auto opened = openAuditLog(endpoint.auditLogURL)) audit = std::move(*opened);
    const fs::path exeFolder = executableFolder();
    // Passing empty StartSession and EndpointReaper makes the constructor substitute the real
    // local-server implementations.
    return std::make_unique<VeskMCPService>(editor, std::move(endpoint), std::move(audit), knownProgramVersion(),
                                            StartSession{}, EndpointReaper{}, std::move(dialogs),
                                            locateBridge(exeFolder));
}

// Empty start and reaper functions are replaced with defaults: starting a real local session, and
// reaping stale endpoints while ignoring the result. Both consent objects are created as Qt
// children of the service.
VeskMCPService::VeskMCPService(EditorState& editor, mcp::MCPLocalEndpointPaths endpointPaths,
                               std::shared_ptr<mcp::AuditLog> auditLog, std::optional<std::string> serverVersion,
                               StartSession startSession, EndpointReaper endpointReaper, Dialogs dialogs,
                               std::optional<fs::path> bridgePath)
    : mainQueue_(editor.mainQueue()),
      consent_(new mcp::ConsentState(this)),
      maskWrites_(new VeskMCPMaskWriteConsent(this)),
      endpointPaths_(std::move(endpointPaths)),
      auditLog_(std::move(auditLog)),
      serverVersion_(std::move(serverVersion)),
      startSession_(startSession ? std::move(startSession) : StartSession(startLocalSession)),
      reapStaleEndpoints_(endpointReaper ? std::move(endpointReaper)
                                         : EndpointReaper([](const mcp::MCPLocalEndpointPaths& paths) {
                                               (void)mcp::MCPLocalServerSession::reapStale(paths);
                                           })),
      dialogs_(std::move(dialogs)),
      bridgePath_(std::move(bridgePath)) {
    // The adapter holds only a guarded pointer. Its mask-write check answers true only while that
    // object exists and the user has allowed mask writes.
    QPointer<VeskMCPMaskWriteConsent> masks(maskWrites_);
    adapter_ = std::make_shared<VeskMCPAdapter>(editor, mcp::AppProduct::vesk(),
                                                [masks] { return masks && masks->allowed(); });
    // Without a log at construction, the service is marked unavailable and is not reopenable, so
    // every start is refused. The message is set directly, without a signal.
    auditPersistenceUnavailable_ = auditLog_ == nullptr;
    auditLogReopenable_ = auditLog_ != nullptr;
    if (!auditLog_) auditErrorMessage_ = auditUnavailableText();

    // Any change to either consent object is re-announced as consentChanged.
    for (auto signal : {&mcp::ConsentState::enabledChanged, &mcp::ConsentState::allowWritesChanged,
                        &mcp::ConsentState::allowDestructiveChanged, &mcp::ConsentState::connectionChanged})
        connect(consent_, signal, this, &VeskMCPService::consentChanged);
    connect(maskWrites_, &VeskMCPMaskWriteConsent::allowedChanged, this, &VeskMCPService::consentChanged);
    // Turning writes off always takes the mask switch with it; turning writes on
    // leaves it off until the user turns it on.
    connect(consent_, &mcp::ConsentState::allowWritesChanged, maskWrites_, [this] {
        // Only a switch to off acts here. The connection uses maskWrites_ as context, so it ends
        // with that object.
        if (!consent_->allowWrites()) maskWrites_->setAllowed(false);
    });

    if (auditLog_) {
        // Log observation and reaping of stale endpoints happen only when a log is open; without
        // one, no endpoint is ever started.
        observeAuditLog();
        reapStaleEndpoints_(endpointPaths_);
    }
}

void VeskMCPService::observeAuditLog() {
    QPointer<VeskMCPService> self(this);
    activityObservation_ =
        auditLog_->observeRecent(recentActivityLimit, mainQueue_, [self](std::vector<mcp::AuditLog::Entry> oldest) {
            if (!self) return;
            self->recentActivity_.assign(oldest.rbegin(), oldest.rend());
            emit self->recentActivityChanged();
        });
    failureObservation_ = auditLog_->observeFailure(mainQueue_, [self] {
        // Failure reports arrive on the main queue and are dropped once the service is gone.
        if (self) self->auditLogFailed();
    });
}

// The host refuses every call once a write failed, but it would end its connection only
// when the agent leaves: agent access is ended here, at once, so that the pane never
// shows an agent at work that can do nothing.
void VeskMCPService::auditLogFailed() {
    markAuditUnavailable();
    // With access neither wanted nor running, only the message changes.
    if (!desiredEnabled_ && !session_) return;
    setEnabled(false);
    // Set after setEnabled(false), which clears the start error, so this message survives.
    setStartErrorMessage(agentAccessStoppedText());
}

bool VeskMCPService::reopenAuditLog() {
    // The failed log goes first: its storage holds the lock that a new one takes.
    activityObservation_.reset();
    failureObservation_.reset();
    auditLog_.reset();
    // Only a log that failed in this run is opened again; the calls it left open were
    // cut off by that failure (the earlier run's were closed when it was first opened).
    auto opened = openAuditLog(endpointPaths_.auditLogURL, CallsLeftOpen::byAgentAccessStopping);
    // On failure auditLog_ stays null, and start then refuses as unavailable.
    if (!opened) return false;
    auditLog_ = std::move(*opened);
    // Success clears the unavailable flag and the message.
    auditPersistenceUnavailable_ = false;
    setAuditErrorMessage(std::nullopt);
    observeAuditLog();
    return true;
}

// A running endpoint is not stopped here: the service lives as long as the application.
VeskMCPService::~VeskMCPService() = default;

// Example: enable at generation 1, disable at 2, enable at 3. Work from generation 1 finds 1 ≠ 3
// and gives up, even though access is wanted again.
bool VeskMCPService::isCurrent(std::uint64_t generation) const {
    return desiredEnabled_ && generation == transitionGeneration_;
}

// Defers the step to a later turn of the main queue, and skips it if the service has been
// destroyed meanwhile.
void VeskMCPService::then(std::function<void(VeskMCPService&)> step) {
    QPointer<VeskMCPService> self(this);
    mainQueue_.post([self, step = std::move(step)] {
        if (self) step(*self);
    });
}

void VeskMCPService::setEnabled(bool enabled) {
    desiredEnabled_ = enabled;
    // Every call takes a new generation, which makes any start still under way stale.
    const std::uint64_t generation = ++transitionGeneration_;
    if (!enabled) {
        // At once, before anything is waited for: the host refuses new calls now.
        consent_->disable();
        setStartErrorMessage(std::nullopt);
    }
    auto transition = std::make_shared<Transition>();
    transition->enabled = enabled;
    transition->generation = generation;
    // Transitions are chained, so this one runs only after its predecessor finishes. For
    // setEnabled(true) then setEnabled(false) in one turn, the second waits on the first. The
    // first finds its generation outdated and finishes at once, and then the second runs stop.
    auto predecessor = std::exchange(transition_, transition);
    QPointer<VeskMCPService> self(this);
    auto run = [self, transition] {
        if (self) self->runTransition(transition);
    };
    if (predecessor && !predecessor->finished)
        predecessor->waiters.push_back(std::move(run));
    else
        mainQueue_.post(std::move(run));
}

void VeskMCPService::runTransition(const std::shared_ptr<Transition>& transition) {
    QPointer<VeskMCPService> self(this);
    auto done = [self, transition] {
        if (self) self->finishTransition(transition);
    };
    // Off requests always run stop, even when superseded, so each one leaves the endpoint stopped.
    // On requests start only while they are the latest.
    if (!transition->enabled)
        stop(std::move(done));
    else if (transition->generation == transitionGeneration_)
        start(transition->generation, std::move(done));
    else
        done(); // a newer request follows
}

void VeskMCPService::finishTransition(const std::shared_ptr<Transition>& transition) {
    // Marked finished before the waiters are posted, so a later setEnabled posts directly instead
    // of queuing on a transition that will not run it.
    transition->finished = true;
    for (auto& waiter : std::exchange(transition->waiters, {})) mainQueue_.post(std::move(waiter));
}

// done runs after the latest transition has finished, or on the next turn if none is pending.
void VeskMCPService::waitForPendingTransition(std::function<void()> done) {
    if (transition_ && !transition_->finished)
        transition_->waiters.push_back(std::move(done));
    else
        mainQueue_.post(std::move(done));
}

void VeskMCPService::start(std::uint64_t generation, std::function<void()> done) {
    // A stale request, or a session that is already running, ends the transition without change.
    if (!isCurrent(generation) || session_) return done();
    // A log that failed is never written again: turning on opens it afresh.
    if (auditLogReopenable_ && (!auditLog_ || auditLog_->hasFailed()) && !reopenAuditLog())
        setStartErrorMessage(agentAccessStoppedText());
    if (!auditLog_) {
        markAuditUnavailable();
        consent_->disable();
        return done();
    }
    // Read now but acted on a turn later, inside then.
    const bool persistent = auditLog_->isPersistent();
    then([generation, persistent, done = std::move(done)](VeskMCPService& s) {
        if (!persistent) {
            s.markAuditUnavailable();
            s.consent_->disable();
            return done();
        }
        if (!s.isCurrent(generation)) return done();
        // Captures by reference; it is used only while this step runs.
        auto fail = [&s, &done] {
            s.consent_->disable();
            done();
        };
        // Without a version or a valid identity, the start ends quietly with consent off and no
        // message.
        if (!s.serverVersion_) return fail();
        auto identity = mcp::MCPServerIdentity::make(mcp::AppProduct::vesk(), *s.serverVersion_);
        if (!identity) return fail();

        // The host asks from its own thread; both answers are made on the main thread.
        QPointer<VeskMCPService> self(&s);
        MainQueue* queue = &s.mainQueue_;
        // Two callbacks: an authorization snapshot and the confirmation of a destructive tool.
        // Each answer is posted to the main queue. Once the service is gone, the answers are an
        // empty snapshot and a refusal.
        mcp::HostDependencies dependencies(
            [self, queue](mcp::HostDependencies::AuthorizationDone answer) {
                queue->post([self, answer = std::move(answer)] {
                    answer(mcp::AuthorizationSnapshot{self ? self->consent_->snapshot() : mcp::ConsentSnapshot{}});
                });
            },
            [self, queue](std::string tool, std::string summary, std::function<void(bool)> answer) {
                queue->post([self, tool = std::move(tool), summary = std::move(summary), answer = std::move(answer)] {
                    answer(self && self->confirmDestructive(tool, summary));
                });
            });
        auto host = mcp::MCPServerHost::create(*identity, s.adapter_, s.auditLog_, std::move(dependencies),
                                               s.consent_->connectionObserver(*queue));
        // Only a weak reference is kept here; the session takes the host itself.
        std::weak_ptr<mcp::MCPServerHost> weakHost = host;
        s.startSession_(std::move(host), s.endpointPaths_,
                        [self, queue, generation, weakHost,
                         done](Expected<std::shared_ptr<VeskMCPServiceSession>, std::string> r) {
                            // mutable lets the result be moved out inside the main-queue step.
                            queue->post([self, generation, weakHost, done, r = std::move(r)]() mutable {
                                if (!self) return;
                                if (!r) {
                                    self->consent_->disable();
                                    // Only a start the user still waits for has something to say.
                                    if (self->isCurrent(generation)) self->setStartErrorMessage(r.error());
                                    return done();
                                }
                                self->startWithSession(generation, std::move(*r), weakHost, std::move(done));
                            });
                        });
    });
}

void VeskMCPService::startWithSession(std::uint64_t generation, std::shared_ptr<VeskMCPServiceSession> started,
                                      std::weak_ptr<mcp::MCPServerHost> host, std::function<void()> done) {
    QPointer<VeskMCPService> self(this);
    MainQueue* queue = &mainQueue_;
    // Stops the endpoint this start made and leaves consent off.
    auto abandon = [self, queue, started, done] {
        started->stop([self, queue, done] {
            queue->post([self, done] {
                if (!self) return;
                self->consent_->disable();
                done();
            });
        });
    };
    if (!isCurrent(generation)) return abandon();
    // Consent is enabled only after consentEnabled is recorded. If recording fails, the new
    // endpoint is stopped instead.
    then([generation, started, host, abandon, done](VeskMCPService& s) {
        if (!s.auditLog_->record(mcp::AuditLog::SystemEvent::consentEnabled, mcp::AuditLog::now())) {
            s.markAuditUnavailable();
            return abandon();
        }
        // Remembered so that stop records consentDisabled only for an enable that was recorded.
        s.consentEnableWasAudited_ = true;
        s.session_ = started;
        s.sessionHost_ = host;
        // Checked again because then deferred this step. If access was switched off meanwhile, the
        // recorded enable is matched by a stop, which records the disable.
        if (s.isCurrent(generation)) {
            s.consent_->enable();
            s.setStartErrorMessage(std::nullopt);
            return done();
        }
        s.stop(done);
    });
}

void VeskMCPService::switchOffForQuit(std::function<void()> done) {
    // Set before switching off, so a running call cut off by the grace timer is closed with the
    // quit reason.
    quitting_ = true;
    setEnabled(false);
    waitForPendingTransition(std::move(done));
}

void VeskMCPService::stop(std::function<void()> done) {
    consent_->disable();
    // Session, host and audit flag are taken out at once, so a following start sees no session
    // even before the endpoint has stopped.
    auto running = std::exchange(session_, nullptr);
    auto host = std::exchange(sessionHost_, {});
    const bool audited = std::exchange(consentEnableWasAudited_, false);
    then([running, host, audited, done = std::move(done)](VeskMCPService& s) {
        // A failed disable record marks the log unavailable but does not hold up the stop.
        if (audited && s.auditLog_ &&
            !s.auditLog_->record(mcp::AuditLog::SystemEvent::consentDisabled, mcp::AuditLog::now()))
            s.markAuditUnavailable();
        if (!running) return done();
        QPointer<VeskMCPService> self(&s);
        MainQueue* queue = &s.mainQueue_;
        // The endpoint's stop waits for a call already executing, whose work needs this
        // queue to keep turning; it waits only so long. At quit the log closes next, so
        // the call is closed now as failed; otherwise it records its outcome itself.
        auto stopped = std::make_shared<bool>(false);
        const WorkHandle grace = queue->postAfterSeconds(kRunningCallGraceSeconds, [self, host, stopped] {
            // stopped is shared with the completion below, so a timer that fires after the
            // endpoint stopped does nothing.
            if (*stopped) return;
            if (auto h = host.lock())
                h->stopWaitingForRunningCalls(self && self->quitting_ ? std::optional<std::string>(kEditorQuitReason)
                                                                      : std::nullopt);
        });
        running->stop([self, queue, done, grace, stopped] {
            queue->post([self, done, grace, stopped] {
                *stopped = true;
                // Cancels the grace timer; done is skipped if the service is gone.
                grace.cancel();
                if (self) done();
            });
        });
    });
}

void VeskMCPService::markAuditUnavailable() {
    auditPersistenceUnavailable_ = true;
    setAuditErrorMessage(auditUnavailableText());
}

void VeskMCPService::setAuditErrorMessage(std::optional<std::string> message) {
    // Emits only on an actual change.
    if (auditErrorMessage_ == message) return;
    auditErrorMessage_ = std::move(message);
    emit messagesChanged();
}

void VeskMCPService::setStartErrorMessage(std::optional<std::string> message) {
    if (startErrorMessage_ == message) return;
    startErrorMessage_ = std::move(message);
    emit messagesChanged();
}

bool VeskMCPService::confirmDestructive(const std::string& tool, const std::string& summary) {
    // Without a confirm dialog, every destructive action is refused.
    if (!dialogs_.confirm) return false;
    Confirmation confirmation{
        L10n::trf("Allow the AI agent to run “%@”?", {tool}, "Destructive MCP action confirmation title"), summary,
        L10n::tr("Allow", "Allow destructive MCP action"), L10n::tr("Deny", "Deny destructive MCP action")};
    return dialogs_.confirm(confirmation);
}

bool VeskMCPService::exportAudit(const fs::path& destination) {
    if (!auditLog_) {
        markAuditUnavailable();
        return false;
    }
    if (!auditLog_->exportTo(destination.string())) {
        setAuditErrorMessage(L10n::tr("The activity export couldn’t be saved.", "Generic MCP activity export error"));
        return false;
    }
    // A successful export clears the message only while the log is persistent, so the unavailable
    // notice stays visible.
    if (!auditPersistenceUnavailable_) setAuditErrorMessage(std::nullopt);
    return true;
}

// The destination is chosen synchronously. The export runs on a later turn and reports only
// through the messages.
void VeskMCPService::chooseAuditExportDestination() {
    if (!auditLog_) {
        markAuditUnavailable();
        return;
    }
    if (!dialogs_.chooseSaveDestination) return;
    const auto destination = dialogs_.chooseSaveDestination(
        L10n::tr("Export agent activity", "MCP audit save panel title"), "Vesk-agent-activity.json");
    if (!destination) return;
    then([destination = *destination](VeskMCPService& s) { (void)s.exportAudit(destination); });
}

std::optional<std::string> VeskMCPService::claudeCodeCommand() const {
    // Both instance forms need a located bridge and return nothing without one.
    if (!bridgePath_) return std::nullopt;
    return claudeCodeCommand(bridgePath_->string(), endpointPaths_.handshakeURL.string());
}

std::optional<std::string> VeskMCPService::configSnippet() const {
    if (!bridgePath_) return std::nullopt;
    return configSnippet(bridgePath_->string(), endpointPaths_.handshakeURL.string());
}

std::string VeskMCPService::claudeCodeCommand(const std::string& bridge, const std::string& handshake) {
    // For bridge /opt/v b and handshake /h, the result is claude mcp add vesk -- '/opt/v b' '/h'.
    return "claude mcp add vesk -- " + shellQuoted(bridge) + " " + shellQuoted(handshake);
}

std::string VeskMCPService::configSnippet(const std::string& bridge, const std::string& handshake) {
    // Builds the mcpServers JSON by hand. Paths go through jsonQuoted, so a quote or control byte
    // in them stays valid JSON.
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"vesk\": { \"command\": " +
           jsonQuoted(bridge) + ", \"args\": [" + jsonQuoted(handshake) +
           "] }\n"
           "  }\n"
           "}";
}

std::optional<std::string> VeskMCPService::resolveServerVersion(const std::optional<std::string>& fullVersion,
                                                                bool isInstalledBuild) {
    return resolveProgramVersion(fullVersion, isInstalledBuild);
}

std::optional<fs::path> VeskMCPService::locateBridge(const fs::path& executableFolder) {
    // Candidates are tried in order: next to the executable, then ../libexec/vesk. A candidate
    // must be a regular file after following links, and executable by this process.
    // lexically_normal turns /usr/bin/../libexec/vesk/x into /usr/libexec/vesk/x.
    if (executableFolder.empty()) return std::nullopt;
    for (const fs::path& candidate :
         {executableFolder / kBridgeName, executableFolder / ".." / "libexec" / "vesk" / kBridgeName}) {
        struct stat st{};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        return candidate.lexically_normal();
    }
    return std::nullopt;
}

bool VeskMCPService::isInstalledBuild(const fs::path& executableFolder) { return isInstalledProgram(executableFolder); }

} // namespace vesk::editor_mcp
