#include "Editor/MCP/VeskMCPAdapter.h"

#include "Editor/MCP/VeskMCPCatalog.h"
#include "Editor/MCP/VeskMCPResponses.h"
#include "Editor/MCP/VeskMCPWrite.h"

namespace vesk::editor_mcp {

namespace {

constexpr const char* kEditorGone = "The editor is no longer available.";
// Writes reach the editor in a later change; until then a write tool is refused
// before anything is looked at.
constexpr const char* kWritesUnavailable = "Write tools are not available yet.";

Expected<mcp::Content, VeskMCPAdapter::Refusal> textResult(const json::Value& value) {
    auto text = agentJsonText(value);
    if (!text) return unexpected(VeskMCPAdapter::Refusal(mcp::AdapterError::other(text.error().message)));
    return mcp::Content{mcp::textContent(*text)};
}

} // namespace

json::Value selectionJson(const MCPSelectionSnapshot& snapshot) {
    json::Value v = json::Value::object();
    v["selected"] = snapshot.url ? json::Value(snapshot.url->string()) : json::Value(nullptr);
    if (snapshot.lens) {
        json::Value lens = {{"correctionSupported", snapshot.lens->correctionSupported}};
        if (snapshot.lens->lensModel) lens["model"] = *snapshot.lens->lensModel;
        v["lens"] = std::move(lens);
    } else {
        v["lens"] = nullptr;
    }
    return v;
}

json::Value presetListJson(const std::vector<Preset>& builtIns, const std::vector<Preset>& userPresets) {
    json::Value presets = json::Value::array();
    for (const auto* list : {&builtIns, &userPresets})
        for (const Preset& preset : *list) presets.push_back({{"id", preset.id}, {"name", preset.name}});
    const auto count = static_cast<std::int64_t>(presets.size());
    return {{"count", count}, {"presets", std::move(presets)}};
}

VeskMCPAdapter::VeskMCPAdapter(EditorState& editor, mcp::AppProduct product, std::function<bool()> maskWritesAllowed)
    : mainQueue_(editor.mainQueue()),
      editor_(&editor),
      product_(std::move(product)),
      maskWritesAllowed_(std::move(maskWritesAllowed)) {}

std::vector<mcp::MCPToolDescriptor> VeskMCPAdapter::tools() const { return VeskMCPCatalog::tools(); }
std::vector<mcp::MCPResourceDescriptor> VeskMCPAdapter::resources() const { return VeskMCPCatalog::resources(); }

void VeskMCPAdapter::onMain(std::function<void(EditorState&)> work, std::function<void()> editorGone) {
    QPointer<EditorState> editor = editor_;
    mainQueue_.post([editor, work = std::move(work), editorGone = std::move(editorGone)] {
        if (!editor) return editorGone();
        work(*editor);
    });
}

mcp::AdapterError VeskMCPAdapter::forHost(const Refusal& refusal) {
    if (const auto* host = std::get_if<mcp::AdapterError>(&refusal)) return *host;
    const auto& error = std::get<AdapterError>(refusal);
    if (error.kind() == AdapterError::Kind::unknownResource) return mcp::AdapterError::unknownResource();
    return mcp::AdapterError::other(error.description());
}

VeskMCPAdapter::ContentResult VeskMCPAdapter::readTool(EditorState& editor, const std::string& name) {
    if (name == "get_recipe") return textResult(editor.recipeEditor().recipe().toJson());
    if (name == "get_selection") return textResult(selectionJson(editor.mcpSelectionSnapshot()));
    if (name == "list_presets") {
        PresetLibraryService& presets = editor.presetLibraryService();
        return textResult(presetListJson(presets.builtIns(), presets.userPresets()));
    }
    if (name == "list_masks") return textResult(MaskListResponse::listMasks(editor.recipeEditor().recipe()).toJson());
    return unexpected(Refusal(AdapterError::unknownTool(name)));
}

VeskMCPAdapter::ContentResult VeskMCPAdapter::contentOnMain(EditorState& editor, const std::string& name,
                                                            const json::Value&) {
    if (VeskMCPWrite::isRecipeWrite(name)) return unexpected(Refusal(mcp::AdapterError::other(kWritesUnavailable)));
    return readTool(editor, name);
}

void VeskMCPAdapter::prepareToolCall(const std::string& name, const json::Value& arguments,
                                     Completion<mcp::MCPPreparedToolCall> done) {
    onMain(
        [allowed = maskWritesAllowed_, name, arguments, done](EditorState& editor) {
            const auto selected = editor.selectedURL();
            const std::optional<std::string> path = selected ? std::optional(selected->string()) : std::nullopt;
            auto summary = VeskMCPWrite::prepare(name, arguments, path, allowed && allowed());
            if (!summary) {
                if (const auto* rejection = std::get_if<mcp::MCPPreflightRejection>(&summary.error()))
                    return done(unexpected(mcp::AdapterError::rejection(*rejection)));
                return done(unexpected(forHost(std::get<AdapterError>(summary.error()))));
            }
            if (VeskMCPWrite::isRecipeWrite(name)) return done(unexpected(mcp::AdapterError::other(kWritesUnavailable)));
            done(mcp::MCPPreparedToolCall(arguments, *summary, std::nullopt));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::executePreparedContent(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                            Completion<mcp::Content> done) {
    if (!VeskMCPWrite::isRecipeWrite(name) && prepared.context)
        return done(unexpected(mcp::AdapterError::unhandledContext()));
    callTool(name, prepared.arguments, std::move(done));
}

void VeskMCPAdapter::executePreparedToolCall(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                             Completion<mcp::MCPToolCallOutcome> done) {
    if (!VeskMCPWrite::isRecipeWrite(name) && prepared.context)
        return done(unexpected(mcp::AdapterError::unhandledContext()));
    const json::Value arguments = prepared.arguments;
    onMain(
        [name, arguments, done](EditorState& editor) {
            ContentResult content = contentOnMain(editor, name, arguments);
            if (content) return done(mcp::MCPToolCallOutcome::success(std::move(*content)));
            if (const auto* error = std::get_if<AdapterError>(&content.error()))
                return done(mcp::MCPToolCallOutcome::failed(error->auditCode(),
                                                            {mcp::textContent(error->clientMessage())}));
            done(unexpected(std::get<mcp::AdapterError>(content.error())));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::callTool(const std::string& name, const json::Value& arguments, Completion<mcp::Content> done) {
    onMain(
        [name, arguments, done](EditorState& editor) {
            ContentResult content = contentOnMain(editor, name, arguments);
            if (!content) return done(unexpected(forHost(content.error())));
            done(std::move(*content));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::readResource(const std::string& uri, Completion<mcp::Content> done) {
    onMain(
        [uri, done](EditorState& editor) {
            ContentResult text = uri == "vesk://recipe"      ? textResult(editor.recipeEditor().recipe().toJson())
                                 : uri == "vesk://selection" ? textResult(selectionJson(editor.mcpSelectionSnapshot()))
                                                             : ContentResult(unexpected(Refusal(
                                                                   AdapterError::unknownResource(uri))));
            if (!text) return done(unexpected(forHost(text.error())));
            json::Value item = {{"uri", uri}, {"mimeType", "application/json"}, {"text", (*text)[0]["text"]}};
            done(mcp::Content{std::move(item)});
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

} // namespace vesk::editor_mcp
