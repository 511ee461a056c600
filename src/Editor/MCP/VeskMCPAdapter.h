#pragma once
// The editor's adapter for the MCP host: the tools and resources of the catalog, and
// every call against the photo open in the editor.
//
// Threads: the host calls from its own queue. Each operation moves to the main thread
// through the main queue before it reads the editor, does its checks there in one turn
// and answers through the contract's completion. The editor is held weakly: once it is
// gone every operation fails without touching it.
//
// What agents read is compact JSON with every "/" escaped; a text that cannot be
// written as JSON (a file name that is not UTF-8, a non-finite number) fails the call
// instead of being altered.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QPointer>

#include "Editor/MCP/AdapterError.h"
#include "Editor/State/EditorState.h"
#include "MCP/Tools/AdapterContract.h"

namespace vesk::editor_mcp {

class VeskMCPAdapter final : public mcp::MCPAppAdapter {
public:
    // `maskWritesAllowed` is read on the main thread at every use, never cached.
    VeskMCPAdapter(EditorState& editor, mcp::AppProduct product, std::function<bool()> maskWritesAllowed);

    mcp::AppProduct product() const override { return product_; }
    std::vector<mcp::MCPToolDescriptor> tools() const override;
    std::vector<mcp::MCPResourceDescriptor> resources() const override;

    void prepareToolCall(const std::string& name, const json::Value& arguments,
                         Completion<mcp::MCPPreparedToolCall> done) override;
    void executePreparedToolCall(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                 Completion<mcp::MCPToolCallOutcome> done) override;
    void executePreparedContent(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                Completion<mcp::Content> done) override;
    void callTool(const std::string& name, const json::Value& arguments, Completion<mcp::Content> done) override;
    void readResource(const std::string& uri, Completion<mcp::Content> done) override;

    // A refusal of the editor's tools, or one the host tells apart by itself.
    using Refusal = std::variant<AdapterError, mcp::AdapterError>;
    using ContentResult = Expected<mcp::Content, Refusal>;

private:
    // Runs `work` on the main thread with the editor, or answers without it. The work
    // captures what it needs by value: the adapter may be gone by the time it runs.
    void onMain(std::function<void(EditorState&)> work, std::function<void()> editorGone);
    // The read tools, in one main-thread turn.
    static ContentResult readTool(EditorState& editor, const std::string& name);
    static ContentResult contentOnMain(EditorState& editor, const std::string& name, const json::Value& arguments);
    static mcp::AdapterError forHost(const Refusal& refusal);

    MainQueue& mainQueue_;
    QPointer<EditorState> editor_;
    mcp::AppProduct product_;
    std::function<bool()> maskWritesAllowed_;
};

// The JSON of `get_selection`: the selected photo's path and its lens summary.
json::Value selectionJson(const MCPSelectionSnapshot& snapshot);
// The JSON of `list_presets`: the built-in presets, then the user's.
json::Value presetListJson(const std::vector<Preset>& builtIns, const std::vector<Preset>& userPresets);

} // namespace vesk::editor_mcp
