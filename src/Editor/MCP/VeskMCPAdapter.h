#pragma once
// The editor's adapter for the MCP host: the tools and resources of the catalog, and
// every call against the photo open in the editor.
//
// Threads: the host calls from its own queue. Each operation moves to the main thread
// through the main queue before it reads the editor, does its checks there in one turn
// and answers through the contract's completion; a write answers only after its
// sidecar write has finished. The editor is held weakly: once it is gone every
// operation fails without touching it.
//
// A write is bound while it is prepared to the selected photo, its revision and, for a
// mask addressed by index, that mask's identifier; execution revalidates all of it and
// the writability of the recipe before the edit runs.
//
// What agents read is compact JSON with every "/" escaped; a text that cannot be
// written as JSON (a file name that is not UTF-8, a non-finite number) fails the call
// instead of being altered.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>

#include "Editor/MCP/AdapterError.h"
#include "MCP/Tools/AdapterContract.h"

namespace vesk {
// The editor is reached only in the adapter's own file, so the settings views that
// include this header (through the service) do not build on the editor state.
class EditorState;
class MainQueue;
struct MCPSelectionSnapshot;
struct Preset;
} // namespace vesk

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

    // Tests only, main thread: called with the photo right before a write's durable
    // edit, in the same turn; and right before preparation checks the recipe's target,
    // where a refusal it answers stands for the check's own.
    void setBeforeDurableMCPCommitForTesting(std::function<void(const std::filesystem::path&)> hook) {
        shared_->beforeDurableCommit = std::move(hook);
    }
    void setBeforePreparedWritePersistenceCheckForTesting(std::function<std::optional<AdapterError>()> hook) {
        shared_->beforePersistenceCheck = std::move(hook);
    }

private:
    // What the main-thread work needs of the adapter, held by that work so that the
    // adapter may go first.
    struct Shared {
        std::function<bool()> maskWritesAllowed;
        std::function<void(const std::filesystem::path&)> beforeDurableCommit;
        std::function<std::optional<AdapterError>()> beforePersistenceCheck;
        // Read afresh at every use.
        bool masksAllowed() const { return maskWritesAllowed && maskWritesAllowed(); }
    };
    using ContentDone = std::function<void(ContentResult)>;

    // Runs `work` on the main thread with the editor, or answers without it. The work
    // captures what it needs by value: the adapter may be gone by the time it runs.
    void onMain(std::function<void(EditorState&)> work, std::function<void()> editorGone);
    // The read tools, in one main-thread turn.
    static ContentResult readTool(EditorState& editor, const std::string& name);
    // A recipe write: prepared (with its context revalidated) or direct.
    static void preparedWriteOnMain(const Shared& shared, EditorState& editor, const std::string& name,
                                    const mcp::MCPPreparedToolCall& prepared, ContentDone done);
    static void directWriteOnMain(const Shared& shared, EditorState& editor, const std::string& name,
                                  const json::Value& arguments, ContentDone done);
    // The preparation of a recipe write after its summary: target check and binding;
    // the context's JSON form.
    static Expected<json::Value, mcp::AdapterError> bindOnMain(const Shared& shared, EditorState& editor,
                                                               const std::string& name, const json::Value& arguments);
    static mcp::AdapterError forHost(const Refusal& refusal);

    MainQueue& mainQueue_;
    QPointer<EditorState> editor_;
    mcp::AppProduct product_;
    std::shared_ptr<Shared> shared_;
};

// The JSON of `get_selection`: the selected photo's path and its lens summary.
json::Value selectionJson(const MCPSelectionSnapshot& snapshot);
// The JSON of `list_presets`: the built-in presets, then the user's.
json::Value presetListJson(const std::vector<Preset>& builtIns, const std::vector<Preset>& userPresets);

} // namespace vesk::editor_mcp
