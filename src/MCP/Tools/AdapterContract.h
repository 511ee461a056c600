#pragma once
// The one interface through which the host asks the application for its tools and
// resources, the preparation and execution of a tool call and resource reads, and the
// values that cross it during a call.
//
// Every asynchronous operation takes a completion that the adapter calls exactly
// once, from any thread, with a value or an AdapterError.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MCP/Tools/AuditText.h"
#include "MCP/Tools/ToolModel.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk::mcp {

// A content item of a tool result or a resource read, as the protocol carries it.
using ContentItem = json::Value;
using Content = std::vector<ContentItem>;

ContentItem textContent(std::string_view text);

struct MCPPreparedToolCall {
    // The summary is normalised to one line (fallback "Summary unavailable.").
    MCPPreparedToolCall(json::Value arguments, std::string_view summary, std::optional<json::Value> context);

    json::Value arguments; // an object
    std::string summary;
    // A token of the application state the call was prepared against; the adapter
    // checks it again just before executing.
    std::optional<json::Value> context;

    bool operator==(const MCPPreparedToolCall&) const = default;
};

// An adapter's refusal of a call before anything happened.
struct MCPPreflightRejection {
    explicit MCPPreflightRejection(std::string_view reason) : reason(normalizedPreflightReason(reason)) {}
    std::string reason;
    static constexpr const char* kReasonMetadataKey = "app.zavon/preflightReason";
    bool operator==(const MCPPreflightRejection&) const = default;
};

struct MCPToolCallOutcome {
    enum class Status { success, started, skipped, failed };

    Status status = Status::success;
    Content content;
    std::optional<std::string> reason; // an outcome reason code

    static MCPToolCallOutcome success(Content content);
    static MCPToolCallOutcome started(Content content, std::optional<std::string_view> reason = std::nullopt);
    static MCPToolCallOutcome skipped(std::string_view reason, Content content = {});
    static MCPToolCallOutcome failed(std::string_view reason, Content content = {});

    bool operator==(const MCPToolCallOutcome&) const = default;
};

const char* rawValue(MCPToolCallOutcome::Status status);

// What an adapter operation can fail with; the host tells these apart.
struct AdapterError {
    enum class Kind {
        preflightRejection, // `reason` holds the normalised preflight reason
        unknownResource,    // a read of a URI the application does not serve
        unhandledContext,   // a prepared context reached an execution that cannot check it
        other,
    };
    Kind kind = Kind::other;
    std::string reason;
    std::string message;

    static AdapterError rejection(const MCPPreflightRejection& rejection);
    static AdapterError unknownResource();
    static AdapterError unhandledContext();
    static AdapterError other(std::string message);
    bool operator==(const AdapterError&) const = default;
};

inline constexpr const char* kUnhandledContextDescription = "The adapter did not revalidate the prepared app state.";

class MCPAppAdapter {
public:
    template <class T> using Completion = std::function<void(Expected<T, AdapterError>)>;

    virtual ~MCPAppAdapter() = default;

    virtual AppProduct product() const = 0;
    virtual std::vector<MCPToolDescriptor> tools() const = 0;
    virtual std::vector<MCPResourceDescriptor> resources() const = 0;

    // Default: the arguments unchanged, the summary "args:" and their count, no context.
    virtual void prepareToolCall(const std::string& name, const json::Value& arguments,
                                 Completion<MCPPreparedToolCall> done);
    // Default: executePreparedContent's content as a success.
    virtual void executePreparedToolCall(const std::string& name, const MCPPreparedToolCall& prepared,
                                         Completion<MCPToolCallOutcome> done);
    // Default: refuses a prepared context (it cannot check it), else callTool.
    virtual void executePreparedContent(const std::string& name, const MCPPreparedToolCall& prepared,
                                        Completion<Content> done);
    virtual void callTool(const std::string& name, const json::Value& arguments, Completion<Content> done) = 0;
    virtual void readResource(const std::string& uri, Completion<Content> done) = 0;
};

// "args:" and the number of arguments.
std::string argumentSummary(const json::Value& arguments);

} // namespace vesk::mcp
