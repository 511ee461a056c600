/*
 * Builds the values that cross the adapter contract and supplies the default path of a tool call.
 * The default path runs prepareToolCall, then executePreparedToolCall, then
 * executePreparedContent, then the application's callTool. Each step hands its result to the next
 * through a completion. An error from a later step reaches the caller unchanged. A subclass can
 * override any step, and the steps after it keep working.
 */
#include "MCP/Tools/AdapterContract.h"

#include <utility>

namespace vesk::mcp {

ContentItem textContent(std::string_view text) {
    ContentItem item = json::Value::object();
    item["type"] = "text";
    item["text"] = std::string(text);
    return item;
}

// Arguments and context are taken by value and moved in. The summary is cut to kUnicodeScalarLimit
// scalars, so a longer one ends with an ellipsis.
MCPPreparedToolCall::MCPPreparedToolCall(json::Value arguments_, std::string_view summary_,
                                         std::optional<json::Value> context_)
    : arguments(std::move(arguments_)),
      summary(MCPAuditText::normalized(summary_, MCPAuditText::kUnicodeScalarLimit, "Summary unavailable.")),
      context(std::move(context_)) {}

MCPToolCallOutcome MCPToolCallOutcome::success(Content content) { return {Status::success, std::move(content), {}}; }

// An absent reason stays absent here. Skipped and failed always carry a code, and an empty reason
// becomes "unspecified" for them.
MCPToolCallOutcome MCPToolCallOutcome::started(Content content, std::optional<std::string_view> reason) {
    std::optional<std::string> code;
    if (reason) code = normalizedOutcomeReason(*reason);
    return {Status::started, std::move(content), std::move(code)};
}

MCPToolCallOutcome MCPToolCallOutcome::skipped(std::string_view reason, Content content) {
    return {Status::skipped, std::move(content), normalizedOutcomeReason(reason)};
}

MCPToolCallOutcome MCPToolCallOutcome::failed(std::string_view reason, Content content) {
    return {Status::failed, std::move(content), normalizedOutcomeReason(reason)};
}

const char* rawValue(MCPToolCallOutcome::Status status) {
    switch (status) {
    case MCPToolCallOutcome::Status::success:
        return "success";
    case MCPToolCallOutcome::Status::started:
        return "started";
    case MCPToolCallOutcome::Status::skipped:
        return "skipped";
    case MCPToolCallOutcome::Status::failed:
        return "failed";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "success";
}

AdapterError AdapterError::rejection(const MCPPreflightRejection& rejection) {
    // The reason is copied as it is, because MCPPreflightRejection already normalised it when it
    // was built. The message is fixed, so the host tells the cases apart by kind and reason.
    return {Kind::preflightRejection, rejection.reason, "Tool preparation failed."};
}
AdapterError AdapterError::unknownResource() { return {Kind::unknownResource, {}, "Unknown resource."}; }
AdapterError AdapterError::unhandledContext() { return {Kind::unhandledContext, {}, kUnhandledContextDescription}; }
AdapterError AdapterError::other(std::string message) { return {Kind::other, {}, std::move(message)}; }

std::string argumentSummary(const json::Value& arguments) {
    // Only an object is counted. For example, {"a":1,"b":2} gives "args:2", and an array or scalar
    // gives "args:0".
    return "args:" + std::to_string(arguments.is_object() ? arguments.size() : 0);
}

void MCPAppAdapter::prepareToolCall(const std::string&, const json::Value& arguments,
                                    Completion<MCPPreparedToolCall> done) {
    // The tool name is ignored and the completion runs before this returns. Because the context is
    // left empty, the default execution path never refuses with unhandledContext.
    done(MCPPreparedToolCall(arguments, argumentSummary(arguments), std::nullopt));
}

void MCPAppAdapter::executePreparedToolCall(const std::string& name, const MCPPreparedToolCall& prepared,
                                            Completion<MCPToolCallOutcome> done) {
    // An error is passed on unchanged. Content is always wrapped as success, so this default never
    // reports started, skipped or failed.
    executePreparedContent(name, prepared, [done = std::move(done)](Expected<Content, AdapterError> content) {
        if (!content) return done(unexpected(content.error()));
        done(MCPToolCallOutcome::success(std::move(*content)));
    });
}

void MCPAppAdapter::executePreparedContent(const std::string& name, const MCPPreparedToolCall& prepared,
                                           Completion<Content> done) {
    // A context means preparation expected a check of app state just before execution, and
    // callTool cannot make that check. Running the call anyway could act on a state that has
    // changed since preparation.
    if (prepared.context) return done(unexpected(AdapterError::unhandledContext()));
    callTool(name, prepared.arguments, std::move(done));
}

} // namespace vesk::mcp
