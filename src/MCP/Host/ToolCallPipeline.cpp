/*
 * Drives one tool call as a chain of asynchronous steps, each resumed on the host's serial queue
 * through `next`, whose completions hold a shared pointer to the call so it lives while any
 * completion is pending. The host keeps only weak pointers in `calls_`, so it can reach live calls
 * to cancel or cut them off without keeping them alive. The flags `answered_`, `executing_`,
 * `executionEnded_`, `cancelled_` and `cutOff_` decide which of `cancel`, `cutOff` and
 * `afterExecution` may still write audit entries. `finish` makes sure the client gets at most one
 * reply.
 */
#include "MCP/Host/ToolCallPipeline.h"

#include <atomic>
#include <utility>

#include "MCP/Tools/InputSchemaValidator.h"

namespace vesk::mcp {

namespace {

using Phase = AuditLog::Entry::Phase;

// The answer whenever the host is gone or has moved to another generation.
constexpr const char* kServerUnavailable = "Server unavailable";
constexpr const char* kAuditUnavailable = "Audit unavailable.";
// An executed call whose closing entry could not be written: the agent must not take
// the refusal as "nothing happened" and repeat the action.
constexpr const char* kAuditUnavailableAfterExecution = "Audit unavailable. The action may have run.";

// The tier's raw value is spliced into the refusal text.
json::Value authorizationError(ToolTier tier) {
    return toolErrorResult(std::string("Not permitted: ") + rawValue(tier) +
                           "-tier tools are not enabled for this session.");
}

// The reason goes both into the text and into `_meta` under the rejection key, so a client can
// read it without parsing the message.
json::Value preflightError(const std::string& reason) {
    json::Value result = toolErrorResult("Tool preparation failed. Reason: " + reason + ".");
    result["_meta"] = {{MCPPreflightRejection::kReasonMetadataKey, reason}};
    return result;
}

} // namespace

// A missing "arguments" becomes an empty object, so schema validation and preparation always
// receive an object.
void ToolCallPipeline::run(MCPServerHost& host, const json::Value& params, std::uint64_t generation,
                           zavon::MCPServer::Reply reply) {
    json::Value arguments = params.contains("arguments") ? params["arguments"] : json::Value::object();
    // Built with `new` because the constructor is private, which `make_shared` cannot reach.
    std::shared_ptr<ToolCallPipeline> call(new ToolCallPipeline(host, params["name"].get<std::string>(),
                                                                std::move(arguments), generation, std::move(reply)));
    // Prunes calls that have already been released before adding this one, so `calls_` does not
    // grow with every call.
    std::erase_if(host.calls_, [](const std::weak_ptr<ToolCallPipeline>& weak) { return weak.expired(); });
    host.calls_.push_back(call);
    // This runs only once the shared pointer owns the call, because `next` relies on
    // `shared_from_this`.
    call->begin();
}

ToolCallPipeline::ToolCallPipeline(MCPServerHost& host, std::string name, json::Value arguments,
                                   std::uint64_t generation, zavon::MCPServer::Reply reply)
    : host_(host.weak_from_this()),
      audit_(host.audit_),
      clock_(host.clock_),
      queue_(host.queue_),
      adapter_(host.adapter_),
      observer_(host.observer_),
      deps_(host.deps_),
      name_(std::move(name)),
      arguments_(std::move(arguments)),
      argumentSummary_(argumentSummary(arguments_)),
      generation_(generation),
      reply_(std::move(reply)) {}

// Each completion moves the call on once: a second call of the same completion (an
// adapter or dependency that answers twice) is ignored.
template <class A> std::function<void(A)> ToolCallPipeline::next(void (ToolCallPipeline::*step)(A)) {
    // The completion owns `self`, so the call outlives its host-side weak reference until the
    // completion has run or been dropped.
    auto self = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [self, step, once](A value) {
        if (once->exchange(true)) return;
        // The step always runs later on `queue_` and never inside the adapter's or dependency's
        // callback, so steps of one host never overlap.
        self->queue_->async([self, step, value = std::move(value)]() mutable { (self.get()->*step)(std::move(value)); });
    };
}

// The same guard and queue hop as the template, for completions that carry no value.
std::function<void()> ToolCallPipeline::next(void (ToolCallPipeline::*step)()) {
    auto self = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [self, step, once] {
        if (once->exchange(true)) return;
        self->queue_->async([self, step] { (self.get()->*step)(); });
    };
}

// For example, a call started on generation 3 gets nullptr once the host is on generation 4, even
// though the host still exists.
MCPServerHost* ToolCallPipeline::current() {
    MCPServerHost* host = this->host();
    return host && host->generation_ == generation_ ? host : nullptr;
}

// `answered_` keeps a late step from replying a second time, for example after `cancel` has
// already answered.
void ToolCallPipeline::finish(json::Value result) {
    if (answered_) return;
    answered_ = true;
    reply_(std::move(result));
}

// The write's success is ignored: used for entries that close or refuse a call, where nothing more
// is allowed to run.
void ToolCallPipeline::bestEffort(MCPServerHost& host, Phase phase, const std::string& detail,
                                  std::optional<std::string> reason) {
    host.writeEntry(name_, tier_, phase, detail, std::move(reason));
}

// A failed write answers "Audit unavailable." and returns false, so the caller stops before the
// step it would have permitted.
bool ToolCallPipeline::required(MCPServerHost& host, Phase phase, const std::string& detail) {
    if (host.writeEntry(name_, tier_, phase, detail, std::nullopt)) return true;
    finish(toolErrorResult(kAuditUnavailable));
    return false;
}

// Records a consent refusal and answers it; false when the tier is permitted.
bool ToolCallPipeline::denied(MCPServerHost& host, const AuthorizationSnapshot& snapshot, const std::string& detail,
                              bool recordRequested) {
    // `recordRequested` is true only on the first check, before any "requested" entry exists.
    // Later checks run after the prepared call's "requested" entry was written.
    if (snapshot.consent.permits(tier_)) return false;
    if (recordRequested) bestEffort(host, Phase::requested, detail, std::nullopt);
    bestEffort(host, Phase::denied, detail, std::string("consent:") + rawValue(tier_));
    finish(authorizationError(tier_));
    return true;
}

// Unlike the later steps, this one checks the generation at once, since nothing has been recorded
// yet.
void ToolCallPipeline::begin() {
    MCPServerHost* host = current();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (!host->auditHealthy_) return finish(toolErrorResult(kAuditUnavailable));
    const MCPToolDescriptor* descriptor = host->toolRegistry_.descriptor(name_);
    if (!descriptor) return finish(toolErrorResult("Unknown tool."));
    // Tier and schema are copied into the call, because the later steps use them and do not look
    // the descriptor up again.
    tier_ = descriptor->tier();
    schema_ = descriptor->tool().inputSchema;
    deps_.authorization(next(&ToolCallPipeline::afterFirstAuthorization));
}

// `host()` rather than `current()` comes first, so a consent refusal is still recorded after a
// generation change. The generation is checked just after.
void ToolCallPipeline::afterFirstAuthorization(AuthorizationSnapshot snapshot) {
    if (cancelled_) return;
    MCPServerHost* host = this->host();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (denied(*host, snapshot, argumentSummary_, true)) return;
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    // A schema violation writes both "requested" and "failed" with reason "input-schema", and
    // answers with the validator's message.
    if (auto message = MCPInputSchemaValidator::violation(arguments_, schema_)) {
        bestEffort(*host, Phase::requested, argumentSummary_, std::nullopt);
        bestEffort(*host, Phase::failed, argumentSummary_, std::string("input-schema"));
        return finish(toolErrorResult(*message));
    }
    adapter_->prepareToolCall(name_, arguments_, next(&ToolCallPipeline::afterPreparation));
}

// Failed preparations are recorded against the argument summary, since no prepared summary exists.
void ToolCallPipeline::afterPreparation(Expected<MCPPreparedToolCall, AdapterError> prepared) {
    if (cancelled_) return;
    MCPServerHost* host = this->host();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (!prepared) {
        bestEffort(*host, Phase::requested, argumentSummary_, std::nullopt);
        if (prepared.error().kind == AdapterError::Kind::preflightRejection) {
            const std::string reason = prepared.error().reason;
            bestEffort(*host, Phase::failed, argumentSummary_, "preflight:" + reason);
            return finish(preflightError(reason));
        }
        bestEffort(*host, Phase::failed, argumentSummary_, std::string("preflight"));
        return finish(toolErrorResult("Tool preparation failed."));
    }
    // Stored before the guards, so `cancel` can use the prepared summary once `requestRecorded_`
    // is set.
    prepared_ = std::move(*prepared);
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    if (!host->auditHealthy_) return finish(toolErrorResult(kAuditUnavailable));
    // The prepared call's "requested" entry must be written; `requestRecorded_` then tells
    // `cancel` not to write another one.
    if (!required(*host, Phase::requested, prepared_->summary)) return;
    requestRecorded_ = true;
    deps_.authorization(next(&ToolCallPipeline::afterSecondAuthorization));
}

void ToolCallPipeline::afterSecondAuthorization(AuthorizationSnapshot snapshot) {
    if (cancelled_) return;
    MCPServerHost* host = this->host();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (denied(*host, snapshot, prepared_->summary, false)) return;
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    // Only destructive tools ask for confirmation; every other tier goes straight to the last
    // authorisation.
    if (tier_ != ToolTier::destructive) return authorizeLastTime();
    deps_.confirmDestructive(name_, prepared_->summary, next(&ToolCallPipeline::afterConfirmation));
}

void ToolCallPipeline::afterConfirmation(bool confirmed) {
    if (cancelled_) return;
    MCPServerHost* host = this->host();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (!confirmed) {
        // An unconfirmed action is recorded as denied with reason "unconfirmed".
        bestEffort(*host, Phase::denied, prepared_->summary, std::string("unconfirmed"));
        return finish(toolErrorResult("The destructive action was not confirmed."));
    }
    // A stop while the dialogue was open wins over the confirmation.
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    authorizeLastTime();
}

void ToolCallPipeline::authorizeLastTime() { deps_.authorization(next(&ToolCallPipeline::afterThirdAuthorization)); }

// The last check before execution: consent, generation and audit health are all re-read after the
// confirmation dialogue.
void ToolCallPipeline::afterThirdAuthorization(AuthorizationSnapshot snapshot) {
    if (cancelled_) return;
    MCPServerHost* host = this->host();
    if (!host) return finish(toolErrorResult(kServerUnavailable));
    if (denied(*host, snapshot, prepared_->summary, false)) return;
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    if (!host->auditHealthy_) return finish(toolErrorResult(kAuditUnavailable));
    // The "allowed" entry is required, so no call executes without one.
    if (!required(*host, Phase::allowed, prepared_->summary)) return;
    // Checked again after the write, so the observer is told only of a call whose host is still
    // current.
    if (!current()) return finish(toolErrorResult(kServerUnavailable));
    observer_.callDidBegin(generation_, name_, next(&ToolCallPipeline::execute));
}

void ToolCallPipeline::execute() {
    // Dropped while the observer was told: it hears the end too, and nothing runs.
    if (cancelled_) return observer_.callDidEnd(generation_, [] {});
    // From here the call reaches callDidEnd whatever execution does.
    executing_ = true;
    // The completion resumes in `afterExecution`, which records and answers whatever outcome comes
    // back.
    adapter_->executePreparedToolCall(name_, *prepared_, next(&ToolCallPipeline::afterExecution));
}

// Ignored once answered, while executing, or when already cancelled, so a repeated cancel writes
// nothing.
void ToolCallPipeline::cancel(MCPServerHost& host) {
    if (answered_ || executing_ || cancelled_) return;
    cancelled_ = true;
    // For example, a cancel during the first authorisation writes "requested" and then "skipped",
    // both with the argument summary. A cancel during confirmation writes only "skipped", with the
    // prepared summary.
    if (!requestRecorded_) bestEffort(host, Phase::requested, argumentSummary_, std::nullopt);
    bestEffort(host, Phase::skipped, requestRecorded_ ? prepared_->summary : argumentSummary_,
               std::string("cancelled:connection-closed"));
    finish(toolErrorResult(kServerUnavailable));
}

// Acts only between execution start and end, and only once per call.
void ToolCallPipeline::cutOff(MCPServerHost& host, const std::string& reason) {
    if (!executing_ || executionEnded_ || cutOff_) return;
    cutOff_ = true;
    // Afterwards `afterExecution` sees `cutOff_`, writes no outcome and answers that the action
    // may have run.
    bestEffort(host, Phase::failed, prepared_->summary, reason);
}

// There is no `cancelled_` guard, because `cancel` never applies to an executing call.
void ToolCallPipeline::afterExecution(Expected<MCPToolCallOutcome, AdapterError> outcome) {
    executionEnded_ = true;
    MCPServerHost* host = this->host();
    const std::string& summary = prepared_->summary;
    // An adapter error and a business failure both stay "failed"; they differ only in reason.
    Phase phase = Phase::failed;
    std::optional<std::string> reason;
    if (!outcome) {
        reason = "execution";
        executionResult_ = toolErrorResult("Tool execution failed.");
    } else {
        using Status = MCPToolCallOutcome::Status;
        switch (outcome->status) {
        case Status::success:
            phase = Phase::completed;
            break;
        case Status::started:
            phase = Phase::started;
            reason = outcome->reason;
            break;
        case Status::skipped:
            phase = Phase::skipped;
            reason = outcome->reason;
            break;
        case Status::failed:
            // For example, a failure with no reason is recorded with the reason
            // "business:unspecified".
            reason = "business:" + outcome->reason.value_or("unspecified");
            break;
        }
        // The content is marked as an error result only for a business failure.
        executionResult_ = toolResult(outcome->content, outcome->status == Status::failed);
    }
    // An executed call's outcome is recorded whatever became of the host meanwhile,
    // unless the stop closed the call already.
    if (cutOff_) {
        terminalWritten_ = false;
    } else if (host) {
        terminalWritten_ = host->writeEntry(name_, tier_, phase, summary, reason);
    } else if (auto audit = audit_.lock()) {
        std::optional<std::string_view> why;
        // The view points into `reason`, which outlives the `record` call in this scope.
        if (reason) why = *reason;
        const double at = clock_ ? clock_() : AuditLog::now();
        terminalWritten_ = bool(audit->record(AuditLog::Entry::make(at, name_, tier_, phase, summary, why)));
    }
    // The reply waits until the observer has heard the end of the call.
    observer_.callDidEnd(generation_, next(&ToolCallPipeline::answerAfterCallEnded));
}

void ToolCallPipeline::answerAfterCallEnded() {
    // `terminalWritten_` is false after a cut-off, a failed write, or when both the host and the
    // audit log are gone.
    if (!terminalWritten_)
        finish(toolErrorResult(kAuditUnavailableAfterExecution));
    else
        finish(std::move(executionResult_));
    // A stop waiting for this call goes on.
    if (MCPServerHost* host = this->host()) host->runningCallEnded(*this);
}

} // namespace vesk::mcp
